#include "station/Supervisor.h"

#include "protocol/Cp1251.h"

#include <QDateTime>
#include <QMetaObject>
#include <QProcess>
#include <QTimer>
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace station {
namespace {

// A progress line is short; anything longer is no line of ours and is dropped.
constexpr qsizetype LongestLine = 64 * 1024;
// What is kept of a check's standard error: its last words.
constexpr qsizetype ErrorTail = 4096;
// A hung check asked to stop gets this long before it is killed.
constexpr int HungGraceMs = 5000;

// Of a check's standard error: its last own message ("kestrelontest: ..."),
// else its last line.
QString lastWords(const QByteArray &tail)
{
    const QList<QByteArray> lines = tail.split('\n');
    QString last;
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        const QString line = QString::fromLocal8Bit(it->trimmed());
        if (line.isEmpty())
            continue;
        if (line.startsWith(QLatin1String("kestrelontest: ")))
            return line.mid(15);
        if (last.isEmpty())
            last = line;
    }
    return last;
}

} // namespace

// The timers are the child's own: they and their connections end with it,
// while its process, which may still be signalling when ended() runs, is
// deleted later.
struct Supervisor::Child {
    QByteArray bridge;
    QProcess *process = nullptr;
    QTimer hang;
    QTimer kill;
    QByteArray out, err;
    std::optional<progress::Event> end;
    bool hung = false;
    bool stopping = false;
};

Supervisor::Supervisor(SupervisorOptions options, QObject *parent) : QObject(parent), options_(std::move(options)) {}

Supervisor::~Supervisor()
{
    // Only when the program ends in a hurry: stop() has normally ended them.
    for (auto &[bridge, child] : children_) {
        child->process->disconnect(this);
        child->process->kill();
        child->process->waitForFinished(1000);
    }
}

int Supervisor::running() const
{
    return static_cast<int>(children_.size());
}

UnitState *Supervisor::unit(const QByteArray &bridge)
{
    for (UnitState &u : units_)
        if (u.bridge == bridge)
            return &u;
    return nullptr;
}

void Supervisor::forget(const QByteArray &bridge)
{
    std::erase_if(units_, [&](const UnitState &u) { return u.bridge == bridge; });
}

void Supervisor::unitsPresent(const QList<QByteArray> &bridges, const QMap<QByteArray, QString> &ports)
{
    bool change = false;
    // Departures: a verdict goes with its unit; a check in progress finds
    // out by itself that its unit has gone.
    QList<QByteArray> gone;
    for (UnitState &u : units_) {
        if (u.present && !bridges.contains(u.bridge)) {
            u.present = false;
            change = true;
            if (u.ended())
                gone << u.bridge;
        }
    }
    for (const QByteArray &bridge : gone)
        forget(bridge);
    // Arrivals: checked at once, a unit seen before checked again.
    for (const QByteArray &bridge : bridges) {
        UnitState *u = unit(bridge);
        if (u && u->present)
            continue;
        change = true;
        if (u && !u->ended()) {
            u->present = true; // back before its check noticed; it may still lose it
            continue;
        }
        if (!stopping_)
            start(bridge, ++attempts_[bridge], ports.value(bridge));
    }
    if (change)
        emit changed();
}

void Supervisor::start(const QByteArray &bridge, int attempt, const QString &port)
{
    UnitState fresh;
    fresh.bridge = bridge;
    fresh.port = port;
    fresh.attempt = attempt;
    // A retest takes the place of the verdict it follows.
    if (UnitState *old = unit(bridge))
        *old = fresh;
    else
        units_.push_back(fresh);

    auto child = std::make_unique<Child>();
    Child *c = child.get();
    c->bridge = bridge;
    c->process = new QProcess(this);
    c->hang.setSingleShot(true);
    c->hang.setInterval(options_.hangMs);
    c->kill.setSingleShot(true);
    children_[bridge] = std::move(child);

    QProcess *p = c->process;
    connect(p, &QProcess::readyReadStandardOutput, this, [this, c] { readLines(*c); });
    connect(p, &QProcess::readyReadStandardError, this, [c] {
        c->err += c->process->readAllStandardError();
        if (c->err.size() > ErrorTail)
            c->err = c->err.right(ErrorTail);
    });
    connect(p, &QProcess::finished, this, [this, bridge] { ended(bridge); });
    connect(p, &QProcess::errorOccurred, this, [this, bridge](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart)
            ended(bridge);
    });
    connect(&c->hang, &QTimer::timeout, &c->hang, [c] {
        c->hung = true;
        c->process->terminate();
        c->kill.start(HungGraceMs);
    });
    connect(&c->kill, &QTimer::timeout, &c->kill, [c] { c->process->kill(); });
    p->setChildProcessModifier([] {
        // Its own process group: Ctrl+C in the station's terminal reaches the
        // station, which stops each check once. Ended with the station, even
        // by SIGKILL; a closed pipe is a failed write, not death, so its
        // record is still ended.
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        ::signal(SIGPIPE, SIG_IGN);
    });
    QStringList arguments{QStringLiteral("--check"), QStringLiteral("--unit"), cp1251::decode(bridge),
                          QStringLiteral("--progress=json")};
    if (!port.isEmpty())
        arguments << QStringLiteral("--port") << port;
    arguments << options_.checkArguments;
    unit(bridge)->startedMs = QDateTime::currentMSecsSinceEpoch();
    p->start(options_.program, arguments);
    c->hang.start();
}

