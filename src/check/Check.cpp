/*
 * Runs one production check of a single unit through the test window and keeps a record of it,
 * while printing one verdict line per item to standard output. Detection comes first: while no
 * unit is chosen, unitIdentified, unitRefused and linkFailed gather candidates, and run() then
 * picks one and opens the record. The check then reads the firmware, runs the input/output phases
 * and walks the GSM steps by clicking the window's buttons. The identity and signal reads are
 * slotted into that walk, and power off comes last. The check registers itself on the window as
 * FRecord and keeps the open record steps on the steps_ stack and in phase_. Interrupts, output or
 * record failures and a lost unit set stop_ or lost_, and the run then ends through stopped() or
 * abort() with CouldNotCheck.
 */
#include "check/Check.h"

#include "GsmSteps.h"
#include "Main.h"
#include "check/Figures.h"
#include "check/ProgressLines.h"
#include "platform/FtDriver.h"
#include "platform/Units.h"
#include "protocol/Cp1251.h"
#include "record/Diagnoses.h"
#include "record/Reasons.h"
#include "record/Verdict.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QJsonArray>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

using namespace figures;
namespace diagnoses = record::diagnoses;

namespace {

// The number is 1-based, as run() passes i + 1. The same name labels the phase's record step, its
// progress item and its verdict line, so startPhase, runPhase and judgePhase each rebuild it from
// the number.
QString phaseName(int number)
{
    return QStringLiteral("Входы и выходы, фаза %1").arg(number);
}

// Whole seconds, as the verdict line gives them.
QString seconds(qint64 ms)
{
    // llround rounds halves away from zero, so 1499 ms gives "1" and 1500 ms gives "2".
    return QString::number(std::llround(ms / 1000.0));
}

// A step's verdict on its line.
const char *lineVerdict(StepVerdict v)
{
    // Done and any value the switch does not name fall through to "DONE".
    switch (v) {
    case StepVerdict::Passed: return "PASS";
    case StepVerdict::Failed: return "FAIL";
    case StepVerdict::Warning: return "WARN";
    case StepVerdict::Done: break;
    }
    return "DONE";
}

} // namespace

// The bench's plug and unplug notifications reach the check before the
// window: once the check has its unit, they tell whether it left, and the
// window's detection (which would read the version of the unit again) does
// not run.
class ProductionCheck::PlugWatch : public QObject {
public:
    // The filter holds a reference to the check, so the check must outlive it. The constructor
    // owns it through plugWatch_ and installs it on the window.
    explicit PlugWatch(ProductionCheck &check) : check_(check) {}

protected:
    bool eventFilter(QObject *, QEvent *e) override
    {
        // Before run() picks a unit, events pass on to the window so its detection runs.
        // Afterwards they are consumed, and the window never sees them.
        if (e->type() != DeviceChangeEvent::type() || !check_.unit_)
            return false;
        check_.deviceChanged(static_cast<DeviceChangeEvent *>(e)->serial());
        return true;
    }

private:
    ProductionCheck &check_;
};

// presence_ is given a lister of the unit bridges the driver currently sees. deviceChanged and
// confirmPresence ask it whether the watched unit left.
ProductionCheck::ProductionCheck(TKestrelontest &w, Platform &platform, CheckOptions options, RecordWriter::Now now,
                                 std::FILE *out, std::FILE *err, bool progress)
    : w_(w), platform_(platform), options_(std::move(options)), now_(std::move(now)), out_(out), err_(err),
      progress_(progress), presence_([this] { return units::unitBridges(platform_.driver); })
{
    // std::_Exit ends the process without destructors or stdio flushing, which is why interrupt()
    // flushes err_ and out_ itself before calling exitNow.
    if (!options_.exitNow)
        options_.exitNow = [](int status) { std::_Exit(status); };
    // As FRecord, the check is the window's recipient for step and tick notifications. The
    // destructor clears it again.
    w_.FRecord = this;
    // A progress reader that went away stops the check as a closed output does.
    if (options_.progress)
        options_.progress->setOnFailure([this](const QString &why) { outputFailed(why); });
    plugWatch_ = std::make_unique<PlugWatch>(*this);
    w_.installEventFilter(plugWatch_.get());
}

// endRecord does nothing when no record was opened or it already ended, so this only writes for a
// run that never reached its verdict or a stop.
ProductionCheck::~ProductionCheck()
{
    w_.FRecord = nullptr;
    if (options_.progress)
        options_.progress->setOnFailure({});
    // A check cut short by an error of the program still ends its record.
    endRecord(QStringLiteral("the check ended before its verdict"), QStringLiteral("check-aborted"));
}

// Returns true only while a writer exists, has not ended and reports no error. The first write
// error turns stop_ into RecordFailed, unless another stop is already set, and ends a running
// phase's pause. Callers invoke it after each group of writes so that the failure is noticed
// there.
bool ProductionCheck::recording()
{
    if (!writer_ || writer_->ended())
        return false;
    if (writer_->ok())
        return true;
    if (stop_ == Stop::None)
        stop_ = Stop::RecordFailed;
    endPhase();
    return false;
}

// Closes a phase step with its series counts, and with unit-lost when the unit left. It then ends
// every other open step innermost first, and finally ends the run as ERROR with NOT_APPLICABLE,
// syncing to disk. This is a no-op when the record cannot take writes.
void ProductionCheck::endRecord(const QString &why, const QString &symptom)
{
    if (!recording())
        return;
    if (phase_) {
        for (const Series &s : phase_->series)
            writer_->seriesEnd(phase_->stepId, s.id, s.count);
        if (lost_)
            writer_->stepError(phase_->stepId, QStringLiteral("unit-lost"), lostWhy_);
        writer_->stepEnd(phase_->stepId, "ERROR");
        phase_.reset();
    }
    // steps_ holds the outermost step at its front, so popping from the back ends nested steps
    // before the ones that contain them.
    while (!steps_.empty()) {
        writer_->stepEnd(steps_.back().id, "ERROR");
        steps_.pop_back();
    }
    writer_->runError(symptom, why);
    writer_->runEnd("ERROR", "NOT_APPLICABLE");
    writer_->sync();
}

