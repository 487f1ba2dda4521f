// What keeping a record costs a tick of the input/output test, on the
// simulated unit in virtual time: a check's phase, which records every tick
// of every channel, and a bench session, which records changes. Target:
// under 50 µs a tick. Also says how big an hour of each record is.
//   bench_record [minutes]     default 60
#include "../tests/Fixture.h"
#include "RecordTiming.h"
#include "check/Check.h"
#include "record/BenchRecord.h"

#include <QApplication>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimeZone>
#include <cstdio>

namespace {
QDateTime virtualNow(const VirtualClock &clock)
{
    return QDateTime(QDate(2026, 12, 13), QTime(9, 0), QTimeZone::utc()).addMSecs(clock.now);
}

bool report(const char *what, const TimedRecord &timed, const QString &path)
{
    const double us = timed.ticks > 0 ? timed.tickNs / timed.ticks / 1000.0 : 0;
    const bool ok = timed.ticks > 0 && us < 50.0;
    std::printf("%s: %ld ticks, %.2f µs a tick to record (target < 50 µs) %s; record %lld bytes\n", what, timed.ticks,
                us, ok ? "ok" : "OVER", static_cast<long long>(QFileInfo(path).size()));
    return ok;
}
} // namespace

int main(int argc, char **argv)
{
    const int minutes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir data;
    qputenv("XDG_DATA_HOME", data.path().toLocal8Bit());
    QApplication app(argc, argv);
    bool ok = true;
    {
        Bench b;
        b.driver.setSink({});
        TKestrelontest &w = b.window();
        b.clock.ticks = w.Timer1;
        CheckLimits limits = CheckLimits::defaults();
        limits.phases[0].seconds = minutes * 60;
        const QString path = data.filePath(QStringLiteral("check.jsonl"));
        std::FILE *quiet = std::fopen("/dev/null", "w");
        ProductionCheck check(w, b.platform, CheckOptions{limits, path, QString(), {}, nullptr, {}},
                              [&b] { return virtualNow(b.clock); }, quiet, quiet, false);
        TimedRecord timed(check);
        w.FRecord = &timed;
        check.run();
        w.FRecord = nullptr;
        std::fclose(quiet);
        ok = report("check, every tick of 12 channels", timed, path) && ok;
    }
    {
        Bench b;
        b.driver.setSink({});
        BenchRecord record([&b] { return virtualNow(b.clock); }, QString(), [](const QString &) {});
        TimedRecord timed(record);
        TKestrelontest &w = b.window();
        w.FRecord = &timed;
        b.clock.ticks = w.Timer1;
        QCoreApplication::processEvents();
        w.WorkBox->setChecked(true);
        b.clock.pause(minutes * 60 * 1000);
        w.WorkBox->setChecked(false);
        const QString path = record.path();
        record.finish();
        w.FRecord = nullptr;
        ok = report("bench session, the simulated unit's moving readings", timed, path) && ok;
    }
    return ok ? 0 : 1;
}
