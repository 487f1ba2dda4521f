// Reading a record: each line's artifact taken into the model as it comes.
#include "report/RecordModel.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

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

// An RFC 3339 time ("2026-12-13T09:14:02.123Z", or with an offset) as
// milliseconds since the epoch. Written out because every element of an
// hour's record has one and the general date parser is slow for that.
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

QList<Validator> validatorsOf(const QJsonValue &list)
{
    QList<Validator> out;
    for (const QJsonValue &v : list.toArray()) {
        const QJsonObject o = v.toObject();
        out.append({o.value(u"name").toString(), o.value(u"type").toString(), o.value(u"value")});
    }
    return out;
}

QString errorText(const QJsonObject &error)
{
    const QString symptom = error.value(u"symptom").toString();
    const QString message = error.value(u"message").toString();
    return message.isEmpty() ? symptom : symptom + QStringLiteral(": ") + message;
}

class Reader {
public:
    Record record;

    void take(const QJsonObject &artifact)
    {
        const qint64 at = parseTime(artifact.value(u"timestamp").toString());
        if (const QJsonValue run = artifact.value(u"testRunArtifact"); run.isObject())
            takeRun(run.toObject(), at);
        else if (const QJsonValue step = artifact.value(u"testStepArtifact"); step.isObject())
            takeStep(step.toObject());
    }

private:
    QHash<QString, qsizetype> stepById_, seriesById_;

    void takeRun(const QJsonObject &run, qint64 at)
    {
        if (const QJsonValue start = run.value(u"testRunStart"); start.isObject() && !record.started) {
            const QJsonObject o = start.toObject();
            record.started = true;
            record.startMs = at;
            record.tool = (o.value(u"name").toString() + QLatin1Char(' ') + o.value(u"version").toString()).trimmed();
            record.kind = o.value(u"parameters").toObject().value(u"kind").toString();
            const QJsonObject dut = o.value(u"dutInfo").toObject();
            record.serial = dut.value(u"dutInfoId").toString();
            record.dutName = dut.value(u"name").toString();
            for (const QJsonValue &hw : dut.value(u"hardwareInfos").toArray())
                if (hw.toObject().value(u"hardwareInfoId").toString() == u"bridge")
                    record.bridge = hw.toObject().value(u"serialNumber").toString();
            for (const QJsonValue &sw : dut.value(u"softwareInfos").toArray())
                if (sw.toObject().value(u"softwareInfoId").toString() == u"firmware")
                    record.firmware = sw.toObject().value(u"version").toString();
            record.station = o.value(u"metadata").toObject().value(u"station").toString();
        } else if (const QJsonValue end = run.value(u"testRunEnd"); end.isObject()) {
            record.ended = true;
            record.endMs = at;
            record.status = end.toObject().value(u"status").toString();
            record.result = end.toObject().value(u"result").toString();
        } else if (const QJsonValue error = run.value(u"error"); error.isObject()) {
            record.errors.append(errorText(error.toObject()));
        }
    }

    Step &step(const QString &id)
    {
        auto found = stepById_.constFind(id);
        if (found == stepById_.cend()) {
            found = stepById_.insert(id, qsizetype(record.steps.size()));
            record.steps.emplace_back();
            record.steps.back().name = id; // until its start names it
        }
        return record.steps[size_t(*found)];
    }

    void takeStep(const QJsonObject &a)
    {
        // The hot path of a long record: an element, looked up by its series.
        if (const QJsonValue element = a.value(u"measurementSeriesElement"); element.isObject()) {
            const QJsonObject e = element.toObject();
            const auto found = seriesById_.constFind(e.value(u"measurementSeriesId").toString());
            if (found == seriesById_.cend())
                return;
            Series &series = record.series[size_t(*found)];
            const QJsonValue value = e.value(u"value");
            if (value.isDouble())
                series.samples.push_back({parseTime(e.value(u"timestamp").toString()), value.toDouble()});
            else
                series.others.append(value);
            return;
        }
        Step &s = step(a.value(u"testStepId").toString());
        if (const QJsonValue start = a.value(u"testStepStart"); start.isObject()) {
            s.name = start.toObject().value(u"name").toString();
        } else if (const QJsonValue end = a.value(u"testStepEnd"); end.isObject()) {
            s.status = end.toObject().value(u"status").toString(QStringLiteral("?"));
        } else if (const QJsonValue ext = a.value(u"extension"); ext.isObject()) {
            if (ext.toObject().value(u"name").toString() == u"kestrelon.step")
                s.kind = ext.toObject().value(u"content").toObject().value(u"kind").toString();
        } else if (const QJsonValue log = a.value(u"log"); log.isObject()) {
            s.logs.append(log.toObject().value(u"message").toString());
        } else if (const QJsonValue diagnosis = a.value(u"diagnosis"); diagnosis.isObject()) {
            const QJsonObject o = diagnosis.toObject();
            s.diagnoses.append({o.value(u"verdict").toString(), o.value(u"type").toString(),
                                o.value(u"message").toString()});
        } else if (const QJsonValue series = a.value(u"measurementSeriesStart"); series.isObject()) {
            const QJsonObject o = series.toObject();
            seriesById_.insert(o.value(u"measurementSeriesId").toString(), qsizetype(record.series.size()));
            s.series.append(qsizetype(record.series.size()));
            record.series.push_back({o.value(u"name").toString(), o.value(u"unit").toString(),
                                     validatorsOf(o.value(u"validators")), {}, {}});
        } else if (const QJsonValue m = a.value(u"measurement"); m.isObject()) {
            const QJsonObject o = m.toObject();
            s.measurements.append({o.value(u"name").toString(), o.value(u"unit").toString(), o.value(u"value"),
                                   validatorsOf(o.value(u"validators"))});
        } else if (const QJsonValue error = a.value(u"error"); error.isObject()) {
            s.errors.append(errorText(error.toObject()));
        }
    }
};

} // namespace

std::optional<Record> read(const QByteArray &jsonl, QString *error)
{
    const auto fail = [error](const QString &what) {
        if (error)
            *error = what;
        return std::nullopt;
    };
    Reader reader;
    qsizetype from = jsonl.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    for (int number = 1; from < jsonl.size(); ++number) {
        qsizetype to = jsonl.indexOf('\n', from);
        if (to < 0)
            to = jsonl.size();
        QByteArray line = jsonl.sliced(from, to - from);
        from = to + 1;
        if (line.trimmed().isEmpty())
            continue;
        QJsonParseError parse;
        const QJsonDocument doc = QJsonDocument::fromJson(line, &parse);
        if (parse.error != QJsonParseError::NoError)
            return fail(QStringLiteral("line %1: not JSON (%2 at column %3)")
                            .arg(number)
                            .arg(parse.errorString())
                            .arg(parse.offset + 1));
        if (!doc.isObject())
            return fail(QStringLiteral("line %1: not a JSON object").arg(number));
        reader.take(doc.object());
    }
    if (!reader.record.started)
        return fail(QStringLiteral("not a test record: no testRunStart"));
    return std::move(reader.record);
}

} // namespace report::detail
