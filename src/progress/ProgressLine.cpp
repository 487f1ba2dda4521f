/*
 * Turns a progress Event into one JSON line and back again. To write, line builds the text by hand
 * through Line, which appends keys after the version and event name in a fixed order and uses
 * QJsonDocument only to escape strings. To read, parse goes through QJsonDocument, checks the
 * version and the event name, and then reads that event's keys through Reader. Absent keys read as
 * empty or zero, but a present key of the wrong JSON kind rejects the whole line. The keys each
 * event writes in line are the keys parse reads for it.
 */
#include "progress/ProgressLine.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>

namespace progress {
namespace {

using Kind = Event::Kind;

// The event's name on the wire; parse matches the same five names. The empty return after the
// switch is reached only by a value outside the enumeration.
const char *eventName(Kind kind)
{
    switch (kind) {
    case Kind::Started:
        return "started";
    case Kind::Step:
        return "step";
    case Kind::Item:
        return "item";
    case Kind::Identity:
        return "identity";
    case Kind::End:
        return "end";
    }
    return "";
}

// Keys in a fixed order, so a person reading the lines finds version and
// event first; readers never depend on it.
class Line {
public:
    // The line opens with the version and event and stays unclosed: each call appends ,"key":value
    // and done adds the brace and newline, so Kind::Step starts as {"progress":1,"event":"step".
    explicit Line(Kind kind) : bytes_("{\"progress\":" + QByteArray::number(Version) + ",\"event\":\"" + eventName(kind) + '"') {}
    Line &text(const char *key, const QString &value)
    {
        // QJsonDocument escapes the text; the brackets of its array go.
        const QByteArray quoted = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
        // Wrapping the value in a one-element array and dropping the first and last bytes keeps
        // just the quoted, escaped string: for ab the document is ["ab"] and mid(1, size - 2)
        // leaves "ab" with its quotes.
        bytes_ += ",\"" + QByteArray(key) + "\":" + quoted.mid(1, quoted.size() - 2);
        return *this;
    }
    // Empty text writes no key at all; parse reads an absent key as an empty string, so both sides
    // agree.
    Line &optionalText(const char *key, const QString &value) { return value.isEmpty() ? *this : text(key, value); }
    Line &number(const char *key, qint64 value)
    {
        bytes_ += ",\"" + QByteArray(key) + "\":" + QByteArray::number(value);
        return *this;
    }
    // bytes_ itself is never closed, so done can be called again and more keys could still be
    // added after it.
    QByteArray done() const { return bytes_ + "}\n"; }

private:
    QByteArray bytes_;
};

// Reads the keys of one object, remembering whether any had the wrong kind.
struct Reader {
    // Refers to the parsed object, which must outlive the Reader.
    const QJsonObject &o;
    // Starts true and only ever turns false; parse checks it once after all of the event's keys,
    // so one wrong key rejects the whole event.
    bool ok = true;

    QString text(const char *key)
    {
        const QJsonValue v = o.value(QLatin1String(key));
        // A missing key passes and reads as an empty string; a number, null, array or object under
        // the key clears ok.
        ok = ok && (v.isUndefined() || v.isString());
        return v.toString();
    }
    qint64 number(const char *key)
    {
        const QJsonValue v = o.value(QLatin1String(key));
        const double d = v.toDouble();
        // Whole and within what a double carries exactly.
        const bool whole = v.isDouble() && std::abs(d) <= 9007199254740992.0 && d == std::trunc(d);
        ok = ok && (v.isUndefined() || whole);
        return whole ? static_cast<qint64>(d) : 0;
    }
};

} // namespace

// Each kind writes its own keys in a fixed order, and keys written with optionalText are left out
// when empty; Item writes stepMs under the key ms.
QByteArray line(const Event &e)
{
    Line l(e.kind);
    switch (e.kind) {
    case Kind::Started:
        l.number("serial", e.serial).text("bridge", e.bridge).text("firmware", e.firmware);
        l.number("expectedMs", e.expectedMs).text("record", e.record);
        break;
    case Kind::Step:
        l.text("name", e.name).number("stepMs", e.stepMs).number("elapsedMs", e.elapsedMs);
        l.number("expectedMs", e.expectedMs);
        break;
    case Kind::Item:
        l.text("verdict", e.verdict).text("name", e.name).number("ms", e.stepMs).optionalText("detail", e.detail);
        break;
    case Kind::Identity:
        l.optionalText("imei", e.imei).optionalText("iccid", e.iccid);
        break;
    case Kind::End:
        l.text("verdict", e.verdict).number("elapsedMs", e.elapsedMs).optionalText("record", e.record);
        l.optionalText("failed", e.failed).optionalText("reason", e.reason).optionalText("symptom", e.symptom);
        break;
    }
    return l.done();
}

std::optional<Event> parse(const QByteArray &text)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    // Only a number equal to Version passes; a missing key, the string "1" or another version
    // gives nullopt.
    if (o.value(QLatin1String("progress")) != QJsonValue(Version))
        return std::nullopt;
    // A missing or non-string event reads as an empty name, which matches no branch and ends in
    // nullopt.
    const QString name = o.value(QLatin1String("event")).toString();
    Event e;
    Reader r{o};
    if (name == QLatin1String("started")) {
        e.kind = Kind::Started;
        // Read as qint64 and narrowed to long.
        e.serial = static_cast<long>(r.number("serial"));
        e.bridge = r.text("bridge");
        e.firmware = r.text("firmware");
        e.expectedMs = r.number("expectedMs");
        e.record = r.text("record");
    } else if (name == QLatin1String("step")) {
        e.kind = Kind::Step;
        e.name = r.text("name");
        e.stepMs = r.number("stepMs");
        e.elapsedMs = r.number("elapsedMs");
        e.expectedMs = r.number("expectedMs");
    } else if (name == QLatin1String("item")) {
        e.kind = Kind::Item;
        e.verdict = r.text("verdict");
        e.name = r.text("name");
        e.stepMs = r.number("ms");
        e.detail = r.text("detail");
    } else if (name == QLatin1String("identity")) {
        e.kind = Kind::Identity;
        e.imei = r.text("imei");
        e.iccid = r.text("iccid");
    } else if (name == QLatin1String("end")) {
        e.kind = Kind::End;
        e.verdict = r.text("verdict");
        e.elapsedMs = r.number("elapsedMs");
        e.record = r.text("record");
        e.failed = r.text("failed");
        e.reason = r.text("reason");
        e.symptom = r.text("symptom");
    } else {
        return std::nullopt;
    }
    // Checked once after all reads; keys this event does not read, unknown ones included, are
    // never looked at.
    if (!r.ok)
        return std::nullopt;
    return e;
}

} // namespace progress
