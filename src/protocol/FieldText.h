#pragma once
// A settings field's text on its way to the unit: its Windows-1251 bytes, or
// why it cannot go, in the words the GSM transcript uses.
#include <QByteArray>
#include <QString>
#include <optional>

namespace fieldtext {

// The text as Windows-1251 bytes. Nullopt, with *refusal naming the field by
// `label` and the first character at fault, when it cannot be written in
// Windows-1251 or, unless it is sent as typed, holds a character that would
// end or split the command around it ('"', '$', control characters).
std::optional<QByteArray> encode(const QString &label, const QString &text, bool sentAsTyped, QString *refusal);

} // namespace fieldtext
