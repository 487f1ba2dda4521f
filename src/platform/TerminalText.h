#pragma once
// Text for a terminal: what a record or a file name holds is shown, never obeyed.
#include <QString>

namespace terminal {

// The text with every control character written out: C0 and C1 controls and DEL as "\xNN" (a line break, a tab,
// an escape sequence that would clear the screen or move the cursor), bidirectional controls and unpaired
// surrogates as "\uNNNN" (they would turn the line around or be lost).
QString printable(const QString &text);

} // namespace terminal
