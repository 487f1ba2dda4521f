#pragma once
// A throwaway PostgreSQL server for a suite: a cluster made with initdb in a temporary folder and started with
// pg_ctl, listening on its own socket and on 127.0.0.1 at a free port; stopped and removed with the suite. As root
// (CI), the server runs as the system's postgres user, as PostgreSQL requires. Local connections are trusted; over
// TCP a password is asked for (scram-sha-256).
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

class PgServer {
public:
    // Empty when it runs; else why there is none (no server installed), for QSKIP.
    QString start()
    {
        bin_ = binDirectory();
        if (bin_.isEmpty())
            return QStringLiteral("no PostgreSQL server installed (Debian package postgresql-15): the store's tests "
                                  "need one");
        if (!dir_.isValid())
            return QStringLiteral("no temporary folder");
        if (::geteuid() == 0) {
            const passwd *pg = ::getpwnam("postgres");
            if (!pg)
                return QStringLiteral("running as root, and no postgres user to run the server as");
            asUser_ = QStringLiteral("postgres");
            if (::chown(QFile::encodeName(dir_.path()).constData(), pg->pw_uid, pg->pw_gid) != 0)
                return QStringLiteral("cannot hand the temporary folder to postgres");
        }
        port_ = freePort();
        if (port_ == 0)
            return QStringLiteral("no free port on 127.0.0.1");
        QString out;
        if (!run(QStringLiteral("initdb"),
                 {QStringLiteral("-D"), data(), QStringLiteral("-U"), QStringLiteral("kestrelon"),
                  QStringLiteral("--auth-local=trust"), QStringLiteral("--auth-host=scram-sha-256"),
                  QStringLiteral("--no-sync"), QStringLiteral("-E"), QStringLiteral("UTF8"),
                  QStringLiteral("--locale=C")},
                 &out))
            return QStringLiteral("initdb failed: ") + out;
        if (!startServer(&out))
            return QStringLiteral("pg_ctl start failed: ") + out;
        running_ = true;
        return {};
    }

    ~PgServer()
    {
        if (running_)
            stop();
    }

    bool startServer(QString *out = nullptr)
    {
        QString ignored;
        const QString options = QStringLiteral("-k %1 -p %2 -c listen_addresses=127.0.0.1 -c fsync=off "
                                               "-c max_connections=60")
                                    .arg(dir_.path())
                                    .arg(port_);
        running_ = run(QStringLiteral("pg_ctl"),
                       {QStringLiteral("-D"), data(), QStringLiteral("-l"), dir_.filePath(QStringLiteral("log")),
                        QStringLiteral("-o"), options, QStringLiteral("-w"), QStringLiteral("start")},
                       out ? out : &ignored);
        return running_;
    }
    bool stop()
    {
        QString out;
        running_ = false;
        return run(QStringLiteral("pg_ctl"), {QStringLiteral("-D"), data(), QStringLiteral("-m"),
                                              QStringLiteral("immediate"), QStringLiteral("-w"), QStringLiteral("stop")},
                   &out);
    }

    // A --store URL of a database on the local socket, as the trusted user.
    QString url(const QString &database = QStringLiteral("postgres")) const
    {
        return QStringLiteral("postgresql://kestrelon@/%1?host=%2&port=%3").arg(database, dir_.path()).arg(port_);
    }
    // The same over TCP, where a password is asked for.
    QString tcpUrl(const QString &user, const QString &database = QStringLiteral("postgres")) const
    {
        return QStringLiteral("postgresql://%1@127.0.0.1:%2/%3").arg(user).arg(port_).arg(database);
    }
    // SQL as the superuser, through psql.
    bool sql(const QString &statement, const QString &database = QStringLiteral("postgres"), QString *out = nullptr)
    {
        QString ignored;
        return run(QStringLiteral("psql"),
                   {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"),
                    QStringLiteral("-h"), dir_.path(), QStringLiteral("-p"), QString::number(port_),
                    QStringLiteral("-U"), QStringLiteral("kestrelon"), QStringLiteral("-d"), database,
                    QStringLiteral("-At"), QStringLiteral("-c"), statement},
                   out ? out : &ignored);
    }
    QString folder() const { return dir_.path(); }

private:
    static QString binDirectory()
    {
        const QStringList versions =
            QDir(QStringLiteral("/usr/lib/postgresql")).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        for (auto v = versions.crbegin(); v != versions.crend(); ++v) {
            const QString bin = QStringLiteral("/usr/lib/postgresql/%1/bin").arg(*v);
            if (QFile::exists(bin + QStringLiteral("/initdb")) && QFile::exists(bin + QStringLiteral("/pg_ctl")))
                return bin;
        }
        const QString initdb = QStandardPaths::findExecutable(QStringLiteral("initdb"));
        return initdb.isEmpty() ? QString() : QFileInfo(initdb).absolutePath();
    }
    // A port on 127.0.0.1 nothing listens on now: the one the system hands out for port 0.
    static quint16 freePort()
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0
                           && ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &size) == 0;
        if (fd >= 0)
            ::close(fd);
        return bound ? ntohs(a.sin_port) : 0;
    }
    QString data() const { return dir_.filePath(QStringLiteral("data")); }

    bool run(const QString &tool, const QStringList &arguments, QString *out)
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        const QString program = tool == u"psql" ? QStringLiteral("psql") : bin_ + u'/' + tool;
        // psql runs as us: the local socket trusts the cluster's user whoever connects.
        if (!asUser_.isEmpty() && tool != u"psql")
            p.start(QStringLiteral("runuser"), QStringList{QStringLiteral("-u"), asUser_, QStringLiteral("--"), program} + arguments);
        else
            p.start(program, arguments);
        const bool done = p.waitForFinished(120000);
        *out = QString::fromLocal8Bit(p.readAll());
        return done && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }

    QTemporaryDir dir_;
    QString bin_, asUser_;
    quint16 port_ = 0;
    bool running_ = false;
};
