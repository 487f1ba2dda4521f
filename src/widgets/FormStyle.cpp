/*
 * Draws group boxes through the application's own style. A group box with a title shown and no
 * check box is drawn in two passes. The style draws the frame with the label left out, and the
 * title is then drawn on its own. It is centred in a room at least as wide as the title plus a
 * space and as tall as a line of the box's font.
 */
#include "widgets/FormStyle.h"

#include <QApplication>
#include <QStyleOptionGroupBox>

FormStyle::FormStyle()
    : QProxyStyle(QApplication::style()->name())
{
}

void FormStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                                   const QWidget *widget) const
{
    const auto *box = qstyleoption_cast<const QStyleOptionGroupBox *>(option);
    // Any other control, a box with no title, a box whose label is not drawn, or a checkable box
    // goes wholly to the base style.
    if (control != CC_GroupBox || box == nullptr || box->text.isEmpty() ||
        !(box->subControls & SC_GroupBoxLabel) || (box->subControls & SC_GroupBoxCheckBox)) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    // The frame as the style draws it, the title apart.
    QStyleOptionGroupBox frame(*box);
    frame.subControls &= ~SC_GroupBoxLabel;
    QProxyStyle::drawComplexControl(control, &frame, painter, widget);

    QRect room = subControlRect(CC_GroupBox, box, SC_GroupBoxLabel, widget);
    const QSize line(box->fontMetrics.size(Qt::TextShowMnemonic, box->text + QLatin1Char(' ')).width(),
                     box->fontMetrics.height());
    // expandedTo only grows the room and keeps its top-left corner. A 40×14 label rect with a
    // 52×16 line becomes 52×16, so the centred title may reach right and down past the style's own
    // label rect.
    room.setSize(room.size().expandedTo(line));
    int alignment = Qt::AlignCenter | Qt::TextShowMnemonic;
    // The mnemonic underline shows only when the style hints that shortcuts are underlined;
    // otherwise the marker is hidden.
    if (!styleHint(SH_UnderlineShortcut, box, widget))
        alignment |= Qt::TextHideMnemonic;
    QPalette palette = box->palette;
    if (box->textColor.isValid())
        palette.setColor(QPalette::WindowText, box->textColor);
    drawItemText(painter, room, alignment, palette, box->state & State_Enabled, box->text, QPalette::WindowText);
}
