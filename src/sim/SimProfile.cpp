#include "sim/SimProfile.h"

#include "protocol/CharName.h"
#include "protocol/Cp1251.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A profile is a page of settings and staged answers: 1 MiB holds the
// largest of them many times over, while a wrong path (a disk image, a
// log, /dev/zero) is refused before it is read.
constexpr qint64 MaxProfileBytes = 1024 * 1024;

// Where a refusal is about, when it is the profile's outermost object.
const QString TopLevel = QStringLiteral("top level");

// The first character of text that is a surrogate without its partner, or -1.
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

// A key as a message shows it: on one line, and every character that would
// not show as itself written as the \u escape a JSON file would have.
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

// The spot of one member: devices[0].serial, or replies["ADD_TEST$"] for a
// key that is not a plain name.
QString member(const QString &where, const QString &key)
{
    bool plain = !key.isEmpty() && !key[0].isDigit();
    for (const QChar c : key)
        plain = plain && c.unicode() < 0x80 && (c.isLetterOrNumber() || c == QLatin1Char('_'));
    if (!plain)
        return where + QStringLiteral("[\"%1\"]").arg(shownKey(key));
    return where.isEmpty() ? key : where + QLatin1Char('.') + key;
}

// What QJsonDocument lets through and a profile must not hold: a key twice
// in one object (QJsonDocument keeps the last one) and a surrogate without
// its partner (Windows-1251 encoding turns it into "?" silently). It runs
// on text QJsonDocument has parsed, so the syntax is sound and the nesting
// is within QJsonDocument's depth limit.
class Scanner {
public:
    // QJsonDocument skips a byte order mark; so does the scan.
    explicit Scanner(const QByteArray &json) : s_(json), i_(json.startsWith("\xEF\xBB\xBF") ? 3 : 0) {}
    QString error;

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
            const qsizetype at = loneSurrogate(text);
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
        const QString here = where.isEmpty() ? TopLevel : where;
        QSet<QString> keys;
        do {
            const QString key = string();
            const qsizetype at = loneSurrogate(key);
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
        while (i_ < s_.size() && s_[i_] != '"') {
            if (s_[i_] != '\\') {
                const qsizetype start = i_;
                while (i_ < s_.size() && s_[i_] != '"' && s_[i_] != '\\')
                    ++i_;
                out += QString::fromUtf8(s_.constData() + start, i_ - start);
                continue;
            }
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
        ++i_;
        return out;
    }

    const QByteArray &s_;
    qsizetype i_;
};

// One JSON object of the profile and the keys read from it so far: a key
// never read is one the profile has no place for.
struct Object {
    QJsonObject o;
    QString where;
    QSet<QString> read;

    bool has(const char *key)
    {
        read.insert(QLatin1String(key));
        return o.contains(QLatin1String(key));
    }
    QJsonValue value(const char *key) const { return o.value(QLatin1String(key)); }
    QString at(const char *key) const { return member(where, QLatin1String(key)); }
};

struct Reader {
    QString error;

