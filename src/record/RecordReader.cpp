// Reading a record (RecordReader.h). Most of a check's lines are a judged series' elements and GSM transcript
// lines: for a reader that does not want every line as JSON, one pass over their bytes checks their shape and finds
// the few keys that matter, so only the lines that carry a fact go through the JSON parser.
#include "record/RecordReader.h"
#include "record/Diagnoses.h"

#include "record/RecordWriter.h"

#include <QHash>
#include <QIODevice>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace record {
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
    bool failed() const { return failed_; }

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
    bool end_ = false, overSize_ = false, failed_ = false;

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
            failed_ = got < 0;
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

// The keys the shape of a line is looked through for, a bit each. The ones an artifact has in a set place (its
// own keys, its step's id, an element and its series id and value) count only there.
constexpr unsigned RunArtifact = 1u << 0, StepArtifact = 1u << 1, Sequence = 1u << 2, StepId = 1u << 3,
                   RunStart = 1u << 4, RunEnd = 1u << 5, StepStart = 1u << 6, StepEnd = 1u << 7,
                   SeriesStart = 1u << 8, Element = 1u << 9, Measurement = 1u << 10, Diagnosis = 1u << 11,
                   Error = 1u << 12, Extension = 1u << 13, SeriesId = 1u << 14, Value = 1u << 15,
                   SchemaVersion = 1u << 16, Name = 1u << 17, Content = 1u << 18, Judged = 1u << 19;
// A line with any of these keys carries a fact: it is parsed whole.
constexpr unsigned FactKeys =
    RunStart | RunEnd | StepStart | StepEnd | SeriesStart | Measurement | Diagnosis | Error | Extension;
// Of them, the ones a reader that wants no more than facts takes by their shape: a step's end and kind.
constexpr unsigned ShapeFactKeys = StepEnd | Extension;

unsigned keyBit(const char *s, qsizetype n, int depth, bool inContent)
{
    const auto is = [s, n](const char *name) { return std::memcmp(s, name, size_t(n)) == 0; };
    switch (n) {
    case 4: return is("name") && depth == 3 ? Name : 0;
    case 5: return is("value") && depth == 3 ? Value : is("error") ? Error : 0;
    case 6: return is("judged") && inContent ? Judged : 0;
    case 7: return is("content") && depth == 3 ? Content : 0;
    case 9: return is("diagnosis") ? Diagnosis : is("extension") && depth == 2 ? Extension : 0;
    case 10: return is("testRunEnd") ? RunEnd : is("testStepId") && depth == 2 ? StepId : 0;
    case 11: return is("measurement") ? Measurement : is("testStepEnd") && depth == 2 ? StepEnd : 0;
    case 12: return is("testRunStart") ? RunStart : 0;
    case 13: return is("testStepStart") ? StepStart : is("schemaVersion") && depth == 1 ? SchemaVersion : 0;
    case 14: return is("sequenceNumber") && depth == 1 ? Sequence : 0;
    case 15: return is("testRunArtifact") && depth == 1 ? RunArtifact : 0;
    case 16: return is("testStepArtifact") && depth == 1 ? StepArtifact : 0;
    case 19: return is("measurementSeriesId") && depth == 3 ? SeriesId : 0;
    case 22: return is("measurementSeriesStart") ? SeriesStart : 0;
    case 24: return is("measurementSeriesElement") && depth == 2 ? Element : 0;
    default: return 0;
    }
}

// What one pass over a line's bytes tells: whether it is one JSON object and nothing after it, by the grammar of
// JSON with strings in UTF-8; which keys it has; and where the values that matter start. The JSON parser, more
// lenient in places, has the last word on a line this refuses.
struct Shape {
    bool whole = false;
    bool plain = true; // no escaped key and not too deep: the keys seen are all there are
    unsigned keys = 0;
    int ids = 0, values = 0, sequences = 0, stepIds = 0, artifacts = 0, stepEnds = 0;
    int stepKeys = 0, extensions = 0, names = 0, contents = 0, judged = 0; // a step's kind: its keys in the step
    QByteArrayView id, stepId, name; // the series id's, the step id's and an extension's name's texts
    bool idEscaped = false, stepIdEscaped = false, nameEscaped = false; // they have an escape
    // Where those values start.
    const char *value = nullptr, *sequence = nullptr, *artifact = nullptr, *stepEnd = nullptr, *extension = nullptr,
               *judgedValue = nullptr;

