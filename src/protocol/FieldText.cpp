#include "protocol/FieldText.h"

#include "protocol/CharName.h"
#include "protocol/Cp1251.h"

namespace fieldtext {
namespace {

// Characters that would end or split the command around a field's text, or
// that the modem would take as an editing or control key.
bool splitsCommand(QChar c)
{
    return c == u'"' || c == u'$' || c.unicode() < 0x20 || c.unicode() == 0x7F;
}

// Line breaks by name, anything else as itself or, when quoting would not
// show it, by its code point.
QString characterRefusal(const QString &label, const QString &text, qsizetype at)
{
    switch (text.at(at).unicode()) {
    case u'\r': return QStringLiteral("Поле «%1» содержит недопустимый символ (возврат каретки)").arg(label);
    case u'\n': return QStringLiteral("Поле «%1» содержит недопустимый символ (перевод строки)").arg(label);
    default: break;
    }
    return QStringLiteral("Поле «%1» содержит недопустимый символ %2").arg(label, charname::quoted(text, at));
}

} // namespace

std::optional<QByteArray> encode(const QString &label, const QString &text, bool sentAsTyped, QString *refusal)
{
    QChar bad;
    const auto bytes = cp1251::encode(text, &bad);
    const qsizetype unencodable = bytes ? text.size() : qMax<qsizetype>(text.indexOf(bad), 0);
    if (!sentAsTyped) {
        for (qsizetype at = 0; at < unencodable; ++at) {
            if (splitsCommand(text.at(at))) {
                if (refusal)
                    *refusal = characterRefusal(label, text, at);
                return std::nullopt;
            }
        }
    }
    if (!bytes) {
        if (refusal)
            *refusal = QStringLiteral("Поле «%1» содержит символ %2, которого нет в кодировке Windows-1251")
                           .arg(label, charname::quoted(text, unencodable));
        return std::nullopt;
    }
    return bytes;
}

} // namespace fieldtext
