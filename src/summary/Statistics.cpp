// The figures of a summary (Statistics.h), and the rules they follow.
#include "summary/Statistics.h"

#include "protocol/Conversion.h"
#include "record/Results.h"

#include <QDateTime>
#include <QTimeZone>
#include <QHash>
#include <QMap>
#include <QSet>
#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <optional>
#include <tuple>

namespace summary {
namespace {

bool allDigits(const QString &s)
{
    return !s.isEmpty() && std::all_of(s.begin(), s.end(), [](QChar c) { return c.isDigit(); });
}

// Serial numbers in their numeric order, then any other text in its own.
bool serialBefore(const QString &a, const QString &b)
{
    const bool na = allDigits(a), nb = allDigits(b);
    return std::make_tuple(!na, na ? a.size() : 0, a) < std::make_tuple(!nb, nb ? b.size() : 0, b);
}

// The record's channels in their own order, then any other name.
int channelOrder(const QString &name)
{
    for (size_t i = 0; i < channels.size(); ++i)
        if (name == QLatin1String(channels[i].name))
            return int(i);
    return int(channels.size());
}

void finish(Measure &m)
{
    std::stable_sort(m.points.begin(), m.points.end(), [](const Point &a, const Point &b) { return a.ms < b.ms; });
    std::vector<double> values;
    values.reserve(m.points.size());
    for (const Point &p : m.points) {
        values.push_back(p.value);
        m.outside += p.outside;
    }
    // The resolution at the middle of the values: the supply's step changes along its range.
    if (!m.points.empty()) {
        const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
        m.resolution = conversion::countStep(m.channel.toStdString(), *lo / 2 + *hi / 2);
    }
    m.cap = capability(values, m.lower, m.upper, m.resolution);
}

counts::Outcome outcomeOf(const RecordFacts &f)
{
    if (!hasVerdict(f))
        return counts::Outcome::CouldNotCheck;
    return f.verdict == record::Verdict::Pass ? counts::Outcome::Pass : counts::Outcome::Fail;
}

std::vector<std::pair<QString, Tally>> listed(const QMap<QString, Tally> &groups)
{
    std::vector<std::pair<QString, Tally>> out;
    for (auto it = groups.cbegin(); it != groups.cend(); ++it)
        out.emplace_back(it.key(), it.value());
    return out;
}

// The IMEIs, then the ICCIDs, that more than one unit's identity holds.
std::vector<SharedIdentity> sharedIdentities(const std::vector<UnitRow> &units)
{
    std::vector<SharedIdentity> out;
    for (const auto &[what, field] : {std::pair{"IMEI", &Identity::imei}, std::pair{"ICCID", &Identity::iccid}}) {
        QMap<QString, QStringList> holders;
        for (const UnitRow &u : units)
            if (!(u.identity.*field).isEmpty())
                holders[u.identity.*field] << u.serial;
        for (auto it = holders.cbegin(); it != holders.cend(); ++it)
            if (it.value().size() > 1)
                out.push_back({QLatin1String(what), it.key(), it.value()});
    }
    return out;
}

// The checks and bench sessions by unit, of every time: a unit's checks before the period tell which of its checks
// is its first. The period's first and last start noted, and its records of other kinds counted.
QHash<QString, std::vector<const RecordRef *>> runsByUnit(const std::vector<RecordRef> &records, Summary &s)
{
    QHash<QString, std::vector<const RecordRef *>> byUnit;
    for (const RecordRef &r : records) {
        const RecordFacts &f = r.facts;
        const bool in = s.period.contains(f.startMs);
        if (f.kind != u"check" && f.kind != u"bench") {
            s.otherRecords += in;
            continue;
        }
        byUnit[f.serial].push_back(&r);
        if (!in)
            continue;
        s.firstMs = s.firstMs == NoTime ? f.startMs : std::min(s.firstMs, f.startMs);
        s.lastMs = std::max(s.lastMs, f.startMs);
    }
    return byUnit;
}

// What the units add up to beside the summary's own figures: the tallies by day and station, and where each failure
// and measure gathered so far stands.
struct Tallies {
    LocalTime local;
    QMap<QString, Tally> days, stations;
    QHash<QString, int> failureAt; // into Summary::failures
    QHash<QString, Measure> measures;

