// Reading a record for the summary (RecordFacts.h). Most of a check's lines are a judged series' elements and GSM
// transcript lines: one pass over their bytes checks their shape and finds the few keys that matter, so only the
// lines that carry a fact (run start and end, step names, series starts, measurements, diagnoses) go through the
// JSON parser.
#include "summary/RecordFacts.h"

#include "report/RecordModel.h"
#include "report/Texts.h"

#include <QDateTime>
#include <QHash>
#include <QIODevice>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace summary {
namespace {

// The keys the scan looks for, a bit each.
constexpr unsigned RunStart = 1u << 0, RunEnd = 1u << 1, StepStart = 1u << 2, SeriesStart = 1u << 3,
                   Element = 1u << 4, Measurement = 1u << 5, Diagnosis = 1u << 6, SeriesId = 1u << 7,
                   Value = 1u << 8;
// A line with any of these keys carries a fact: it is parsed whole.
constexpr unsigned FactKeys = RunStart | RunEnd | StepStart | SeriesStart | Measurement | Diagnosis;

unsigned keyBit(const char *s, qsizetype n)
{
    const auto is = [s, n](const char *name) { return std::memcmp(s, name, size_t(n)) == 0; };
    switch (n) {
    case 5: return is("value") ? Value : 0;
    case 9: return is("diagnosis") ? Diagnosis : 0;
    case 10: return is("testRunEnd") ? RunEnd : 0;
    case 11: return is("measurement") ? Measurement : 0;
    case 12: return is("testRunStart") ? RunStart : 0;
    case 13: return is("testStepStart") ? StepStart : 0;
    case 19: return is("measurementSeriesId") ? SeriesId : 0;
    case 22: return is("measurementSeriesStart") ? SeriesStart : 0;
    case 24: return is("measurementSeriesElement") ? Element : 0;
    default: return 0;
    }
}

// What one pass over a line's bytes tells: whether it is one JSON object and nothing after it, by the grammar of
// JSON with strings in UTF-8; which keys it has; and where an element's series id and value are. The JSON parser,
// more lenient in places, has the last word on a line this refuses.
struct Shape {
    bool whole = false;
    bool plain = true; // no escaped key and not too deep: the keys seen are all there are
    unsigned keys = 0;
    int ids = 0, values = 0;
    QByteArrayView id;
    bool idEscaped = false;
    const char *value = nullptr;
};

bool hex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The end of the string whose opening quote is at p, or null when it is no string by JSON's grammar: never
// closed, a control character, an escape JSON has not, or bytes that are no UTF-8.
const char *stringEnd(const char *p, const char *const end, bool &escaped)
{
    for (++p; p < end;) {
        const auto u = static_cast<unsigned char>(*p);
        if (u == '"')
            return p;
        if (u < 0x20)
            return nullptr;
        if (u == '\\') {
            escaped = true;
            if (end - p < 2)
                return nullptr;
            const char e = p[1];
            if (e == 'u') {
                if (end - p < 6 || !hex(p[2]) || !hex(p[3]) || !hex(p[4]) || !hex(p[5]))
                    return nullptr;
                p += 6;
            } else if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't') {
                p += 2;
            } else {
                return nullptr;
            }
            continue;
        }
        if (u < 0x80) {
            ++p;
            continue;
        }
        // UTF-8: the lead byte says how many follow, and the first of them has a narrower range for some leads
        // (no overlong forms, no surrogates, nothing beyond U+10FFFF).
        int more;
        unsigned char lo = 0x80, hi = 0xbf;
        if (u >= 0xc2 && u <= 0xdf) {
            more = 1;
        } else if (u >= 0xe0 && u <= 0xef) {
            more = 2;
            lo = u == 0xe0 ? 0xa0 : 0x80;
            hi = u == 0xed ? 0x9f : 0xbf;
        } else if (u >= 0xf0 && u <= 0xf4) {
            more = 3;
            lo = u == 0xf0 ? 0x90 : 0x80;
            hi = u == 0xf4 ? 0x8f : 0xbf;
        } else {
            return nullptr;
        }
        if (end - p <= more)
            return nullptr;
        for (int i = 1; i <= more; ++i) {
            const auto c = static_cast<unsigned char>(p[i]);
            if (c < (i == 1 ? lo : 0x80) || c > (i == 1 ? hi : 0xbf))
                return nullptr;
        }
        p += 1 + more;
    }
    return nullptr;
}