// startMs_ is set at the top of run(), so times before that are not meaningful.
qint64 ProductionCheck::elapsedMs() const
{
    return platform_.clock.elapsedMs() - startMs_;
}

// Gives "0" before a unit is chosen, and otherwise, for example, "12345 (no firmware version)" for
// a unit reporting a blank version.
QString ProductionCheck::unitName() const
{
    if (!unit_)
        return QStringLiteral("0");
    const QString firmware = unit_->firmware.trimmed().isEmpty() ? QStringLiteral("no firmware version") : unit_->firmware;
    return QString::number(unit_->serialNumber) + QStringLiteral(" (") + firmware + QLatin1Char(')');
}

QString ProductionCheck::recordName() const
{
    // A record path of "-" means the record goes to standard output.
    return path_ == QLatin1String("-") ? QStringLiteral("on standard output") : path_;
}

void ProductionCheck::interrupt()
{
    // The first signal only asks for a stop: the loops in run() and walk() see stopping(), and
    // power off still runs.
    if (++signals_ == 1) {
        if (stop_ == Stop::None)
            stop_ = Stop::Interrupted;
        endPhase();
        std::fputs("kestrelontest: stopping after the step in progress, then power off; a second signal stops at "
                   "once, without power off\n",
                   err_);
        std::fflush(err_);
        return;
    }
    // Only reached when exitNow returned: later signals then do nothing more.
    if (aborted_)
        return;
    // At once: no step more, no power off, the record ended as it stands.
    aborted_ = true;
    endPhase();
    stopProgress();
    endRecord(QStringLiteral("the check was stopped at once, without power off"), QStringLiteral("aborted"));
    if (options_.progress)
        options_.progress->ended("ERROR", elapsedMs(), path_, QStringLiteral("the check was stopped at once, without power off"),
                                 QStringLiteral("aborted"));
    std::fprintf(err_, "kestrelontest: unit %s: stopped at once, without power off%s%s\n",
                 unitName().toLocal8Bit().constData(), writer_ ? ", record " : "",
                 writer_ ? recordName().toLocal8Bit().constData() : "");
    std::fflush(err_);
    std::fflush(out_);
    // exitNow does not return normally, so nothing after this point runs in the default case.
    options_.exitNow(CouldNotCheck);
}

ProductionCheck::Exit ProductionCheck::run()
{
    startMs_ = platform_.clock.elapsedMs();
    // Detection as the window runs it at start-up.
    QCoreApplication::sendPostedEvents(&w_, DeviceChangeEvent::type());
    // Several units with none named in FOnlyUnit is refused, listing each bridge serial so the
    // operator can pick one.
    if (found_.size() > 1 && w_.FOnlyUnit.isEmpty()) {
        QStringList serials;
        for (const RecordedUnit &u : found_)
            serials << cp1251::decode(u.bridgeSerial);
        std::fprintf(err_, "kestrelontest: %d Kestrelon units are plugged in (%s): name one with --unit\n",
                     int(found_.size()), serials.join(QStringLiteral(", ")).toLocal8Bit().constData());
        return CouldNotCheck;
    }
    if (found_.empty()) {
        // The reasons are tried in order: an open failure first, then a bridge whose serial is no
        // unit number, then a named unit that is absent, and finally nothing plugged in.
        if (lost_)
            std::fprintf(err_, "kestrelontest: a Kestrelon unit is plugged in but cannot be opened (%s)\n",
                         openFailureName(platform_.driver.lastOpenFailure()));
        else if (!refused_.empty())
            std::fprintf(err_,
                         "kestrelontest: a Kestrelon bridge is plugged in, but its serial %s is not a unit number "
                         "(1…99999)\n",
                         cp1251::decode(refused_.front()).toLocal8Bit().constData());
        else if (!w_.FOnlyUnit.isEmpty())
            std::fprintf(err_, "kestrelontest: no Kestrelon unit with serial %s is plugged in\n",
                         cp1251::decode(w_.FOnlyUnit).toLocal8Bit().constData());
        else
            std::fprintf(err_, "kestrelontest: no Kestrelon unit is plugged in\n");
        return CouldNotCheck;
    }
    // The unit found is the one checked, whatever is plugged in later.
    unit_ = found_.back();
    unit_->port = options_.port;
    w_.FOnlyUnit = unit_->bridgeSerial;
    // A link failure during detection set lost_ before any unit was chosen. From here on, lost_
    // means the chosen unit left, so it starts false.
    lost_ = false;
    presence_.watch(unit_->bridgeSerial);

    // The fields go in before limitsUsed() reads the window's PIN and access point texts for the
    // record.
    setFields();
    QString error;
    // Without a given path, the record's name is derived from the unit's serial number and the
    // current time.
    writer_ = RecordWriter::create(options_.recordPath.isEmpty()
                                       ? RecordWriter::defaultPath(unit_->serialNumber, now_(), QStringLiteral("check"))
                                       : options_.recordPath,
                                   now_, &error);
    if (!writer_) {
        std::fprintf(err_, "kestrelontest: %s\n", error.toLocal8Bit().constData());
        return CouldNotCheck;
    }
    path_ = writer_->path();
    writer_->runStart(*unit_, options_.commandLine,
                      QJsonObject{{QStringLiteral("kind"), QStringLiteral("check")},
                                  {QStringLiteral("limits"), limitsUsed()}},
                      true);
    if (options_.progress)
        options_.progress->started(*unit_, expectedTotalMs(), path_);

    // The progress line is redrawn every 250 ms. The timer is a child of the window, and
    // stopProgress deletes it.
    if (progress_) {
        progressTimer_ = new QTimer(&w_);
        progressTimer_->setInterval(250);
        QObject::connect(progressTimer_, &QTimer::timeout, progressTimer_, [this] { showProgress(); });
        progressTimer_->start();
    }

    checkFirmware();
    for (std::size_t i = 0; i < options_.limits.phases.size(); ++i) {
        // A stop request ends the phases, and so does any failure when failFast is set. A unit
        // lost during a phase aborts the run at once, without the walk or power off.
        if (stopping() || (failed_ && options_.limits.failFast))
            break;
        runPhase(static_cast<int>(i) + 1, options_.limits.phases[i]);
        if (lost_)
            return abort(lostWhy_);
    }
    walk();
    // The checks come in order of precedence: an immediate stop, then a lost unit, then a
    // requested stop, and only then the record's verdict.
    if (aborted_)
        return CouldNotCheck;
    if (lost_)
        return abort(lostWhy_);
    if (stop_ != Stop::None)
        return stopped();
    return verdict();
}

