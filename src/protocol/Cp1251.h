#pragma once
// Windows-1251 at the boundary: texts cross the wire as single bytes.
#include <QByteArray>
#include <QString>
#include <optional>
#include <string>

namespace cp1251 {

// Empty when the C library converts Windows-1251 both ways; else why not,
// which means a broken installation. decode and encode then throw
// std::runtime_error with that text rather than guess another code page.
std::string whyUnavailable();

// Every byte becomes a character; a byte without one (0x98) becomes U+FFFD and
// the rest of the text follows it unharmed.
QString decode(const QByteArray &bytes);
// nullopt when a character has no Windows-1251 byte; badChar then names it.
std::optional<QByteArray> encode(const QString &text, QChar *badChar = nullptr);

} // namespace cp1251
