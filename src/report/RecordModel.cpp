// A record as the page shows it: the record's reader finds each artifact, and the page's model takes it.
#include "report/RecordModel.h"

#include "record/Reasons.h"

#include <QBuffer>
#include <QHash>
#include <QIODevice>
#include <QJsonArray>
#include <QJsonObject>
#include <algorithm>

namespace report::detail {
namespace {

using record::keptText;

// An error in the operator's words.
QString errorText(const QJsonObject &error)
{
    return record::reasonText(keptText(error.value(u"symptom")), keptText(error.value(u"message")));
}

// Only the first 200 run-level errors are kept; every later one only increments errorsLeft.
constexpr qsizetype MaxErrorsKept = 200;

// record::read calls this sink once for each artifact it finds. The sink collects everything into
// its public record. After read returns, the Reading base of that record is overwritten with the
// reader's own result.
class Model : public record::ArtifactSink {
public:
    Record record;

    // firstMs and lastMs are the minimum and maximum seen, not the first and last in arrival
    // order. Because lastMs is the running maximum, times 10, 30, 20 set timesInOrder to false at
    // 20, since 20 is less than 30.
    void artifactTime(qint64 at) override
    {
        if (at == NoTime)
            return;
        if (record.lastMs != NoTime && at < record.lastMs)
            record.timesInOrder = false;
        record.firstMs = record.firstMs == NoTime ? at : std::min(record.firstMs, at);
        record.lastMs = record.lastMs == NoTime ? at : std::max(record.lastMs, at);
    }

    void runError(const QJsonObject &error) override
    {
        if (record.errors.size() < MaxErrorsKept)
            record.errors.append(errorText(error));
        else
            ++record.errorsLeft;
    }

    // Series are appended in the order their starts arrive. element() later looks a series up by
    // position in record.series, so the reader's indexes have to match this push order. Both volts
    // and dBm series keep timed samples for the charts.
    void seriesStart(qsizetype index, const QString &stepId, const QJsonObject &start,
                     const QList<Validator> &validators) override
    {
        Series added;
        added.name = keptText(start.value(u"name"));
        added.unit = keptText(start.value(u"unit"));
        added.validators = validators;
        added.chartable = added.unit == u"V" || added.unit == u"dBm";
        record.series.push_back(std::move(added));
        step(stepId).series.append(index);
    }

    // Every element is counted. failed and unknown stay true once any element sets them. Only
    // values that are JSON doubles update numbers, min and max, and the first number sets both min
    // and max.
    void element(qsizetype index, const QJsonObject &e, bool failed, bool unknown) override
    {
        Series &series = record.series[size_t(index)];
        const QJsonValue value = e.value(u"value");
        ++series.values;
        series.failed = series.failed || failed;
        series.unknown = series.unknown || unknown;
        if (!value.isDouble())
            return;
        const double v = value.toDouble();
        // Example: values 3, "x", 5 give values=3, numbers=2, min=3 and max=5.
        series.min = series.numbers == 0 ? v : std::min(series.min, v);
        series.max = series.numbers == 0 ? v : std::max(series.max, v);
        ++series.numbers;
        if (!series.chartable)
            return;
        // An element whose timestamp does not parse is still counted above but gives no sample, so
        // every stored sample has a real time.
        if (const qint64 ms = parseTime(e.value(u"timestamp").toString()); ms != NoTime)
            series.samples.push_back({ms, v});
    }