// Ends the run as COMPLETE and syncs it. It then takes the verdict from what the record itself
// says rather than from failed_, and falls back to stopped() when the sync failed or the record
// yields neither Pass nor Fail.
ProductionCheck::Exit ProductionCheck::verdict()
{
    stopProgress();
    writer_->runEnd("COMPLETE", failed_ ? "FAIL" : "PASS");
    // On the disk before anyone reads the verdict.
    if (!writer_->sync())
        stop_ = Stop::RecordFailed;
    // The verdict is the record's, as every reader of it tells it.
    const record::Verdict verdict = record::verdictOf(writer_->says());
    if (stop_ == Stop::None && verdict != record::Verdict::Pass && verdict != record::Verdict::Fail)
        stop_ = Stop::NoVerdict;
    if (stop_ != Stop::None)
        return stopped();
    const bool failed = verdict == record::Verdict::Fail;
    const QString name = record::verdictName(verdict);
    if (options_.progress)
        options_.progress->ended(name.toLatin1().constData(), elapsedMs(), path_);
    // For example, with 2 of 14 checks failing and a failed power off, this gives "2 of 14 checks
    // failed, power off failed".
    QString summary = failed ? QStringLiteral("%1 of %2 checks failed").arg(checksFailed_).arg(checks_)
                             : QStringLiteral("%1 checks").arg(checks_);
    for (const QString &w : warnings_)
        summary += QStringLiteral(", ") + w;
    print(QStringLiteral("%1 %2: %3, %4 s, record %5\n")
              .arg(name, unitName(), summary, seconds(elapsedMs()), recordName())
              .toLocal8Bit());
    // Printing the summary can itself fail. The record is already complete then, and stopped()
    // reports the output error on err_.
    if (stop_ == Stop::OutputFailed)
        return stopped();
    return failed ? Fail : Pass;
}

ProductionCheck::Exit ProductionCheck::stopped()
{
    stopProgress();
    // Serial 0 stands in the error lines when no unit was chosen.
    const long serial = unit_ ? unit_->serialNumber : 0L;
    switch (stop_) {
    case Stop::Interrupted:
        endRecord(QStringLiteral("the check was interrupted"), QStringLiteral("interrupted"));
        if (options_.progress)
            options_.progress->ended("ERROR", elapsedMs(), path_, QStringLiteral("the check was interrupted"),
                                     QStringLiteral("interrupted"));
        print(QStringLiteral("ERROR %1: could not be checked, interrupted, %2 s, record %3\n")
                  .arg(unitName(), seconds(elapsedMs()), recordName())
                  .toLocal8Bit());
        break;
    // Nothing more is written to the record here, since recording() already reports it as failed.
    case Stop::RecordFailed: {
        // What the record still takes ends it; the reason is the first failure's.
        const QByteArray line =
            QStringLiteral("ERROR %1: record %2: %3\n").arg(QString::number(serial), recordName(), writer_->error()).toLocal8Bit();
        if (options_.progress)
            options_.progress->ended("ERROR", elapsedMs(), path_, QStringLiteral("record %1: %2").arg(recordName(), writer_->error()),
                                     QStringLiteral("record-failed"));
        print(line);
        if (stop_ == Stop::OutputFailed)
            std::fputs(line.constData(), err_);
        break;
    }
    // Standard output failed, so this message goes to err_ instead of through print().
    case Stop::OutputFailed:
        endRecord(QStringLiteral("standard output: %1").arg(outputError_), QStringLiteral("output-failed"));
        if (options_.progress)
            options_.progress->ended("ERROR", elapsedMs(), path_, QStringLiteral("standard output: %1").arg(outputError_),
                                     QStringLiteral("output-failed"));
        std::fputs(QStringLiteral("ERROR %1: standard output: %2%3\n")
                       .arg(QString::number(serial), outputError_,
                            writer_ ? QStringLiteral(", record ") + recordName() : QString())
                       .toLocal8Bit()
                       .constData(),
                   err_);
        break;
    // verdict() already ended the record as COMPLETE; only the report is made here.
    case Stop::NoVerdict: {
        const QString why = QStringLiteral("the record holds no verdict");
        if (options_.progress)
            options_.progress->ended("ERROR", elapsedMs(), path_, why, QStringLiteral("no-verdict"));
        print(QStringLiteral("ERROR %1: could not be checked, %2, %3 s, record %4\n")
                  .arg(unitName(), why, seconds(elapsedMs()), recordName())
                  .toLocal8Bit());
        break;
    }
    case Stop::None: break;
    }
    std::fflush(err_);
    // Every kind of stop exits as CouldNotCheck.
    return CouldNotCheck;
}

void ProductionCheck::settle()
{
    // What waits for its turn at the window runs first: a control set now
    // would queue behind it. Ticks never wait here: the test is stopped.
    while (w_.FGate.pending())
        QCoreApplication::processEvents();
}

ProductionCheck::Exit ProductionCheck::abort(const QString &why, const QString &symptom)
{
    stopProgress();
    // The work switch goes off and settle() lets its handler run, so the unit's test is stopped
    // before the record ends with the reason.
    w_.WorkBox->setChecked(false);
    settle();
    endRecord(why, symptom);
    if (options_.progress)
        options_.progress->ended("ERROR", elapsedMs(), writer_ ? path_ : QString(), why, symptom);
    std::fprintf(err_, "kestrelontest: unit %ld: %s\n", unit_ ? unit_->serialNumber : 0L, why.toLocal8Bit().constData());
    print(QStringLiteral("ERROR %1: could not be checked, %2 s%3\n")
              .arg(unitName(), seconds(elapsedMs()), writer_ ? QStringLiteral(", record ") + recordName() : QString())
              .toLocal8Bit());
    return CouldNotCheck;
}

