// Reading a record: each line's artifact taken into the model as it comes.
#include "report/RecordModel.h"

#include "report/Texts.h"

#include <QBuffer>
#include <QHash>
#include <QIODevice>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <algorithm>
#include <cstring>

namespace report::detail {
namespace {

qint64 daysFromCivil(qint64 y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + qint64(doe) - 719468;
}

} // namespace

// Written out because every element of an hour's record has one and the general date parser is slow for that.
qint64 parseTime(QStringView s)
{
    const auto at = [&s](qsizetype i) { return i < s.size() ? s[i].unicode() : char16_t(0); };
    const auto digits = [&at](qsizetype from, int n, int &out) {
        out = 0;
        for (qsizetype i = from; i < from + n; ++i) {
            const char16_t c = at(i);
            if (c < u'0' || c > u'9')
                return false;
            out = out * 10 + (c - u'0');
        }
        return true;
    };
    int y, mo, d, h, mi, sec;
    if (!digits(0, 4, y) || at(4) != u'-' || !digits(5, 2, mo) || at(7) != u'-' || !digits(8, 2, d)
        || (at(10) != u'T' && at(10) != u't' && at(10) != u' ') || !digits(11, 2, h) || at(13) != u':'
        || !digits(14, 2, mi) || at(16) != u':' || !digits(17, 2, sec))
        return NoTime;
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || sec > 60)
        return NoTime;
    qsizetype i = 19;
    int ms = 0;
    if (at(i) == u'.') {
        int n = 0;
        for (++i; at(i) >= u'0' && at(i) <= u'9'; ++i, ++n)
            if (n < 3)
                ms = ms * 10 + (at(i) - u'0');
        if (n == 0)
            return NoTime;
        for (; n < 3; ++n)
            ms *= 10;
    }
    qint64 offsetMinutes = 0;
    if (at(i) == u'Z' || at(i) == u'z') {
        ++i;
    } else if (at(i) == u'+' || at(i) == u'-') {
        int oh, om;
        if (!digits(i + 1, 2, oh) || at(i + 3) != u':' || !digits(i + 4, 2, om) || oh > 23 || om > 59)
            return NoTime;
        offsetMinutes = (at(i) == u'-' ? -1 : 1) * (oh * 60 + om);
        i += 6;
    } else {
        return NoTime;
    }
    if (i != s.size())
        return NoTime;
    return ((daysFromCivil(y, unsigned(mo), unsigned(d)) * 24 + h) * 60 + mi - offsetMinutes) * 60000
           + qint64(sec) * 1000 + ms;
}

namespace {

// A text of the record as the page keeps it: at most MaxTextChars, cut with an ellipsis.
QString text(const QJsonValue &v)
{
    QString s = v.toString();
    if (s.size() > MaxTextChars) {
        s.truncate(MaxTextChars);
        s += QChar(0x2026);
        s.squeeze();
    }
    return s;
}

// An id of a step or series, as long as a text may be.
QString idOf(const QJsonValue &v)
{
    QString s = v.toString();
    if (s.size() > MaxTextChars) {
        s.truncate(MaxTextChars);
        s.squeeze();
    }
    return s;
}

QList<Validator> validatorsOf(const QJsonValue &list)
{
    QList<Validator> out;
    for (const QJsonValue &v : list.toArray()) {
        const QJsonObject o = v.toObject();
        QJsonValue value = o.value(u"value");
        // A limit's text or set is shown, not parsed again: kept as short as any text.
        if (value.isString())
            value = text(value);
        else if (value.isArray() && value.toArray().size() > 50)
            value = QJsonArray();
        out.append({text(o.value(u"name")), text(o.value(u"type")), value});
        if (out.size() == 20)
            break;
    }
    return out;
}

QString errorText(const QJsonObject &error)
{
    const QString symptom = text(error.value(u"symptom"));
    const QString message = text(error.value(u"message"));
    return message.isEmpty() ? symptom : symptom + QStringLiteral(": ") + message;
}

constexpr qsizetype MaxErrorsKept = 200;
constexpr qsizetype MaxDamageLinesKept = 12;

// The lines of a device, one at a time, each at most MaxLineBytes: a longer one is passed over in chunks, never
// held whole, and nothing is read past MaxRecordBytes.
class Lines {
public:
    enum class Kind { Line, TooLong, End };
    struct Next {
        Kind kind;
        QByteArrayView bytes; // valid until the next call
        bool newline;         // the line ended with one (not cut by the end of the record)
    };

