// A whole check of the simulated unit in real time, as `kestrelontest --check
// --simulate` runs it: the time it takes beyond its pauses (the phase's
// seconds, the GSM steps' waits) and its reads. Target: under 2 %.
#include "DesktopRig.h"
#include "Main.h"
#include "check/Check.h"
#include "platform/Desktop.h"
#include "sim/SimulatedDriver.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>

namespace {
// The desktop clock, adding up what the check asks of it: the pauses it
// requests and the time its reads take, outermost calls only (a tick's reads
// inside the phase's pause are part of that pause).
class MeasuredClock : public Clock {
public:
    std::int64_t elapsedMs() const override { return inner.elapsedMs(); }
    void pause(int ms) override
    {
        if (depth++ == 0)
            expectedMs += ms;
        inner.pause(ms);
        --depth;
    }
    void endPause() override { inner.endPause(); }
    void block(const std::function<void()> &work) override
    {
        QElapsedTimer t;
        t.start();
        const bool outer = depth++ == 0;
        inner.block(work);
        --depth;
        if (outer)
            expectedMs += static_cast<double>(t.nsecsElapsed()) / 1e6;
    }
    void wait(int ms) override { inner.wait(ms); }

    DesktopClock inner;
    double expectedMs = 0;
    int depth = 0;
};

class SilentShell : public Shell {
public:
    void openAddress(const QString &) override {}
    void showError(const QString &message) override { std::fprintf(stderr, "%s\n", qPrintable(message)); }
};
} // namespace

int main(int argc, char **argv)
{
    DesktopEnvironment environment;
    QTemporaryDir data;
    QApplication app(argc, argv);
    MeasuredClock clock;
    DesktopSound sound;
    SilentShell shell;
    IniSettings settings;
    SimulatedDriver sim(SimProfile::builtIn(), clock);
    Platform platform{sim, clock, sound, shell, settings};
    TKestrelontest window(platform);
    std::FILE *quiet = std::fopen("/dev/null", "w");
    ProductionCheck check(window, platform,
                          CheckOptions{CheckLimits::defaults(), data.filePath(QStringLiteral("check.jsonl")), QString(), {}, nullptr, {}},
                          [] { return QDateTime::currentDateTimeUtc(); }, quiet, quiet, false);
    QElapsedTimer wall;
    wall.start();
    const int verdict = check.run();
    const double wallMs = static_cast<double>(wall.nsecsElapsed()) / 1e6;
    std::fclose(quiet);
    const double overhead = 100.0 * (wallMs - clock.expectedMs) / clock.expectedMs;
    std::printf("check of the simulated unit (verdict %d): %.0f ms, of which pauses and reads %.0f ms: %.2f %% more "
                "(target < 2 %%) %s\n",
                verdict, wallMs, clock.expectedMs, overhead, overhead < 2.0 ? "ok" : "OVER");
    return verdict == ProductionCheck::Pass && overhead < 2.0 ? 0 : 1;
}
