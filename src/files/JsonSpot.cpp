/*
 * Reads a settings file into memory within a size bound, reports JSON syntax errors by line and
 * column, and finds what QJsonDocument accepts without a word: a key twice in one object and, when
 * asked, lone surrogates. scan runs a light Scanner over text that has already parsed, and builds
 * the spot of each value as it goes down (key, .key, [index], ["key"]), so a refusal reads as
 * "spot: what". Reader and Object then check values one by one: Object::has records each key asked
 * about, and noOtherKeys, called after all reads, refuses every key never asked about. Reader
 * keeps only its first refusal.
 */
#include "files/JsonSpot.h"

#include "protocol/CharName.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace jsonspot {

namespace {

// A profile or a limits file is a page of settings: 1 MiB holds the largest
// of them many times over, while a wrong path (a disk image, a log,
// /dev/zero) is refused before it is read.
constexpr qint64 MaxFileBytes = 1024 * 1024;

int lineOf(const QByteArray &text, int offset, int *column)
{
    int line = 1, col = 1;
    for (int i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            col = 1;
        } else {
            ++col;
        }
    }
    *column = col;
    return line;
}

// The cursor i_ moves once over the bytes. It relies on the syntax being sound and checks no
// punctuation. It stops at the first refusal, which is left in error.
class Scanner {
public:
    // QJsonDocument skips a byte order mark; so does the scan.
    Scanner(const QByteArray &json, LoneSurrogates surrogates)
        : s_(json), i_(json.startsWith("\xEF\xBB\xBF") ? 3 : 0), refuseLone_(surrogates == LoneSurrogates::Refused)
    {
    }
    QString error;

    // where is the spot of this value, and is empty for the outermost one. A false return unwinds
    // every enclosing object and array at once.
    bool value(const QString &where)
    {
        space();
        switch (peek()) {
        case '{':
            return object(where);
        case '[':
            return array(where);
        case '"': {
            const QString text = string();
            const qsizetype at = refuseLone_ ? loneSurrogate(text) : -1;
            // A negative at means the text is accepted. Otherwise at is handed to charname::quoted
            // to name the offending unit.
            return at < 0 || fail(where, QStringLiteral("lone surrogate %1").arg(charname::quoted(text, at)));
        }
        default:
            // A number, true, false or null.
            while (i_ < s_.size() && !std::strchr(",]} \t\r\n", s_[i_]))
                ++i_;
            return true;
        }
    }

private:
    // Past the end this gives '\0', so the loops that compare against brackets, quotes or blanks
    // stop there and do not read beyond s_.
    char peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }
    void space()
    {
        while (peek() == ' ' || peek() == '\t' || peek() == '\r' || peek() == '\n')
            ++i_;
    }
    bool fail(const QString &where, const QString &what)
    {
        error = where + QStringLiteral(": ") + what;
        return false;
    }
    // Past the opening bracket: whether any item follows before close.
    bool opens(char close)
    {
        // For "[ ]" the cursor ends past ']' and false is returned, so the caller accepts an empty
        // container without scanning an item.
        ++i_;
        space();
        if (peek() != close)
            return true;
        ++i_;
        return false;
    }
    // Ends past a ',' before another item, or past the closing bracket.
    bool more(char close)
    {
        // c is either ',' or the closing bracket, and the cursor moves past it either way. The
        // result is also false at the end of the input.
        space();
        const char c = peek();
        ++i_;
        space();
        return c != close && i_ < s_.size();
    }
    bool object(const QString &where)
    {
        if (!opens('}'))
            return true;
        // Only the refusals of the outermost object say TopLevel. Its members' spots are built
        // from the empty where, so a top-level key shows as plain "name".
        const QString here = where.isEmpty() ? TopLevel : where;
        // Each object gets its own set, so the same key in two sibling or nested objects is not a
        // duplicate.
        QSet<QString> keys;
        do {
            // Decoded as QJsonDocument decodes it: a key written once plain
            // and once escaped is one key.
            const QString key = string();
            const qsizetype at = refuseLone_ ? loneSurrogate(key) : -1;
            if (at >= 0)
                return fail(here, QStringLiteral("lone surrogate %1 in the key \"%2\"")
                                      .arg(charname::quoted(key, at), shownKey(key)));
            if (keys.contains(key))
                return fail(here, QStringLiteral("duplicate key \"%1\"").arg(shownKey(key)));
            keys.insert(key);
            space();
            ++i_; // ':'
            if (!value(member(where, key)))
                return false;
        } while (more('}'));
        return true;
    }
    bool array(const QString &where)
    {
        if (!opens(']'))
            return true;
        // Items count from 0, so the third item of devices is spotted as devices[2].
        int index = 0;
        do {
            if (!value(where + QStringLiteral("[%1]").arg(index++)))
                return false;
        } while (more(']'));
        return true;
    }
    // The text of the string at i_, escapes decoded, each \u as the one UTF-16
    // unit it writes.
    QString string()
    {
        QString out;
        ++i_;
        // Plain bytes are decoded from UTF-8 as one run up to the next quote or backslash, so a
        // multi-byte character is never split.
        while (i_ < s_.size() && s_[i_] != '"') {
            if (s_[i_] != '\\') {
                const qsizetype start = i_;
                while (i_ < s_.size() && s_[i_] != '"' && s_[i_] != '\\')
                    ++i_;
                out += QString::fromUtf8(s_.constData() + start, i_ - start);
                continue;
            }
            // A backslash as the last byte gives '\0', which the default case appends.
            const char e = i_ + 1 < s_.size() ? s_[i_ + 1] : '\0';
            i_ += 2;
            switch (e) {
            case 'b': out += QLatin1Char('\b'); break;
            case 'f': out += QLatin1Char('\f'); break;
            case 'n': out += QLatin1Char('\n'); break;
            case 'r': out += QLatin1Char('\r'); break;
            case 't': out += QLatin1Char('\t'); break;
            case 'u':
                out += QChar(static_cast<char16_t>(s_.mid(i_, 4).toUShort(nullptr, 16)));
                i_ += 4;
                break;
            default: out += QLatin1Char(e); break; // '"', '\\', '/'
            }
        }
        // Steps past the closing quote.
        ++i_;
        return out;
    }

    // This is a reference, so the bytes must outlive the Scanner. Inside scan they do.
    const QByteArray &s_;
    qsizetype i_;
    const bool refuseLone_;
};

} // namespace