    // A key seen at this depth (its bit; 0 for one that does not matter).
    void key(unsigned k, int depth)
    {
        keys |= k;
        ids += k == SeriesId;
        values += k == Value;
        sequences += k == Sequence;
        stepIds += k == StepId;
        artifacts += k == RunArtifact || k == StepArtifact;
        stepEnds += k == StepEnd;
        stepKeys += depth == 2;
        extensions += k == Extension;
        names += k == Name;
        contents += k == Content;
        judged += k == Judged;
    }
    // A string value of that key: the texts that matter kept.
    void text(unsigned k, QByteArrayView t, bool escaped)
    {
        if (k != SeriesId && k != StepId && k != Name)
            return;
        (k == SeriesId ? id : k == StepId ? stepId : name) = t;
        (k == SeriesId ? idEscaped : k == StepId ? stepIdEscaped : nameEscaped) |= escaped;
    }
    // After that key's colon at p: where its value starts, kept when it matters. True when the key is done with
    // (a content object's key stays, to mark the object it opens).
    bool valueStart(unsigned k, const char *p, const char *end)
    {
        if (k != Value && k != Sequence && k != RunArtifact && k != StepArtifact && k != StepEnd && k != Extension
            && k != Judged)
            return false;
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n'))
            ++p;
        (k == Value       ? value
         : k == Sequence  ? sequence
         : k == StepEnd   ? stepEnd
         : k == Extension ? extension
         : k == Judged    ? judgedValue
                          : artifact) = p;
        return true;
    }
};

