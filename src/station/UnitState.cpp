/*
 * Turns one check's progress lines and the way its process ended into a unit's state and verdict,
 * counts the day's checks, and writes the texts the window and standard output show. apply takes
 * in each line except the end line as it arrives. finish runs once, after the process has ended:
 * it clears the step and decides the phase from the end line and the exit status together.
 * DayCounts::add then counts the unit, but only if its check made a record. The window texts and
 * the line texts give the same reasons, in the operator's language and in English.
 */
#include "station/UnitState.h"

#include "protocol/Cp1251.h"
#include "platform/Units.h"
#include "record/Reasons.h"
#include "record/Verdict.h"

#include <cmath>
#include <csignal>

namespace station {
namespace {

using Kind = NoVerdict::Kind;

// The exit statuses of --check.
constexpr int ExitPass = 0, ExitFail = 1, ExitCouldNotCheck = 2;

// The day's figures in a text's places %1 to %8: units, first passes, their
// share, final passes, their share, checks with a verdict, retests, checks
// that could not check.
QString countsText(const QString &form, const counts::Tally &c)
{
    // Each single-argument arg() fills every occurrence of the lowest place left, so the forms may
    // repeat %1 (the units) and still take the figures in order.
    return form.arg(c.units)
        .arg(c.firstPass)
        .arg(counts::percentText(c.firstPass, c.units))
        .arg(c.finalPass)
        .arg(counts::percentText(c.finalPass, c.units))
        .arg(c.checks)
        .arg(c.retests)
        .arg(c.couldNot);
}

QString seconds(qint64 ms)
{
    // Rounded to the nearest whole second, halves away from zero: 1500 ms gives "2", 1499 ms gives
    // "1".
    return QString::number(std::llround(static_cast<double>(ms) / 1000.0));
}

} // namespace

QString UnitState::shownSerial() const
{
    // Before a Started line has set the serial, it is still 0, and the bridge's own serial is
    // shown instead, decoded from CP1251.
    return serial > 0 ? QString::number(serial) : cp1251::decode(bridge);
}

QString UnitState::number() const
{
    // By the rule detection reads a bridge's serial with.
    return QString::number(serial > 0 ? serial : units::serialNumber(bridge.constData()));
}

// Lines overwrite rather than accumulate, except items: a Step line replaces the step and its
// timings, so only the latest step is shown.
void apply(UnitState &unit, const progress::Event &e)
{
    using EventKind = progress::Event::Kind;
    switch (e.kind) {
    case EventKind::Started:
        unit.serial = e.serial;
        unit.firmware = e.firmware;
        unit.expectedMs = e.expectedMs;
        unit.record = e.record;
        break;
    case EventKind::Step:
        unit.step = e.name;
        unit.elapsedMs = e.elapsedMs;
        unit.expectedMs = e.expectedMs;
        break;
    case EventKind::Item:
        // Only the first FAIL is kept, and its detail is cut at its first "; ": name "Voltage"
        // with detail "6.96 V; limit 7.0 V" gives "Voltage: 6.96 V".
        if (e.verdict == QLatin1String("FAIL") && unit.failed.isEmpty())
            unit.failed = e.detail.isEmpty() ? e.name : e.name + QStringLiteral(": ") + e.detail.section(QStringLiteral("; "), 0, 0);
        else if (e.verdict == QLatin1String("WARN"))
            unit.warnings << e.name;
        // Counted as the record counts its judged items: a phase stopped
        // ("STOP") or a step that lost its unit ("ERROR") judged nothing.
        unit.itemsFailed += e.verdict == QLatin1String("FAIL");
        // Each comparison adds 0 or 1.
        unit.itemsNotPassed += e.verdict == QLatin1String("STOP") || e.verdict == QLatin1String("ERROR");
        break;
    case EventKind::Identity:
        unit.imei = e.imei;
        break;
    // The supervisor keeps the end line apart and hands it to finish, so it changes nothing here.
    case EventKind::End:
        break;
    }
}

void finish(UnitState &unit, const std::optional<progress::Event> &end, const ChildEnd &child)
{
    unit.step.clear();
    // This is the default: only the record's verdict rule below can make the phase Passed or
    // Failed.
    unit.phase = UnitState::Phase::CouldNotCheck;
    if (end) {
        unit.elapsedMs = end->elapsedMs;
        // The end line's record and failed item take precedence over the ones the earlier lines
        // gave, but only when it names them.
        if (!end->record.isEmpty())
            unit.record = end->record;
        if (!end->failed.isEmpty())
            unit.failed = end->failed;
    }
    const QString verdict = end ? end->verdict : QString();
    // The order of these tests matters. A hung check that had to be killed also ended by a signal,
    // and is tested for first so that it reads as Hung rather than Crashed.
    if (child.failedToStart) {
        unit.why = {Kind::CannotStart, 0, child.lastError, {}};
    } else if (child.hung) {
        // For a hung check, exitCode holds the seconds it went without progress, which the Hung
        // texts show.
        unit.why = {Kind::Hung, child.exitCode, {}, {}};
    } else if (child.crashed && child.stopping) {
        // Stopped by the station: before it could take the signal as a check
        // does (it was still starting), or killed when it did not end in time.
        unit.why = {Kind::Interrupted, 0, {}, {}};
    } else if (child.crashed) {
        // For a crash, exitCode holds the signal number.
        unit.why = {Kind::Crashed, child.exitCode, {}, {}};
    } else if ((verdict == QLatin1String("PASS") && child.exitCode == ExitPass) ||
               (verdict == QLatin1String("FAIL") && child.exitCode == ExitFail)) {
        // The verdict by the record's own rule, over what the lines said of it.
        record::RecordSays says;
        // The lines are described as a single complete check record, so the same rule a record is
        // judged by decides here too; items that lost their unit or were stopped count as not
        // passing.
        says.kind = QStringLiteral("check");
        says.whole = true;
        says.runEnds = 1;
        says.status = QStringLiteral("COMPLETE");
        says.result = verdict;
        says.failed = unit.itemsFailed;
        says.notPassing = unit.itemsFailed + unit.itemsNotPassed;
        switch (record::verdictOf(says)) {
        case record::Verdict::Pass: unit.phase = UnitState::Phase::Passed; break;
        case record::Verdict::Fail: unit.phase = UnitState::Phase::Failed; break;
        // Any other answer from the rule leaves the phase CouldNotCheck, reported with the exit
        // status and the check's last words.
        default: unit.why = {Kind::Stopped, child.exitCode, child.lastError, {}}; break;
        }
    } else if (verdict == QLatin1String("ERROR") && child.exitCode == ExitCouldNotCheck) {
        // verdict is non-empty only when there is an end line, so end can be dereferenced here.
        if (end->symptom == QLatin1String("unit-lost"))
            unit.why = {Kind::UnitLost, 0, end->reason, end->symptom};
        else if (end->symptom == QLatin1String("interrupted") && child.stopping)
            unit.why = {Kind::Interrupted, 0, end->reason, end->symptom};
        else
            unit.why = {Kind::Error, 0, end->reason, end->symptom};
    } else {
        // No end line, or one its exit status contradicts (a PASS said before
        // the record failed): the exit status and its last words decide.
        unit.why = {Kind::Stopped, child.exitCode, child.lastError, {}};
    }
}

void DayCounts::add(const UnitState &unit)
{
    // A check with no record is not a check of the unit, so it is not counted.
    if (!unit.recorded())
        return;
    using counts::Outcome;
    const Outcome outcome = unit.phase == UnitState::Phase::Passed   ? Outcome::Pass
                            : unit.phase == UnitState::Phase::Failed ? Outcome::Fail
                                                                     : Outcome::CouldNotCheck;
    checks_.push_back({unit.number(), unit.startedMs, outcome});
}

counts::Tally DayCounts::of(const QDate &day) const
{
    // checks_ only grows, so an unchanged size on the same day means the kept answer still holds;
    // passing midnight or adding a check recomputes it.
    if (day == cachedDay_ && checks_.size() == cachedChecks_)
        return cached_;
    cachedDay_ = day;
    cachedChecks_ = checks_.size();
    // Every check taken: a unit checked on a day before is retested on this one.
    cached_ = counts::tally(checks_, day);
    return cached_;
}

QString windowReason(const NoVerdict &why)
{
    switch (why.kind) {
    case Kind::UnitLost:
        return QStringLiteral("Прибор отключён во время проверки");
    case Kind::Interrupted:
        return QStringLiteral("Проверка прервана при закрытии станции");
    case Kind::Crashed:
        return QStringLiteral("Проверка завершилась аварийно (сигнал %1)").arg(why.number);
    case Kind::Hung:
        return QStringLiteral("Проверка не отвечала %1 с и была остановлена").arg(why.number);
    case Kind::Stopped:
        // With no last words on standard error, the exit status is shown instead.
        return why.text.isEmpty() ? QStringLiteral("Проверка завершилась без вердикта (код %1)").arg(why.number)
                                  : QStringLiteral("Проверка завершилась без вердикта: %1").arg(why.text);
    case Kind::Error:
        return record::reasonText(why.symptom, why.text);
    case Kind::CannotStart:
        return QStringLiteral("Проверку не удалось запустить: %1").arg(why.text);
    }
    // Reached only for a kind value outside the listed ones.
    return {};
}

QString windowCounts(const counts::Tally &c)
{
    return countsText(QStringLiteral("За день: приборов %1, годны с первой проверки %2 из %1 (%3), годны в итоге %4 из %1 "
                                     "(%5); проверок с итогом %6, из них повторных %7; не удалось проверить %8"),
                      c);
}

QString windowDetail(const UnitState &unit)
{
    switch (unit.phase) {
    case UnitState::Phase::Failed:
        return unit.failed;
    case UnitState::Phase::CouldNotCheck:
        // Without a record, the reason says so, since this check will not appear among the
        // records.
        return unit.recorded() ? windowReason(unit.why)
                               : windowReason(unit.why) + QStringLiteral(" (записи о проверке нет)");
    case UnitState::Phase::Passed:
        // A PASS keeps its verdict; the steps that went wrong are listed beside it, joined with
        // commas.
        if (!unit.warnings.isEmpty())
            return QStringLiteral("Внимание: не удалось — ") + unit.warnings.join(QStringLiteral(", "));
        break;
    case UnitState::Phase::Checking:
        break;
    }
    return {};
}

QString lineReason(const NoVerdict &why)
{
    switch (why.kind) {
    case Kind::UnitLost:
        return QStringLiteral("the unit was unplugged during its check");
    case Kind::Interrupted:
        return QStringLiteral("interrupted as the station stopped");
    case Kind::Crashed:
        return QStringLiteral("the check crashed (signal %1)").arg(why.number);
    case Kind::Hung:
        return QStringLiteral("the check stopped answering (no progress for %1 s)").arg(why.number);
    case Kind::Stopped:
        return why.text.isEmpty() ? QStringLiteral("the check ended without a verdict (exit status %1)").arg(why.number)
                                  : QStringLiteral("the check ended without a verdict: %1").arg(why.text);
    case Kind::Error:
        // The lines give the check's own reason as it stands, whereas the window turns it into the
        // operator's text from its symptom.
        return why.text;
    case Kind::CannotStart:
        return QStringLiteral("the check could not be started: %1").arg(why.text);
    }
    return {};
}

QString lineStarted(const UnitState &unit)
{
    // A first attempt gets no suffix; attempt 3 of serial 12345 gives "CHECK 12345: started
    // (retest 3)".
    return QStringLiteral("CHECK %1: started%2")
        .arg(unit.shownSerial(), unit.attempt > 1 ? QStringLiteral(" (retest %1)").arg(unit.attempt) : QString());
}

QString lineEnded(const UnitState &unit)
{
    QString verdict, what;
    switch (unit.phase) {
    case UnitState::Phase::Passed:
        verdict = QStringLiteral("PASS");
        break;
    case UnitState::Phase::Failed:
        verdict = QStringLiteral("FAIL");
        // Each part ends in ", " so that the elapsed seconds follow: failed item "Voltage: 6.96 V"
        // and 84200 ms give "FAIL 12345: Voltage: 6.96 V, 84 s".
        what = unit.failed + QStringLiteral(", ");
        break;
    default:
        verdict = QStringLiteral("ERROR");
        what = (unit.recorded() ? QStringLiteral("could not check: ") : QStringLiteral("no record made: ")) +
               lineReason(unit.why) + QStringLiteral(", ");
        break;
    }
    for (const QString &w : unit.warnings)
        what += QStringLiteral("%1 failed, ").arg(w);
    const QString firmware = unit.firmware.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(unit.firmware);
    const QString record = unit.record.isEmpty() ? QString() : QStringLiteral(", record ") + unit.record;
    // A multi-argument arg() fills all six places in one pass, so a "%" inside a serial, failed
    // item or reason is not taken as a place.
    return QStringLiteral("%1 %2%3: %4%5 s%6")
        .arg(verdict, unit.shownSerial(), firmware, what, seconds(unit.elapsedMs), record);
}

QString lineCounts(const counts::Tally &c)
{
    return countsText(QStringLiteral("day: %1 units, first-pass yield %2 of %1 (%3), final yield %4 of %1 (%5); "
                                     "%6 checks with a verdict, %7 of them retests; %8 could not check"),
                      c);
}

} // namespace station
