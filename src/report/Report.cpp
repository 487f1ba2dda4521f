#include "report/Report.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QList>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace report {
namespace {

// ---------------------------------------------------------------- the record

constexpr qint64 NoTime = std::numeric_limits<qint64>::min();

struct Validator {
    QString name, type;
    QJsonValue value;
};

struct Sample {
    qint64 ms; // NoTime when the element's timestamp cannot be read
    double value;
};

struct Series {
    QString name, unit;
    QList<Validator> validators;
    std::vector<Sample> samples; // the numeric values
    QList<QJsonValue> others;    // values that are not numbers, still judged
};

struct Measurement {
    QString name, unit;
    QJsonValue value;
    QList<Validator> validators;
};

struct Diagnosis {
    QString verdict, type, message;
};

struct Step {
    QString name, kind;
    QStringList logs;
    QList<Diagnosis> diagnoses;
    QList<qsizetype> series;
    QList<Measurement> measurements;
    QStringList errors;
    QString status; // empty while the step has not ended
};

struct Record {
    bool started = false, ended = false;
    QString tool, kind, serial, dutName, bridge, firmware, station, status, result;
    qint64 startMs = NoTime, endMs = NoTime;
    QStringList errors;
    std::vector<Step> steps;
    std::vector<Series> series;
};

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

// ---------------------------------------------------------------- judging

enum class Verdict { Pass, Fail, Unknown };

// Whether a value meets a validator; nullopt for a check this page does not make (patterns, mismatched types).
std::optional<bool> holds(const Validator &c, const QJsonValue &v)
{
    if (c.type == u"EQUAL")
        return v == c.value;
    if (c.type == u"NOT_EQUAL")
        return v != c.value;
    if (c.type == u"IN_SET" || c.type == u"NOT_IN_SET") {
        if (!c.value.isArray())
            return std::nullopt;
        return c.value.toArray().contains(v) == (c.type == u"IN_SET");
    }
    if (!v.isDouble() || !c.value.isDouble())
        return std::nullopt;
    const double a = v.toDouble(), b = c.value.toDouble();
    if (c.type == u"GREATER_THAN_OR_EQUAL")
        return a >= b;
    if (c.type == u"GREATER_THAN")
        return a > b;
    if (c.type == u"LESS_THAN_OR_EQUAL")
        return a <= b;
    if (c.type == u"LESS_THAN")
        return a < b;
    return std::nullopt;
}

Verdict judge(const QList<Validator> &validators, const QList<QJsonValue> &values)
{
    if (values.isEmpty())
        return Verdict::Unknown;
    bool unknown = false;
    for (const QJsonValue &v : values)
        for (const Validator &c : validators) {
            const auto ok = holds(c, v);
            if (ok && !*ok)
                return Verdict::Fail;
            unknown = unknown || !ok;
        }
    return unknown ? Verdict::Unknown : Verdict::Pass;
}

Verdict judge(const Series &s)
{
    QList<QJsonValue> values = s.others;
    values.reserve(values.size() + qsizetype(s.samples.size()));
    for (const Sample &sample : s.samples)
        values.append(sample.value);
    return judge(s.validators, values);
}

// The band a series' limits allow: the tightest numeric lower and upper bounds.
struct Bounds {
    double lower = -std::numeric_limits<double>::infinity();
    double upper = std::numeric_limits<double>::infinity();
};

Bounds boundsOf(const QList<Validator> &validators)
{
    Bounds b;
    for (const Validator &c : validators) {
        if (!c.value.isDouble())
            continue;
        const double v = c.value.toDouble();
        if (c.type == u"GREATER_THAN_OR_EQUAL" || c.type == u"GREATER_THAN")
            b.lower = std::max(b.lower, v);
        else if (c.type == u"LESS_THAN_OR_EQUAL" || c.type == u"LESS_THAN")
            b.upper = std::min(b.upper, v);
    }
    return b;
}

// ---------------------------------------------------------------- texts

// Everything from the record goes through here: it is text, never markup.
QString esc(QStringView s)
{
    QString out;
    out.reserve(s.size() + 16);
    for (const QChar c : s) {
        switch (c.unicode()) {
        case u'<': out += QLatin1String("&lt;"); break;
        case u'>': out += QLatin1String("&gt;"); break;
        case u'&': out += QLatin1String("&amp;"); break;
        case u'"': out += QLatin1String("&quot;"); break;
        case u'\'': out += QLatin1String("&#39;"); break;
        case u'\n':
        case u'\t': out += c; break;
        default:
            // Control characters are not allowed in a page: shown as the replacement character.
            out += (c.unicode() < 0x20 || c.unicode() == 0x7f) ? QChar(0xfffd) : c;
        }
    }
    return out;
}

QString orDash(const QString &s)
{
    return s.isEmpty() ? QStringLiteral("—") : esc(s);
}

// A number as short as it goes; volts keep a decimal, as the window shows them ("9.0").
QString num(double v, const QString &unit = {})
{
    if (!std::isfinite(v))
        return QStringLiteral("?");
    if (v == 0)
        v = 0; // no "-0"
    if (std::fabs(v) >= 1e6 || (v != 0 && std::fabs(v) < 1e-3))
        return QString::number(v, 'g', 6);
    QString s = QString::number(v, 'f', 3);
    const bool volts = unit == u"V";
    while (s.endsWith(QLatin1Char('0')) && !(volts && s.at(s.size() - 2) == QLatin1Char('.')))
        s.chop(1);
    if (s.endsWith(QLatin1Char('.')))
        s.chop(1);
    return s;
}

QString valueText(const QJsonValue &v, const QString &unit = {})
{
    if (v.isDouble())
        return num(v.toDouble(), unit);
    if (v.isBool())
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (v.isString())
        return esc(v.toString());
    return QStringLiteral("—");
}

QString unitText(const QString &unit)
{
    return unit.isEmpty() ? QString() : QLatin1Char(' ') + esc(unit);
}

QString limitsText(const QList<Validator> &validators, const QString &unit)
{
    if (validators.isEmpty())
        return QStringLiteral("—");
    const auto has = [&validators](const char16_t *type) {
        return std::count_if(validators.begin(), validators.end(), [type](const Validator &c) {
                   return c.type == type && c.value.isDouble();
               }) == 1;
    };
    if (validators.size() == 2 && has(u"GREATER_THAN_OR_EQUAL") && has(u"LESS_THAN_OR_EQUAL")) {
        const Bounds b = boundsOf(validators);
        return num(b.lower, unit) + QStringLiteral("…") + num(b.upper, unit) + unitText(unit);
    }
    QStringList parts;
    for (const Validator &c : validators) {
        static const QHash<QString, QString> signs{
            {QStringLiteral("EQUAL"), QStringLiteral("=")},
            {QStringLiteral("NOT_EQUAL"), QStringLiteral("≠")},
            {QStringLiteral("LESS_THAN"), QStringLiteral("&lt;")},
            {QStringLiteral("LESS_THAN_OR_EQUAL"), QStringLiteral("≤")},
            {QStringLiteral("GREATER_THAN"), QStringLiteral("&gt;")},
            {QStringLiteral("GREATER_THAN_OR_EQUAL"), QStringLiteral("≥")},
            {QStringLiteral("IN_SET"), QStringLiteral("∈")},
            {QStringLiteral("NOT_IN_SET"), QStringLiteral("∉")},
            {QStringLiteral("REGEX_MATCH"), QStringLiteral("~")},
            {QStringLiteral("REGEX_NO_MATCH"), QStringLiteral("!~")},
        };
        QString value;
        if (c.value.isArray()) {
            QStringList items;
            for (const QJsonValue &item : c.value.toArray())
                items.append(valueText(item));
            value = QLatin1Char('{') + items.join(QStringLiteral(", ")) + QLatin1Char('}');
        } else {
            value = valueText(c.value, unit) + (c.value.isDouble() ? unitText(unit) : QString());
        }
        parts.append(signs.value(c.type, esc(c.type)) + QLatin1Char(' ') + value);
    }
    return parts.join(QStringLiteral(", "));
}

// The window's own captions for the channels.
QString channelCaption(const QString &name)
{
    static const QHash<QString, QString> captions{
        {QStringLiteral("supply"), QStringLiteral("Напряжение питания")},
        {QStringLiteral("backup"), QStringLiteral("Резервное питание")},
        {QStringLiteral("ain1"), QStringLiteral("Аналоговый вход 1")},
        {QStringLiteral("ain2"), QStringLiteral("Аналоговый вход 2")},
        {QStringLiteral("in1"), QStringLiteral("Вх. 1")},
        {QStringLiteral("in2"), QStringLiteral("Вх. 2")},
        {QStringLiteral("in3"), QStringLiteral("Вх. 3")},
        {QStringLiteral("in4"), QStringLiteral("Вх. 4")},
        {QStringLiteral("counter1"), QStringLiteral("Счётчик 1")},
        {QStringLiteral("counter2"), QStringLiteral("Счётчик 2")},
        {QStringLiteral("counter3"), QStringLiteral("Счётчик 3")},
        {QStringLiteral("counter4"), QStringLiteral("Счётчик 4")},
        {QStringLiteral("incomplete replies"), QStringLiteral("Неполные ответы")},
    };
    const auto found = captions.constFind(name);
    if (found == captions.cend())
        return orDash(name);
    return *found + QStringLiteral(" <span class=\"id\">") + esc(name) + QStringLiteral("</span>");
}

QString verdictCell(Verdict v)
{
    switch (v) {
    case Verdict::Pass: return QStringLiteral("<td class=\"v pass\">PASS</td>");
    case Verdict::Fail: return QStringLiteral("<td class=\"v fail\">FAIL</td>");
    case Verdict::Unknown: break;
    }
    return QStringLiteral("<td class=\"v\">—</td>");
}

Verdict verdictOf(const QString &type)
{
    if (type == u"PASS")
        return Verdict::Pass;
    if (type == u"FAIL")
        return Verdict::Fail;
    return Verdict::Unknown;
}

// A diagnosis in a few words: its type, then the lamp it names or its message (a GSM step's message is the
// step's own name, already in the row), the verdict itself when neither says anything.
QString diagnosisText(const Diagnosis &d, const QString &stepName)
{
    static const QHash<QString, QString> lamps{
        {QStringLiteral("lamp-green"), QStringLiteral("лампа зелёная")},
        {QStringLiteral("lamp-red"), QStringLiteral("лампа красная")},
    };
    QStringList said;
    if (const auto lamp = lamps.constFind(d.verdict); lamp != lamps.cend())
        said.append(*lamp);
    if (!d.message.isEmpty() && d.message != stepName)
        said.append(esc(d.message));
    if (said.isEmpty())
        said.append(orDash(d.verdict));
    return (d.type == u"FAIL" ? QStringLiteral("<b>FAIL</b>") : esc(d.type)) + QStringLiteral(": ")
           + said.join(QStringLiteral("; "));
}

QString stepStatusText(const Step &s)
{
    if (s.status.isEmpty())
        return QStringLiteral("шаг не завершён");
    if (s.status != u"COMPLETE")
        return QStringLiteral("шаг завершён с ошибкой (") + esc(s.status) + QLatin1Char(')');
    return {};
}

QString timeText(qint64 ms)
{
    if (ms == NoTime)
        return QStringLiteral("—");
    const qint64 dayMs = 86400000;
    qint64 z = ms / dayMs;
    qint64 rest = ms % dayMs;
    if (rest < 0) {
        rest += dayMs;
        --z;
    }
    z += 719468;
    const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = unsigned(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    const qint64 y = qint64(yoe) + era * 400 + (m <= 2);
    const qint64 s = rest / 1000;
    return QString::asprintf("%04lld-%02u-%02u %02lld:%02lld:%02lld UTC", static_cast<long long>(y), m, d,
                             static_cast<long long>(s / 3600), static_cast<long long>(s / 60 % 60),
                             static_cast<long long>(s % 60));
}

QString durationText(qint64 ms)
{
    if (ms < 0)
        return QStringLiteral("—");
    const qint64 s = ms / 1000;
    if (s < 60)
        return num(double(ms) / 1000) + QStringLiteral(" с");
    if (s < 3600)
        return QString::asprintf("%lld мин %02lld с", static_cast<long long>(s / 60), static_cast<long long>(s % 60));
    return QString::asprintf("%lld ч %02lld мин %02lld с", static_cast<long long>(s / 3600),
                             static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
}

// ---------------------------------------------------------------- the page

const char *const Style = R"(
@page { size: A4; margin: 12mm; }
* { box-sizing: border-box; }
body { font-family: "DejaVu Sans", "Liberation Sans", Arial, sans-serif; font-size: 10pt; color: #111;
       max-width: 186mm; margin: 0 auto; padding: 4mm 0; }
h1 { font-size: 13pt; margin: 0 0 3mm; font-weight: normal; }
h2 { font-size: 12pt; margin: 6mm 0 2mm; border-bottom: 1px solid #999; }
h3 { font-size: 10.5pt; margin: 4mm 0 1mm; }
.verdict { color: #fff; padding: 4mm 6mm; margin: 0 0 4mm; display: flex; align-items: baseline; gap: 6mm; }
.verdict .word { font-size: 40pt; font-weight: bold; letter-spacing: 1pt; line-height: 1; }
.verdict .gloss { font-size: 16pt; }
.verdict.pass { background: #1e7b34; }
.verdict.fail { background: #c41c1c; }
.verdict.error { background: #b45309; }
.verdict.incomplete, .verdict.none { background: #5b6270; }
.note { margin: 0 0 3mm; padding: 2mm 3mm; border-left: 3px solid #c41c1c; background: #fff4f4; }
table { width: 100%; border-collapse: collapse; table-layout: fixed; overflow-wrap: anywhere; }
th, td { border: 1px solid #bbb; padding: 1mm 1.5mm; text-align: left; vertical-align: top; }
th { background: #eee; font-weight: bold; }
table.facts th { width: 32%; background: #f4f4f4; font-weight: normal; }
col.c-item { width: 18%; } col.c-where { width: 13%; } col.c-measured { width: 16%; }
col.c-limits { width: 13%; } col.c-verdict { width: 10%; }
tr.failed td { background: #fde8e8; }
td.v { font-weight: bold; }
td.v.pass { color: #14612a; } td.v.fail { color: #9b1010; }
.id { color: #666; font-size: 8.5pt; }
figure { margin: 2mm 0 4mm; break-inside: avoid; }
figcaption { font-weight: bold; margin-bottom: 1mm; }
svg.chart { width: 100%; height: auto; display: block; }
pre { font-family: "DejaVu Sans Mono", "Liberation Mono", monospace; font-size: 8.5pt; background: #f6f6f6;
      border: 1px solid #ddd; padding: 2mm; margin: 0; white-space: pre-wrap; overflow-wrap: anywhere; }
.badge { font-size: 9pt; padding: 0 2mm; color: #fff; background: #5b6270; }
.badge.pass { background: #14612a; } .badge.fail { background: #9b1010; }
@media print {
  body { max-width: none; padding: 0; }
  .verdict, tr.failed td, .badge, th, pre { -webkit-print-color-adjust: exact; print-color-adjust: exact; }
  tr, figure, h2, h3 { break-inside: avoid; break-after: avoid-page; }
}
)";

struct Row {
    QString item, where, measured, limits;
    Verdict verdict;
    QString conclusion;
    bool failed;
};

std::vector<Row> judgedRows(const Record &r)
{
    std::vector<Row> rows;
    for (const Step &step : r.steps) {
        // A phase's diagnosis "<name>-in-range" belongs to the row of its series; the others have rows of their own.
        QHash<QString, QList<qsizetype>> diagnosesOf;
        for (const qsizetype index : step.series)
            if (!r.series[size_t(index)].validators.isEmpty())
                diagnosesOf.insert(r.series[size_t(index)].name, {});
        QList<bool> matched(step.diagnoses.size(), false);
        for (qsizetype i = 0; i < step.diagnoses.size(); ++i) {
            const QString &verdict = step.diagnoses[i].verdict;
            for (qsizetype dash = verdict.indexOf(QLatin1Char('-')); dash > 0 && !matched[i];
                 dash = verdict.indexOf(QLatin1Char('-'), dash + 1))
                if (const auto found = diagnosesOf.find(verdict.left(dash)); found != diagnosesOf.end()) {
                    found->append(i);
                    matched[i] = true;
                }
        }
        for (const qsizetype index : step.series) {
            const Series &s = r.series[size_t(index)];
            if (s.validators.isEmpty())
                continue;
            QString measured = QStringLiteral("нет отсчётов");
            if (!s.samples.empty()) {
                const auto [lo, hi] = std::minmax_element(s.samples.begin(), s.samples.end(),
                                                          [](const Sample &a, const Sample &b) {
                                                              return a.value < b.value;
                                                          });
                measured = num(lo->value, s.unit) + QStringLiteral("…") + num(hi->value, s.unit) + unitText(s.unit);
            }
            const Verdict verdict = judge(s);
            QStringList conclusion;
            bool diagnosedFail = false;
            for (const qsizetype i : diagnosesOf.value(s.name)) {
                conclusion.append(diagnosisText(step.diagnoses[i], step.name));
                diagnosedFail = diagnosedFail || step.diagnoses[i].type == u"FAIL";
            }
            rows.push_back({channelCaption(s.name), orDash(step.name), measured, limitsText(s.validators, s.unit),
                            verdict, conclusion.join(QStringLiteral("<br>")),
                            verdict == Verdict::Fail || diagnosedFail});
        }
        for (const Measurement &m : step.measurements) {
            if (m.validators.isEmpty())
                continue;
            const Verdict verdict = judge(m.validators, {m.value});
            rows.push_back({channelCaption(m.name), orDash(step.name), valueText(m.value, m.unit) + unitText(m.unit),
                            limitsText(m.validators, m.unit), verdict, QString(), verdict == Verdict::Fail});
        }
        for (qsizetype i = 0; i < step.diagnoses.size(); ++i) {
            if (matched[i])
                continue;
            const Diagnosis &d = step.diagnoses[i];
            QString conclusion = diagnosisText(d, step.name);
            if (const QString status = stepStatusText(step); !status.isEmpty())
                conclusion += QStringLiteral("; ") + status;
            const Verdict verdict = verdictOf(d.type);
            rows.push_back({orDash(step.name), step.kind == u"gsm" ? QStringLiteral("GSM") : orDash(step.kind),
                            QStringLiteral("—"), QStringLiteral("—"), verdict, conclusion, verdict == Verdict::Fail});
        }
    }
    return rows;
}

// One chart of a channel's volts over the run: every series of that name, reduced to what a pixel column
// shows (first, lowest, highest and last value), the limits as a band behind the series that has them.
class Chart {
public:
    static constexpr int Width = 720, Height = 210, Left = 46, Right = 24, Top = 8, Bottom = 26;
    static constexpr int PlotW = Width - Left - Right, PlotH = Height - Top - Bottom;

    Chart(std::vector<const Series *> series, qint64 runStart) : series_(std::move(series))
    {
        // Volts beyond a billion are garbage, but must not break the scale.
        constexpr double Clamp = 1e9;
        bool any = false;
        qint64 first = 0, last = 0;
        for (const Series *s : series_) {
            const Bounds b = boundsOf(s->validators);
            for (const double v : {b.lower, b.upper})
                if (std::isfinite(v))
                    include(std::clamp(v, -Clamp, Clamp));
            for (const Sample &sample : s->samples) {
                if (sample.ms == NoTime)
                    continue;
                first = any ? std::min(first, sample.ms) : sample.ms;
                last = any ? std::max(last, sample.ms) : sample.ms;
                any = true;
                include(std::clamp(sample.value, -Clamp, Clamp));
            }
        }
        drawable_ = any;
        t0_ = runStart != NoTime && runStart <= first ? runStart : first;
        span_ = std::max<double>(double(last) - double(t0_), 1000);
        if (!(hi_ - lo_ > 1e-6 * std::max({1.0, std::fabs(lo_), std::fabs(hi_)}))) {
            lo_ -= 0.5;
            hi_ += 0.5;
        }
        const double pad = (hi_ - lo_) * 0.06;
        lo_ -= pad;
        hi_ += pad;
    }

    bool drawable() const { return drawable_; }
    bool banded() const
    {
        return std::any_of(series_.begin(), series_.end(), [](const Series *s) { return !s->validators.isEmpty(); });
    }

    QString svg() const
    {
        QString out;
        out += QStringLiteral("<svg class=\"chart\" viewBox=\"0 0 %1 %2\" "
                              "font-size=\"10\" font-family=\"sans-serif\">")
                   .arg(Width)
                   .arg(Height);
        out += QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" fill=\"#fff\" stroke=\"#888\"/>")
                   .arg(Left)
                   .arg(Top)
                   .arg(PlotW)
                   .arg(PlotH);
        for (const Series *s : series_)
            band(out, *s);
        axes(out);
        for (const Series *s : series_)
            line(out, *s);
        out += QLatin1String("</svg>");
        return out;
    }

private:
    std::vector<const Series *> series_;
    bool drawable_ = false;
    double lo_ = std::numeric_limits<double>::infinity(), hi_ = -std::numeric_limits<double>::infinity();
    qint64 t0_ = 0;
    double span_ = 1000;

    void include(double v)
    {
        lo_ = std::min(lo_, v);
        hi_ = std::max(hi_, v);
    }
    int column(qint64 ms) const
    {
        return int(std::clamp(std::floor((double(ms) - double(t0_)) / span_ * (PlotW - 1)), 0.0, double(PlotW - 1)));
    }
    double y(double v) const { return Top + (hi_ - std::clamp(v, lo_, hi_)) / (hi_ - lo_) * PlotH; }
    static QString n(double v) { return QString::number(v, 'f', 1); }

    void band(QString &out, const Series &s) const
    {
        const Bounds b = boundsOf(s.validators);
        if (s.validators.isEmpty() || (!std::isfinite(b.lower) && !std::isfinite(b.upper)))
            return;
        qint64 first = NoTime, last = NoTime;
        for (const Sample &sample : s.samples)
            if (sample.ms != NoTime) {
                first = first == NoTime ? sample.ms : std::min(first, sample.ms);
                last = last == NoTime ? sample.ms : std::max(last, sample.ms);
            }
        if (first == NoTime)
            return;
        const int x0 = column(first), x1 = std::max(column(last), x0 + 2);
        const double top = y(std::isfinite(b.upper) ? b.upper : hi_), bottom = y(std::isfinite(b.lower) ? b.lower : lo_);
        out += QStringLiteral("<rect class=\"band\" x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" fill=\"#2e9e4a\" "
                              "fill-opacity=\"0.18\" stroke=\"#2e9e4a\" stroke-opacity=\"0.5\" "
                              "stroke-dasharray=\"3 2\"/>")
                   .arg(Left + x0)
                   .arg(n(top))
                   .arg(x1 - x0)
                   .arg(n(std::max(bottom - top, 0.5)));
    }

    void axes(QString &out) const
    {
        // Volts: a step of 1, 2 or 5 times a power of ten, about five lines.
        const double raw = (hi_ - lo_) / 5;
        const double p = std::pow(10.0, std::floor(std::log10(raw)));
        const double step = raw / p < 1.5 ? p : raw / p < 3.5 ? 2 * p : raw / p < 7.5 ? 5 * p : 10 * p;
        // Counted, not summed: near a billion a tiny step would not move the sum.
        const double from = std::ceil(lo_ / step) * step;
        for (int k = 0; k <= 12 && from + k * step <= hi_; ++k) {
            const double v = from + k * step;
            out += QStringLiteral("<line x1=\"%1\" x2=\"%2\" y1=\"%3\" y2=\"%3\" stroke=\"#ddd\"/>"
                                  "<text x=\"%4\" y=\"%5\" text-anchor=\"end\">%6</text>")
                       .arg(Left)
                       .arg(Left + PlotW)
                       .arg(n(y(v)))
                       .arg(Left - 4)
                       .arg(n(y(v) + 3.5))
                       .arg(num(std::fabs(v) < step / 1e6 ? 0 : v, QStringLiteral("V")));
        }
        out += QStringLiteral("<text x=\"4\" y=\"%1\">В</text>").arg(Top + 10);
        // Time since the run's start: a step from the list giving at most eight marks.
        static const int steps[] = {1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200, 14400, 43200, 86400};
        const double seconds = span_ / 1000;
        double tick = seconds; // a span of days or years from a broken timestamp: its start only
        for (const int s : steps)
            if (seconds / s <= 8) {
                tick = s;
                break;
            }
        for (double s = 0; s <= seconds; s += tick) {
            const double x = Left + s / seconds * (PlotW - 1);
            const auto whole = static_cast<long long>(s);
            const QString label = seconds < 60 ? QString::number(whole) + QStringLiteral(" с")
                                  : whole < 3600
                                      ? QString::asprintf("%lld:%02lld", whole / 60, whole % 60)
                                      : QString::asprintf("%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
            out += QStringLiteral("<line x1=\"%1\" x2=\"%1\" y1=\"%2\" y2=\"%3\" stroke=\"#ddd\"/>"
                                  "<text x=\"%1\" y=\"%4\" text-anchor=\"middle\">%5</text>")
                       .arg(n(x))
                       .arg(Top)
                       .arg(Top + PlotH)
                       .arg(Top + PlotH + 13)
                       .arg(label);
        }
    }

    void line(QString &out, const Series &s) const
    {
        const Bounds b = boundsOf(s.validators);
        QString points, marks;
        int col = -1;
        struct {
            double first, last, min, max;
            qsizetype minAt, maxAt;
        } c{};
        const auto flush = [&]() {
            if (col < 0)
                return;
            const QString x = n(Left + col + 0.5);
            double shown[4] = {c.first, c.minAt < c.maxAt ? c.min : c.max, c.minAt < c.maxAt ? c.max : c.min, c.last};
            double previous = std::numeric_limits<double>::quiet_NaN();
            for (const double v : shown) {
                if (v == previous)
                    continue;
                previous = v;
                points += x + QLatin1Char(',') + n(y(v)) + QLatin1Char(' ');
            }
            for (const double v : {c.min < b.lower ? c.min : std::nan(""), c.max > b.upper ? c.max : std::nan("")})
                if (!std::isnan(v))
                    marks += QStringLiteral("<circle class=\"out\" cx=\"%1\" cy=\"%2\" r=\"2.5\" fill=\"#d00000\"/>")
                                 .arg(x, n(y(v)));
        };
        for (size_t i = 0; i < s.samples.size(); ++i) {
            const Sample &sample = s.samples[i];
            if (sample.ms == NoTime)
                continue;
            const int at = column(sample.ms);
            const double v = sample.value;
            if (at != col) {
                flush();
                col = at;
                c = {v, v, v, v, qsizetype(i), qsizetype(i)};
                continue;
            }
            c.last = v;
            if (v < c.min) {
                c.min = v;
                c.minAt = qsizetype(i);
            }
            if (v > c.max) {
                c.max = v;
                c.maxAt = qsizetype(i);
            }
        }
        flush();
        if (points.isEmpty())
            return;
        out += QStringLiteral("<polyline fill=\"none\" stroke=\"#1f4e9c\" stroke-width=\"1.2\" "
                              "stroke-linejoin=\"round\" points=\"");
        out += points;
        out += QLatin1String("\"/>");
        out += marks;
    }
};

void header(QString &out, const Record &r, qsizetype failedRows)
{
    QString cls, word, gloss;
    if (!r.ended) {
        cls = QStringLiteral("incomplete");
        word = QStringLiteral("ЗАПИСЬ НЕПОЛНАЯ");
        gloss = QStringLiteral("прогон прерван, итога в записи нет");
    } else if (r.status == u"ERROR") {
        cls = QStringLiteral("error");
        word = QStringLiteral("ОШИБКА");
        gloss = QStringLiteral("прибор проверить не удалось");
    } else if (r.result == u"PASS") {
        cls = QStringLiteral("pass");
        word = QStringLiteral("PASS");
        gloss = QStringLiteral("годен");
    } else if (r.result == u"FAIL") {
        cls = QStringLiteral("fail");
        word = QStringLiteral("FAIL");
        gloss = QStringLiteral("не годен");
    } else {
        cls = QStringLiteral("none");
        word = QStringLiteral("БЕЗ ОЦЕНКИ");
        gloss = r.result == u"NOT_APPLICABLE" ? QStringLiteral("ничего не оценивалось")
                                              : QStringLiteral("итог: ") + orDash(r.result);
    }
    out += QStringLiteral("<h1>Тест Kestrelon 1.0 — протокол</h1>\n<div id=\"verdict\" class=\"verdict %1\">"
                          "<span class=\"word\">%2</span><span class=\"gloss\">%3</span></div>\n")
               .arg(cls, word, gloss);
    if (r.ended && r.result == u"PASS" && failedRows > 0)
        out += QStringLiteral("<p class=\"note\">Итог в записи — PASS, но не годных оценок в таблице: %1.</p>\n")
                   .arg(failedRows);

    static const QHash<QString, QString> kinds{{QStringLiteral("check"), QStringLiteral("проверка")},
                                               {QStringLiteral("bench"), QStringLiteral("работа на стенде")}};
    const QString kind = kinds.value(r.kind, orDash(r.kind));
    const QString unit = orDash(r.serial) + (r.dutName.isEmpty() ? QString() : QStringLiteral(" (") + esc(r.dutName) + QLatin1Char(')'));
    const qint64 duration = r.startMs != NoTime && r.endMs != NoTime ? r.endMs - r.startMs : -1;
    const std::pair<const char *, QString> facts[] = {
        {"Прибор, серийный номер", unit},
        {"Мост USB, серийный номер", orDash(r.bridge)},
        {"Прошивка", orDash(r.firmware)},
        {"Станция", orDash(r.station)},
        {"Вид", kind},
        {"Начало", timeText(r.startMs)},
        {"Конец", r.ended ? timeText(r.endMs) : QStringLiteral("нет (запись прервана)")},
        {"Длительность", durationText(duration)},
        {"Программа", orDash(r.tool)},
    };
    out += QLatin1String("<table class=\"facts\">\n");
    for (const auto &[caption, value] : facts)
        out += QStringLiteral("<tr><th>%1</th><td>%2</td></tr>\n").arg(QString::fromUtf8(caption), value);
    out += QLatin1String("</table>\n");
}

void judgedTable(QString &out, const std::vector<Row> &rows)
{
    out += QStringLiteral("<h2>Оценки</h2>\n");
    if (rows.empty()) {
        out += QStringLiteral("<p>В записи нет оцениваемых измерений.</p>\n");
        return;
    }
    out += QStringLiteral("<table class=\"judged\"><colgroup><col class=\"c-item\"><col class=\"c-where\">"
                         "<col class=\"c-measured\"><col class=\"c-limits\"><col class=\"c-verdict\"><col></colgroup>\n"
                         "<tr><th>Что</th><th>Этап</th><th>Измерено</th><th>Пределы</th><th>Оценка</th>"
                         "<th>Заключение</th></tr>\n");
    for (const Row &row : rows)
        out += QStringLiteral("<tr%1><td>%2</td><td>%3</td><td>%4</td><td>%5</td>%6<td>%7</td></tr>\n")
                   .arg(row.failed ? QStringLiteral(" class=\"failed\"") : QString(), row.item, row.where,
                        row.measured, row.limits, verdictCell(row.verdict), row.conclusion);
    out += QLatin1String("</table>\n");
}

void charts(QString &out, const Record &r)
{
    // The window's four channels first, then any other volts in the order they come.
    QStringList names{QStringLiteral("supply"), QStringLiteral("backup"), QStringLiteral("ain1"), QStringLiteral("ain2")};
    const qsizetype known = names.size();
    QHash<QString, std::vector<const Series *>> byName;
    for (const Step &step : r.steps)
        for (const qsizetype index : step.series) {
            const Series &s = r.series[size_t(index)];
            if (s.unit != u"V")
                continue;
            auto &series = byName[s.name];
            if (series.empty() && !names.first(known).contains(s.name))
                names.append(s.name);
            series.push_back(&s);
        }
    bool titled = false;
    for (const QString &name : names) {
        std::vector<const Series *> series = byName.value(name);
        if (series.empty())
            continue;
        if (!titled)
            out += QStringLiteral("<h2>Напряжения</h2>\n");
        titled = true;
        const Chart chart(std::move(series), r.startMs);
        out += QStringLiteral("<figure><figcaption>%1, В%2</figcaption>\n")
                   .arg(channelCaption(name),
                        chart.banded() ? QStringLiteral(" <span class=\"id\">(полоса — пределы)</span>") : QString());
        out += chart.drawable() ? chart.svg() : QStringLiteral("<p>Нет отсчётов со временем.</p>");
        out += QLatin1String("</figure>\n");
    }
}

void transcripts(QString &out, const Record &r)
{
    bool titled = false;
    for (const Step &step : r.steps) {
        if (step.kind != u"gsm" && step.logs.isEmpty())
            continue;
        if (!titled)
            out += QStringLiteral("<h2>Шаги GSM</h2>\n");
        titled = true;
        QString badge;
        for (const Diagnosis &d : step.diagnoses) {
            const Verdict v = verdictOf(d.type);
            badge += QStringLiteral(" <span class=\"badge%1\">%2</span>")
                         .arg(v == Verdict::Pass   ? QStringLiteral(" pass")
                              : v == Verdict::Fail ? QStringLiteral(" fail")
                                                   : QString(),
                              orDash(d.type));
        }
        if (const QString status = stepStatusText(step); !status.isEmpty())
            badge += QStringLiteral(" <span class=\"id\">") + status + QStringLiteral("</span>");
        out += QStringLiteral("<section class=\"step\"><h3>%1%2</h3><pre>").arg(orDash(step.name), badge);
        for (qsizetype i = 0; i < step.logs.size(); ++i) {
            if (i > 0)
                out += QLatin1Char('\n');
            out += esc(step.logs[i]);
        }
        out += QLatin1String("</pre></section>\n");
    }
}

void errors(QString &out, const Record &r)
{
    QStringList items;
    for (const QString &e : r.errors)
        items.append(esc(e));
    for (const Step &step : r.steps)
        for (const QString &e : step.errors)
            items.append(orDash(step.name) + QStringLiteral(": ") + esc(e));
    if (items.isEmpty())
        return;
    out += QStringLiteral("<h2>Ошибки</h2>\n<ul>\n");
    for (const QString &item : items)
        out += QStringLiteral("<li>%1</li>\n").arg(item);
    out += QLatin1String("</ul>\n");
}

} // namespace

std::optional<QByteArray> renderHtml(const QByteArray &jsonl, QString *error)
{
    const std::optional<Record> record = read(jsonl, error);
    if (!record)
        return std::nullopt;
    const std::vector<Row> rows = judgedRows(*record);
    const auto failedRows = std::count_if(rows.begin(), rows.end(), [](const Row &row) { return row.failed; });

    QString out;
    out += QStringLiteral("<!DOCTYPE html>\n<html lang=\"ru\"><head><meta charset=\"utf-8\">\n<title>Тест Kestrelon "
                          "1.0 — %1</title>\n<style>")
               .arg(orDash(record->serial));
    out += QLatin1String(Style);
    out += QLatin1String("</style></head>\n<body>\n");
    header(out, *record, failedRows);
    judgedTable(out, rows);
    charts(out, *record);
    transcripts(out, *record);
    errors(out, *record);
    out += QLatin1String("</body></html>\n");
    return out.toUtf8();
}

} // namespace report
