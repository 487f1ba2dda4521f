#pragma once
// What the JSON files the tool reads (the simulated unit's profile, the
// limits of a check) share: reading the file, and refusing what a file must
// not hold with the spot it is at ("devices[0].serail: unknown key").
#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QSet>
#include <QString>
#include <optional>

namespace jsonspot {

// Where a refusal is about, when it is the file's outermost object.
inline const QString TopLevel = QStringLiteral("top level");

// The first character of text that is a surrogate without its partner, or -1.
qsizetype loneSurrogate(const QString &text);

// A key as a message shows it: on one line, and every character that would
// not show as itself written as the \u escape a JSON file would have.
QString shownKey(const QString &key);

// The spot of one member: devices[0].serial, or replies["ADD_TEST$"] for a
// key that is not a plain name.
QString member(const QString &where, const QString &key);

// The bytes of a regular file of at most 1 MiB, or nullopt and why not.
// `kind` names the file where the message says it is too large ("a profile").
std::optional<QByteArray> readFile(const QString &path, const QString &kind, QString *why);

// The document, or nullopt and the line and column of the syntax error with
// what it is.
std::optional<QJsonDocument> parse(const QByteArray &json, QString *error);

// Whether the scan refuses a surrogate without its partner, in a key or a
// text: Windows-1251 encoding would turn it into "?" silently.
enum class LoneSurrogates { Passed, Refused };

// What QJsonDocument lets through and a file must not hold, as "spot: what",
// or empty: a key twice in one object (QJsonDocument keeps the last one),
// and lone surrogates when they are refused. It runs on text QJsonDocument
// has parsed, so the syntax is sound and the nesting is within
// QJsonDocument's depth limit.
QString scan(const QByteArray &json, LoneSurrogates surrogates);

// One JSON object of the file and the keys read from it so far: a key never
// read is one the file has no place for.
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

// Reads on after a refusal so the code stays straight; the first one is told.
// Each file's reader adds its own kinds of value.
struct Reader {
    QString error;

    bool fail(const QString &where, const QString &what);
    // A nested object; an absent one reads as empty.
    Object object(Object &o, const char *key);
    void flag(Object &o, const char *key, bool &out);
    // After every key of the object was read.
    void noOtherKeys(const Object &o);
};

} // namespace jsonspot
