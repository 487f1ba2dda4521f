/*
 * Builds record bytes in memory by driving RecordWriter through a scripted run, then puts the
 * chosen station name in place of this machine's host name. record(Check) writes, in order, an
 * optional modem identity step, the firmware step, one I/O phase with a series per channel, and an
 * optional signal step. It then writes the GSM steps until one fails, then power off and the run
 * end. record(Bench) writes a single polling step. Both take their timestamps from detail::Clock,
 * whose counter the script advances, so every time in the record follows from the start time
 * given.
 */
#pragma once
// Records made by the project's own RecordWriter, artifact by artifact as a check or a bench session writes them,
// with what they hold chosen: the unit, the station, the time, a phase's supply samples, the GSM step whose lamp
// stays red, a unit lost, a check killed before its end. For the summary's tests and its benchmark.
#include "record/RecordWriter.h"
#include "record/Results.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>
#include <QTimeZone>
#include <tuple>
#include <vector>

namespace made {

// The GSM steps of a check, in their order; power off, never judged, comes last.
inline const char *const GsmSteps[] = {
    "Включение модуля GSM",        "Проверка PIN-кода",          "Ввод настроек",
    "Проверка регистрации в сети", "Проверка доступности GPRS", "Активация GPRS-контекста",
};
// Power off closes every run that is not lost; Phase1 titles the single I/O phase.
inline const char *const PowerOff = "Выключение модуля GSM";
inline const char *const Firmware = "Версия прошивки";
inline const char *const Phase1 = "Входы и выходы, фаза 1";

// What record(Check) varies. The defaults give a complete, passing check of three ticks with no
// identity step and no signal step.
struct Check {
    long serial = 12345;
    QString station = QStringLiteral("bench-01");
    QDateTime start = QDateTime(QDate(2026, 12, 13), QTime(9, 0), QTimeZone::utc());
    QString firmware = QStringLiteral("KST 1.07"); // empty: the unit reported none
    std::vector<double> supply{12.0, 12.0, 12.0}; // phase 1's supply, a sample a tick; none: no readings
    // Inclusive supply limits: the phase passes only when every sample lies within them.
    double supplyMin = 11.4, supplyMax = 12.9;
    double backup = 4.0; // every tick's backup battery volts, limits 3.0…4.5
    QString redStep;     // the GSM step whose lamp stays red; empty: every lamp green
    int incomplete = 0;  // ticks whose reply lacked a number
    bool lost = false;   // the unit stops answering at the registration step: the run ends ERROR
    bool ended = true;   // false: the record stops before its run end, as a killed check leaves it
    bool powerOffFailed = false; // power off could not switch the modem off: a diagnosis of type UNKNOWN
    // What the modem and SIM said, as measurements on their components; no IMEI and no ICCID: not read.
    QString imei, iccid, imsi, model, revision;
    std::vector<double> signal; // the signal step's reads in dBm, limit -91 dBm; none: no signal step
};

// What record(Bench) varies: each tick writes the same value on every channel.
struct Bench {
    long serial = 12345;
    QString station = QStringLiteral("bench-01");
    QDateTime start = QDateTime(QDate(2026, 12, 13), QTime(9, 0), QTimeZone::utc());
    int ticks = 10;
};

namespace detail {

// The writer names the station by this machine's host name; a record collected from another station names that.
inline QByteArray atStation(QByteArray record, const QString &station)
{
    // JSON-escapes a string by serialising a one-element array and cutting off the brackets. For
    // bench-01 this leaves the quoted "bench-01", as the writer's output has it.
    const auto quoted = [](const QString &s) {
        const QByteArray a = QJsonDocument(QJsonArray{s}).toJson(QJsonDocument::Compact);
        return a.mid(1, a.size() - 2);
    };
    // Replaces every occurrence. When the host name equals the station, the bytes come back
    // unchanged.
    return record.replace("\"station\":" + quoted(QSysInfo::machineHostName()), "\"station\":" + quoted(station));
}

// The writer's time source. now() returns a function that reads ms at each call, so advancing ms
// moves every later timestamp. The lambda keeps this, so the Clock must outlive the writer.
struct Clock {
    qint64 ms;
    RecordWriter::Now now()
    {
        return [this] { return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc()); };
    }
};

// A min/max object, as the phase limits in the run's configuration hold them.
inline QJsonObject range(double min, double max)
{
    return QJsonObject{{QStringLiteral("min"), min}, {QStringLiteral("max"), max}};
}

} // namespace detail

