/*
 * Implements the bench listing and the station's start. BenchListing hangs on one single-shot
 * settle timer: device-change events, the supervisor's requests and its own newcomer recheck all
 * restart it, so a burst of notifications gives one list() after SettleMs of quiet. Each listing
 * tells the supervisor only units also present in the listing before, or already taken. run builds
 * the Station and either drives the window or prints a line per start and end until the supervisor
 * stops.
 */
#include "station/Station.h"

#include "platform/DeviceWatcher.h"
#include "platform/FtDriver.h"
#include "platform/TerminationSignals.h"
#include "platform/Units.h"
#include "station/StationWindow.h"

#include <QCoreApplication>
#include <cstdio>
#include <cstring>

namespace station {

BenchListing::BenchListing(FtDriver &driver, Supervisor &supervisor, QObject *parent)
    : QObject(parent), driver_(driver), supervisor_(supervisor)
{
    settle_.setSingleShot(true);
    settle_.setInterval(SettleMs);
    connect(&settle_, &QTimer::timeout, this, &BenchListing::list);
    connect(&supervisor_, &Supervisor::listingWanted, this, [this] { settle_.start(); });
    // Posting the event to itself makes the first listing run once the event loop starts, through
    // the same settle delay.
    QCoreApplication::postEvent(this, new DeviceChangeEvent);
}

void BenchListing::list()
{
    QMap<QByteArray, QString> ports;
    const auto bridges = units::unitBridges(driver_, &ports);
    // With no listing, neither the kept lists nor the supervisor change.
    if (!bridges)
        return;
    QList<QByteArray> steady;
    bool newcomer = false;
    for (const QByteArray &bridge : *bridges) {
        // A bridge first seen in one listing is a newcomer; still there in the listing SettleMs
        // later, it is in listed_ and so becomes steady.
        if (taken_.contains(bridge) || listed_.contains(bridge))
            steady << bridge;
        else
            newcomer = true;
    }
    listed_ = *bridges;
    // Units missing from this listing drop out of taken_ here, so a unit gone is reported at once.
    taken_ = steady;
    supervisor_.unitsPresent(steady, ports);
    if (newcomer)
        settle_.start(); // looked at again: taken if it stays
}

// Only DeviceChangeEvent is handled here, by restarting the settle timer; every other event goes
// to QObject.
bool BenchListing::event(QEvent *e)
{
    if (e->type() != DeviceChangeEvent::type())
        return QObject::event(e);
    settle_.start();
    return true;
}

Station::Station(const Backend &backend, SupervisorOptions options)
    : supervisor_(std::move(options)), listing_(*backend.driver, supervisor_), watcher_(&listing_, backend)
{
}

namespace {
void print(const QString &line)
{
    // Flushed so each line reaches a pipe as it happens.
    std::fprintf(stdout, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stdout);
}
} // namespace

int run(const Backend &backend, SupervisorOptions options, std::optional<WindowOptions> window)
{
    Station station(backend, std::move(options));
    Supervisor &supervisor = station.supervisor();
    int status = 0;
    if (window) {
        StationWindow view(supervisor, std::move(*window));
        // A termination signal closes the window only after the running checks end, through
        // closeWhenStopped.
        TerminationSignals termination([&view](int) { view.closeWhenStopped(); });
        view.showAsAsked();
        QCoreApplication::exec();
    } else {
        QObject::connect(&supervisor, &Supervisor::unitStarted, [](const UnitState &u) { print(lineStarted(u)); });
        QObject::connect(&supervisor, &Supervisor::unitEnded, [](const UnitState &u) { print(lineEnded(u)); });
        QObject::connect(&supervisor, &Supervisor::stopped, [&supervisor] {
            print(lineCounts(supervisor.counts()));
            QCoreApplication::quit();
        });
        // The signal only stops the supervisor; the stopped handler above prints the counts and
        // quits.
        TerminationSignals termination([&supervisor](int) { supervisor.stop(); });
        status = QCoreApplication::exec();
    }
    return status;
}

} // namespace station
