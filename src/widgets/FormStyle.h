#pragma once
// The style of the form's group boxes: the application's own, with the title
// drawn where the form has it, centred in a room as wide as the title and a
// space and as high as a line of its font, rather than set at the room's
// corner.
#include <QProxyStyle>

class FormStyle : public QProxyStyle {
    Q_OBJECT
public:
    // A proxy of the application's style, of the same kind.
    FormStyle();
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                            const QWidget *widget) const override;
};
