/*
 * Turns a --store URL into the Location fields given to the PostgreSQL driver, and refuses any URL
 * carrying a password in its user info or its query. Query parameters may override host, port,
 * user and dbname. Any other parameter is kept as a "key=value" option once plainKey and
 * plainValue allow it. Host, user and database are checked again at the end, whether they came
 * from the URL's parts or from parameters.
 */
#include "store/Location.h"

#include <QUrl>
#include <QUrlQuery>

namespace store {
namespace {

const QString PasswordRefused = QStringLiteral(
    "--store: a password on the command line is visible to every user of this PC; put it in ~/.pgpass, the file "
    "PGPASSFILE names, or a service file");

// A parameter's value goes to libpq inside "key=value": nothing that would end it or start another.
bool plainValue(const QString &value)
{
    // Rejects whitespace, quote, backslash, semicolon and control characters. An empty value
    // passes here; the parameter loop rejects empty values itself.
    for (const QChar c : value)
        if (c.isSpace() || c == u'\'' || c == u'\\' || c == u';' || c.unicode() < 0x20)
            return false;
    return true;
}

bool plainKey(const QString &key)
{
    if (key.isEmpty())
        return false;
    // isLetterOrNumber also accepts non-ASCII letters; the test above 0x7f excludes them, leaving
    // only ASCII letters, digits and underscore.
    for (const QChar c : key)
        if (!(c.isLetterOrNumber() || c == u'_') || c.unicode() > 0x7f)
            return false;
    return true;
}

} // namespace

std::optional<Location> parseLocation(const QString &url, QString *why)
{
    const QUrl u(url, QUrl::StrictMode);
    if (!u.isValid() || (u.scheme() != u"postgresql" && u.scheme() != u"postgres")) {
        *why = QStringLiteral("--store needs a PostgreSQL URL, postgresql://[user@]host[:port]/dbname, not \"%1\"")
                   .arg(url);
        return std::nullopt;
    }
    const QString authority = url.section(u'/', 2, 2);
    if (!u.password(QUrl::FullyDecoded).isEmpty()
        || (authority.contains(u'@') && authority.section(u'@', 0, 0).contains(u':'))) {
        *why = PasswordRefused;
        return std::nullopt;
    }
    Location l;
    l.shown = url;
    l.host = u.host(QUrl::FullyDecoded);
    // A URL with no port gives -1, the driver's default.
    l.port = u.port(-1);
    l.user = u.userName(QUrl::FullyDecoded);
    QString path = u.path(QUrl::FullyDecoded);
    if (path.startsWith(u'/'))
        path.remove(0, 1);
    // After the leading slash is stripped, "/a/b" leaves "a/b", which is no single database name.
    if (path.contains(u'/')) {
        *why = QStringLiteral("--store: \"%1\" is no database name").arg(path);
        return std::nullopt;
    }
    l.database = path;
    const QUrlQuery query(u);
    for (const auto &[key, value] : query.queryItems(QUrl::FullyDecoded)) {
        if (key == u"password") {
            *why = PasswordRefused;
            return std::nullopt;
        }
        if (!plainKey(key) || !plainValue(value) || value.isEmpty()) {
            *why = QStringLiteral("--store: the parameter \"%1=%2\" is not one libpq can take").arg(key, value);
            return std::nullopt;
        }
        if (key == u"host")
            l.host = value;
        else if (key == u"port") {
            bool ok = false;
            // The port must parse as an integer from 1 to 65535.
            l.port = value.toInt(&ok);
            if (!ok || l.port <= 0 || l.port > 65535) {
                *why = QStringLiteral("--store: \"%1\" is no port").arg(value);
                return std::nullopt;
            }
        } else if (key == u"user")
            l.user = value;
        else if (key == u"dbname")
            l.database = value;
        else
            l.options << key + u'=' + value;
    }
    for (const QString &part : {l.host, l.user, l.database})
        if (!plainValue(part)) {
            *why = QStringLiteral("--store: \"%1\" is not a name libpq can take").arg(part);
            return std::nullopt;
        }
    return l;
}

} // namespace store