void ProductionCheck::checkFirmware()
{
    // The firmware step passes only when the version read at detection is not blank. It counts as
    // one check.
    const QString name = QStringLiteral("Версия прошивки");
    const QString id = writer_->stepStart(name, QJsonObject{{QStringLiteral("kind"), QStringLiteral("firmware")}});
    const bool pass = !unit_->firmware.trimmed().isEmpty();
    const QString message = pass ? unit_->firmware : QStringLiteral("the unit reported no firmware version");
    const QString verdict = QLatin1String(pass ? diagnoses::FirmwareVersion : diagnoses::NoFirmwareVersion);
    writer_->diagnosis(id, verdict, diagnoses::typeOf(pass), message);
    writer_->stepEnd(id);
    ++checks_;
    if (!pass) {
        ++checksFailed_;
        failed_ = true;
    }
    // Called only to notice a write error; the result is not needed here.
    recording();
    // The operator reads why in words, as the report gives them.
    said(pass ? "PASS" : "FAIL", name, 0, pass ? QStringList{} : QStringList{record::diagnosisReason(verdict)});
}

// Opens a record step for a read this class performs itself, rather than through a window button.
// It is pushed onto steps_ as judged. A false result means the record cannot take it, and the
// caller skips the read.
bool ProductionCheck::ownStepStart(const QString &name, const char *kind)
{
    progressName_ = name;
    progressStartMs_ = elapsedMs();
    if (options_.progress)
        options_.progress->step(name, progressStartMs_, expectedTotalMs());
    settle();
    if (!recording())
        return false;
    const QString id = writer_->stepStart(name, QJsonObject{{QStringLiteral("kind"), QLatin1String(kind)}});
    steps_.push_back({id, name, true, progressStartMs_});
    return recording();
}

// Called after the read: if the unit left meanwhile, the step is popped and ended as unit-lost
// with its own ERROR line, and the caller stops.
std::optional<ProductionCheck::OpenStep> ProductionCheck::ownStepRead()
{
    // Stopped at once meanwhile: the record was ended with the step in it.
    if (steps_.empty() || !writer_ || writer_->ended())
        return std::nullopt;
    confirmPresence();
    const OpenStep open = steps_.back();
    if (lost_) {
        steps_.pop_back();
        endLost(open, true);
        return std::nullopt;
    }
    return open;
}

// Records every identity value read on its component. Model and revision faults only become
// warnings in the log, while IMEI and ICCID are each judged as one check. Any failure fails the
// step.
void ProductionCheck::readIdentity()
{
    if (!ownStepStart(QStringLiteral("Идентификация модема"), "identity"))
        return;
    const ModemIdentity id = readModemIdentity(w_);
    const auto open = ownStepRead();
    if (!open)
        return;
    // What was read, valid or not, on the component it belongs to; what is
    // wrong with it is the diagnosis's.
    const auto measure = [&](const char *name, const modemreply::Value &v, const char *component) {
        if (!v.value.isEmpty())
            writer_->componentValue(open->id, component, name, cp1251::decode(v.value));
    };
    measure(RecordWriter::ImeiName, id.imei, RecordWriter::ModemId);
    measure(RecordWriter::ModelName, id.model, RecordWriter::ModemId);
    measure(RecordWriter::RevisionName, id.revision, RecordWriter::ModemId);
    measure(RecordWriter::IccidName, id.iccid, RecordWriter::SimId);
    for (const auto &[what, v] : {std::pair{"model", &id.model}, std::pair{"revision", &id.revision}})
        if (!v->ok())
            writer_->log(open->id, QStringLiteral("%1: %2").arg(QLatin1String(what), modemreply::faultText(*v)),
                         "WARNING");
    QStringList failures;
    const auto judge = [&](const QString &item, const modemreply::Value &v, const char *pass, const char *fail,
                           const char *component) {
        const QString message = item + QStringLiteral(": ") + modemreply::faultText(v);
        writer_->diagnosis(open->id, QLatin1String(v.ok() ? pass : fail), diagnoses::typeOf(v.ok()), message,
                           component);
        ++checks_;
        if (!v.ok()) {
            ++checksFailed_;
            failures << message;
        }
    };
    judge(QStringLiteral("IMEI модема"), id.imei, diagnoses::Imei, diagnoses::ImeiInvalid, RecordWriter::ModemId);
    judge(QStringLiteral("SIM-карта"), id.iccid, diagnoses::SimIccid, diagnoses::SimNoIccid, RecordWriter::SimId);
    // The step leaves steps_ before its end is written, so a later endRecord does not end it
    // twice.
    steps_.pop_back();
    writer_->stepEnd(open->id);
    recording();
    if (options_.progress)
        options_.progress->identity(cp1251::decode(id.imei.value), cp1251::decode(id.iccid.value));
    failed_ = failed_ || !failures.isEmpty();
    said(failures.isEmpty() ? "PASS" : "FAIL", open->title, elapsedMs() - open->startedMs, failures);
}