    explicit Lines(QIODevice &in) : in_(in) {}

    bool overSize() const { return overSize_; }

    Next next()
    {
        qsizetype scanned = from_;
        for (;;) {
            const char *base = buffer_.constData();
            if (const void *hit = std::memchr(base + scanned, '\n', size_t(buffer_.size() - scanned))) {
                const qsizetype newline = static_cast<const char *>(hit) - base;
                const QByteArrayView line(base + from_, newline - from_);
                from_ = newline + 1;
                if (line.size() > MaxLineBytes)
                    return {Kind::TooLong, {}, true};
                return {Kind::Line, line, true};
            }
            scanned = buffer_.size();
            if (scanned - from_ > MaxLineBytes)
                return {Kind::TooLong, {}, passOver()};
            const qsizetype kept = from_;
            if (!fill()) {
                if (from_ == buffer_.size())
                    return {Kind::End, {}, false};
                const QByteArrayView rest(buffer_.constData() + from_, buffer_.size() - from_);
                from_ = buffer_.size();
                return {Kind::Line, rest, false};
            }
            scanned -= kept;
        }
    }

private:
    // Under the allocator's large-block size: a bigger buffer is mapped and unmapped afresh for every record read.
    static constexpr qsizetype Chunk = qsizetype(64) << 10;
    QIODevice &in_;
    QByteArray buffer_;
    qsizetype from_ = 0; // where the unread part of buffer_ starts
    qint64 total_ = 0;
    bool end_ = false, overSize_ = false;

    // More bytes after the unread ones, which move to the front; false at the end of the record.
    bool fill()
    {
        buffer_.remove(0, from_);
        from_ = 0;
        if (end_)
            return false;
        const qint64 want = std::min<qint64>(Chunk, MaxRecordBytes - total_);
        if (want <= 0) {
            end_ = overSize_ = true;
            return false;
        }
        const qsizetype had = buffer_.size();
        buffer_.resize(had + qsizetype(want));
        const qint64 got = in_.read(buffer_.data() + had, want);
        buffer_.resize(had + qsizetype(std::max<qint64>(got, 0)));
        if (got <= 0) {
            end_ = true;
            return false;
        }
        total_ += got;
        return true;
    }

    // The rest of an over-long line, dropped; whether a line break ended it.
    bool passOver()
    {
        for (;;) {
            buffer_.clear();
            from_ = 0;
            if (!fill())
                return false;
            if (const qsizetype newline = buffer_.indexOf('\n'); newline >= 0) {
                from_ = newline + 1;
                return true;
            }
        }
    }
};

class Reader {
public:
    Record record;
    qint64 artifacts = 0;
    QString firstProblem; // of the first line that is no artifact, for a record that has none

    void damage(Damage kind, qint64 line, const QString &what = {})
    {
        DamageSeen &d = record.damage[size_t(kind)];
        if (d.count > 0 && d.last == line)
            return; // one line, counted once
        d.last = line;
        if (d.count == 0)
            d.first = what;
        ++d.count;
        if (d.lines.size() < MaxDamageLinesKept)
            d.lines.append(line);
    }

    void skipped(Damage kind, qint64 line, const QString &what = {})
    {
        damage(kind, line, what);
        ++skippedSince_;
        if (firstProblem.isEmpty())
            firstProblem = QStringLiteral("line %1: %2").arg(line).arg(what);
    }

