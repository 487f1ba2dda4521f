#include "station/Station.h"

#include "platform/DeviceWatcher.h"
#include "platform/FtDriver.h"
#include "platform/TerminationSignals.h"
#include "protocol/Units.h"
#include "station/StationWindow.h"

#include <QCoreApplication>
#include <cstdio>
#include <cstring>

namespace station {

std::optional<QList<QByteArray>> unitBridges(FtDriver &driver, QMap<QByteArray, QString> *ports)
{
    DWORD count = 0;
    if (driver.FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY) != FT_OK)
        return std::nullopt;
    QList<QByteArray> out;
    char buffer[units::ListBufferSize];
    for (DWORD index = 0; index < count; ++index) {
        void *const byIndex = reinterpret_cast<void *>(static_cast<std::uintptr_t>(index));
        std::memset(buffer, 0, sizeof buffer);
        if (driver.FT_ListDevices(byIndex, buffer, FT_LIST_BY_INDEX | FT_OPEN_BY_DESCRIPTION, sizeof buffer) != FT_OK)
            return std::nullopt;
        buffer[sizeof buffer - 1] = '\0';
        if (!units::isUnitDescription(buffer))
            continue;
        std::memset(buffer, 0, sizeof buffer);
        if (driver.FT_ListDevices(byIndex, buffer, FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER, sizeof buffer) != FT_OK)
            return std::nullopt;
        buffer[sizeof buffer - 1] = '\0';
        // A bridge without a serial cannot be named to a check.
        const QByteArray serial(buffer);
        if (serial.isEmpty() || out.contains(serial))
            continue;
        out << serial;
        std::memset(buffer, 0, sizeof buffer);
        if (ports && driver.FT_ListDevices(byIndex, buffer, FT_LIST_BY_INDEX | FT_OPEN_BY_LOCATION, sizeof buffer) == FT_OK) {
            buffer[sizeof buffer - 1] = '\0';
            if (buffer[0] != '\0')
                ports->insert(serial, QString::fromLatin1(buffer));
        }
    }
    return out;
}

BenchListing::BenchListing(FtDriver &driver, Supervisor &supervisor, QObject *parent)
    : QObject(parent), driver_(driver), supervisor_(supervisor)
{
    settle_.setSingleShot(true);
    settle_.setInterval(SettleMs);
    connect(&settle_, &QTimer::timeout, this, &BenchListing::list);
    connect(&supervisor_, &Supervisor::listingWanted, this, [this] { settle_.start(); });
    QCoreApplication::postEvent(this, new DeviceChangeEvent);
}

void BenchListing::list()
{
    QMap<QByteArray, QString> ports;
    const auto bridges = unitBridges(driver_, &ports);
    if (!bridges)
        return;
    QList<QByteArray> steady;
    bool newcomer = false;
    for (const QByteArray &bridge : *bridges) {
        if (taken_.contains(bridge) || listed_.contains(bridge))
            steady << bridge;
        else
            newcomer = true;
    }
    listed_ = *bridges;
    taken_ = steady;
    supervisor_.unitsPresent(steady, ports);
    if (newcomer)
        settle_.start(); // looked at again: taken if it stays
}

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
        TerminationSignals termination([&supervisor](int) { supervisor.stop(); });
        status = QCoreApplication::exec();
    }
    return status;
}

} // namespace station