// Reads the signal several times into one dBm series that has only a lower limit. Each read is
// either a number, an answered read with no number (counted in unknown), or a failed reply, of
// which only the first fault text is kept.
void ProductionCheck::readSignal()
{
    if (!ownStepStart(QStringLiteral("Уровень сигнала GSM"), "signal"))
        return;
    const SignalLimits &limits = options_.limits.signal;
    const QString stepId = steps_.back().id;
    Series s;
    s.id = RecordWriter::seriesId(stepId, "signal");
    writer_->seriesStart(stepId, s.id, QStringLiteral("signal"), QStringLiteral("dBm"),
                         s.limitTo(ChannelLimit{limits.minDbm, std::nullopt}));
    int unknown = 0;  // reads of rssi 99
    QString fault;    // the first read that was no reading
    const auto onRead = [&](const modemreply::Signal &read) {
        if (read.dBm) {
            // The sample still updates the series after a write error, so the judgement below uses
            // every read.
            if (recording())
                writer_->seriesElement(stepId, s.id, s.count, *read.dBm);
            s.add(*read.dBm);
        } else if (read.reply.ok()) {
            ++unknown;
        } else if (fault.isEmpty()) {
            fault = modemreply::faultText(read.reply);
        }
    };
    // The seconds are truncated to whole milliseconds: for example, 2.5 gives 2500.
    const ModemSignal read = readModemSignal(w_, limits.reads, static_cast<int>(limits.seconds * 1000), onRead);
    const auto open = ownStepRead();
    if (!open)
        return;
    writer_->seriesEnd(stepId, s.id, s.count);
    if (!read.imsi.value.isEmpty())
        writer_->componentValue(stepId, RecordWriter::SimId, RecordWriter::ImsiName, cp1251::decode(read.imsi.value));
    if (!read.imsi.ok())
        writer_->log(stepId, QStringLiteral("imsi: ") + modemreply::faultText(read.imsi), "WARNING");
    const QString name = QLatin1String(diagnoses::Signal);
    const char *unit = "dBm";
    using diagnoses::Finding;
    QString verdict = diagnoses::channelCode(name, Finding::InRange);
    QString message;
    // An out-of-range sample decides the outcome first. With reads = 5 and all 5 answered without
    // a number, the result is SignalUnknown. With 3 such reads and 2 failed ones, it is
    // NoReadings, citing the first fault.
    if (s.outside) {
        verdict = diagnoses::channelCode(name, Finding::OutOfRange);
        message = outsideMessage(name, *s.outside, *s.limit, unit);
    } else if (s.count == 0 && unknown > 0 && unknown == limits.reads) {
        // The modem never heard a network it could measure.
        verdict = QLatin1String(diagnoses::SignalUnknown);
        message = QStringLiteral("signal not known (rssi 99) in all %1 reads, %2")
                      .arg(limits.reads)
                      .arg(shownLimits(*s.limit, unit, 0));
    } else if (s.count == 0) {
        verdict = diagnoses::channelCode(name, Finding::NoReadings);
        message = QStringLiteral("signal: no readings, %1, %2")
                      .arg(fault.isEmpty() ? QStringLiteral("rssi 99") : fault, shownLimits(*s.limit, unit, 0));
    } else {
        message = rangeMessage(name, s.min, s.max, *s.limit, unit);
    }
    // Only an in-range finding passes; every other code fails the step.
    const bool pass = verdict == diagnoses::channelCode(name, Finding::InRange);
    writer_->diagnosis(stepId, verdict, diagnoses::typeOf(pass), message, RecordWriter::ModemId);
    ++checks_;
    if (!pass) {
        ++checksFailed_;
        failed_ = true;
    }
    steps_.pop_back();
    writer_->stepEnd(stepId);
    recording();
    said(pass ? "PASS" : "FAIL", open->title, elapsedMs() - open->startedMs, pass ? QStringList{} : QStringList{message});
}

void ProductionCheck::endPhase()
{
    // Asks the clock to end the pause drivePhase waits in. This happens only while a phase is
    // open, and every stop path calls it.
    if (phase_)
        platform_.clock.endPause();
}

void ProductionCheck::runPhase(int number, const IoPhase &limits)
{
    startPhase(number, limits);
    if (!recording())
        return;
    // A lost unit leaves phase_ open on purpose: abort() then ends it through endRecord with its
    // series and unit-lost.
    drivePhase(limits);
    if (lost_ && !aborted_)
        said("ERROR", phaseName(number), elapsedMs() - progressStartMs_, {QStringLiteral("unit-lost: ") + lostWhy_});
    if (lost_ || aborted_ || !recording())
        return;
    judgePhase(number);
}

void ProductionCheck::startPhase(int number, const IoPhase &limits)
{
    // One series is declared per channel, in the order of channels, which judgePhase relies on
    // when it pairs series i with channel i. Only channels named in the phase's limits get
    // validators and are judged.
    Phase phase;
    phase.stepId = writer_->stepStart(
        phaseName(number), QJsonObject{{QStringLiteral("kind"), QStringLiteral("io")},
                                       {QStringLiteral("phase"), number},
                                       {QStringLiteral("seconds"), limits.seconds},
                                       {QStringLiteral("outputs"), QJsonArray{limits.out1, limits.out2}}});
    for (const Channel &c : channels) {
        Series s;
        s.id = RecordWriter::seriesId(phase.stepId, c.name);
        const auto limit = limits.limits.find(QLatin1String(c.name));
        const QJsonArray validators = limit != limits.limits.end() ? s.limitTo(limit->second) : QJsonArray();
        writer_->seriesStart(phase.stepId, s.id, QLatin1String(c.name), QLatin1String(c.unit), validators);
        phase.series.push_back(s);
    }
    phase_ = std::move(phase);
    progressName_ = phaseName(number);
    progressStartMs_ = elapsedMs();
    if (options_.progress)
        options_.progress->step(progressName_, progressStartMs_, expectedTotalMs());
}

void ProductionCheck::drivePhase(const IoPhase &limits)
{
    // The outputs through their own controls, then the test runs for the
    // phase's time, tick by tick, as the switch runs it on the bench.
    settle();
    w_.OutBox->setChecked(limits.out1);
    w_.OutBox2->setChecked(limits.out2);
    w_.WorkBox->setChecked(true);
    // The phase's seconds are rounded to milliseconds, so 1.0005 s gives 1001 ms. The tick
    // notifications arriving during this pause feed tick().
    platform_.clock.pause(static_cast<int>(std::lround(limits.seconds * 1000)));
    // The switch first: its handler runs before a tick that waits with it,
    // and that tick then finds the test stopped.
    w_.WorkBox->setChecked(false);
    settle();
    // An unplug the notifications did not settle is checked here, before the phase is judged.
    confirmPresence();
}

