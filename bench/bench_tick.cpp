// One tick of the input/output test on the simulated unit in virtual time:
// the tick's own work, the protocol's waits excluded. Target: under 2 ms
// (1 % of the 200 ms tick). Also reports memory after 1, 10 and 20 minutes of
// virtual polling: nothing may grow.
#include "../tests/Fixture.h"
#include "Resident.h"

#include <QApplication>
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
    const int minutes[] = {1, 10, 20};
    long rss[3] = {}, heap[3] = {};
    double worstMs = 0, totalMs = 0;
    const int total = 20 * ticksPerMinute;
    for (int i = 1, mark = 0; i <= total; ++i) {
        const auto start = std::chrono::steady_clock::now();
        w.ButtonWorkClick(nullptr);
        QCoreApplication::processEvents();
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        totalMs += ms;
        worstMs = std::max(worstMs, ms);
        b.clock.now += 200;
        b.clock.waits.clear();
        b.clock.pauses.clear();
        if (i == minutes[mark] * ticksPerMinute) {
            rss[mark] = residentKb();
            heap[mark] = heapInUseBytes();
            ++mark;
        }
    }
    const double mean = totalMs / total;
    std::printf("tick's own work: mean %.3f ms, worst %.3f ms (target < 2 ms) %s\n", mean, worstMs,
                mean < 2.0 ? "ok" : "OVER");
    // The first minutes warm the toolkit's bounded glyph and layout caches;
    // from then on one byte kept per tick would be 3000 bytes. Resident
    // memory moves by whole pages, so it gets a page-sized allowance.
    const long grownKb = rss[2] - rss[1];
    const long grownBytes = heap[2] - heap[1];
    const bool steady = grownKb <= 64 && grownBytes < 1024;
    std::printf("resident memory after 1, 10, 20 min of polling: %ld, %ld, %ld kB; heap in use: %ld, %ld, %ld bytes "
                "(target: no growth from 10 to 20 min) %s\n",
                rss[0], rss[1], rss[2], heap[0], heap[1], heap[2], steady ? "ok" : "GREW");
    return mean < 2.0 && steady ? 0 : 1;
}
