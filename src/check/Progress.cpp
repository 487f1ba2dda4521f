/*
 * Converts progress events to one-line JSON objects and back, and writes those lines to a stream
 * as a check reports. line() builds each object by appending bytes in a fixed key order through
 * the Line builder. parse() accepts a line only if it is an object whose progress key equals
 * Version, whose event is a known kind, and whose known keys have the right JSON type; Reader
 * collects any type error. ProgressLines keeps the current step and a one-second timer that
 * re-sends it with fresh times, remembers the first failed item for the end line, and stops
 * writing after the first failed write.
 */
#include "check/Progress.h"

#include "platform/Platform.h"
#include "protocol/Cp1251.h"
#include "record/RecordWriter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace progress {
namespace {

using Kind = Event::Kind;

// Gives each kind the event value that line() writes and parse() matches. The empty return is
// reached only for a value outside the enum.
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
    // Opens the object without its closing brace, so each later call appends a ",key:value" pair.
    // The key is copied in unescaped, so callers pass plain literals.
    explicit Line(Kind kind) : bytes_("{\"progress\":" + QByteArray::number(Version) + ",\"event\":\"" + eventName(kind) + '"') {}
    Line &text(const char *key, const QString &value)
    {
        // QJsonDocument escapes the text; the brackets of its array go.
        const QByteArray quoted = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
        // Compact output of a one-element array is ["..."], so mid(1, size-2) keeps only the
        // quoted, escaped string. For example, ["ok"] is 6 bytes and mid(1, 4) gives "ok" with its
        // quotes.
        bytes_ += ",\"" + QByteArray(key) + "\":" + quoted.mid(1, quoted.size() - 2);
        return *this;
    }
    // An empty value leaves the key out entirely. parse() reads a missing key back as an empty
    // string, so the round trip still holds.
    Line &optionalText(const char *key, const QString &value) { return value.isEmpty() ? *this : text(key, value); }
    Line &number(const char *key, qint64 value)
    {
        bytes_ += ",\"" + QByteArray(key) + "\":" + QByteArray::number(value);
        return *this;
    }
    // Each object ends in a newline, so a reader can split the stream on newlines. The escaping in
    // text() keeps a newline inside a value from ending the line early.
    QByteArray done() const { return bytes_ + "}\n"; }

private:
    QByteArray bytes_;
};

// Reads the keys of one object, remembering whether any had the wrong kind.
struct Reader {
    // Held by reference, so the object must outlive the Reader.
    const QJsonObject &o;
    // Once false it stays false, so a single check after all keys covers every read.
    bool ok = true;

    QString text(const char *key)
    {
        const QJsonValue v = o.value(QLatin1String(key));
        // A missing key is allowed and reads as empty. Any other non-string kind clears ok, and
        // toString() of it still returns an empty string.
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

// Writes only the keys its kind carries. Item puts stepMs under the key "ms", and parse() maps it
// back.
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

// Returns nullopt for malformed JSON, a non-object, a missing or different progress number, an
// unknown event, or a known key of the wrong kind. Extra keys are ignored.
std::optional<Event> parse(const QByteArray &text)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    // Compared as a JSON value, so the version written as a string does not match the number
    // line() writes.
    if (o.value(QLatin1String("progress")) != QJsonValue(Version))
        return std::nullopt;
    const QString name = o.value(QLatin1String("event")).toString();
    Event e;
    Reader r{o};
    if (name == QLatin1String("started")) {
        e.kind = Kind::Started;
        // The serial is narrowed from qint64 to long.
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
    // Checked only after every key is read, because each Reader call just folds its result into
    // ok.
    if (!r.ok)
        return std::nullopt;
    return e;
}

} // namespace progress

ProgressLines::ProgressLines(std::FILE *out, const Clock &clock) : out_(out), clock_(clock) {}

ProgressLines::~ProgressLines() = default;

// Each line is written and flushed at once so a watcher sees it immediately. On the first failure
// it sets broken_, stops the heartbeat, and calls onFailure_ once with the errno text, or with
// EIO's text when the stream left errno at 0. Every later call returns at once.
void ProgressLines::write(const progress::Event &event)
{
    if (broken_)
        return;
    const QByteArray bytes = progress::line(event);
    // Cleared so an errno left over from an earlier call is not reported as this write's cause.
    errno = 0;
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), out_);
    if (std::fflush(out_) == 0 && !std::ferror(out_))
        return;
    broken_ = true;
    if (heartbeat_)
        heartbeat_->stop();
    if (onFailure_)
        onFailure_(QString::fromLocal8Bit(std::strerror(errno != 0 ? errno : EIO)));
}

