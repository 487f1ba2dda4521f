// Start-up on the desktop, built as the program builds itself: from main() to
// the window painted and the simulated unit that is plugged in at start
// identified (its serial number and version shown). Target: under 500 ms.
// Run it as a whole process too, to count loading the libraries and exit.
//   bench_startup                 until painted and identified
//   bench_startup --first-paint   until the window is mapped and painted
//                                 only, to time as a whole process beside
//                                 bench_bare_window
// Painted offscreen unless QT_QPA_PLATFORM says otherwise (xcb, on an X
// server, for figures a user would see).
#include "DesktopRig.h"
#include "Main.h"
#include "StartupMarks.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <cstdio>

int main(int argc, char **argv)
{
    QElapsedTimer sinceMain;
    sinceMain.start();
    const bool firstPaintOnly = argc > 1 && qstrcmp(argv[1], "--first-paint") == 0;
    DesktopEnvironment environment;
    QApplication app(argc, argv);
    const qint64 applicationMs = sinceMain.elapsed();

    DesktopRig rig;
    qint64 identifiedMs = -1;
    // Detection closes the link once it has read the version.
    rig.driver.setSink([&](const DriverCall &call) {
        if (call.name == "FT_Close" && identifiedMs < 0) {
            identifiedMs = sinceMain.elapsed();
            if (!firstPaintOnly)
                QTimer::singleShot(0, &app, &QCoreApplication::quit);
        }
    });
    TKestrelontest window(rig.platform);
    const qint64 builtMs = sinceMain.elapsed();
    StartupMarks marks(window, sinceMain, firstPaintOnly);
    window.show();
    QTimer::singleShot(10000, &app, &QCoreApplication::quit);
    app.exec();
    if (firstPaintOnly) {
        std::printf("mapped %lld ms, painted %lld ms after main(); CPU used by then %lld ms, %lld ms (window "
                    "built at %lld ms)\n",
                    static_cast<long long>(marks.mappedMs), static_cast<long long>(marks.paintedMs),
                    static_cast<long long>(marks.mappedCpuMs), static_cast<long long>(marks.paintedCpuMs),
                    static_cast<long long>(builtMs));
        return marks.paintedMs >= 0 ? 0 : 1;
    }

    const SimDeviceProfile &unit = SimProfile::builtIn().devices.front();
    const bool identified = window.SerPanel->text() == unit.serial && window.VerLabel->text() == unit.version;
    const qint64 readyMs = std::max(identifiedMs, marks.paintedMs);
    std::printf("application %lld ms, window built %lld ms, painted %lld ms, unit identified %lld ms "
                "after main()\n",
                static_cast<long long>(applicationMs), static_cast<long long>(builtMs),
                static_cast<long long>(marks.paintedMs), static_cast<long long>(identifiedMs));
    const bool ok = identified && marks.paintedMs >= 0 && readyMs < 500;
    std::printf("window painted with the unit identified: %lld ms (target < 500 ms) %s\n",
                static_cast<long long>(readyMs), ok ? "ok" : identified ? "OVER" : "NOT IDENTIFIED");
    return ok ? 0 : 1;
}
