#pragma once
// How a message names one character of a text someone typed or a file holds.
#include <QString>

namespace charname {

// The character at `at` (both halves of a surrogate pair, when `at` is the
// first) quoted as «x», or its code point such as "U+202E" when quoting it
// would not show it as itself: control, format and invisible characters,
// combining marks, bidirectional controls, unpaired surrogates, and anything
// Windows-1251 cannot write.
QString quoted(const QString &text, qsizetype at);

} // namespace charname
