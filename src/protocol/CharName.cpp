/*
 * Names one character of a text for a message: as «x» when it is a visible character that
 * Windows-1251 can write, otherwise as its upper-case hex code point, with both halves of a
 * surrogate pair taken as one character.
 */
#include "protocol/CharName.h"

#include "protocol/Cp1251.h"

namespace charname {

QString quoted(const QString &text, qsizetype at)
{
    // A position outside the text gives an empty string rather than failing.
    if (at < 0 || at >= text.size())
        return QString();
    const QChar first = text.at(at);
    const bool pair = first.isHighSurrogate() && at + 1 < text.size() && text.at(at + 1).isLowSurrogate();
    const char32_t code = pair ? QChar::surrogateToUcs4(first, text.at(at + 1)) : first.unicode();
    const QString character = text.mid(at, pair ? 2 : 1);
    // An unpaired surrogate starts as not plain and skips the category check; a low surrogate at
    // `at` counts as unpaired even when a high one stands before it.
    bool plain = !first.isSurrogate() || pair;
    if (plain) {
        switch (QChar::category(code)) {
        case QChar::Other_Control:
        case QChar::Other_Format:
        case QChar::Other_Surrogate:
        case QChar::Other_PrivateUse:
        case QChar::Other_NotAssigned:
        case QChar::Mark_NonSpacing:
        case QChar::Mark_SpacingCombining:
        case QChar::Mark_Enclosing:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
            plain = false;
            break;
        case QChar::Separator_Space:
            // Of the space separators only the ordinary space is quoted; a no-break space shows as
            // U+00A0.
            plain = code == U' ';
            break;
        default:
            break;
        }
    }
    if (plain && !cp1251::encode(character))
        plain = false;
    if (plain)
        return QStringLiteral("«%1»").arg(character);
    // Padded to at least four hex digits: 0x202e gives U+202E, and a longer code point such as
    // 0x1F600 keeps all five digits.
    return QStringLiteral("U+%1").arg(static_cast<uint>(code), 4, 16, QLatin1Char('0')).toUpper();
}

} // namespace charname