    // An artifact is handled by the first of these keys whose value is an object, checked in this
    // order: testStepStart, testStepEnd, extension, log, diagnosis, measurement, error. Any other
    // artifact still creates the step through step().
    void stepArtifact(const QString &stepId, const QJsonObject &a, qint64 at) override
    {
        Step &s = step(stepId);
        if (const QJsonValue start = a.value(u"testStepStart"); start.isObject()) {
            s.name = keptText(start.toObject().value(u"name"));
        } else if (const QJsonValue end = a.value(u"testStepEnd"); end.isObject()) {
            // A status that is not a string becomes "?". An ended step therefore never has an
            // empty status, and an empty status is what marks a step as not ended.
            s.status = end.toObject().value(u"status").isString() ? keptText(end.toObject().value(u"status"))
                                                                  : QStringLiteral("?");
            s.endMs = at;
        } else if (const QJsonValue ext = a.value(u"extension"); ext.isObject()) {
            if (ext.toObject().value(u"name").toString() == u"kestrelon.step") {
                const QJsonObject content = ext.toObject().value(u"content").toObject();
                s.kind = keptText(content.value(u"kind"));
                // judged falls back to true when the field is absent or is not a boolean.
                s.judged = content.value(u"judged").toBool(true);
            }
        } else if (const QJsonValue log = a.value(u"log"); log.isObject()) {
            // Every line counts; a transcript keeps its first lines, as far as the page's share goes.
            if (s.logs.size() < MaxLogLinesKept && logChars_ < MaxLogCharsKept) {
                // logChars_ is shared by all steps. Once the total reaches MaxLogCharsKept, every
                // later line of every step is only counted. The check happens before appending, so
                // the last line kept can take the total past the cap.
                s.logs.append(keptText(log.toObject().value(u"message")));
                logChars_ += s.logs.last().size();
            } else {
                ++s.logsLeft;
            }
        } else if (const QJsonValue diagnosis = a.value(u"diagnosis"); diagnosis.isObject()) {
            const QJsonObject o = diagnosis.toObject();
            s.diagnoses.append({keptText(o.value(u"verdict")), keptText(o.value(u"type")), keptText(o.value(u"message"))});
        } else if (const QJsonValue m = a.value(u"measurement"); m.isObject()) {
            const QJsonObject o = m.toObject();
            s.measurements.append({keptText(o.value(u"name")), keptText(o.value(u"unit")),
                                   record::measuredValue(o.value(u"value")),
                                   record::keptValidators(o.value(u"validators"))});
        } else if (const QJsonValue error = a.value(u"error"); error.isObject()) {
            s.errors.append(errorText(error.toObject()));
        }
    }

private:
    // Maps a step id to that step's position in record.steps. The deque keeps earlier Step
    // references valid when emplace_back adds a new step.
    QHash<QString, qsizetype> stepById_;
    qsizetype logChars_ = 0;

    // The reader keeps no more steps than a page holds.
    Step &step(const QString &id)
    {
        // A step seen for the first time is created here, under its id, whatever artifact comes
        // first for it.
        auto found = stepById_.constFind(id);
        if (found == stepById_.cend()) {
            found = stepById_.insert(id, qsizetype(record.steps.size()));
            record.steps.emplace_back();
            record.steps.back().name = id; // until its start names it
        }
        return record.steps[size_t(*found)];
    }
};

} // namespace

Verdict Series::verdict() const
{
    // A series with no elements has nothing to judge. Fail outranks unknown, so a series with both
    // flags set is Fail.
    if (values == 0)
        return Verdict::Unknown;
    if (failed)
        return Verdict::Fail;
    return unknown ? Verdict::Unknown : Verdict::Pass;
}

std::optional<qint64> Record::duration() const
{
    if (!started || !ended || startMs == NoTime || endMs == NoTime || !timesInOrder)
        return std::nullopt;
    // The lines before the run start (the schema's) may be a moment older; none after it may be.
    if (endMs < startMs || endMs - startMs > MaxSpanMs || lastMs > endMs)
        return std::nullopt;
    // Example: start 1000 and end 61000, with every line time at or before 61000, give 60000 ms.
    return endMs - startMs;
}

std::optional<Record> read(QIODevice &in, QString *error)
{
    Model model;
    // The sink's callbacks fill the model during this call. Only the Reading base is then
    // replaced, so the series, steps and errors gathered by the callbacks stay.
    static_cast<record::Reading &>(model.record) = record::read(in, model);
    // A stream with no artifact in it is not a record; the reader's explanation is passed on
    // through *error.
    if (model.record.artifacts == 0) {
        if (error)
            *error = model.record.notARecord;
        return std::nullopt;
    }
    return std::move(model.record);
}

std::optional<Record> read(const QByteArray &jsonl, QString *error)
{
    QBuffer buffer;
    buffer.setData(jsonl);
    // Opened read-only and read through the same path as a device.
    buffer.open(QIODevice::ReadOnly);
    return read(buffer, error);
}

} // namespace report::detail