Shape shapeOf(const char *p, const char *const end)
{
    Shape s;
    // What may come next.
    enum class Want { Value, KeyOrClose, Key, Colon, CommaOrClose, ValueOrClose, Done };
    std::uint64_t objects = 0; // bit i: level i is an object, not an array
    int depth = 0;
    Want want = Want::Value;
    unsigned lastKey = 0;
    int contentDepth = -1; // the depth inside an extension's content object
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
                lastKey = escaped ? 0 : keyBit(p + 1, q - p - 1, depth, depth == contentDepth);
                s.key(lastKey, depth);
                want = Want::Colon;
            } else {
                s.text(lastKey, QByteArrayView(p + 1, q - p - 1), escaped);
                lastKey = 0;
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
            if (s.valueStart(lastKey, p, end))
                lastKey = 0;
            continue;
        }
        const bool intoContent = lastKey == Content && c == '{';
        lastKey = 0;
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
            if (intoContent)
                contentDepth = depth;
            want = c == '{' ? Want::KeyOrClose : Want::ValueOrClose;
            ++p;
        } else if (c == '}' || c == ']') {
            const bool object = open && ((objects >> (depth - 1)) & 1);
            if (!open || object != (c == '}')
                || !(want == Want::CommaOrClose || want == (object ? Want::KeyOrClose : Want::ValueOrClose)))
                return s;
            if (depth == contentDepth)
                contentDepth = -1;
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

// The number a value of a whole line starts with, when it is one (a delimiter follows it in a whole line).
std::optional<double> numberAt(const char *p)
{
    if (!p || *p == '"' || *p == '{' || *p == '[' || *p == 't' || *p == 'f' || *p == 'n')
        return std::nullopt;
    const char *end = p;
    // A whole number of a few digits (an index, a sequence number) without the general conversion.
    qint64 whole = 0;
    while (*end >= '0' && *end <= '9' && end - p < 15)
        whole = whole * 10 + (*end++ - '0');
    if (end != p && (*end == ',' || *end == '}'))
        return double(whole);
    end = p;
    while (*end != ',' && *end != '}' && *end != ']' && *end != ' ' && *end != '\t' && *end != '\r' && *end != '\n')
        ++end;
    double v = 0;
    const auto [stop, error] = std::from_chars(p, end, v);
    if (error != std::errc() || stop != end)
        return std::nullopt;
    return v;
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

constexpr qsizetype MaxDamageLinesKept = 12;
constexpr qsizetype MaxResultsKept = 200;

class Reader {
public:
    Reading r;

    explicit Reader(ArtifactSink &sink) : sink_(sink), everyLine_(sink.everyLine()) {}

    void line(QByteArrayView bytes, qint64 number, bool newline)
    {
        r.lines = number;
        if (number == 1 && bytes.startsWith("\xEF\xBB\xBF"))
            bytes = bytes.sliced(3);
        if (bytes.trimmed().isEmpty())
            return;
        ++r.contentLines;
        if (!everyLine_ && byShape(bytes, number))
            return;
        ++r.parsedLines;
        QJsonParseError parse{};
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromRawData(bytes.data(), bytes.size()), &parse);
        if (parse.error != QJsonParseError::NoError) {
            const QString what = QStringLiteral("%1 at column %2").arg(parse.errorString()).arg(parse.offset + 1);
            refused(number);
            if (firstProblem_.isEmpty())
                firstProblem_ = QStringLiteral("line %1: not JSON (%2)").arg(number).arg(what);
            // A last line that stops mid-artifact is where the writing stopped, not garbage.
            if (!newline)
                damage(Damage::CutLine, number, what);
            else
                skipped(Damage::NotJson, number, what);
            return;
        }
        if (!doc.isObject()) {
            refused(number);
            skipped(Damage::NotArtifact, number, QStringLiteral("not a JSON object"));
            return;
        }
        take(doc.object(), number);
    }

    void tooLong(qint64 number)
    {
        r.lines = number;
        ++r.contentLines;
        skipped(Damage::TooLong, number, QStringLiteral("longer than 1 MiB"));
    }

    void finish()
    {
        const bool onlyHeader = r.artifacts <= 1 && steps_.empty();
        if (!r.started && !onlyHeader)
            damage(Damage::NoStart, 1);
        if (!r.ended) {
            damage(Damage::NoEnd, r.lines);
            return;
        }
        for (size_t i = 0; i < steps_.size(); ++i)
            if (!steps_[i].ended)
                damage(Damage::StepsOpen, qint64(i) + 1);
    }

    QString notARecord() const
    {
        if (r.lines == 0)
            return QStringLiteral("not a test record: it is empty");
        return QStringLiteral("not a test record: no line of it is an artifact of one (%1)")
            .arg(firstProblem_.isEmpty() ? QStringLiteral("only blank lines") : firstProblem_);
    }

    void damage(Damage kind, qint64 line, const QString &what = {})
    {
        DamageSeen &d = r.damage[size_t(kind)];
        if (d.count > 0 && d.last == line)
            return; // one line, counted once
        d.last = line;
        if (d.count == 0)
            d.first = what;
        ++d.count;
        if (d.lines.size() < MaxDamageLinesKept)
            d.lines.append(line);
    }

private:
    struct StepState {
        bool ended = false;
        bool judged = true; // a step that says it judges nothing ("judged": false) has no judged items
    };
    struct SeriesState {
        QByteArray id;
        QList<Validator> validators;
        bool failed = false;
    };

    ArtifactSink &sink_;
    const bool everyLine_;
    QString firstProblem_;
    QHash<QByteArray, qsizetype> stepById_; // by the id's UTF-8
    QByteArray lastStepId_;                 // lines come a step after another: its step is tried first
    qsizetype lastStep_ = -1;
    std::vector<StepState> steps_;
    QHash<QByteArray, qsizetype> seriesById_;
    std::vector<SeriesState> series_;
    qsizetype lastSeries_ = 0;
    qsizetype items_ = 0;
    qint64 lastSequence_ = -1;
    qint64 skippedSince_ = 0;

    void refused(qint64 line)
    {
        if (r.refusedLine == 0)
            r.refusedLine = line;
    }

    void skipped(Damage kind, qint64 line, const QString &what)
    {
        damage(kind, line, what);
        ++skippedSince_;
        if (firstProblem_.isEmpty())
            firstProblem_ = QStringLiteral("line %1: %2").arg(line).arg(what);
    }

    // Numbers count up by one from 0; lines skipped as damage may have taken some.
    void sequence(const std::optional<double> &number, qint64 line)
    {
        if (!number)
            return;
        const double n = *number;
        if (n != std::floor(n) || n <= double(lastSequence_) || n > double(lastSequence_ + 1 + skippedSince_))
            damage(Damage::Sequence, line);
        // The highest so far: one number out of place is one line said, not every line after it.
        if (n > double(lastSequence_) && n < 9e15)
            lastSequence_ = qint64(n);
        skippedSince_ = 0;
    }

    void afterEnd(qint64 line)
    {
        if (r.ended)
            damage(Damage::AfterEnd, line);
    }

    void judged(qint64 failed, qint64 notPassing)
    {
        r.failed += failed;
        r.notPassing += notPassing;
    }

    // The step of an id (its UTF-8); past MaxStepsKept none, the overflow said.
    StepState *step(QByteArrayView id, qint64 line)
    {
        if (lastStep_ >= 0 && QByteArrayView(lastStepId_) == id)
            return &steps_[size_t(lastStep_)];
        auto found = stepById_.constFind(QByteArray::fromRawData(id.data(), id.size()));
        if (found == stepById_.cend()) {
            if (steps_.size() >= size_t(MaxStepsKept)) {
                damage(Damage::Overflow, line);
                return nullptr;
            }
            found = stepById_.insert(id.toByteArray(), qsizetype(steps_.size()));
            steps_.emplace_back();
        }
        lastStepId_ = found.key();
        lastStep_ = *found;
        return &steps_[size_t(lastStep_)];
    }

    // The series of an id, -1 for none. Elements come a channel after another: the one after the last is tried
    // first.
    qsizetype seriesOf(QByteArrayView id)
    {
        const qsizetype next = lastSeries_ + 1;
        if (next < qsizetype(series_.size()) && QByteArrayView(series_[size_t(next)].id) == id)
            return lastSeries_ = next;
        const auto found = seriesById_.constFind(QByteArray::fromRawData(id.data(), id.size()));
        if (found == seriesById_.cend())
            return -1;
        return lastSeries_ = *found;
    }

    // Whether one more diagnosis, measurement or step error is taken; past MaxItemsKept the overflow is said.
    bool keepItem(qint64 line)
    {
        if (items_ < MaxItemsKept) {
            ++items_;
            return true;
        }
        damage(Damage::Overflow, line);
        return false;
    }

    // An element judged by its series' validators: {failed, unknown}.
    std::pair<bool, bool> element(qsizetype index, const QJsonValue &value)
    {
        SeriesState &s = series_[size_t(index)];
        bool failed = false, unknown = false;
        for (const Validator &c : s.validators) {
            const auto ok = holds(c, value);
            failed = failed || (ok && !*ok);
            unknown = unknown || !ok;
        }
        if (failed && !s.failed) {
            s.failed = true;
            judged(1, 1);
        }
        return {failed, unknown};
    }

    // A line taken by its shape alone; false when it must be parsed.
    bool byShape(QByteArrayView bytes, qint64 number)
    {
        const Shape s = shapeOf(bytes.data(), bytes.data() + bytes.size());
        if (!s.whole || !s.plain || (s.keys & FactKeys & ~ShapeFactKeys) || s.artifacts > 1 || s.sequences > 1)
            return false;
        if ((s.keys & StepEnd) && (s.stepEnds != 1 || *s.stepEnd != '{' || (s.keys & (Element | Extension))))
            return false;
        // A step's kind: only its extension in the step, which says whether the step judges.
        if ((s.keys & Extension)
            && (s.extensions != 1 || *s.extension != '{' || s.stepKeys != 2 || s.names > 1 || s.nameEscaped
                || s.contents > 1 || s.judged > 1))
            return false;
        // The schema's line has no artifact of the run or a step.
        if (s.artifacts == 0 ? !(s.keys & SchemaVersion) : *s.artifact != '{')
            return false;
        const bool step = s.keys & StepArtifact;
        if (step && (s.stepIds != 1 || s.stepIdEscaped))
            return false;
        std::optional<double> value;
        QString text; // a value that is a text without escapes ("NaN"): judged, no number
        const bool element = s.keys & Element;
        qsizetype series = -1;
        if (element) {
            if (!step || s.ids != 1 || s.values != 1 || s.idEscaped)
                return false;
            series = seriesOf(s.id);
            // An element of a series that nobody judges is counted, its value not read.
            if (series < 0 || series_[size_t(series)].validators.isEmpty()) {
                series = -1;
            } else if (*s.value == '"') {
                const char *close = static_cast<const char *>(std::memchr(s.value + 1, '"', size_t(bytes.end() - s.value - 1)));
                if (!close || std::memchr(s.value + 1, '\\', size_t(close - s.value - 1)))
                    return false;
                text = QString::fromUtf8(s.value + 1, close - s.value - 1);
            } else if (!(value = numberAt(s.value))) {
                return false;
            }
        }
        ++r.artifacts;
        sequence(numberAt(s.sequence), number);
        if (s.artifacts == 0)
            return true;
        afterEnd(number);
        if (element) {
            if (series >= 0) {
                const auto [failed, unknown] = this->element(series, value ? QJsonValue(*value) : QJsonValue(text));
                if (value)
                    sink_.plainElement(series, *value, failed);
                else // a value that is no number ("NaN"): rare, handed over as the parser would
                    sink_.element(series, QJsonObject{{QStringLiteral("value"), text}}, failed, unknown);
            }
        } else if (step) {
            if (StepState *kept = this->step(s.stepId, number); kept && (s.keys & StepEnd)) {
                kept->ended = true;
            } else if (kept && (s.keys & Extension) && s.name == "kestrelon.step") {
                kept->judged = !(s.judgedValue && QByteArrayView(s.judgedValue, 5) == "false");
            }
        }
        return true;
    }

    void take(const QJsonObject &artifact, qint64 line)
    {
        const QJsonValue run = artifact.value(u"testRunArtifact"), step = artifact.value(u"testStepArtifact");
        if (!run.isObject() && !step.isObject() && !artifact.contains(u"schemaVersion")) {
            skipped(Damage::NotArtifact, line, QStringLiteral("not an artifact of a record"));
            return;
        }
        ++r.artifacts;
        if (const QJsonValue n = artifact.value(u"sequenceNumber"); n.isDouble())
            sequence(n.toDouble(), line);
        const qint64 at = parseTime(artifact.value(u"timestamp").toString());
        sink_.artifactTime(at);
        if (run.isObject())
            takeRun(run.toObject(), at, line);
        else if (step.isObject())
            takeStep(step.toObject(), at, line);
    }

    void takeRun(const QJsonObject &run, qint64 at, qint64 line)
    {
        if (const QJsonValue end = run.value(u"testRunEnd"); end.isObject()) {
            ++r.runEnds;
            if (r.results.size() < MaxResultsKept)
                r.results.append(keptText(end.toObject().value(u"result")));
            if (r.ended) {
                damage(Damage::SecondEnd, line);
                return;
            }
            r.ended = true;
            r.endMs = at;
            r.status = keptText(end.toObject().value(u"status"));
            r.result = keptText(end.toObject().value(u"result"));
            return;
        }
        afterEnd(line);
        if (const QJsonValue start = run.value(u"testRunStart"); start.isObject()) {
            if (r.started) {
                damage(Damage::SecondStart, line);
                return;
            }
            const QJsonObject o = start.toObject();
            r.started = true;
            r.startLine = line;
            r.startMs = at;
            r.tool = (keptText(o.value(u"name")) + QLatin1Char(' ') + keptText(o.value(u"version"))).trimmed();
            r.kind = keptText(o.value(u"parameters").toObject().value(u"kind"));
            const QJsonObject dut = o.value(u"dutInfo").toObject();
            r.serial = keptText(dut.value(u"dutInfoId"));
            r.dutName = keptText(dut.value(u"name"));
            for (const QJsonValue &hw : dut.value(u"hardwareInfos").toArray())
                if (hw.toObject().value(u"hardwareInfoId").toString() == u"bridge")
                    r.bridge = keptText(hw.toObject().value(u"serialNumber"));
            for (const QJsonValue &sw : dut.value(u"softwareInfos").toArray())
                if (sw.toObject().value(u"softwareInfoId").toString() == u"firmware")
                    r.firmware = keptText(sw.toObject().value(u"version"));
            r.station = keptText(o.value(u"metadata").toObject().value(u"station"));
        } else if (const QJsonValue error = run.value(u"error"); error.isObject()) {
            sink_.runError(error.toObject());
        }
    }

    // A value read of the modem or its SIM; the first of each is the unit's.
    void identity(const QJsonObject &m)
    {
        const QString component = m.value(u"hardwareInfoId").toString();
        const QString name = m.value(u"name").toString();
        const std::pair<const char *, const char *> spots[] = {
            {RecordWriter::ModemId, RecordWriter::ImeiName},     {RecordWriter::ModemId, RecordWriter::ModelName},
            {RecordWriter::ModemId, RecordWriter::RevisionName}, {RecordWriter::SimId, RecordWriter::IccidName},
            {RecordWriter::SimId, RecordWriter::ImsiName}};
        QString *const fields[] = {&r.imei, &r.modemModel, &r.modemRevision, &r.iccid, &r.imsi};
        for (std::size_t i = 0; i < std::size(spots); ++i)
            if (component == QLatin1String(spots[i].first) && name == QLatin1String(spots[i].second) &&
                fields[i]->isEmpty())
                *fields[i] = keptText(m.value(u"value"));
    }

    void takeStep(const QJsonObject &a, qint64 at, qint64 line)
    {
        afterEnd(line);
        // The hot path of a long record: an element, looked up by its series.
        if (const QJsonValue e = a.value(u"measurementSeriesElement"); e.isObject()) {
            const QJsonObject o = e.toObject();
            const QString id = idOf(o.value(u"measurementSeriesId"));
            if (const qsizetype index = seriesOf(id.toUtf8()); index >= 0) {
                const auto [failed, unknown] = element(index, o.value(u"value"));
                sink_.element(index, o, failed, unknown);
            }
            return;
        }
        const QString id = idOf(a.value(u"testStepId"));
        StepState *s = step(id.toUtf8(), line);
        if (!s)
            return;
        if (a.value(u"testStepEnd").isObject()) {
            s->ended = true;
        } else if (const QJsonValue ext = a.value(u"extension"); ext.isObject()) {
            if (ext.toObject().value(u"name").toString() == u"kestrelon.step")
                s->judged = ext.toObject().value(u"content").toObject().value(u"judged").toBool(true);
        } else if (const QJsonValue series = a.value(u"measurementSeriesStart"); series.isObject()) {
            if (series_.size() >= size_t(MaxSeriesKept)) {
                damage(Damage::Overflow, line);
                return;
            }
            const QJsonObject o = series.toObject();
            const qsizetype index = qsizetype(series_.size());
            series_.push_back({idOf(o.value(u"measurementSeriesId")).toUtf8(), keptValidators(o.value(u"validators"))});
            seriesById_.insert(series_.back().id, index);
            sink_.seriesStart(index, id, o, series_.back().validators);
            return;
        } else if (const QJsonValue d = a.value(u"diagnosis"); d.isObject()) {
            if (!keepItem(line))
                return;
            const QString type = d.toObject().value(u"type").toString();
            if (diagnoses::fails(type))
                judged(1, 1);
            else if (!diagnoses::passes(type) && s->judged)
                judged(0, 1);
        } else if (const QJsonValue m = a.value(u"measurement"); m.isObject()) {
            if (!keepItem(line))
                return;
            const QJsonObject o = m.toObject();
            if (o.contains(u"hardwareInfoId"))
                identity(o);
            const QList<Validator> validators = keptValidators(o.value(u"validators"));
            if (!validators.isEmpty() && judge(validators, {measuredValue(o.value(u"value"))}) == ItemVerdict::Fail)
                judged(1, 1);
        } else if (a.value(u"error").isObject()) {
            if (!keepItem(line))
                return;
        }
        sink_.stepArtifact(id, a, at);
    }
};

} // namespace