void ProgressLines::started(const RecordedUnit &unit, qint64 expectedMs, const QString &record)
{
    progress::Event e;
    e.kind = progress::Event::Kind::Started;
    e.serial = unit.serialNumber;
    // The bridge serial is stored as Windows-1251 bytes and decoded to text for the line.
    e.bridge = cp1251::decode(unit.bridgeSerial);
    e.firmware = unit.firmware;
    e.expectedMs = expectedMs;
    e.record = record;
    write(e);
}

// stepStartClock_ is set to now and checkStartClock_ is back-dated by elapsedMs, so beat() derives
// both times from one clock read. Example: clock at 50000 and elapsedMs 12000 give a check start
// of 38000; a beat at 51000 then writes stepMs 1000 and elapsedMs 13000.
void ProgressLines::step(const QString &name, qint64 elapsedMs, qint64 expectedMs)
{
    step_.kind = progress::Event::Kind::Step;
    step_.name = name;
    step_.stepMs = 0;
    step_.elapsedMs = elapsedMs;
    step_.expectedMs = expectedMs;
    stepStartClock_ = clock_.elapsedMs();
    checkStartClock_ = stepStartClock_ - elapsedMs;
    write(step_);
    // The timer is created on the first step only and owned here. The connection's context is the
    // timer itself, so the connection ends with it.
    if (!heartbeat_) {
        heartbeat_ = std::make_unique<QTimer>();
        heartbeat_->setInterval(1000);
        QObject::connect(heartbeat_.get(), &QTimer::timeout, heartbeat_.get(), [this] { beat(); });
    }
    heartbeat_->start(); // a second from this line
}

// Re-sends the stored step with its name and expectedMs unchanged, refreshing only the two
// durations.
void ProgressLines::beat()
{
    const qint64 now = clock_.elapsedMs();
    step_.stepMs = now - stepStartClock_;
    step_.elapsedMs = now - checkStartClock_;
    write(step_);
}

// Collapses runs of whitespace in each detail so no newline reaches the line, then joins the
// details with "; ". Only the first FAIL is kept, as "name: first detail", or just the name when
// the joined detail is empty.
void ProgressLines::item(const char *verdict, const QString &name, qint64 ms, const QStringList &details)
{
    progress::Event e;
    e.kind = progress::Event::Kind::Item;
    e.verdict = QString::fromLatin1(verdict);
    e.name = name;
    e.stepMs = ms;
    QStringList shown;
    for (const QString &d : details)
        shown << d.simplified();
    e.detail = shown.join(QStringLiteral("; "));
    if (e.verdict == QLatin1String("FAIL") && failed_.isEmpty())
        failed_ = e.detail.isEmpty() ? name : name + QStringLiteral(": ") + shown.constFirst();
    write(e);
}

void ProgressLines::identity(const QString &imei, const QString &iccid)
{
    progress::Event e;
    e.kind = progress::Event::Kind::Identity;
    e.imei = imei;
    e.iccid = iccid;
    write(e);
}

// Stops the heartbeat first so no step line follows the end line. failed_ carries the first FAIL
// reported through item().
void ProgressLines::ended(const char *verdict, qint64 elapsedMs, const QString &record, const QString &reason,
                          const QString &symptom)
{
    if (heartbeat_)
        heartbeat_->stop();
    progress::Event e;
    e.kind = progress::Event::Kind::End;
    e.verdict = QString::fromLatin1(verdict);
    e.elapsedMs = elapsedMs;
    e.record = record;
    e.failed = failed_;
    e.reason = reason;
    e.symptom = symptom;
    write(e);
}