    QString dayOf(qint64 ms) { return local.day(ms).toString(Qt::ISODate); }
};

// A unit's checks apart from its bench sessions (counted in the row), with their outcomes.
struct UnitChecks {
    std::vector<const RecordRef *> checks;
    std::vector<counts::Outcome> outcomes; // one a check
    std::vector<const RecordRef *> judged; // the checks with a verdict
    const RecordRef *lastCheck = nullptr;
    const RecordRef *lastBench = nullptr;
};

UnitChecks sortOut(const std::vector<const RecordRef *> &runs, UnitRow &row)
{
    UnitChecks u;
    for (const RecordRef *r : runs) {
        const RecordFacts &f = r->facts;
        if (f.kind == u"bench") {
            ++row.bench;
            u.lastBench = r;
            continue;
        }
        u.lastCheck = r;
        u.checks.push_back(r);
        u.outcomes.push_back(outcomeOf(f));
        if (u.outcomes.back() != counts::Outcome::CouldNotCheck)
            u.judged.push_back(r);
        else
            ++row.couldNot;
        row.failed = row.failed || u.outcomes.back() == counts::Outcome::Fail;
    }
    return u;
}

// The unit's runs in the row, and the modem identity its latest check read.
void listRuns(const std::vector<const RecordRef *> &runs, UnitRow &row)
{
    for (const RecordRef *r : runs) {
        const bool bench = r->facts.kind == u"bench";
        const RecordFacts &f = r->facts;
        if (!bench && (!f.imei.isEmpty() || !f.iccid.isEmpty()))
            row.identity = {f.imei, f.iccid, f.imsi, f.modemModel, f.modemRevision, f.startMs};
        if (!bench && !f.imei.isEmpty() && !row.imeis.contains(f.imei))
            row.imeis << f.imei;
        row.runs.push_back({r->facts.startMs, bench,
                            bench || !hasVerdict(r->facts) ? QString() : record::verdictName(r->facts.verdict),
                            r->path, r->report});
    }
}

// Every failure of the judged checks, counted by step, subject and kind.
void countFailures(const std::vector<const RecordRef *> &judged, Summary &s, QHash<QString, int> &failureAt)
{
    for (const RecordRef *r : judged) {
        for (const FailedItem &item : r->facts.failures) {
            const QString key = item.step + QChar(0x1f) + item.subject + QChar(0x1f) + QChar(int(item.kind) + '0');
            auto at = failureAt.constFind(key);
            if (at == failureAt.cend()) {
                at = failureAt.insert(key, int(s.failures.size()));
                s.failures.push_back({item, 0});
            }
            ++s.failures[size_t(*at)].count;
            ++s.failureTotal;
            ++s.failuresByKind[size_t(item.kind)];
        }
    }
}

// A check's values, a point each in the measure of its step, channel and limits.
void addValues(const RecordFacts &check, QHash<QString, Measure> &measures)
{
    for (const ChannelValues &v : check.values) {
        if (v.count == 0 && v.nonFinite == 0)
            continue;
        const QString key = QStringList{v.step, v.channel, v.unit, QString::number(v.lower, 'g', 17),
                                        QString::number(v.upper, 'g', 17)}
                                .join(QChar(0x1f));
        Measure &m = measures[key];
        if (m.points.empty()) {
            m.step = v.step;
            m.channel = v.channel;
            m.unit = v.unit;
            m.lower = v.lower;
            m.upper = v.upper;
        }
        m.nonFinite += v.nonFinite;
        if (v.count > 0)
            m.points.push_back({check.startMs, v.mean, v.min < v.lower || v.max > v.upper});
    }
}

// A unit's checks of every time, with their outcomes, counted in the summary's total, its days and its stations:
// each check where it is in the period, the unit where its first check with a verdict of them all is.
void countUnit(const std::vector<const RecordRef *> &runs, Summary &s, Tallies &t)
{
    std::vector<const RecordFacts *> checks;
    std::vector<counts::Outcome> outcomes;
    for (const RecordRef *r : runs)
        if (r->facts.kind != u"bench") {
            checks.push_back(&r->facts);
            outcomes.push_back(outcomeOf(r->facts));
        }
    const auto inPeriod = [&](size_t i) { return s.period.contains(checks[i]->startMs); };
    counts::addUnit(outcomes, inPeriod, inPeriod, s.total);
    QSet<QString> days, stations;
    for (size_t i = 0; i < checks.size(); ++i)
        if (inPeriod(i)) {
            days << t.dayOf(checks[i]->startMs);
            stations << checks[i]->station;
        }
    for (const QString &day : std::as_const(days)) {
        const auto that = [&](size_t i) { return inPeriod(i) && t.dayOf(checks[i]->startMs) == day; };
        counts::addUnit(outcomes, that, that, t.days[day]);
    }
    for (const QString &station : std::as_const(stations))
        counts::addUnit(outcomes, [&](size_t i) { return inPeriod(i) && checks[i]->station == station; }, inPeriod,
                        t.stations[station]);
}

// The unit's first check with a verdict of every time; null when none had one.
const RecordRef *firstJudged(const std::vector<const RecordRef *> &runs)
{
    const auto first = std::find_if(runs.cbegin(), runs.cend(), [](const RecordRef *r) {
        return r->facts.kind != u"bench" && hasVerdict(r->facts);
    });
    return first == runs.cend() ? nullptr : *first;
}

// A unit's row of the period, its runs (of every time) sorted by start; its checks added to the summary's figures and
// the tallies, the values of its first judged check to the measures when that is in the period. None when the unit
// has no run in the period.
std::optional<UnitRow> unitRow(const QString &serial, std::vector<const RecordRef *> &runs, Summary &s, Tallies &t)
{
    std::sort(runs.begin(), runs.end(), [](const RecordRef *a, const RecordRef *b) {
        return std::tie(a->facts.startMs, a->path) < std::tie(b->facts.startMs, b->path);
    });
    std::vector<const RecordRef *> here;
    std::copy_if(runs.cbegin(), runs.cend(), std::back_inserter(here),
                 [&](const RecordRef *r) { return s.period.contains(r->facts.startMs); });
    if (here.empty())
        return std::nullopt;
    countUnit(runs, s, t);
    UnitRow row;
    row.serial = serial;
    const UnitChecks u = sortOut(here, row);
    listRuns(here, row);
    s.benchSessions += row.bench;
    s.benchUnits += row.bench > 0;
    row.checks = int(u.judged.size());

    const RecordRef *shown = u.lastCheck ? u.lastCheck : u.lastBench;
    if (!u.judged.empty()) {
        const RecordRef *first = firstJudged(runs);
        countFailures(u.judged, s, t.failureAt);
        const bool firstHere = first == u.judged.front();
        s.unitsRetested += !firstHere || u.judged.size() > 1;
        if (firstHere)
            addValues(first->facts, t.measures);
        row.verdict = record::verdictName(u.judged.back()->facts.verdict);
        shown = u.judged.back();
    } else if (u.lastCheck) {
        ++s.unitsUnchecked;
    }
    if (shown) {
        row.lastMs = shown->facts.startMs;
        row.record = shown->path;
        row.report = shown->report;
    }
    return row;
}

// The measures finished, by step, then channel in the record's order, then limits.
std::vector<Measure> measuresInOrder(QHash<QString, Measure> &measures)
{
    std::vector<Measure> out;
    for (Measure &m : measures) {
        finish(m);
        out.push_back(std::move(m));
    }
    std::sort(out.begin(), out.end(), [](const Measure &a, const Measure &b) {
        return std::make_tuple(a.step, channelOrder(a.channel), a.channel, a.lower, a.upper)
               < std::make_tuple(b.step, channelOrder(b.channel), b.channel, b.lower, b.upper);
    });
    return out;
}

} // namespace

Period Period::days(const QDate &since, const QDate &until)
{
    Period p;
    p.since = since;
    p.until = until;
    if (since.isValid())
        p.fromMs = QDateTime(since, QTime(0, 0)).toMSecsSinceEpoch();
    if (until.isValid())
        p.toMs = QDateTime(until.addDays(1), QTime(0, 0)).toMSecsSinceEpoch();
    return p;
}

qint64 LocalTime::offsetMs(qint64 ms)
{
    constexpr qint64 Quarter = 15 * 60 * 1000;
    const qint64 quarter = ms >= 0 ? ms / Quarter : (ms - Quarter + 1) / Quarter;
    auto found = offsets_.constFind(quarter);
    if (found == offsets_.cend())
        found = offsets_.insert(quarter, qint64(QDateTime::fromMSecsSinceEpoch(quarter * Quarter).offsetFromUtc()) * 1000);
    return *found;
}

QDate LocalTime::day(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms + offsetMs(ms), QTimeZone::utc()).date();
}