QString keptText(const QJsonValue &v)
{
    QString s = v.toString();
    if (s.size() > MaxTextChars) {
        s.truncate(MaxTextChars);
        s += QChar(0x2026);
        s.squeeze();
    }
    return s;
}

QJsonValue measuredValue(const QJsonValue &v)
{
    if (v.isString())
        return keptText(v);
    if (v.isDouble() || v.isBool())
        return v;
    return QJsonValue(); // shown as a dash, judged as what it is not
}

QList<Validator> keptValidators(const QJsonValue &list)
{
    QList<Validator> out;
    for (const QJsonValue &v : list.toArray()) {
        const QJsonObject o = v.toObject();
        QJsonValue value = o.value(u"value");
        if (value.isString())
            value = keptText(value);
        else if (value.isArray() && value.toArray().size() > 50)
            value = QJsonArray();
        out.append(Validator(keptText(o.value(u"name")), keptText(o.value(u"type")), value));
        if (out.size() == 20)
            break;
    }
    return out;
}

bool Reading::damaged() const
{
    for (int kind = 0; kind < int(Damage::CutLine); ++kind)
        if (damage[size_t(kind)].count > 0)
            return true;
    return false;
}

bool Reading::incomplete() const
{
    for (int kind = int(Damage::CutLine); kind < DamageKinds; ++kind)
        if (damage[size_t(kind)].count > 0)
            return true;
    return false;
}