// The end of a number, true, false or null starting at p; null when there is none.
const char *literalEnd(const char *p, const char *const end)
{
    for (const char *word : {"true", "false", "null"}) {
        const size_t n = std::strlen(word);
        if (size_t(end - p) >= n && std::memcmp(p, word, n) == 0)
            return p + n;
    }
    const auto digit = [end](const char *q) { return q < end && *q >= '0' && *q <= '9'; };
    if (p < end && *p == '-')
        ++p;
    if (!digit(p))
        return nullptr;
    if (*p == '0')
        ++p;
    else
        while (digit(p))
            ++p;
    if (p < end && *p == '.') {
        if (!digit(++p))
            return nullptr;
        while (digit(p))
            ++p;
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        if (p < end && (*p == '+' || *p == '-'))
            ++p;
        if (!digit(p))
            return nullptr;
        while (digit(p))
            ++p;
    }
    return p;
}

Shape shapeOf(const char *p, const char *const end)
{
    Shape s;
    // What may come next.
    enum class Want { Value, KeyOrClose, Key, Colon, CommaOrClose, ValueOrClose, Done };
    std::uint64_t objects = 0; // bit i: level i is an object, not an array
    int depth = 0;
    Want want = Want::Value;
    bool idNext = false, valueNext = false;
    while (p < end) {
        const char c = *p;
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            ++p;
            continue;
        }
        if (want == Want::Done)
            return s; // something after the object
        const bool value = want == Want::Value || want == Want::ValueOrClose;
        const bool open = depth > 0;
        if (c == '"') {
            bool escaped = false;
            const char *q = stringEnd(p, end, escaped);
            if (!q || !(value || want == Want::KeyOrClose || want == Want::Key))
                return s;
            if (!value) {
                s.plain = s.plain && !escaped;
                const unsigned bit = escaped ? 0 : keyBit(p + 1, q - p - 1);
                s.keys |= bit;
                s.ids += bit == SeriesId;
                idNext = bit == SeriesId;
                s.values += bit == Value;
                valueNext = bit == Value;
                want = Want::Colon;
            } else {
                if (idNext) {
                    s.id = QByteArrayView(p + 1, q - p - 1);
                    s.idEscaped = escaped;
                }
                idNext = false;
                want = Want::CommaOrClose;
            }
            p = q + 1;
            continue;
        }
        if (c == ':') {
            if (want != Want::Colon)
                return s;
            want = Want::Value;
            ++p;
            if (valueNext) {
                // A "value" key's value starts after the colon and its spaces.
                const char *v = p;
                while (v < end && (*v == ' ' || *v == '\t' || *v == '\r' || *v == '\n'))
                    ++v;
                s.value = v;
                valueNext = false;
            }
            continue;
        }
        idNext = false;
        if (c == ',') {
            if (want != Want::CommaOrClose || !open)
                return s;
            want = (objects >> (depth - 1)) & 1 ? Want::Key : Want::Value;
            ++p;
        } else if (c == '{' || c == '[') {
            if (!value || (depth == 0 && c != '{'))
                return s;
            if (depth == 64) {
                s.plain = false;
                return s;
            }
            if (c == '{')
                objects |= std::uint64_t(1) << depth;
            else
                objects &= ~(std::uint64_t(1) << depth);
            ++depth;
            want = c == '{' ? Want::KeyOrClose : Want::ValueOrClose;
            ++p;
        } else if (c == '}' || c == ']') {
            const bool object = open && ((objects >> (depth - 1)) & 1);
            if (!open || object != (c == '}')
                || !(want == Want::CommaOrClose || want == (object ? Want::KeyOrClose : Want::ValueOrClose)))
                return s;
            --depth;
            want = depth == 0 ? Want::Done : Want::CommaOrClose;
            ++p;
        } else {
            if (!value || !open)
                return s;
            const char *q = literalEnd(p, end);
            if (!q)
                return s;
            want = Want::CommaOrClose;
            p = q;
        }
    }
    s.whole = want == Want::Done;
    return s;
}