    bool fail(const QString &where, const QString &what)
    {
        if (error.isEmpty())
            error = where + QStringLiteral(": ") + what;
        return false;
    }
    // Texts travel as Windows-1251 bytes, as the unit sends them.
    bool encoded(const QString &text, QByteArray &out, const QString &where)
    {
        if (const auto bytes = cp1251::encode(text)) {
            out = *bytes;
            return true;
        }
        qsizetype at = 0;
        while (at + 1 < text.size()) {
            const qsizetype length = text[at].isHighSurrogate() && text[at + 1].isLowSurrogate() ? 2 : 1;
            if (!cp1251::encode(text.mid(at, length)))
                break;
            at += length;
        }
        return fail(where, QStringLiteral("character %1 has no Windows-1251 byte").arg(charname::quoted(text, at)));
    }
    bool text(const QJsonValue &v, QByteArray &out, const QString &where)
    {
        if (!v.isString())
            return fail(where, QStringLiteral("expected a text"));
        return encoded(v.toString(), out, where);
    }
    void text(Object &o, const char *key, QByteArray &out)
    {
        if (o.has(key))
            text(o.value(key), out, o.at(key));
    }
    void flag(Object &o, const char *key, bool &out)
    {
        if (!o.has(key))
            return;
        if (!o.value(key).isBool()) {
            fail(o.at(key), QStringLiteral("expected true or false"));
            return;
        }
        out = o.value(key).toBool();
    }
    bool number(Object &o, const char *key, int &out, int lo, int hi)
    {
        if (!o.has(key))
            return false;
        const QJsonValue v = o.value(key);
        const double d = v.toDouble();
        // The range first: converting a double beyond it is undefined.
        if (!v.isDouble() || !(d >= lo && d <= hi) || d != std::trunc(d))
            return fail(o.at(key), QStringLiteral("expected a whole number from %1 to %2").arg(lo).arg(hi));
        out = static_cast<int>(d);
        return true;
    }
    void reading(Object &o, const char *key, std::optional<int> &out)
    {
        int value = 0;
        if (number(o, key, value, -2147483647 - 1, 2147483647))
            out = value;
    }
    // A nested object; an absent one reads as empty.
    Object object(Object &o, const char *key)
    {
        if (o.has(key) && !o.value(key).isObject())
            fail(o.at(key), QStringLiteral("expected an object"));
        return Object{o.value(key).toObject(), o.at(key), {}};
    }
    void answers(Object &o, const char *key, QMap<QByteArray, QByteArray> &out)
    {
        if (!o.has(key))
            return;
        if (!o.value(key).isObject()) {
            fail(o.at(key), QStringLiteral("expected an object of texts"));
            return;
        }
        // Keys are commands and modem lines: Windows-1251 bytes like the answers,
        // taken from the entry itself, never looked up again by name.
        const QJsonObject m = o.value(key).toObject();
        for (auto it = m.begin(); it != m.end(); ++it) {
            QByteArray command, answer;
            const QString entry = member(o.at(key), it.key());
            if (encoded(it.key(), command, entry) && text(it.value(), answer, entry))
                out.insert(command, answer);
        }
    }
    // After every key of the object was read.
    void noOtherKeys(const Object &o)
    {
        for (auto it = o.o.begin(); it != o.o.end(); ++it)
            if (!o.read.contains(it.key()))
                fail(member(o.where, it.key()), QStringLiteral("unknown key"));
    }
};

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

std::optional<SimProfile> refuse(QString *error, const QString &message)
{
    if (error)
        *error = message;
    return std::nullopt;
}

} // namespace

SimProfile SimProfile::builtIn()
{
    SimProfile p;
    p.devices.push_back(SimDeviceProfile{});
    return p;
}

