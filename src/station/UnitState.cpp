#include "station/UnitState.h"

#include "protocol/Cp1251.h"

#include <cmath>
#include <csignal>

namespace station {
namespace {

using Kind = NoVerdict::Kind;

// The exit statuses of --check.
constexpr int ExitPass = 0, ExitFail = 1, ExitCouldNotCheck = 2;

QString percent(const std::optional<double> &value)
{
    return value ? QString::number(std::lround(*value)) + QStringLiteral(" %") : QStringLiteral("—");
}

QString seconds(qint64 ms)
{
    return QString::number(std::llround(static_cast<double>(ms) / 1000.0));
}

} // namespace

QString UnitState::shownSerial() const
{
    return serial > 0 ? QString::number(serial) : cp1251::decode(bridge);
}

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
        if (e.verdict == QLatin1String("FAIL") && unit.failed.isEmpty())
            unit.failed = e.detail.isEmpty() ? e.name : e.name + QStringLiteral(": ") + e.detail.section(QStringLiteral("; "), 0, 0);
        if (e.verdict == QLatin1String("WARN") && unit.warning.isEmpty())
            unit.warning = e.detail.isEmpty() ? e.name : e.name + QStringLiteral(": ") + e.detail.section(QStringLiteral("; "), 0, 0);
        break;
    case EventKind::End:
        break;
    }
}

void finish(UnitState &unit, const std::optional<progress::Event> &end, const ChildEnd &child)
{
    unit.step.clear();
    unit.phase = UnitState::Phase::CouldNotCheck;
    if (end) {
        unit.elapsedMs = end->elapsedMs;
        if (!end->record.isEmpty())
            unit.record = end->record;
        if (!end->failed.isEmpty())
            unit.failed = end->failed;
    }
    const QString verdict = end ? end->verdict : QString();
    if (child.failedToStart) {
        unit.why = {Kind::CannotStart, 0, child.lastError};
    } else if (child.hung) {
        unit.why = {Kind::Hung, child.exitCode, {}};
    } else if (child.crashed && child.stopping && child.exitCode == SIGTERM) {
        // Stopped before it could take the signal as a check does (it was
        // still starting): nothing of it was recorded.
        unit.why = {Kind::Interrupted, 0, {}};
    } else if (child.crashed) {
        unit.why = {Kind::Crashed, child.exitCode, {}};
    } else if (verdict == QLatin1String("PASS") && child.exitCode == ExitPass) {
        unit.phase = UnitState::Phase::Passed;
    } else if (verdict == QLatin1String("FAIL") && child.exitCode == ExitFail) {
        unit.phase = UnitState::Phase::Failed;
    } else if (verdict == QLatin1String("ERROR") && child.exitCode == ExitCouldNotCheck) {
        if (end->symptom == QLatin1String("unit-lost"))
            unit.why = {Kind::UnitLost, 0, end->reason};
        else if (end->symptom == QLatin1String("interrupted") && child.stopping)
            unit.why = {Kind::Interrupted, 0, end->reason};
        else
            unit.why = {Kind::Error, 0, end->reason};
    } else {
        // No end line, or one its exit status contradicts (a PASS said before
        // the record failed): the exit status and its last words decide.
        unit.why = {Kind::Stopped, child.exitCode, child.lastError};
    }
}

void DayCounts::add(const UnitState &unit, const QDate &today)
{
    if (today != day_) {
        *this = DayCounts{};
        day_ = today;
    }
    ++checked;
    switch (unit.phase) {
    case UnitState::Phase::Passed:
        ++passed;
        break;
    case UnitState::Phase::Failed:
        ++failed;
        break;
    default:
        ++couldNotCheck;
        return; // not judged: the unit's first verdict is still to come
    }
    if (judged_.contains(unit.bridge))
        return;
    judged_.insert(unit.bridge);
    ++firstJudged;
    if (unit.phase == UnitState::Phase::Passed)
        ++firstPassed;
}

std::optional<double> DayCounts::firstPassYield() const
{
    if (firstJudged == 0)
        return std::nullopt;
    return 100.0 * firstPassed / firstJudged;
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
        return why.text.isEmpty() ? QStringLiteral("Проверка завершилась без вердикта (код %1)").arg(why.number)
                                  : QStringLiteral("Проверка завершилась без вердикта: %1").arg(why.text);
    case Kind::Error:
        return QStringLiteral("Проверку нельзя продолжить: %1").arg(why.text);
    case Kind::CannotStart:
        return QStringLiteral("Проверку не удалось запустить: %1").arg(why.text);
    }
    return {};
}

QString windowCounts(const DayCounts &c)
{
    return QStringLiteral("За день: проверено %1, годных %2, негодных %3, не проверено %4, "
                          "выход годных с первого раза %5")
        .arg(c.checked)
        .arg(c.passed)
        .arg(c.failed)
        .arg(c.couldNotCheck)
        .arg(percent(c.firstPassYield()));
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
        return why.text;
    case Kind::CannotStart:
        return QStringLiteral("the check could not be started: %1").arg(why.text);
    }
    return {};
}

QString lineStarted(const UnitState &unit)
{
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
        what = unit.failed + QStringLiteral(", ");
        break;
    default:
        verdict = QStringLiteral("ERROR");
        what = QStringLiteral("could not check: ") + lineReason(unit.why) + QStringLiteral(", ");
        break;
    }
    const QString firmware = unit.firmware.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(unit.firmware);
    const QString record = unit.record.isEmpty() ? QString() : QStringLiteral(", record ") + unit.record;
    return QStringLiteral("%1 %2%3: %4%5 s%6")
        .arg(verdict, unit.shownSerial(), firmware, what, seconds(unit.elapsedMs), record);
}

QString lineCounts(const DayCounts &c)
{
    return QStringLiteral("day: %1 checked, %2 passed, %3 failed, %4 could not check, first-pass yield %5")
        .arg(c.checked)
        .arg(c.passed)
        .arg(c.failed)
        .arg(c.couldNotCheck)
        .arg(percent(c.firstPassYield()));
}

} // namespace station
