// Reading a record for the summary (RecordFacts.h): the record's reader reads it, its damage and its verdict, and
// hands over the few artifacts the summary keeps (step names, judged series, failed items). Most lines are taken
// by their shape alone.
#include "summary/RecordFacts.h"

#include "record/Diagnoses.h"
#include "record/RecordReader.h"

#include <QHash>
#include <QIODevice>
#include <QJsonObject>
#include <algorithm>
#include <cmath>
#include <limits>

namespace summary {
namespace {

// What a diagnosis judged and how it failed: a channel out of its limits or without readings, or else its step
// itself (a lamp, the firmware version).
std::pair<QString, FailureKind> subjectOf(const QString &verdict)
{
    using record::diagnoses::Finding;
    const auto channel = record::diagnoses::channelFinding(verdict);
    if (!channel)
        return {{}, FailureKind::StepFailed};
    const bool readings = channel->finding == Finding::NoReadings || channel->finding == Finding::Interrupted;
    return {channel->channel, readings ? FailureKind::NoReadings : FailureKind::OutOfLimits};
}

// A phase's count of replies that lacked a number: beyond its limit, the unit did not answer whole.
bool isCommunication(const QString &measurement)
{
    return measurement == u"incomplete replies";
}

class Facts : public record::ArtifactSink {
public:
    RecordFacts facts;

    bool everyLine() const override { return false; }

    void stepArtifact(const QString &stepId, const QJsonObject &a, qint64) override
    {
        if (const auto start = a.constFind(QLatin1String("testStepStart")); start != a.constEnd()) {
            stepNames_.insert(stepId, start->toObject().value(QLatin1String("name")).toString());
        } else if (const auto m = a.constFind(QLatin1String("measurement")); m != a.constEnd()) {
            const QJsonObject o = m->toObject();
            const auto validators = record::keptValidators(o.value(QLatin1String("validators")));
            if (!validators.isEmpty()
                && record::judge(validators, {record::measuredValue(o.value(QLatin1String("value")))})
                       == record::ItemVerdict::Fail) {
                const QString name = o.value(QLatin1String("name")).toString();
                failure(stepId, name, isCommunication(name) ? FailureKind::NoReadings : FailureKind::OutOfLimits);
            }
        } else if (const auto d = a.constFind(QLatin1String("diagnosis")); d != a.constEnd()) {
            const QJsonObject o = d->toObject();
            if (record::diagnoses::fails(o.value(QLatin1String("type")).toString())) {
                const auto [subject, kind] = subjectOf(o.value(QLatin1String("verdict")).toString());
                failure(stepId, subject, kind);
            }
        }
    }

    void seriesStart(qsizetype, const QString &stepId, const QJsonObject &start,
                     const QList<record::Validator> &validators) override
    {
        Series known;
        if (!validators.isEmpty()) {
            const record::Bounds b = record::boundsOf(validators);
            known.value = int(facts.values.size());
            facts.values.push_back({stepNames_.value(stepId, stepId), start.value(QLatin1String("name")).toString(),
                                    start.value(QLatin1String("unit")).toString(), b.lower, b.upper});
        }
        series_.push_back(known);
    }

    void element(qsizetype series, const QJsonObject &e, bool, bool) override
    {
        // A sample the format spells as a string ("NaN") is no finite number: left out and counted.
        if (const QJsonValue v = e.value(QLatin1String("value")); v.isDouble())
            add(series, v.toDouble());
        else if (v.isString())
            add(series, std::numeric_limits<double>::quiet_NaN());
    }

    void plainElement(qsizetype series, double value, bool) override { add(series, value); }

    void finish()
    {
        for (const Series &s : series_)
            if (s.value >= 0) {
                ChannelValues &v = facts.values[size_t(s.value)];
                v.mean = v.count > 0 ? double(s.sum / (long double)(v.count)) : 0;
            }
    }

private:
    struct Series {
        int value = -1; // index into the facts' values; -1 for a series nobody judges
        long double sum = 0; // wide: samples near the largest double do not overflow the mean
    };
    std::vector<Series> series_; // by the reader's numbers
    QHash<QString, QString> stepNames_;

    void add(qsizetype index, double v)
    {
        Series &s = series_[size_t(index)];
        if (s.value < 0)
            return;
        ChannelValues &c = facts.values[size_t(s.value)];
        if (!std::isfinite(v)) {
            ++c.nonFinite;
            return;
        }
        c.min = c.count == 0 ? v : std::min(c.min, v);
        c.max = c.count == 0 ? v : std::max(c.max, v);
        ++c.count;
        s.sum += v;
    }