    void take(const QJsonObject &artifact, qint64 line)
    {
        const QJsonValue run = artifact.value(u"testRunArtifact"), step = artifact.value(u"testStepArtifact");
        if (!run.isObject() && !step.isObject() && !artifact.contains(u"schemaVersion")) {
            skipped(Damage::NotArtifact, line, QStringLiteral("not an artifact of a record"));
            return;
        }
        ++artifacts;
        sequence(artifact.value(u"sequenceNumber"), line);
        const qint64 at = parseTime(artifact.value(u"timestamp").toString());
        if (at != NoTime) {
            if (record.lastMs != NoTime && at < record.lastMs)
                record.timesInOrder = false;
            record.firstMs = record.firstMs == NoTime ? at : std::min(record.firstMs, at);
            record.lastMs = record.lastMs == NoTime ? at : std::max(record.lastMs, at);
        }
        if (run.isObject())
            takeRun(run.toObject(), at, line);
        else if (step.isObject())
            takeStep(step.toObject(), at, line);
    }

    void finish()
    {
        const bool onlyHeader = artifacts <= 1 && record.steps.empty();
        if (!record.started && !onlyHeader)
            damage(Damage::NoStart, 1);
        if (!record.ended) {
            damage(Damage::NoEnd, record.lines);
            return;
        }
        for (size_t i = 0; i < record.steps.size(); ++i)
            if (record.steps[i].status.isEmpty())
                damage(Damage::StepsOpen, qint64(i) + 1);
    }

private:
    QHash<QString, qsizetype> stepById_, seriesById_;
    qsizetype items_ = 0, logChars_ = 0;
    qint64 lastSequence_ = -1;
    qint64 skippedSince_ = 0;

    // Numbers count up by one from 0; lines skipped as damage may have taken some.
    void sequence(const QJsonValue &number, qint64 line)
    {
        if (!number.isDouble())
            return;
        const double n = number.toDouble();
        if (n != std::floor(n) || n <= double(lastSequence_) || n > double(lastSequence_ + 1 + skippedSince_))
            damage(Damage::Sequence, line);
        // The highest so far: one number out of place is one line said, not every line after it.
        if (n > double(lastSequence_) && n < 9e15)
            lastSequence_ = qint64(n);
        skippedSince_ = 0;
    }

    void afterEnd(qint64 line)
    {
        if (record.ended)
            damage(Damage::AfterEnd, line);
    }

    void takeRun(const QJsonObject &run, qint64 at, qint64 line)
    {
        if (const QJsonValue end = run.value(u"testRunEnd"); end.isObject()) {
            if (record.results.size() < MaxErrorsKept)
                record.results.append(text(end.toObject().value(u"result")));
            if (record.ended) {
                damage(Damage::SecondEnd, line);
                return;
            }
            record.ended = true;
            record.endMs = at;
            record.status = text(end.toObject().value(u"status"));
            record.result = text(end.toObject().value(u"result"));
            return;
        }
        afterEnd(line);
        if (const QJsonValue start = run.value(u"testRunStart"); start.isObject()) {
            if (record.started) {
                damage(Damage::SecondStart, line);
                return;
            }
            const QJsonObject o = start.toObject();
            record.started = true;
            record.startMs = at;
            record.tool = (text(o.value(u"name")) + QLatin1Char(' ') + text(o.value(u"version"))).trimmed();
            record.kind = text(o.value(u"parameters").toObject().value(u"kind"));
            const QJsonObject dut = o.value(u"dutInfo").toObject();
            record.serial = text(dut.value(u"dutInfoId"));
            record.dutName = text(dut.value(u"name"));
            for (const QJsonValue &hw : dut.value(u"hardwareInfos").toArray())
                if (hw.toObject().value(u"hardwareInfoId").toString() == u"bridge")
                    record.bridge = text(hw.toObject().value(u"serialNumber"));
            for (const QJsonValue &sw : dut.value(u"softwareInfos").toArray())
                if (sw.toObject().value(u"softwareInfoId").toString() == u"firmware")
                    record.firmware = text(sw.toObject().value(u"version"));
            record.station = text(o.value(u"metadata").toObject().value(u"station"));
        } else if (const QJsonValue error = run.value(u"error"); error.isObject()) {
            if (record.errors.size() < MaxErrorsKept)
                record.errors.append(errorText(error.toObject()));
            else
                ++record.errorsLeft;
        }
    }

