#pragma once
// Reading and updating one key of an INI text the way the Windows
// private-profile service does: section and key names compared without
// regard to ASCII case and with the blanks around them ignored, the first
// match wins, and an update touches only the key's own line, so every other
// section, key, comment and line ending of the file, and a UTF-8 byte-order
// mark at its start, stays as it was.
#include <QByteArray>
#include <optional>

namespace ini {

// The value of key in section, blanks around it removed; nullopt when the
// section or the key is not there.
std::optional<QByteArray> value(const QByteArray &text, const QByteArray &section, const QByteArray &key);

// The text with key in section set to value: the key's line rewritten in
// place, or the key added at the end of the section, or the section added at
// the end of the text.
QByteArray withValue(const QByteArray &text, const QByteArray &section, const QByteArray &key,
                     const QByteArray &value);

} // namespace ini