qint64 timeOf(const QJsonObject &line)
{
    const QDateTime t = QDateTime::fromString(line.value(QLatin1String("timestamp")).toString(), Qt::ISODateWithMs);
    return t.isValid() ? t.toMSecsSinceEpoch() : NoTime;
}

QList<report::detail::Validator> validatorsOf(const QJsonValue &v)
{
    QList<report::detail::Validator> out;
    for (const QJsonValue &item : v.toArray()) {
        const QJsonObject o = item.toObject();
        out.append({o.value(QLatin1String("name")).toString(), o.value(QLatin1String("type")).toString(),
                    o.value(QLatin1String("value"))});
    }
    return out;
}

// What a diagnosis judged: a phase's channel ("supply-out-of-range", "supply-no-readings"), or else its step
// itself (a lamp, the firmware version).
QString subjectOf(const QString &verdict)
{
    for (const QLatin1String suffix : {QLatin1String("-out-of-range"), QLatin1String("-in-range"),
                                       QLatin1String("-no-readings"), QLatin1String("-interrupted")})
        if (verdict.endsWith(suffix) && verdict.size() > suffix.size())
            return verdict.chopped(suffix.size());
    return {};
}

class Reader {
public:
    Scan scan;

    bool failed() const { return bool(scan.damage); }