std::optional<SimProfile> SimProfile::fromJson(const QByteArray &json, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        int column = 0;
        const int line = lineOf(json, parseError.offset, &column);
        return refuse(error,
                      QStringLiteral("line %1, column %2: %3").arg(line).arg(column).arg(parseError.errorString()));
    }
    if (!doc.isObject() || !doc.object().value(QLatin1String("devices")).isArray())
        return refuse(error, QStringLiteral("the profile must be an object with a \"devices\" array"));
    Scanner scanner(json);
    if (!scanner.value(QString()))
        return refuse(error, scanner.error);

    Reader r;
    SimProfile profile;
    Object top{doc.object(), QString(), {}};
    top.has("devices");
    r.noOtherKeys(top);
    int index = 0;
    for (const QJsonValue &dv : top.value("devices").toArray()) {
        const QString where = QStringLiteral("devices[%1]").arg(index++);
        if (!dv.isObject()) {
            r.fail(where, QStringLiteral("expected an object"));
            break;
        }
        Object d{dv.toObject(), where, {}};
        SimDeviceProfile dev;
        r.text(d, "description", dev.description);
        r.text(d, "serial", dev.serial);
        r.flag(d, "openable", dev.openable);
        r.flag(d, "answers", dev.answers);
        r.number(d, "failVersionAttempts", dev.failVersionAttempts, 0, 1000);
        r.number(d, "replyDelayMs", dev.replyDelayMs, 0, 60000);
        r.text(d, "version", dev.version);
        r.answers(d, "replies", dev.replies);
        r.answers(d, "smsAnswers", dev.smsAnswers);
        r.text(d, "smsDefault", dev.smsDefault);
        Object rd = r.object(d, "readings");
        r.reading(rd, "supply", dev.readings.supply);
        r.reading(rd, "in1", dev.readings.in1);
        r.reading(rd, "in2", dev.readings.in2);
        r.reading(rd, "ain1", dev.readings.ain1);
        r.reading(rd, "ain2", dev.readings.ain2);
        r.reading(rd, "counter1", dev.readings.counter1);
        r.reading(rd, "counter2", dev.readings.counter2);
        r.reading(rd, "counter3", dev.readings.counter3);
        r.reading(rd, "counter4", dev.readings.counter4);
        r.reading(rd, "backup", dev.readings.backup);
        r.reading(rd, "in34", dev.readings.in34);
        r.noOtherKeys(rd);
        Object md = r.object(d, "modem");
        SimModemProfile &m = dev.modem;
        r.flag(md, "simInserted", m.simInserted);
        r.text(md, "pin", m.pin);
        r.flag(md, "pukLocked", m.pukLocked);
        r.number(md, "registration", m.registration, 0, 5);
        r.flag(md, "gprsAttached", m.gprsAttached);
        r.text(md, "apn", m.apn);
        r.flag(md, "activationFails", m.activationFails);
        r.text(md, "address", m.address);
        r.flag(md, "serverReachable", m.serverReachable);
        r.flag(md, "dialFails", m.dialFails);
        r.answers(md, "answers", m.answers);
        r.noOtherKeys(md);
        r.noOtherKeys(d);
        profile.devices.push_back(dev);
    }
    if (!r.error.isEmpty())
        return refuse(error, r.error);
    return profile;
}

std::optional<SimProfile> SimProfile::fromFile(const QString &path, QString *error)
{
    const auto cannot = [&](const QString &why) {
        return refuse(error, QStringLiteral("cannot read %1: %2").arg(path, why));
    };
    // Opened without waiting, then looked at: a FIFO with no writer must not
    // hang the start, and only a regular file has a size to go by.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return cannot(QString::fromLocal8Bit(std::strerror(errno)));
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return cannot(file.errorString());
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return cannot(QString::fromLocal8Bit(std::strerror(errno)));
    if (!S_ISREG(st.st_mode)) {
        const QString kind = S_ISDIR(st.st_mode)    ? QStringLiteral("a directory")
                             : S_ISFIFO(st.st_mode) ? QStringLiteral("a named pipe")
                             : S_ISCHR(st.st_mode)  ? QStringLiteral("a character device")
                             : S_ISBLK(st.st_mode)  ? QStringLiteral("a block device")
                             : S_ISSOCK(st.st_mode) ? QStringLiteral("a socket")
                                                    : QStringLiteral("something");
        return cannot(kind + QStringLiteral(", not a regular file"));
    }
    // The size is read again as the bytes come: the file may grow meanwhile.
    const QString tooLarge = QStringLiteral("larger than the 1 MiB a profile may have");
    if (st.st_size > MaxProfileBytes)
        return cannot(tooLarge);
    const QByteArray json = file.read(MaxProfileBytes + 1);
    if (json.size() > MaxProfileBytes)
        return cannot(tooLarge);
    if (file.error() != QFileDevice::NoError)
        return cannot(file.errorString());
    QString inner;
    auto profile = fromJson(json, &inner);
    if (!profile)
        return refuse(error, path + QStringLiteral(": ") + inner);
    return profile;
}
