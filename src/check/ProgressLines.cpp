/*
 * Writes a check's progress events as lines to a stream through progress::line, flushing each one.
 * step() stores the current step and starts a one-second timer; each tick re-sends that step with
 * durations read from the shared clock, and ended() stops the timer. The first FAIL item is kept
 * for the end line. After a failed write the object writes nothing more and reports once through
 * onFailure_.
 */
#include "check/ProgressLines.h"

#include "platform/Platform.h"
#include "protocol/Cp1251.h"
#include "record/RecordWriter.h"

#include <QTimer>
#include <cerrno>
#include <cstring>

ProgressLines::ProgressLines(std::FILE *out, const Clock &clock) : out_(out), clock_(clock) {}

ProgressLines::~ProgressLines() = default;

// Does nothing once broken_ is set. A failed flush or a stream error stops the heartbeat and
// reports strerror of errno, falling back to EIO.
void ProgressLines::write(const progress::Event &event)
{
    if (broken_)
        return;
    const QByteArray bytes = progress::line(event);
    // Reset so that only this write's error is reported.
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
    e.bridge = cp1251::decode(unit.bridgeSerial);
    e.firmware = unit.firmware;
    e.expectedMs = expectedMs;
    e.record = record;
    write(e);
}

// The check start is back-dated from the clock by elapsedMs. For example, clock 7000 with
// elapsedMs 2000 gives 5000, so a beat at 8000 reports stepMs 1000 and elapsedMs 3000.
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
    if (!heartbeat_) {
        heartbeat_ = std::make_unique<QTimer>();
        heartbeat_->setInterval(1000);
        // The timer is its own context, so the connection lives exactly as long as the timer owned
        // by this object.
        QObject::connect(heartbeat_.get(), &QTimer::timeout, heartbeat_.get(), [this] { beat(); });
    }
    heartbeat_->start(); // a second from this line
}

// Only the durations change between beats; the step's name and expectedMs stay as step() set them.
void ProgressLines::beat()
{
    const qint64 now = clock_.elapsedMs();
    step_.stepMs = now - stepStartClock_;
    step_.elapsedMs = now - checkStartClock_;
    write(step_);
}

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
    // Only the first FAIL is kept. Its text is the item name, plus the first simplified detail
    // when the joined detail is not empty.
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

void ProgressLines::ended(const char *verdict, qint64 elapsedMs, const QString &record, const QString &reason,
                          const QString &symptom)
{
    // Stopped before the end line is written, so no heartbeat can appear after it.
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