qsizetype loneSurrogate(const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        else if (text[i].isSurrogate())
            return i;
    }
    return -1;
}

QString shownKey(const QString &key)
{
    QString out;
    for (qsizetype i = 0; i < key.size(); ++i) {
        const bool pair = key[i].isHighSurrogate() && i + 1 < key.size() && key[i + 1].isLowSurrogate();
        if (key[i] == QLatin1Char('"') || key[i] == QLatin1Char('\\')) {
            out += QLatin1Char('\\');
            out += key[i];
        } else if (charname::quoted(key, i).startsWith(QLatin1String("U+"))) {
            for (qsizetype k = i; k <= i + (pair ? 1 : 0); ++k)
                out += QStringLiteral("\\u%1").arg(key[k].unicode(), 4, 16, QLatin1Char('0'));
        } else {
            out += key.mid(i, pair ? 2 : 1);
        }
        if (pair)
            ++i;
    }
    return out;
}

QString member(const QString &where, const QString &key)
{
    // A key is plain when it is non-empty, does not start with a digit, and holds only ASCII
    // letters, digits or '_'.
    bool plain = !key.isEmpty() && !key[0].isDigit();
    for (const QChar c : key)
        plain = plain && c.unicode() < 0x80 && (c.isLetterOrNumber() || c == QLatin1Char('_'));
    // With where "replies" and key "ADD_TEST$" the result is replies["ADD_TEST$"]. With an empty
    // where it is just ["ADD_TEST$"].
    if (!plain)
        return where + QStringLiteral("[\"%1\"]").arg(shownKey(key));
    // With where "devices[0]" and key "serial" the result is devices[0].serial. With an empty
    // where it is just serial.
    return where.isEmpty() ? key : where + QLatin1Char('.') + key;
}