void ProductionCheck::judgePhase(int number)
{
    // Cut short by a signal: what was sampled is kept, and what it did not
    // show out of limits is not judged as passing.
    const bool interrupted = stop_ == Stop::Interrupted;
    // Moving the phase out of phase_ first keeps endRecord from ending this step a second time.
    Phase done = std::move(*phase_);
    phase_.reset();
    QStringList failures, unjudged;
    for (std::size_t i = 0; i < channels.size(); ++i) {
        const Series &s = done.series[i];
        writer_->seriesEnd(done.stepId, s.id, s.count);
        if (!s.limit)
            continue;
        // Series without a limit are closed but not judged and count as no check.
        const Diagnosis d = judge(channels[i], s, interrupted);
        writer_->diagnosis(done.stepId, d.verdict, d.type, d.message);
        ++checks_;
        if (qstrcmp(d.type, "FAIL") == 0) {
            ++checksFailed_;
            failures << d.message;
        } else if (qstrcmp(d.type, "UNKNOWN") == 0) {
            unjudged << d.message;
        }
    }
    judgeIncomplete(done, failures);
    writer_->stepEnd(done.stepId);
    recording();
    const bool pass = failures.isEmpty();
    failed_ = failed_ || !pass;
    // The line shows FAIL when any check failed, STOP when interrupted without a failure, and PASS
    // otherwise. Unjudged channels are listed after the failures.
    said(!pass ? "FAIL" : interrupted ? "STOP" : "PASS", phaseName(number), elapsedMs() - progressStartMs_,
         failures + unjudged);
}

// An out-of-limit sample fails even in an interrupted phase. After that, no samples fails as
// NoReadings, while an interruption with samples is UNKNOWN. Volt channels show two decimals and
// the rest show none.
ProductionCheck::Diagnosis ProductionCheck::judge(const Channel &c, const Series &s, bool interrupted)
{
    const QString name = QLatin1String(c.name);
    using diagnoses::Finding;
    if (s.outside)
        return {diagnoses::channelCode(name, Finding::OutOfRange), diagnoses::Fail,
                outsideMessage(name, *s.outside, *s.limit, c.unit)};
    if (s.count == 0 || interrupted) {
        const int d = isVolts(c.unit) ? 2 : 0;
        const QString message = s.count == 0
                                    ? QStringLiteral("%1: no readings, %2").arg(name, shownLimits(*s.limit, c.unit, d))
                                    : QStringLiteral("%1 %2…%3, %4, interrupted")
                                          .arg(name, figure(s.min, d), withUnit(figure(s.max, d), c.unit),
                                               shownLimits(*s.limit, c.unit, d));
        return {diagnoses::channelCode(name, interrupted ? Finding::Interrupted : Finding::NoReadings),
                interrupted ? diagnoses::Unknown : diagnoses::Fail, message};
    }
    return {diagnoses::channelCode(name, Finding::InRange), diagnoses::Pass,
            rangeMessage(name, s.min, s.max, *s.limit, c.unit)};
}

void ProductionCheck::judgeIncomplete(const Phase &phase, QStringList &failures)
{
    // The count of ticks with missing samples is recorded as one measurement that must equal 0.
    // For example, 3 of 40 ticks gives "incomplete replies 3 of 40 ticks, limit 0".
    writer_->measurement(phase.stepId,
                         QJsonObject{{QStringLiteral("name"), QStringLiteral("incomplete replies")},
                                     {QStringLiteral("value"), phase.incomplete},
                                     {QStringLiteral("unit"), QStringLiteral("count")},
                                     {QStringLiteral("validators"),
                                      QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("EQUAL")},
                                                             {QStringLiteral("value"), 0}}}}});
    ++checks_;
    if (phase.incomplete > 0) {
        ++checksFailed_;
        failures << QStringLiteral("incomplete replies %1 of %2 ticks, limit 0").arg(phase.incomplete).arg(phase.ticks);
    }
}

void ProductionCheck::setFields()
{
    const CheckFields &f = options_.limits.fields;
    // Only the fields given in the limits overwrite the window's line edits; the rest keep
    // whatever text they hold.
    const std::pair<const std::optional<QString> &, QLineEdit *> fields[] = {
        {f.pin, w_.PIN},     {f.apn, w_.apnapn}, {f.user, w_.apnusr},   {f.password, w_.apnpwd},
        {f.address, w_.ip},  {f.port, w_.Port},  {f.phone, w_.telnum},  {f.sms, w_.sms},
    };
    for (const auto &[text, field] : fields)
        if (text)
            field->setText(*text);
}

QJsonObject ProductionCheck::limitsUsed() const
{
    // The PIN (typed when given, or when the SIM asks for it) and the access
    // point's fields are always the walk's; the optional steps' fields only
    // when given, which is what makes them run.
    CheckLimits used = options_.limits;
    // These four are read back from the window, so the record holds the texts actually used even
    // when the limits left them out.
    used.fields.pin = w_.PIN->text();
    used.fields.apn = w_.apnapn->text();
    used.fields.user = w_.apnusr->text();
    used.fields.password = w_.apnpwd->text();
    return used.toJson();
}

// For example, with a PIN and a phone number given, the plan is ModuleOn, PinStatus, PinEntry,
// Settings, Registration, GprsAvailable, GprsConnect, Call. The server steps need both address and
// port. Power off is not planned here, since walk() adds it.
std::vector<StepId> ProductionCheck::plannedSteps() const
{
    const CheckFields &f = options_.limits.fields;
    std::vector<StepId> plan{StepId::ModuleOn, StepId::PinStatus};
    if (f.pin)
        plan.push_back(StepId::PinEntry);
    plan.insert(plan.end(), {StepId::Settings, StepId::Registration, StepId::GprsAvailable, StepId::GprsConnect});
    if (f.address && f.port)
        plan.insert(plan.end(), {StepId::ServerConnect, StepId::ServerDisconnect});
    if (f.phone)
        plan.push_back(StepId::Call);
    if (f.sms)
        plan.push_back(StepId::Sms);
    return plan;
}

