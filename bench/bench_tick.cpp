// One tick of the input/output test on the simulated unit in virtual time:
// the tick's own work, the protocol's waits excluded. Target: under 2 ms
// (1 % of the 200 ms tick). Also reports memory after 1 and 10 minutes of
// virtual polling: nothing may grow.
#include "../tests/Fixture.h"
#include "Resident.h"

#include <QApplication>
#include <chrono>
#include <cstdio>

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Bench b;
    b.driver.setSink({}); // no call record: it would grow by design
    TKestrelontest &w = b.window();
    QCoreApplication::processEvents();
    const int ticksPerMinute = 60 * 1000 / 200;
    long rssAfter1 = 0;
    double worstMs = 0, totalMs = 0;
    const int total = 10 * ticksPerMinute;
    for (int i = 1; i <= total; ++i) {
        const auto start = std::chrono::steady_clock::now();
        w.ButtonWorkClick(nullptr);
        QCoreApplication::processEvents();
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        totalMs += ms;
        worstMs = std::max(worstMs, ms);
        b.clock.now += 200;
        if (i == ticksPerMinute)
            rssAfter1 = residentKb();
    }
    const long rssAfter10 = residentKb();
    const double mean = totalMs / total;
    std::printf("tick's own work: mean %.3f ms, worst %.3f ms (target < 2 ms) %s\n", mean, worstMs,
                mean < 2.0 ? "ok" : "OVER");
    std::printf("memory after 1 min of polling: %ld kB, after 10 min: %ld kB (target: no growth) %s\n", rssAfter1,
                rssAfter10, rssAfter10 - rssAfter1 <= 256 ? "ok" : "GREW");
    return mean < 2.0 && rssAfter10 - rssAfter1 <= 256 ? 0 : 1;
}