inline QByteArray record(const Check &c)
{
    QByteArray bytes;
    // Starts at c.start; each tick adds 200 ms and each GSM step or power off adds 1500 ms.
    detail::Clock clock{c.start.toMSecsSinceEpoch()};
    {
        // The inner scope ends the writer and its buffer before bytes is read, so anything written
        // as they are destroyed is already in bytes.
        auto out = std::make_unique<QBuffer>(&bytes);
        out->open(QIODevice::WriteOnly);
        RecordWriter w(std::move(out), clock.now());
        // A phase lasts ticks / 5 seconds, matching 200 ms a tick: three samples give 0.6 s.
        const QJsonObject limits{
            {QStringLiteral("phases"),
             QJsonArray{QJsonObject{{QStringLiteral("seconds"), double(c.supply.size()) / 5},
                                    {QStringLiteral("limits"),
                                     QJsonObject{{QStringLiteral("supply"), detail::range(c.supplyMin, c.supplyMax)},
                                                 {QStringLiteral("backup"), detail::range(3.0, 4.5)}}}}}},
            {QStringLiteral("failFast"), true}};
        // The last argument says whether an identity step follows, under the same condition as the
        // branch below.
        w.runStart(RecordedUnit{QByteArray::number(qlonglong(c.serial)), c.serial, c.firmware, {}},
                   QStringLiteral("kestrelontest --check"),
                   QJsonObject{{QStringLiteral("kind"), QStringLiteral("check")}, {QStringLiteral("limits"), limits}},
                   !c.imei.isEmpty() || !c.iccid.isEmpty());
        if (!c.imei.isEmpty() || !c.iccid.isEmpty()) {
            const QString step = w.stepStart(QStringLiteral("Идентификация модема"),
                                             QJsonObject{{QStringLiteral("kind"), QStringLiteral("identity")}});
            // Each read pairs a measurement name with its component. Empty values are skipped, so
            // a record can hold an IMEI and no IMSI.
            const std::tuple<const char *, const QString *, const char *> read[] = {
                {RecordWriter::ImeiName, &c.imei, RecordWriter::ModemId},
                {RecordWriter::ModelName, &c.model, RecordWriter::ModemId},
                {RecordWriter::RevisionName, &c.revision, RecordWriter::ModemId},
                {RecordWriter::IccidName, &c.iccid, RecordWriter::SimId},
                {RecordWriter::ImsiName, &c.imsi, RecordWriter::SimId}};
            for (const auto &[name, value, component] : read)
                if (!value->isEmpty())
                    w.componentValue(step, component, name, *value);
            w.stepEnd(step);
        }
        const QString firmware = w.stepStart(QString::fromUtf8(Firmware),
                                             QJsonObject{{QStringLiteral("kind"), QStringLiteral("firmware")}});
        // An empty firmware string fails this step and, through failed, keeps every GSM step out
        // of the record.
        const bool firmwarePass = !c.firmware.isEmpty();
        w.diagnosis(firmware, firmwarePass ? QStringLiteral("firmware-version") : QStringLiteral("no-firmware-version"),
                    firmwarePass ? "PASS" : "FAIL",
                    firmwarePass ? c.firmware : QStringLiteral("the unit reported no firmware version"));
        w.stepEnd(firmware);

        const QString phase = w.stepStart(QString::fromUtf8(Phase1),
                                          QJsonObject{{QStringLiteral("kind"), QStringLiteral("io")},
                                                      {QStringLiteral("phase"), 1},
                                                      {QStringLiteral("seconds"), double(c.supply.size()) / 5},
                                                      {QStringLiteral("outputs"), QJsonArray{false, false}}});
        // One series per channel, with range validators only on supply and backup.
        for (const Channel &ch : channels) {
            const QString name = QLatin1String(ch.name);
            QJsonArray validators;
            if (name == u"supply")
                validators = RecordWriter::rangeValidators(c.supplyMin, c.supplyMax);
            else if (name == u"backup")
                validators = RecordWriter::rangeValidators(3.0, 4.5);
            w.seriesStart(phase, RecordWriter::seriesId(phase, ch.name), name, QLatin1String(ch.unit), validators);
        }
        // lo and hi start at the first sample and track the supply's extremes. With no samples
        // both stay 0 and the text reads 0…0 V.
        double lo = c.supply.empty() ? 0 : c.supply.front(), hi = lo;
        for (size_t tick = 0; tick < c.supply.size(); ++tick) {
            clock.ms += 200;
            // One Batch per tick, alive while that tick's element on every channel is written.
            const RecordWriter::Batch moment(w);
            for (size_t i = 0; i < channels.size(); ++i) {
                // Channel 0 gets the tick's supply sample and 1 the backup volts. Channel 2 gets
                // 2.5, channels 3 to 7 alternate 0 and 1 by tick parity, and the rest get 7.
                const double value = i == 0 ? c.supply[tick] : i == 1 ? c.backup : i == 2 ? 2.5 : i < 8 ? double(tick % 2) : 7;
                w.seriesElement(phase, RecordWriter::seriesId(phase, channels[i].name), qint64(tick), value);
            }
            lo = std::min(lo, c.supply[tick]);
            hi = std::max(hi, c.supply[tick]);
        }
        for (const Channel &ch : channels)
            w.seriesEnd(phase, RecordWriter::seriesId(phase, ch.name), qint64(c.supply.size()));
        // No samples fail. With samples {12.0, 13.0} and a maximum of 12.9, hi is 13.0, so the
        // diagnosis is supply-out-of-range with FAIL.
        const bool supplyPass = !c.supply.empty() && lo >= c.supplyMin && hi <= c.supplyMax;
        w.diagnosis(phase,
                    c.supply.empty() ? QStringLiteral("supply-no-readings")
                    : supplyPass     ? QStringLiteral("supply-in-range")
                                     : QStringLiteral("supply-out-of-range"),
                    supplyPass ? "PASS" : "FAIL", QStringLiteral("supply %1…%2 V").arg(lo).arg(hi));
        // Inclusive: 3.0 and 4.5 both pass.
        const bool backupPass = c.backup >= 3.0 && c.backup <= 4.5;
        w.diagnosis(phase, backupPass ? QStringLiteral("backup-in-range") : QStringLiteral("backup-out-of-range"),
                    backupPass ? "PASS" : "FAIL", QStringLiteral("backup %1 V").arg(c.backup));
        w.measurement(phase, QJsonObject{{QStringLiteral("name"), QStringLiteral("incomplete replies")},
                                         {QStringLiteral("value"), c.incomplete},
                                         {QStringLiteral("unit"), QStringLiteral("count")},
                                         {QStringLiteral("validators"),
                                          QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("EQUAL")},
                                                                 {QStringLiteral("value"), 0}}}}});
        w.stepEnd(phase);
        // Any failure so far makes the GSM loop below write no step at all.
        bool failed = !firmwarePass || !supplyPass || !backupPass || c.incomplete > 0;

        // Only a series with a lower limit of -91 dBm; this step writes no diagnosis and leaves
        // failed as it is.
        if (!c.signal.empty()) {
            const QString step = w.stepStart(QStringLiteral("Уровень сигнала GSM"),
                                             QJsonObject{{QStringLiteral("kind"), QStringLiteral("signal")}});
            const QString id = RecordWriter::seriesId(step, "signal");
            w.seriesStart(step, id, QStringLiteral("signal"), QStringLiteral("dBm"),
                          RecordWriter::rangeValidators(-91.0, std::nullopt));
            for (size_t i = 0; i < c.signal.size(); ++i)
                w.seriesElement(step, id, qint64(i), c.signal[i]);
            w.seriesEnd(step, id, qint64(c.signal.size()));
            w.stepEnd(step);
        }
        // With fail-fast, a failed item sends the check straight to power off.
        for (const char *title : GsmSteps) {
            if (failed)
                break;
            // Each GSM step starts 1.5 s after the clock's last value.
            clock.ms += 1500;
            const QString step = w.gsmStepStart(StepInfo{QString::fromUtf8(title), true}, true);
            w.log(step, QStringLiteral("---------------------"));
            w.log(step, QString::fromUtf8(title));
            w.log(step, QStringLiteral(">AT"));
            // A lost unit ends the run here with ERROR. The power-off branch below runs only while
            // w.ended() is false.
            if (c.lost && QString::fromUtf8(title) == u"Проверка регистрации в сети") {
                w.stepEnd(step, "ERROR");
                w.runError(QStringLiteral("unit-lost"), QStringLiteral("the unit stopped answering during the GSM steps"));
                w.runEnd("ERROR", "NOT_APPLICABLE");
                break;
            }
            // Only the step whose title equals redStep fails. It is the last GSM step written,
            // since failed stops the loop on the next pass.
            const bool green = c.redStep != QString::fromUtf8(title);
            w.log(step, green ? QStringLiteral("<\nOK\n") : QStringLiteral("<\nERROR\n"));
            w.stepDiagnosis(step, QString::fromUtf8(title), green ? StepVerdict::Passed : StepVerdict::Failed);
            w.stepEnd(step);
            failed = !green;
        }
        // Power off follows a failed check as well as a passing one; unlike the judged steps it is
        // started with false.
        if (!w.ended()) {
            clock.ms += 1500;
            const QString off = w.gsmStepStart(StepInfo{QString::fromUtf8(PowerOff), false}, false);
            w.log(off, QStringLiteral("---------------------"));
            w.log(off, QString::fromUtf8(PowerOff));
            // A failed power off adds only a warning diagnosis; it changes neither failed nor the
            // run's result.
            if (c.powerOffFailed) {
                w.log(off, QStringLiteral("Ошибка остановки модуля GSM: ERR"));
                w.stepDiagnosis(off, QString::fromUtf8(PowerOff), StepVerdict::Warning);
            }
            w.stepEnd(off);
            // With ended false the record stops after power off, with no run end.
            if (c.ended)
                w.runEnd("COMPLETE", failed ? "FAIL" : "PASS");
        }
    }
    return detail::atStation(bytes, c.station);
}