RecordSays Reading::says() const
{
    return {kind, started && ended && !damaged() && !incomplete(), int(std::min<qint64>(runEnds, 1000)), status,
            result, failed, notPassing};
}

Reading read(QIODevice &in, ArtifactSink &sink)
{
    Reader reader(sink);
    Lines lines(in);
    for (qint64 number = 1;; ++number) {
        const Lines::Next next = lines.next();
        if (next.kind == Lines::Kind::End)
            break;
        if (next.kind == Lines::Kind::TooLong)
            reader.tooLong(number);
        else
            reader.line(next.bytes, number, next.newline);
    }
    Reading &r = reader.r;
    r.unreadable = lines.failed();
    if (r.artifacts == 0) {
        r.notARecord = reader.notARecord();
        return std::move(r);
    }
    if (lines.overSize())
        reader.damage(Damage::OverSize, r.lines);
    reader.finish();
    return std::move(r);
}

namespace {
// The follower takes facts alone: lines that carry none are taken by their shape.
class FactsOnly : public ArtifactSink {
public:
    bool everyLine() const override { return false; }
};
} // namespace

struct RecordFollower::Following {
    FactsOnly sink;
    Reader reader{sink};
    qint64 lines = 0;
};

RecordFollower::RecordFollower() : following_(std::make_unique<Following>()) {}

RecordFollower::~RecordFollower() = default;

void RecordFollower::line(QByteArrayView bytes)
{
    following_->reader.line(bytes, ++following_->lines, true);
}

RecordSays RecordFollower::says() const
{
    // Ended here as read() ends a record, on a copy: more lines may follow.
    Reader end = following_->reader;
    if (end.r.artifacts > 0)
        end.finish();
    return end.r.says();
}

} // namespace record
