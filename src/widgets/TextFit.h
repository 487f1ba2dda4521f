#pragma once
// Texts the fixed layout cannot show whole: a label that cuts its text off
// shows the whole of it as a tooltip when hovered.
#include <QString>

class QLabel;
class QWidget;

namespace textfit {

// Whether the label's plain text runs past its contents, as the label lays it
// out: a line (or, wrapped, a word) wider than the room, or more lines than
// fit. A single line counts as shown however tight its height. Pictures and
// rich text count as never cut.
bool clipped(const QLabel *label);

// What hovering the label shows: its whole text, escaped so that it shows as
// written, when it is clipped and the label has no tooltip of its own; empty
// otherwise.
QString toolTipFor(const QLabel *label);

// From now on every label under root (root too, if it is one) shows that
// tooltip, whatever text it is given later. Once per root: a second call
// changes nothing.
void showClippedTexts(QWidget *root);

} // namespace textfit