void Supervisor::readLines(Child &c)
{
    c.out += c.process->readAllStandardOutput();
    UnitState *u = unit(c.bridge);
    bool change = false;
    qsizetype from = 0;
    for (qsizetype nl; (nl = c.out.indexOf('\n', from)) >= 0; from = nl + 1) {
        const auto event = progress::parse(c.out.mid(from, nl - from));
        if (!event)
            continue;
        if (!c.stopping)
            c.hang.start(); // alive
        if (event->kind == progress::Event::Kind::End) {
            c.end = event;
            continue;
        }
        if (u) {
            apply(*u, *event);
            change = true;
            if (event->kind == progress::Event::Kind::Started) {
                // Its record begun: from here on it is a check of the unit,
                // of the day it began.
                u->startedMs = QDateTime::currentMSecsSinceEpoch();
                emit unitStarted(*u);
            }
        }
    }
    c.out.remove(0, from);
    if (c.out.size() > LongestLine)
        c.out.clear();
    if (change)
        emit changed();
}

void Supervisor::ended(const QByteArray &bridge)
{
    const auto it = children_.find(bridge);
    if (it == children_.end())
        return;
    std::unique_ptr<Child> c = std::move(it->second);
    children_.erase(it);
    QProcess *p = c->process;
    readLines(*c);
    c->err += p->readAllStandardError();
    ChildEnd end;
    end.failedToStart = p->error() == QProcess::FailedToStart;
    end.crashed = p->exitStatus() == QProcess::CrashExit;
    end.exitCode = p->exitCode();
    end.hung = c->hung;
    end.stopping = c->stopping;
    end.lastError = end.failedToStart ? p->errorString() : lastWords(c->err);
    if (end.hung)
        end.exitCode = options_.hangMs / 1000;
    p->disconnect(this);
    p->deleteLater();

    UnitState *u = unit(bridge);
    if (!u)
        return;
    finish(*u, c->end, end);
    if (!u->recorded())
        --attempts_[bridge]; // no check of the unit: the next is not its retest
    counts_.add(*u);
    if (u->why.kind == NoVerdict::Kind::UnitLost && u->phase == UnitState::Phase::CouldNotCheck && u->present) {
        // Its check lost it: whether it is back is for a listing to say, not
        // for what the station last heard (it may have stalled meanwhile).
        u->present = false;
        emit listingWanted();
    }
    const UnitState done = *u;
    emit unitEnded(done);
    if (!done.present) {
        // Unplugged before its verdict: shown a while, unless it comes back
        // (then it is checked again).
        QTimer::singleShot(options_.keepGoneMs, this, [this, bridge, attempt = done.attempt] {
            const UnitState *gone = unit(bridge);
            if (gone && !gone->present && gone->attempt == attempt) {
                forget(bridge);
                emit changed();
            }
        });
    }
    emit changed();
    if (stopping_ && children_.empty())
        sayStopped();
}

void Supervisor::sayStopped()
{
    if (stoppedSaid_)
        return;
    stoppedSaid_ = true;
    emit stopped();
}

void Supervisor::stop()
{
    stopping_ = true;
    if (children_.empty()) {
        QMetaObject::invokeMethod(this, &Supervisor::sayStopped, Qt::QueuedConnection);
        return;
    }
    for (auto &[bridge, child] : children_) {
        child->stopping = true;
        child->hang.stop();
        child->process->terminate();
        if (!child->kill.isActive())
            child->kill.start(options_.stopGraceMs);
    }
}

} // namespace station