    void feed(QByteArrayView line, qint64 number)
    {
        if (std::all_of(line.begin(), line.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r'; }))
            return; // a blank line
        ++scan.lines;
        const Shape shape = shapeOf(line.data(), line.data() + line.size());
        if (!shape.whole || !shape.plain || (shape.keys & FactKeys)) {
            parse(line, number);
        } else if (shape.keys & Element) {
            if (shape.ids != 1 || shape.values != 1 || shape.idEscaped || !sample(shape))
                parse(line, number);
        }
    }

    void finish()
    {
        if (failed())
            return;
        RecordFacts &f = scan.facts;
        if (scan.lines == 0)
            return fail(Damage::Empty, 0);
        if (!started_)
            return fail(Damage::NoRunStart, 0);
        if (f.serial.isEmpty())
            return fail(Damage::NoSerial, startLine_);
        if (f.startMs == NoTime)
            return fail(Damage::NoTime, startLine_);
        for (const Series &s : series_)
            if (s.value >= 0) {
                ChannelValues &v = f.values[size_t(s.value)];
                v.mean = v.count > 0 ? s.sum / double(v.count) : 0;
            }
    }

private:
    struct Series {
        QByteArray id;
        int value = -1; // index into the facts' values; -1 for a series nobody judges
        double sum = 0;
    };
    std::vector<Series> series_;
    size_t lastSeries_ = 0;
    QHash<QString, QString> stepNames_;
    bool started_ = false, ended_ = false;
    qint64 startLine_ = 0;

    void fail(Damage::Reason reason, qint64 line)
    {
        if (!failed())
            scan.damage = Damage{reason, line};
    }

    Series *seriesOf(QByteArrayView id)
    {
        // Elements come a channel after another: the series after the last one found is tried first.
        const size_t n = series_.size();
        for (size_t k = 0; k < n; ++k) {
            const size_t i = (lastSeries_ + 1 + k) % n;
            if (QByteArrayView(series_[i].id) == id) {
                lastSeries_ = i;
                return &series_[i];
            }
        }
        return nullptr;
    }

    void add(Series &s, double v)
    {
        if (s.value < 0 || !std::isfinite(v))
            return;
        ChannelValues &c = scan.facts.values[size_t(s.value)];
        c.min = c.count == 0 ? v : std::min(c.min, v);
        c.max = c.count == 0 ? v : std::max(c.max, v);
        ++c.count;
        s.sum += v;
    }

    // An element read from its shape alone; false when its value is not plainly a number or a text.
    bool sample(const Shape &shape)
    {
        Series *s = seriesOf(shape.id);
        if (!s || s->value < 0)
            return true;
        const char *p = shape.value;
        if (*p == '"')
            return true; // "NaN": a sample that is no number
        const char *end = p;
        // The line is whole: a delimiter follows the number.
        while (*end != ',' && *end != '}' && *end != ']' && *end != ' ' && *end != '\t' && *end != '\r' && *end != '\n')
            ++end;
        double v = 0;
        const auto [stop, error] = std::from_chars(p, end, v);
        if (error != std::errc() || stop != end)
            return false;
        add(*s, v);
        return true;
    }

    void parse(QByteArrayView line, qint64 number)
    {
        ++scan.parsedLines;
        QJsonParseError error{};
        const QJsonDocument doc =
            QJsonDocument::fromJson(QByteArray::fromRawData(line.data(), line.size()), &error);
        if (error.error != QJsonParseError::NoError || !doc.isObject())
            return fail(Damage::NotJson, number);
        const QJsonObject o = doc.object();
        if (const auto run = o.constFind(QLatin1String("testRunArtifact")); run != o.constEnd())
            runArtifact(o, run->toObject(), number);
        else if (const auto step = o.constFind(QLatin1String("testStepArtifact")); step != o.constEnd())
            stepArtifact(step->toObject());
    }

    void runArtifact(const QJsonObject &line, const QJsonObject &a, qint64 number)
    {
        RecordFacts &f = scan.facts;
        if (const auto start = a.constFind(QLatin1String("testRunStart")); start != a.constEnd()) {
            if (started_)
                return fail(Damage::SecondRun, number);
            started_ = true;
            startLine_ = number;
            const QJsonObject s = start->toObject();
            const QJsonObject dut = s.value(QLatin1String("dutInfo")).toObject();
            f.kind = s.value(QLatin1String("parameters")).toObject().value(QLatin1String("kind")).toString();
            f.serial = dut.value(QLatin1String("dutInfoId")).toString();
            f.station = s.value(QLatin1String("metadata")).toObject().value(QLatin1String("station")).toString();
            for (const QJsonValue &info : dut.value(QLatin1String("softwareInfos")).toArray())
                if (info.toObject().value(QLatin1String("softwareType")).toString() == u"FIRMWARE") {
                    f.firmware = info.toObject().value(QLatin1String("version")).toString();
                    break;
                }
            f.startMs = timeOf(line);
        } else if (const auto end = a.constFind(QLatin1String("testRunEnd")); end != a.constEnd()) {
            if (ended_)
                return fail(Damage::SecondRun, number);
            ended_ = true;
            f.status = end->toObject().value(QLatin1String("status")).toString();
            f.result = end->toObject().value(QLatin1String("result")).toString();
            f.endMs = timeOf(line);
        }
    }

    void failure(const QString &stepId, const QString &subject)
    {
        const FailedItem item{stepNames_.value(stepId, stepId), subject};
        auto &all = scan.facts.failures;
        if (std::find(all.begin(), all.end(), item) == all.end())
            all.push_back(item);
    }

    void stepArtifact(const QJsonObject &a)
    {
        const QString stepId = a.value(QLatin1String("testStepId")).toString();
        if (const auto start = a.constFind(QLatin1String("testStepStart")); start != a.constEnd()) {
            stepNames_.insert(stepId, start->toObject().value(QLatin1String("name")).toString());
        } else if (const auto series = a.constFind(QLatin1String("measurementSeriesStart")); series != a.constEnd()) {
            const QJsonObject s = series->toObject();
            Series known{s.value(QLatin1String("measurementSeriesId")).toString().toUtf8()};
            const auto validators = validatorsOf(s.value(QLatin1String("validators")));
            if (!validators.isEmpty()) {
                const report::detail::Bounds b = report::detail::boundsOf(validators);
                known.value = int(scan.facts.values.size());
                scan.facts.values.push_back({stepNames_.value(stepId, stepId), s.value(QLatin1String("name")).toString(),
                                             s.value(QLatin1String("unit")).toString(), b.lower, b.upper});
            }
            series_.push_back(std::move(known));
        } else if (const auto element = a.constFind(QLatin1String("measurementSeriesElement"));
                   element != a.constEnd()) {
            const QJsonObject e = element->toObject();
            if (Series *s = seriesOf(e.value(QLatin1String("measurementSeriesId")).toString().toUtf8()))
                if (const QJsonValue v = e.value(QLatin1String("value")); v.isDouble())
                    add(*s, v.toDouble());
        } else if (const auto m = a.constFind(QLatin1String("measurement")); m != a.constEnd()) {
            const QJsonObject o = m->toObject();
            const auto validators = validatorsOf(o.value(QLatin1String("validators")));
            if (!validators.isEmpty()
                && report::detail::judge(validators, {o.value(QLatin1String("value"))}) == report::detail::Verdict::Fail)
                failure(stepId, o.value(QLatin1String("name")).toString());
        } else if (const auto d = a.constFind(QLatin1String("diagnosis")); d != a.constEnd()) {
            const QJsonObject o = d->toObject();
            if (o.value(QLatin1String("type")).toString() == u"FAIL")
                failure(stepId, subjectOf(o.value(QLatin1String("verdict")).toString()));
        }
    }
};

} // namespace

Scan scanRecord(QIODevice &in)
{
    constexpr qint64 Block = qint64(1) << 18;
    constexpr qsizetype MaxLine = qsizetype(64) << 20;
    Reader reader;
    QByteArray buffer;
    qsizetype begin = 0;
    qint64 number = 0;
    bool atEnd = false;
    while (!reader.failed()) {
        const qsizetype newline = buffer.indexOf('\n', begin);
        if (newline >= 0) {
            reader.feed(QByteArrayView(buffer.constData() + begin, newline - begin), ++number);
            begin = newline + 1;
            continue;
        }
        if (atEnd) {
            // A last line without its line break: taken when it is whole.
            if (begin < buffer.size())
                reader.feed(QByteArrayView(buffer.constData() + begin, buffer.size() - begin), ++number);
            break;
        }
        buffer.remove(0, begin);
        begin = 0;
        if (buffer.size() > MaxLine) {
            reader.scan.damage = Damage{Damage::TooLong, number + 1};
            break;
        }
        const qsizetype kept = buffer.size();
        buffer.resize(kept + Block);
        const qint64 n = in.read(buffer.data() + kept, Block);
        buffer.resize(kept + std::max<qint64>(n, 0));
        if (n < 0)
            reader.scan.damage = Damage{Damage::Unreadable, 0};
        atEnd = n <= 0;
    }
    reader.finish();
    return std::move(reader.scan);
}

bool hasVerdict(const RecordFacts &f)
{
    return f.kind == u"check" && f.status == u"COMPLETE" && (f.result == u"PASS" || f.result == u"FAIL");
}

QString damageText(const Damage &d)
{
    const QString line = QStringLiteral("line %1: ").arg(d.line);
    switch (d.reason) {
    case Damage::None: break;
    case Damage::NotJson: return line + QStringLiteral("cut short or not JSON");
    case Damage::TooLong: return line + QStringLiteral("longer than 64 MiB");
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
    case Damage::TooLong: return line + QStringLiteral("длиннее 64 МиБ");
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