// The estimate grows once stepEnded learns the SIM asks for its PIN, so each progress report
// recomputes it. Fractions of a millisecond are truncated.
int ProductionCheck::expectedTotalMs() const
{
    // The version read as the unit is detected, then the phases and steps.
    double ms = TKestrelontest::ReadTimeoutMs;
    for (const IoPhase &p : options_.limits.phases)
        ms += p.seconds * 1000;
    for (const StepId id : plannedSteps())
        ms += gsmStep(id).expectedMs();
    if (simAsksPin_ && !options_.limits.fields.pin)
        ms += gsmStep(StepId::PinEntry).expectedMs();
    const SignalLimits &signal = options_.limits.signal;
    ms += modemIdentityExpectedMs() + modemSignalExpectedMs(signal.reads, static_cast<int>(signal.seconds * 1000));
    ms += gsmStep(StepId::PowerOff).expectedMs();
    return static_cast<int>(ms);
}

void ProductionCheck::runStep(StepId id)
{
    const GsmStep &step = gsmStep(id);
    progressName_ = step.titleIn(w_);
    progressStartMs_ = elapsedMs();
    if (options_.progress)
        options_.progress->step(progressName_, progressStartMs_, expectedTotalMs());
    settle();
    // current_ names the planned step only for the duration of the click. stepStarted and
    // stepEnded use it to recognise PIN status and power off when they run during the click.
    current_ = id;
    step.buttonIn(w_)->click();
    current_.reset();
}

void ProductionCheck::walk()
{
    const bool pinGiven = options_.limits.fields.pin.has_value();
    for (const StepId id : plannedSteps()) {
        // The stop condition is tested before each step, and again before the extra PIN entry and
        // the identity and signal reads that follow some steps.
        if (stopping() || (failed_ && options_.limits.failFast))
            break;
        runStep(id);
        // A SIM that asks for its PIN gets the page's PIN, as on the bench.
        if (id == StepId::PinStatus && simAsksPin_ && !pinGiven && !stopping())
            runStep(StepId::PinEntry);
        const bool goOn = !stopping() && !(failed_ && options_.limits.failFast);
        if (id == StepId::ModuleOn && goOn)
            readIdentity();
        if (id == StepId::Registration && goOn)
            readSignal();
    }
    // Power off always ends the walk, whatever went before, unless the unit
    // is gone or the check was stopped at once.
    if (!lost_ && !aborted_)
        runStep(StepId::PowerOff);
}

// Units reported after one is chosen are ignored, so later plugs cannot change the unit checked.
void ProductionCheck::unitIdentified(const RecordedUnit &unit)
{
    if (!unit_)
        found_.push_back(unit);
}

void ProductionCheck::unitRefused(const QByteArray &bridgeSerial)
{
    if (!unit_)
        refused_.push_back(bridgeSerial);
}

// Before a unit is chosen, lost_ only tells run() to report an open failure.
void ProductionCheck::linkFailed()
{
    // At start-up: the unit cannot be opened, and no check begins.
    if (!unit_) {
        lost_ = true;
        return;
    }
    unitLost(QStringLiteral("the unit stopped answering during %1").arg(progressName_));
}

// Only the first reason is kept; later losses change nothing.
void ProductionCheck::unitLost(const QString &why)
{
    if (lost_)
        return;
    lost_ = true;
    lostWhy_ = why;
    endPhase();
}

void ProductionCheck::deviceChanged(const QByteArray &serial)
{
    // Another device's plug or unplug costs the check nothing; its own
    // unit's, even one plugged back at once, means the unit was gone. A
    // notification naming no device is settled by the listing, between reads.
    if (!unit_)
        return;
    // presence_ decides from the serial whether this was the watched unit leaving.
    presence_.deviceChanged(serial);
    if (presence_.knownLeft())
        unitLost(QStringLiteral("the unit was unplugged during %1").arg(progressName_));
}

void ProductionCheck::confirmPresence()
{
    // Asks the presence watch, which can consult the bridge listing, for a departure no
    // notification reported.
    if (!lost_ && presence_.left())
        unitLost(QStringLiteral("the unit was unplugged during %1").arg(progressName_));
}

void ProductionCheck::stepStarted(const StepInfo &step)
{
    // A record that failed takes nothing more, but the step is still said.
    if (!writer_ || writer_->ended())
        return;
    // A step another one runs (PIN entry's status check) is recorded inside
    // it; the outer step's outcome judges both. The status check gives way
    // to a PIN given in the limits.
    bool judged = step.judged && steps_.empty();
    // With a PIN in the limits, the planned PIN entry step judges the SIM, so the status check is
    // only recorded.
    if (current_ == StepId::PinStatus && options_.limits.fields.pin)
        judged = false;
    // Each step started is pushed with its start time, so its verdict line can give its duration.
    steps_.push_back({writer_->gsmStepStart(step, judged), step.title, judged, elapsedMs()});
    recording();
}

// The step ends as ERROR with unit-lost. Only an outermost step prints a line, which keeps one
// line per planned step.
void ProductionCheck::endLost(const OpenStep &open, bool outer)
{
    // Whatever the step found, a unit that left during it was not judged.
    writer_->stepError(open.id, QStringLiteral("unit-lost"), lostWhy_);
    writer_->stepEnd(open.id, "ERROR");
    recording();
    if (outer)
        said("ERROR", open.title, elapsedMs() - open.startedMs, {QStringLiteral("unit-lost: ") + lostWhy_});
}

void ProductionCheck::stepLine(const QString &line)
{
    if (steps_.empty() || !recording())
        return;
    // Lines go to the innermost open step, so output from a nested step lands inside it.
    writer_->log(steps_.back().id, line);
    recording();
}

