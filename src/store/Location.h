#pragma once
// Where a factory's store is: a PostgreSQL database named by a URL as libpq reads it,
// postgresql://[user@]host[:port]/dbname[?param=value&...]; what the URL leaves out libpq takes from the PG*
// variables and the service file. A password is never taken from the command line, which every user of the PC can
// read: libpq finds it in ~/.pgpass, PGPASSFILE or a service file.
#include <QString>
#include <QStringList>
#include <optional>

namespace store {

struct Location {
    QString host;        // a name, an address or a socket directory; empty: libpq's default
    int port = -1;       // -1: libpq's default
    QString user;        // empty: libpq's default
    QString database;    // empty: libpq's default
    QStringList options; // further connection parameters, "key=value" each (sslmode=require, ...)
    QString shown;       // the URL as given: it names no password
};

// The URL parsed; nullopt with *why when it is no PostgreSQL URL, or names a password.
std::optional<Location> parseLocation(const QString &url, QString *why);

} // namespace store