// why is written on every nullopt return, so it must point to a QString.
std::optional<QByteArray> readFile(const QString &path, const QString &kind, QString *why)
{
    const auto cannot = [&](const QString &reason) -> std::optional<QByteArray> {
        *why = reason;
        return std::nullopt;
    };
    // Opened without waiting, then looked at: a FIFO with no writer must not
    // hang the start, and only a regular file has a size to go by.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return cannot(QString::fromLocal8Bit(std::strerror(errno)));
    QFile file;
    // With AutoCloseHandle the QFile owns fd, so every later return closes it. Only when the QFile
    // cannot take it is it closed here.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return cannot(file.errorString());
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return cannot(QString::fromLocal8Bit(std::strerror(errno)));
    if (!S_ISREG(st.st_mode)) {
        const QString type = S_ISDIR(st.st_mode)    ? QStringLiteral("a directory")
                             : S_ISFIFO(st.st_mode) ? QStringLiteral("a named pipe")
                             : S_ISCHR(st.st_mode)  ? QStringLiteral("a character device")
                             : S_ISBLK(st.st_mode)  ? QStringLiteral("a block device")
                             : S_ISSOCK(st.st_mode) ? QStringLiteral("a socket")
                                                    : QStringLiteral("something");
        return cannot(type + QStringLiteral(", not a regular file"));
    }
    // The size is read again as the bytes come: the file may grow meanwhile.
    const QString tooLarge = QStringLiteral("larger than the 1 MiB %1 may have").arg(kind);
    // A regular file already known to be too large is refused without reading any of it.
    if (st.st_size > MaxFileBytes)
        return cannot(tooLarge);
    // Read in blocks: one read of the whole bound would take 1 MiB for every small file.
    QByteArray json;
    char block[16 * 1024];
    // The loop stops once json passes the bound, so at most one block beyond 1 MiB is held. A read
    // of 0 or less ends it, at end of file or on an error.
    for (qint64 n; json.size() <= MaxFileBytes && (n = file.read(block, sizeof block)) > 0;)
        json.append(block, n);
    if (json.size() > MaxFileBytes)
        return cannot(tooLarge);
    // Tells a failed read apart from a normal end of file.
    if (file.error() != QFileDevice::NoError)
        return cannot(file.errorString());
    return json;
}

// error may be null. Then only the nullopt tells of the failure.
std::optional<QJsonDocument> parse(const QByteArray &json, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error == QJsonParseError::NoError)
        return doc;
    int column = 0;
    const int line = lineOf(json, parseError.offset, &column);
    if (error)
        *error = QStringLiteral("line %1, column %2: %3").arg(line).arg(column).arg(parseError.errorString());
    return std::nullopt;
}

// An empty result means nothing was refused.
QString scan(const QByteArray &json, LoneSurrogates surrogates)
{
    Scanner scanner(json, surrogates);
    scanner.value(QString());
    return scanner.error;
}

// Returns false so that a caller can write return fail(...).
bool Reader::fail(const QString &where, const QString &what)
{
    if (error.isEmpty())
        error = where + QStringLiteral(": ") + what;
    return false;
}

Object Reader::object(Object &o, const char *key)
{
    // has marks the key as read even when it is absent.
    if (o.has(key) && !o.value(key).isObject())
        fail(o.at(key), QStringLiteral("expected an object"));
    // An absent key or one holding a non-object both give an empty Object, whose where is the
    // key's spot and whose read set is empty.
    return Object{o.value(key).toObject(), o.at(key), {}};
}

// out is left as it was when the key is absent or not a boolean, so the caller's default stands.
void Reader::flag(Object &o, const char *key, bool &out)
{
    if (!o.has(key))
        return;
    if (!o.value(key).isBool()) {
        fail(o.at(key), QStringLiteral("expected true or false"));
        return;
    }
    out = o.value(key).toBool();
}

// Every unread key is passed to fail, but only the first refusal of the Reader is kept.
void Reader::noOtherKeys(const Object &o)
{
    for (auto it = o.o.begin(); it != o.o.end(); ++it)
        if (!o.read.contains(it.key()))
            fail(member(o.where, it.key()), QStringLiteral("unknown key"));
}

} // namespace jsonspot