// Closes the innermost open step; it is outermost when the stack is then empty. Judged steps count
// as one check, and a SIM asking for its PIN with none given passes as Done and schedules PIN
// entry. An unjudged outermost step that warns is diagnosed and added to the summary's warnings.
// Other unjudged steps show as Done.
void ProductionCheck::stepEnded(const StepOutcome &outcome)
{
    if (steps_.empty() || !writer_ || writer_->ended())
        return;
    confirmPresence();
    const OpenStep open = steps_.back();
    steps_.pop_back();
    const bool outer = steps_.empty();
    if (lost_) {
        endLost(open, outer);
        return;
    }
    StepVerdict verdict = outcome.verdict;
    if (open.judged) {
        if (current_ == StepId::PinStatus && outcome.sim == SimRequest::Pin &&
            !options_.limits.fields.pin) {
            // A SIM waiting for its PIN is no failure of the unit: PIN entry
            // follows, and judges it.
            simAsksPin_ = true;
            writer_->diagnosis(open.id, QLatin1String(diagnoses::SimAsksPin), diagnoses::Pass,
                               open.title + QStringLiteral(": ") + outcome.line);
            verdict = StepVerdict::Done;
        } else {
            writer_->stepDiagnosis(open.id, open.title, verdict);
        }
        ++checks_;
        if (verdict == StepVerdict::Failed) {
            ++checksFailed_;
            failed_ = true;
        }
    } else if (outer && verdict == StepVerdict::Warning) {
        writer_->stepDiagnosis(open.id, open.title, verdict);
        warnings_ << (current_ == StepId::PowerOff ? QStringLiteral("power off failed")
                                                    : open.title + QStringLiteral(" failed"));
    } else if (!open.judged && verdict != StepVerdict::Warning) {
        verdict = StepVerdict::Done;
    }
    writer_->stepEnd(open.id);
    recording();
    // Nested steps print no line; their outcome shows in the outer step's line.
    if (outer) {
        QStringList details;
        if (verdict == StepVerdict::Failed || verdict == StepVerdict::Warning)
            details << outcome.line;
        said(lineVerdict(verdict), open.title, elapsedMs() - open.startedMs, details);
    }
}

void ProductionCheck::tick(const ChannelSamples &samples)
{
    if (!phase_ || !recording())
        return;
    Phase &p = *phase_;
    // Every tick counts, even one with missing channels, so incomplete can be set against ticks.
    ++p.ticks;
    if (!allPresent(samples))
        ++p.incomplete;
    {
        // All channels of one tick are written within one Batch scope.
        const RecordWriter::Batch moment(*writer_);
        for (std::size_t i = 0; i < channels.size(); ++i) {
            // A number the replies did not bring is no sample.
            if (!samples[i])
                continue;
            Series &s = p.series[i];
            writer_->seriesElement(p.stepId, s.id, s.count, *samples[i]);
            s.add(*samples[i]);
        }
    }
    recording();
}

// The full range validators are returned for the series' declaration. Only the part
// record::keptValidators keeps is stored for judging samples as they arrive.
QJsonArray ProductionCheck::Series::limitTo(const ChannelLimit &l)
{
    limit = l;
    const QJsonArray stated = RecordWriter::rangeValidators(l.min, l.max);
    validators = record::keptValidators(stated);
    return stated;
}

void ProductionCheck::Series::add(double v)
{
    // The first sample sets both bounds. For example, adding 3, 1 and 2 gives min 1, max 3 and
    // count 3.
    min = count == 0 ? v : std::min(min, v);
    max = count == 0 ? v : std::max(max, v);
    ++count;
    // Judged as every reader of the record judges the sample.
    if (!validators.isEmpty() && !outside && record::judge(validators, {QJsonValue(v)}) == record::ItemVerdict::Fail)
        outside = v;
}

void ProductionCheck::print(const QByteArray &text)
{
    if (stop_ == Stop::OutputFailed)
        return;
    // errno is cleared so that a value left by an earlier call is not reported. EIO stands in when
    // the failed write set none.
    errno = 0;
    std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), out_);
    if (std::fflush(out_) != 0 || std::ferror(out_))
        outputFailed(QString::fromLocal8Bit(std::strerror(errno != 0 ? errno : EIO)));
}

void ProductionCheck::outputFailed(const QString &why)
{
    if (stop_ == Stop::OutputFailed)
        return;
    outputError_ = why;
    // A record failure or a missing verdict keeps its own stop; only a running check or an
    // interrupted one becomes an output failure.
    if (stop_ == Stop::None || stop_ == Stop::Interrupted)
        stop_ = Stop::OutputFailed;
    endPhase();
}

void ProductionCheck::said(const char *verdict, const QString &name, qint64 ms, const QStringList &details)
{
    // The progress line is wiped first, so the verdict line starts at the beginning of a clean
    // line.
    clearProgress();
    if (options_.progress)
        options_.progress->item(verdict, name, ms, details);
    // The verdict is padded to four characters and the time is shown with one decimal: for
    // example, "PASS  Версия прошивки  0.0 s". Each detail line is indented with its whitespace
    // collapsed.
    QByteArray text = QStringLiteral("%1  %2  %3 s\n")
                          .arg(QString::fromLatin1(verdict).leftJustified(4), name, QString::number(ms / 1000.0, 'f', 1))
                          .toLocal8Bit();
    for (const QString &d : details)
        text += QStringLiteral("      %1\n").arg(d.simplified()).toLocal8Bit();
    print(text);
}

void ProductionCheck::showProgress()
{
    if (!progress_ || progressName_.isEmpty())
        return;
    // The \r\033[K sequence returns to the start of the line and clears it, so each redraw
    // replaces the last. The line shows the step's own seconds, then the total elapsed against the
    // estimate.
    std::fprintf(out_, "\r\033[K… %s  %.0f s   (%.0f of ~%.0f s)", progressName_.toLocal8Bit().constData(),
                 (elapsedMs() - progressStartMs_) / 1000.0, elapsedMs() / 1000.0, expectedTotalMs() / 1000.0);
    std::fflush(out_);
}

void ProductionCheck::clearProgress()
{
    if (!progress_)
        return;
    std::fprintf(out_, "\r\033[K");
    std::fflush(out_);
}

void ProductionCheck::stopProgress()
{
    clearProgress();
    // The pointer is cleared, so later calls delete nothing more.
    delete progressTimer_;
    progressTimer_ = nullptr;
}