inline QByteArray record(const Bench &b)
{
    QByteArray bytes;
    detail::Clock clock{b.start.toMSecsSinceEpoch()};
    {
        auto out = std::make_unique<QBuffer>(&bytes);
        out->open(QIODevice::WriteOnly);
        RecordWriter w(std::move(out), clock.now());
        // A bench run always names firmware KST 1.07, whatever the unit.
        w.runStart(RecordedUnit{QByteArray::number(qlonglong(b.serial)), b.serial, QStringLiteral("KST 1.07"), {}},
                   QStringLiteral("kestrelontest"), QJsonObject{{QStringLiteral("kind"), QStringLiteral("bench")}});
        const QString step = w.stepStart(QStringLiteral("Опрос входов и выходов"),
                                         QJsonObject{{QStringLiteral("kind"), QStringLiteral("polling")}});
        for (const Channel &ch : channels)
            w.seriesStart(step, RecordWriter::seriesId(step, ch.name), QLatin1String(ch.name), QLatin1String(ch.unit));
        // Tick t writes 1.0 + t on every channel at (t + 1) × 200 ms past the start, so 10 ticks
        // end 2000 ms in.
        for (int tick = 0; tick < b.ticks; ++tick) {
            clock.ms += 200;
            const RecordWriter::Batch moment(w);
            for (const Channel &ch : channels)
                w.seriesElement(step, RecordWriter::seriesId(step, ch.name), tick, 1.0 + tick);
        }
        for (const Channel &ch : channels)
            w.seriesEnd(step, RecordWriter::seriesId(step, ch.name), b.ticks);
        w.stepEnd(step);
        // A bench session has no verdict, so its result is NOT_APPLICABLE.
        w.runEnd("COMPLETE", "NOT_APPLICABLE");
    }
    return detail::atStation(bytes, b.station);
}

// Where a check or bench session of that unit at that time puts its record under `folder`.
inline QString pathFor(const QString &folder, long serial, const QDateTime &start, const char *kind)
{
    // The serial names a subfolder; the file name is the UTC start with hyphens for colons and
    // milliseconds, then the kind. A check of 12345 started at 09:00 UTC goes under 12345/ as
    // …T09-00-00-000Z-check.jsonl.
    return QStringLiteral("%1/%2/%3-%4.jsonl")
        .arg(folder)
        .arg(serial)
        .arg(start.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH-mm-ss-zzzZ")), QLatin1String(kind));
}

inline bool write(const QString &path, const QByteArray &bytes)
{
    // Missing folders are made first; mkpath's result is not checked, so a failure there shows as
    // a failed open.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // True only when the file opens, is emptied, and takes every byte.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

} // namespace made