QString LocalTime::text(qint64 ms, const QString &format)
{
    return QDateTime::fromMSecsSinceEpoch(ms + offsetMs(ms), QTimeZone::utc()).toString(format);
}

Summary summarize(const std::vector<RecordRef> &records, std::vector<Skipped> skipped, const Period &period)
{
    Summary s;
    s.period = period;
    s.skipped = std::move(skipped);
    std::sort(s.skipped.begin(), s.skipped.end(), [](const Skipped &a, const Skipped &b) { return a.path < b.path; });

    QHash<QString, std::vector<const RecordRef *>> byUnit = runsByUnit(records, s);
    QStringList serials = byUnit.keys();
    std::sort(serials.begin(), serials.end(), serialBefore);
    Tallies t;
    for (const QString &serial : std::as_const(serials))
        if (std::optional<UnitRow> row = unitRow(serial, byUnit[serial], s, t))
            s.units.push_back(std::move(*row));

    s.shared = sharedIdentities(s.units);
    s.byDay = listed(t.days);
    s.byStation = listed(t.stations);
    std::stable_sort(s.failures.begin(), s.failures.end(), [](const FailureCount &a, const FailureCount &b) {
        return std::tie(b.count, a.item.step, a.item.subject, a.item.kind)
               < std::tie(a.count, b.item.step, b.item.subject, b.item.kind);
    });
    s.measures = measuresInOrder(t.measures);
    return s;
}

} // namespace summary