    // The step of an id; past MaxStepsKept none, the overflow said.
    Step *step(const QString &id, qint64 line)
    {
        auto found = stepById_.constFind(id);
        if (found == stepById_.cend()) {
            if (record.steps.size() >= size_t(MaxStepsKept)) {
                damage(Damage::Overflow, line);
                return nullptr;
            }
            found = stepById_.insert(id, qsizetype(record.steps.size()));
            record.steps.emplace_back();
            record.steps.back().name = text(id); // until its start names it
        }
        return &record.steps[size_t(*found)];
    }

    // Whether one more diagnosis, measurement or error is kept; past MaxItemsKept the overflow is said.
    bool keepItem(qint64 line)
    {
        if (items_ < MaxItemsKept) {
            ++items_;
            return true;
        }
        damage(Damage::Overflow, line);
        return false;
    }

    static void element(Series &series, const QJsonObject &e)
    {
        const QJsonValue value = e.value(u"value");
        ++series.values;
        for (const Validator &c : series.validators) {
            const auto ok = holds(c, value);
            series.failed = series.failed || (ok && !*ok);
            series.unknown = series.unknown || !ok;
        }
        if (!value.isDouble())
            return;
        const double v = value.toDouble();
        series.min = series.numbers == 0 ? v : std::min(series.min, v);
        series.max = series.numbers == 0 ? v : std::max(series.max, v);
        ++series.numbers;
        if (!series.chartable)
            return;
        if (const qint64 ms = parseTime(e.value(u"timestamp").toString()); ms != NoTime)
            series.samples.push_back({ms, v});
    }

    void takeStep(const QJsonObject &a, qint64 at, qint64 line)
    {
        afterEnd(line);
        // The hot path of a long record: an element, looked up by its series.
        if (const QJsonValue e = a.value(u"measurementSeriesElement"); e.isObject()) {
            const QJsonObject o = e.toObject();
            const auto found = seriesById_.constFind(idOf(o.value(u"measurementSeriesId")));
            if (found != seriesById_.cend())
                element(record.series[size_t(*found)], o);
            return;
        }
        Step *kept = step(idOf(a.value(u"testStepId")), line);
        if (!kept)
            return;
        Step &s = *kept;
        if (const QJsonValue start = a.value(u"testStepStart"); start.isObject()) {
            s.name = text(start.toObject().value(u"name"));
        } else if (const QJsonValue end = a.value(u"testStepEnd"); end.isObject()) {
            s.status = end.toObject().value(u"status").isString() ? text(end.toObject().value(u"status"))
                                                                  : QStringLiteral("?");
            s.endMs = at;
        } else if (const QJsonValue ext = a.value(u"extension"); ext.isObject()) {
            if (ext.toObject().value(u"name").toString() == u"kestrelon.step")
                s.kind = text(ext.toObject().value(u"content").toObject().value(u"kind"));
        } else if (const QJsonValue log = a.value(u"log"); log.isObject()) {
            // Every line counts; a transcript keeps its first lines, as far as the page's share goes.
            if (s.logs.size() < MaxLogLinesKept && logChars_ < MaxLogCharsKept) {
                s.logs.append(text(log.toObject().value(u"message")));
                logChars_ += s.logs.last().size();
            } else {
                ++s.logsLeft;
            }
        } else if (const QJsonValue diagnosis = a.value(u"diagnosis"); diagnosis.isObject()) {
            const QJsonObject o = diagnosis.toObject();
            if (keepItem(line))
                s.diagnoses.append({text(o.value(u"verdict")), text(o.value(u"type")), text(o.value(u"message"))});
        } else if (const QJsonValue series = a.value(u"measurementSeriesStart"); series.isObject()) {
            if (record.series.size() >= size_t(MaxSeriesKept)) {
                damage(Damage::Overflow, line);
                return;
            }
            const QJsonObject o = series.toObject();
            seriesById_.insert(idOf(o.value(u"measurementSeriesId")), qsizetype(record.series.size()));
            s.series.append(qsizetype(record.series.size()));
            Series added;
            added.name = text(o.value(u"name"));
            added.unit = text(o.value(u"unit"));
            added.validators = validatorsOf(o.value(u"validators"));
            added.chartable = added.unit == u"V";
            record.series.push_back(std::move(added));
        } else if (const QJsonValue m = a.value(u"measurement"); m.isObject()) {
            const QJsonObject o = m.toObject();
            QJsonValue value = o.value(u"value");
            if (value.isString())
                value = text(value);
            else if (!value.isDouble() && !value.isBool())
                value = QJsonValue(); // shown as a dash, judged as what it is not
            if (keepItem(line))
                s.measurements.append({text(o.value(u"name")), text(o.value(u"unit")), value,
                                       validatorsOf(o.value(u"validators"))});
        } else if (const QJsonValue error = a.value(u"error"); error.isObject()) {
            if (keepItem(line))
                s.errors.append(errorText(error.toObject()));
        }
    }
};

} // namespace

