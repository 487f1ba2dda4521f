// devicewatch: prints one line for every device-change notification the tool's
// window would get from the device watcher, so a bench PC can be checked for
// "plugging the unit in is noticed": one line per plug and one per unplug of a
// whole USB device, none for its interfaces, serial ports or driver changes.
//
//   devicewatch [SECONDS]      default 30; prints "watching" once listening
//
// Ends after SECONDS, or on SIGINT or SIGTERM, with a count of notifications
// and one of the changes heard, as the tool's USB backend is told of them.
// Exit status 1 when the udev monitor cannot be set up. Without a udev daemon
// (a container, say) it is set up but hears nothing.
#include "platform/DeviceWatcher.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char c = 0;
    // Only a write is safe here; the loop ends on the other side of the pipe.
    [[maybe_unused]] const ssize_t n = write(signalPipe[1], &c, 1);
}

class Counter : public QObject {
public:
    int count = 0;
    int heard = 0; // each change as it is heard, before its notification
    QElapsedTimer since;

protected:
    bool event(QEvent *e) override
    {
        if (e->type() != DeviceChangeEvent::type())
            return QObject::event(e);
        ++count;
        std::printf("device change %d at %lld ms\n", count, static_cast<long long>(since.elapsed()));
        std::fflush(stdout);
        return true;
    }
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
    if (argc > 2 || seconds <= 0) {
        std::fprintf(stderr, "usage: devicewatch [SECONDS]\n");
        return 2;
    }
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0) {
        std::perror("devicewatch: socketpair");
        return 1;
    }
    QSocketNotifier stop(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&stop, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);

    Counter counter;
    DeviceWatcher watcher(&counter, [&counter] { ++counter.heard; });
    if (!watcher.active()) {
        std::fprintf(stderr, "devicewatch: cannot set up the udev monitor\n");
        return 1;
    }
    counter.since.start();
    std::printf("watching for %d s\n", seconds);
    std::fflush(stdout);
    QTimer::singleShot(seconds * 1000, &app, &QCoreApplication::quit);
    app.exec();
    std::printf("device changes: %d\n", counter.count);
    std::printf("changes heard: %d\n", counter.heard);
    return 0;
}
