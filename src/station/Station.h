#pragma once
// The station as a program: it lists the units on the bench whenever a device
// comes or goes, has the supervisor check each one, and shows them in its
// window or, without one, as lines on standard output.
#include "platform/DeviceWatcher.h"
#include "station/StationWindow.h"
#include "station/Supervisor.h"

#include <QObject>
#include <QTimer>
#include <optional>

class FtDriver;

namespace station {

// Lists the bench a moment after the last device-change notification of a
// burst (a plug is heard several times) and tells the supervisor. Lists once
// at start, and again when the supervisor asks. A unit is taken once it is
// still listed a moment later, so a plug that bounces starts no check; a
// unit gone is told at once.
class BenchListing : public QObject {
public:
    static constexpr int SettleMs = 250;
    BenchListing(FtDriver &driver, Supervisor &supervisor, QObject *parent = nullptr);
    bool event(QEvent *e) override;

private:
    void list();

    FtDriver &driver_;
    Supervisor &supervisor_;
    QTimer settle_;
    QList<QByteArray> listed_; // the last listing
    QList<QByteArray> taken_;  // the units last told to the supervisor
};

// The station's parts on one bench: the supervisor of the checks, the
// listing that feeds it, and the device watcher that wakes the listing on
// every plug and unplug, udev's or the backend's own.
class Station {
public:
    Station(const Backend &backend, SupervisorOptions options);
    Station(const Station &) = delete;
    Station &operator=(const Station &) = delete;
    Supervisor &supervisor() { return supervisor_; }

private:
    Supervisor supervisor_;
    BenchListing listing_;
    DeviceWatcher watcher_;
};


// Runs the station until its window is closed or a termination signal
// stops it; the application object is made by the caller (a QApplication
// for the window, shown as view asks; none: lines on standard output).
int run(const Backend &backend, SupervisorOptions options, std::optional<WindowOptions> view);

} // namespace station
