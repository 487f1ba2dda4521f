#pragma once
// Windows-1251 at the boundary: texts cross the wire as single bytes.
#include <QByteArray>
#include <QString>
#include <optional>

namespace cp1251 {

// Every byte becomes a character; a byte without one (0x98) becomes U+FFFD and
// the rest of the text follows it unharmed.
QString decode(const QByteArray &bytes);
// nullopt when a character has no Windows-1251 byte; badChar then names it.
std::optional<QByteArray> encode(const QString &text, QChar *badChar = nullptr);

} // namespace cp1251