    void failure(const QString &stepId, const QString &subject, FailureKind kind)
    {
        const FailedItem item{stepNames_.value(stepId, stepId), subject, kind};
        auto &all = facts.failures;
        if (std::find(all.begin(), all.end(), item) == all.end())
            all.push_back(item);
    }
};

// Why the summary does not take a record: the first line it cannot take as written (not JSON, too long, a second
// run), else what the record lacks.
Damage damageOf(const record::Reading &r, const RecordFacts &f)
{
    if (r.unreadable)
        return {Damage::Unreadable, 0};
    Damage first;
    const auto at = [&first](Damage::Reason reason, qint64 line) {
        if (line > 0 && (!first || line < first.line))
            first = {reason, line};
    };
    at(Damage::NotJson, r.refusedLine);
    const auto firstOf = [&r](record::Damage d) { return r.seen(d).count > 0 ? r.seen(d).lines.first() : 0; };
    at(Damage::TooLong, firstOf(record::Damage::TooLong));
    at(Damage::SecondRun, firstOf(record::Damage::SecondStart));
    at(Damage::SecondRun, firstOf(record::Damage::SecondEnd));
    if (first)
        return first;
    if (r.contentLines == 0)
        return {Damage::Empty, 0};
    if (!r.started)
        return {Damage::NoRunStart, 0};
    if (f.serial.isEmpty())
        return {Damage::NoSerial, r.startLine};
    if (f.startMs == NoTime)
        return {Damage::NoTime, r.startLine};
    return {};
}

} // namespace

Scan scanRecord(QIODevice &in)
{
    Facts sink;
    const record::Reading r = record::read(in, sink);
    sink.finish();
    Scan scan;
    RecordFacts &f = sink.facts;
    f.kind = r.kind;
    f.serial = r.serial;
    f.station = r.station;
    f.firmware = r.firmware;
    f.imei = r.imei;
    f.iccid = r.iccid;
    f.imsi = r.imsi;
    f.modemModel = r.modemModel;
    f.modemRevision = r.modemRevision;
    f.startMs = r.startMs;
    f.endMs = r.endMs;
    f.status = r.status;
    f.result = r.result;
    f.verdict = record::verdictOf(r.says());
    scan.damage = damageOf(r, f);
    scan.facts = std::move(f);
    scan.lines = r.contentLines;
    scan.parsedLines = r.parsedLines;
    return scan;
}

bool hasVerdict(const RecordFacts &f)
{
    return f.verdict == record::Verdict::Pass || f.verdict == record::Verdict::Fail;
}

QString damageText(const Damage &d)
{
    const QString line = QStringLiteral("line %1: ").arg(d.line);
    switch (d.reason) {
    case Damage::None: break;
    case Damage::NotJson: return line + QStringLiteral("cut short or not JSON");
    case Damage::TooLong: return line + QStringLiteral("longer than 1 MiB");
    case Damage::Unreadable: return QStringLiteral("a read failed");
    case Damage::Empty: return QStringLiteral("empty");
    case Damage::NoRunStart: return QStringLiteral("no testRunStart: not the record of a run");
    case Damage::SecondRun: return line + QStringLiteral("a second run in the same file");
    case Damage::NoSerial: return line + QStringLiteral("testRunStart names no unit (dutInfo.dutInfoId)");
    case Damage::NoTime: return line + QStringLiteral("testRunStart has no timestamp");
    }
    return {};
}

QString damageTextRu(const Damage &d)
{
    const QString line = QStringLiteral("строка %1: ").arg(d.line);
    switch (d.reason) {
    case Damage::None: break;
    case Damage::NotJson: return line + QStringLiteral("обрезана или не JSON");
    case Damage::TooLong: return line + QStringLiteral("длиннее 1 МиБ");
    case Damage::Unreadable: return QStringLiteral("не читается");
    case Damage::Empty: return QStringLiteral("пустой файл");
    case Damage::NoRunStart: return QStringLiteral("нет testRunStart: это не запись прогона");
    case Damage::SecondRun: return line + QStringLiteral("второй прогон в том же файле");
    case Damage::NoSerial: return line + QStringLiteral("в testRunStart нет номера прибора (dutInfo.dutInfoId)");
    case Damage::NoTime: return line + QStringLiteral("у testRunStart нет времени");
    }
    return {};
}

} // namespace summary