Verdict Series::verdict() const
{
    if (values == 0)
        return Verdict::Unknown;
    if (failed)
        return Verdict::Fail;
    return unknown ? Verdict::Unknown : Verdict::Pass;
}

bool Record::damaged() const
{
    for (int kind = 0; kind < int(Damage::CutLine); ++kind)
        if (damage[size_t(kind)].count > 0)
            return true;
    return false;
}

bool Record::incomplete() const
{
    for (int kind = int(Damage::CutLine); kind < DamageKinds; ++kind)
        if (damage[size_t(kind)].count > 0)
            return true;
    return false;
}

std::optional<qint64> Record::duration() const
{
    if (!started || !ended || startMs == NoTime || endMs == NoTime || !timesInOrder)
        return std::nullopt;
    // The lines before the run start (the schema's) may be a moment older; none after it may be.
    if (endMs < startMs || endMs - startMs > MaxSpanMs || lastMs > endMs)
        return std::nullopt;
    return endMs - startMs;
}

std::optional<Record> read(QIODevice &in, QString *error)
{
    Reader reader;
    Lines lines(in);
    for (qint64 number = 1;; ++number) {
        const Lines::Next next = lines.next();
        if (next.kind == Lines::Kind::End)
            break;
        reader.record.lines = number;
        if (next.kind == Lines::Kind::TooLong) {
            reader.skipped(Damage::TooLong, number, QStringLiteral("longer than 1 MiB"));
            continue;
        }
        QByteArrayView line = next.bytes;
        if (number == 1 && line.startsWith("\xEF\xBB\xBF"))
            line = line.sliced(3);
        if (line.trimmed().isEmpty())
            continue;
        QJsonParseError parse;
        const QJsonDocument doc = QJsonDocument::fromJson(line.toByteArray(), &parse);
        if (parse.error != QJsonParseError::NoError) {
            const QString what = QStringLiteral("%1 at column %2").arg(parse.errorString()).arg(parse.offset + 1);
            if (reader.firstProblem.isEmpty())
                reader.firstProblem = QStringLiteral("line %1: not JSON (%2)").arg(number).arg(what);
            // A last line that stops mid-artifact is where the writing stopped, not garbage.
            if (!next.newline)
                reader.damage(Damage::CutLine, number, what);
            else
                reader.skipped(Damage::NotJson, number, what);
            continue;
        }
        if (!doc.isObject()) {
            reader.skipped(Damage::NotArtifact, number, QStringLiteral("not a JSON object"));
            continue;
        }
        reader.take(doc.object(), number);
    }
    if (reader.artifacts == 0) {
        if (error)
            *error = reader.record.lines == 0 ? QStringLiteral("not a test record: it is empty")
                                              : QStringLiteral("not a test record: no line of it is an artifact of "
                                                               "one (%1)")
                                                    .arg(reader.firstProblem.isEmpty()
                                                             ? QStringLiteral("only blank lines")
                                                             : reader.firstProblem);
        return std::nullopt;
    }
    if (lines.overSize())
        reader.damage(Damage::OverSize, reader.record.lines);
    reader.finish();
    return std::move(reader.record);
}

std::optional<Record> read(const QByteArray &jsonl, QString *error)
{
    QBuffer buffer;
    buffer.setData(jsonl);
    buffer.open(QIODevice::ReadOnly);
    return read(buffer, error);
}

} // namespace report::detail
