// One tick of the input/output test on the simulated unit in virtual time:
// the tick's own work, the protocol's waits excluded. Target: under 2 ms
// (1 % of the 200 ms tick). Also reports memory over an hour of virtual
// polling: nothing may grow from the 20th minute to the 60th.
#include "../tests/Fixture.h"
#include "Resident.h"

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>

int main(int argc, char **argv)
{
    runWithExactHeap(argv);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Bench b;
    // No call record, and the virtual clock's record of waits emptied every
    // tick: both grow by design and would hide what the tool itself keeps.
    b.driver.setSink({});
    TKestrelontest &w = b.window();
    QCoreApplication::processEvents();
    const int ticksPerMinute = 60 * 1000 / 200;
    // Heap in use swings by a few kilobytes from tick to tick as texts and
    // their buffers are made and freed, so a single sample says little: the
    // verdict compares the highest value over minutes 11-20, when the
    // toolkit's bounded glyph and layout caches are warm, with the highest
    // over minutes 51-60. One byte kept per tick would be 12000 bytes.
    const int early = 20 * ticksPerMinute, late = 60 * ticksPerMinute, stretch = 10 * ticksPerMinute;
    long rssAt1 = 0, rssEarly = 0, rssLate = 0, heapEarly = 0, heapLate = 0;
    double worstMs = 0, totalMs = 0;
    for (int i = 1; i <= late; ++i) {
        const auto start = std::chrono::steady_clock::now();
        w.ButtonWorkClick(nullptr);
        QCoreApplication::processEvents();
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        totalMs += ms;
        worstMs = std::max(worstMs, ms);
        b.clock.now += 200;
        b.clock.waits.clear();
        b.clock.pauses.clear();
        if (i > early - stretch && i <= early)
            heapEarly = std::max(heapEarly, heapInUseBytes());
        if (i > late - stretch)
            heapLate = std::max(heapLate, heapInUseBytes());
        if (i == ticksPerMinute)
            rssAt1 = residentKb();
        if (i == early)
            rssEarly = residentKb();
    }
    rssLate = residentKb();
    const double mean = totalMs / late;
    std::printf("tick's own work: mean %.3f ms, worst %.3f ms (target < 2 ms) %s\n", mean, worstMs,
                mean < 2.0 ? "ok" : "OVER");
    // Resident memory moves by whole pages, so it gets a page-sized allowance.
    const long grownKb = rssLate - rssEarly;
    const long grownBytes = heapLate - heapEarly;
    const bool steady = grownKb <= 64 && grownBytes < 1024;
    std::printf("resident memory after 1, 20, 60 min of polling: %ld, %ld, %ld kB; heap in use, highest over "
                "minutes 11-20 and 51-60: %ld, %ld bytes, %+ld (target: no growth) %s\n",
                rssAt1, rssEarly, rssLate, heapEarly, heapLate, grownBytes, steady ? "ok" : "GREW");
    return mean < 2.0 && steady ? 0 : 1;
}
