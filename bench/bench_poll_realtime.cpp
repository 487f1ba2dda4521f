// The input/output test polling the simulated unit in real time, built as the
// program builds itself (desktop clock, simulated driver, the window painted
// on the offscreen platform). Reports the CPU used per second of polling
// (target: under 1 % of one core) and the resident memory and heap bytes in
// use after the first minute and at the end (target: no growth).
//   bench_poll_realtime [seconds]     default 60; 600 for the ten-minute run
#include "DesktopRig.h"
#include "Main.h"
#include "Resident.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <cstdio>
#include <sys/resource.h>

namespace {
double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}
} // namespace

int main(int argc, char **argv)
{
    runWithExactHeap(argv);
    const int seconds = argc > 1 ? std::max(10, std::atoi(argv[1])) : 60;
    DesktopEnvironment environment;
    QApplication app(argc, argv);
    DesktopRig rig;
    long writes = 0;
    rig.driver.setSink([&](const DriverCall &call) { writes += call.name == "FT_Write"; });
    TKestrelontest window(rig.platform);
    window.show();

    double cpuAtStart = 0, cpuAt1 = 0;
    long writesAtStart = 0;
    long rssAt1 = 0, heapAt1 = 0;
    QElapsedTimer wall;
    // Detection runs first; the measurement starts with polling.
    QTimer::singleShot(2000, &window, [&] {
        if (!window.WorkBox->isChecked())
            window.WorkBox->click();
        cpuAtStart = cpuSeconds();
        writesAtStart = writes;
        wall.start();
    });
    QTimer::singleShot(2000 + 60 * 1000, &window, [&] {
        cpuAt1 = cpuSeconds();
        rssAt1 = residentKb();
        heapAt1 = heapInUseBytes();
    });
    QTimer::singleShot(2000 + seconds * 1000, &app, &QCoreApplication::quit);
    app.exec();

    const double cpu = cpuSeconds() - cpuAtStart;
    const double elapsed = static_cast<double>(wall.elapsed()) / 1000.0;
    const double percent = 100.0 * cpu / elapsed;
    const long rssEnd = residentKb();
    const long heapEnd = heapInUseBytes();
    const bool polled = window.WorkBox->isChecked();
    std::printf("polled the simulated unit for %.1f s (%ld commands, 2 per tick): %.2f s of CPU, %.2f %% of one core "
                "(target < 1 %%) %s\n",
                elapsed, writes - writesAtStart, cpu, percent, percent < 1.0 ? "ok" : "OVER");
    // Resident memory moves by whole pages; one byte kept per tick would be
    // 2700 bytes of heap over ten minutes.
    const bool steady = rssEnd - rssAt1 <= 64 && heapEnd - heapAt1 < 2048;
    if (seconds >= 120)
        std::printf("after the first minute: %.2f %% of one core; resident memory after 1 min %ld kB, at the end "
                    "%ld kB; heap in use %ld and %ld bytes (target: no growth) %s\n",
                    100.0 * (cpuSeconds() - cpuAt1) / (elapsed - 60.0), rssAt1, rssEnd, heapAt1, heapEnd,
                    steady ? "ok" : "GREW");
    if (!polled)
        std::printf("the test was not running at the end: %s\n", qPrintable(window.DebugMemo->toPlainText()));
    return polled && percent < 1.0 && (seconds < 120 || steady) ? 0 : 1;
}
