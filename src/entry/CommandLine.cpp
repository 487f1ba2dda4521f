/*
 * Turns the program's arguments into one mode: help or version text, a refusal message, or the
 * settings for report, ingest, summary, station, check, or the default bench window. --simulate is
 * pulled out by hand first, then QCommandLineParser parses the rest against Options. The first
 * mode option found, in that order, picks the parse function. Each parse function refuses options
 * that belong to other modes, then reads and validates its own values and returns the first
 * problem as a one-line message. Refusal helpers return nullopt to mean "go on", so callers chain
 * them with if-initialisers.
 */
#include "entry/CommandLine.h"

#include "protocol/Cp1251.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDate>
#include <cmath>
#include <initializer_list>
#include <tuple>
#include <utility>

namespace {

// Every option of the line, in the order --help lists them.
struct Options {
    // Has the short name h beside help.
    const QCommandLineOption help{QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit.")};
    const QCommandLineOption version{QStringLiteral("version"), QStringLiteral("Show the version and exit.")};
    const QCommandLineOption trace{QStringLiteral("trace"),
                                   QStringLiteral("Write every USB driver call to <file>, one line each."),
                                   QStringLiteral("file")};
    // Has no value name, because its =FILE form is taken out by takeSimulate before parsing. The
    // parser never sees it, and it is registered only so --help lists it.
    const QCommandLineOption simulate{QStringLiteral("simulate"),
                                      QStringLiteral("Run on the built-in simulated unit, or with --simulate=FILE on "
                                                     "the simulated unit of a profile file.")};
    const QCommandLineOption unit{QStringLiteral("unit"),
                                  QStringLiteral("Consider only the unit whose USB bridge has the serial <serial>."),
                                  QStringLiteral("serial")};
    const QCommandLineOption check{QStringLiteral("check"),
                                   QStringLiteral("Check the unit end to end without a window, record it, and exit "
                                                  "0 when it passes, 1 when it fails, 2 when it could not be checked.")};
    const QCommandLineOption limits{QStringLiteral("limits"),
                                    QStringLiteral("With --check: the phases, limits and GSM fields in <file> (JSON)."),
                                    QStringLiteral("file")};
    const QCommandLineOption record{QStringLiteral("record"),
                                    QStringLiteral("With --check: write the record to <file> (- for standard output) "
                                                   "instead of the records directory."),
                                    QStringLiteral("file")};
    const QCommandLineOption report{QStringLiteral("report"),
                                    QStringLiteral("Render the record <file> as a printable HTML page and exit."),
                                    QStringLiteral("file")};
    const QCommandLineOption output{QStringList{QStringLiteral("o"), QStringLiteral("output")},
                                    QStringLiteral("With --report or --summary: write the page to <file> instead of "
                                                   "standard output."),
                                    QStringLiteral("file")};
    const QCommandLineOption summary{QStringLiteral("summary"),
                                     QStringLiteral("Sum up the check records in the folders and record files given "
                                                    "as arguments (default: the records directory) and exit: a "
                                                    "one-screen text, or with -o a printable HTML page.")};
    const QCommandLineOption since{QStringLiteral("since"),
                                   QStringLiteral("With --summary: only checks from the day <date> on (YYYY-MM-DD, "
                                                  "local time)."),
                                   QStringLiteral("date")};
    const QCommandLineOption until{QStringLiteral("until"),
                                   QStringLiteral("With --summary: only checks up to the day <date>, that day "
                                                  "included (YYYY-MM-DD, local time)."),
                                   QStringLiteral("date")};
    const QCommandLineOption target{QStringLiteral("target"),
                                    QStringLiteral("With --summary: the first-pass yield's target in <percent>, drawn "
                                                   "on the page; the yield is red only below it."),
                                    QStringLiteral("percent")};
    const QCommandLineOption capabilityTarget{QStringLiteral("capability-target"),
                                              QStringLiteral("With --summary: Ppk and Cpk below <index> are marked "
                                                             "(default 1.33)."),
                                              QStringLiteral("index")};
    const QCommandLineOption allUnits{QStringLiteral("all-units"),
                                      QStringLiteral("With --summary: every unit in the page's units table, over a "
                                                     "long period too (else only the units that failed, were "
                                                     "retested or could not be checked).")};
    const QCommandLineOption identities{QStringLiteral("identities"),
                                        QStringLiteral("With --summary: also write each unit's serial, IMEI, ICCID, "
                                                       "IMSI, modem model and revision as CSV to <file> (- for "
                                                       "standard output)."),
                                        QStringLiteral("file")};
    const QCommandLineOption progress{QStringLiteral("progress"),
                                      QStringLiteral("With --check: progress as <form> on standard output, one line "
                                                     "each (json: one JSON object a line, the step lines on standard "
                                                     "error)."),
                                      QStringLiteral("form")};
    const QCommandLineOption station{QStringLiteral("station"),
                                     QStringLiteral("Check every unit plugged in, each in a --check of its own, "
                                                    "several at once, and show their verdicts.")};
    const QCommandLineOption noWindow{QStringLiteral("no-window"),
                                      QStringLiteral("With --station: a line per unit on standard output instead of "
                                                     "the window.")};
    const QCommandLineOption slotsOption{QStringLiteral("slots"),
                                   QStringLiteral("With --station: the jig's slots in <file> (JSON: each USB port's "
                                                  "slot label, in the order shown)."),
                                   QStringLiteral("file")};
    const QCommandLineOption fullscreen{QStringLiteral("fullscreen"),
                                        QStringLiteral("With --station: the window fills the whole screen (a kiosk).")};
    const QCommandLineOption quiet{QStringLiteral("quiet"),
                                   QStringLiteral("With --station: no sound on a verdict.")};
    const QCommandLineOption port{QStringLiteral("port"),
                                  QStringLiteral("With --check: the USB port the unit is plugged into, kept in its "
                                                 "record (the station gives it)."),
                                  QStringLiteral("port")};
    const QCommandLineOption store{QStringLiteral("store"),
                                   QStringLiteral("With --check or --station: send each record to the PostgreSQL "
                                                  "database <url> (postgresql://[user@]host[:port]/dbname; the "
                                                  "password from ~/.pgpass); with --summary: sum up that database; "
                                                  "with --ingest: the database to fill."),
                                   QStringLiteral("url")};
    const QCommandLineOption ingest{QStringLiteral("ingest"),
                                    QStringLiteral("Send the records in the folders and record files given as "
                                                   "arguments to the --store database, and the records waiting to be "
                                                   "sent, and exit.")};

    // Registers every option in help order. An option left out of this list is unknown to the
    // parser, so using it makes parse() fail.
    void addTo(QCommandLineParser &parser) const
    {
        for (const QCommandLineOption *o :
             {&help, &version, &trace, &simulate, &unit, &check, &limits, &record, &report, &output, &summary, &since,
              &until, &target, &capabilityTarget, &allUnits, &identities, &progress, &station, &noWindow,
              &slotsOption, &fullscreen, &quiet, &port, &store, &ingest})
            parser.addOption(*o);
    }
};

// The line as parsed: the parser with its options, and --simulate, which is
// taken out before (see takeSimulate).
struct Line {
    QCommandLineParser parser;
    Options o;
    // Set by takeSimulate; parse functions test this instead of isSet(o.simulate).
    bool simulate = false;
    QString profilePath; // --simulate=FILE

    bool isSet(const QCommandLineOption &option) const { return parser.isSet(option); }
    QString value(const QCommandLineOption &option) const { return parser.value(option); }
};

// Why the line is refused; none: not by this check.
using Refusal = std::optional<QString>;

// Wraps the message in CommandLineError, which converts to the CommandLine result.
CommandLine refused(QString message)
{
    return CommandLineError{std::move(message)};
}

// The first name given, such as "since". For -h and -o this is the short one-letter name.
QString nameOf(const QCommandLineOption &option)
{
    return option.names().constFirst();
}

// "--name goes with <mode>" for the first of the options that is set.
Refusal refuseSet(const Line &l, std::initializer_list<const QCommandLineOption *> options, const QString &mode)
{
    // The first set option in list order wins. With both --since and --until set, only --since is
    // named.
    for (const QCommandLineOption *o : options)
        if (l.isSet(*o))
            return QStringLiteral("--%1 goes with %2").arg(nameOf(*o), mode);
    return std::nullopt;
}

// -o and the summary's options, where neither a report nor a summary is asked for.
Refusal refuseReportAndSummaryOptions(const Line &l)
{
    const Options &o = l.o;
    // -o is named directly because nameOf() would give "o" and print "--o".
    if (l.isSet(o.output))
        return QStringLiteral("-o goes with --report or --summary");
    return refuseSet(l, {&o.since, &o.until, &o.target, &o.capabilityTarget, &o.identities, &o.allUnits},
                     QStringLiteral("--summary"));
}

Refusal refuseStationWindowOptions(const Line &l)
{
    return refuseSet(l, {&l.o.slotsOption, &l.o.fullscreen, &l.o.quiet}, QStringLiteral("the window of --station"));
}

// A check's and the station's options, where neither is asked for.
Refusal refuseCheckAndStationOptions(const Line &l)
{
    const Options &o = l.o;
    // The order of checks decides which message appears when several wrong options are given.
    if (Refusal why = refuseStationWindowOptions(l))
        return why;
    if (Refusal why = refuseSet(l, {&o.limits, &o.record, &o.progress, &o.port}, QStringLiteral("--check")))
        return why;
    return refuseSet(l, {&o.noWindow}, QStringLiteral("--station"));
}

// "--simulate" takes its file only after "=", which QCommandLineParser
// cannot express: it is taken out first, the rest left in rest.
Refusal takeSimulate(const QStringList &arguments, Line &l, QStringList &rest)
{
    // Plain --simulate and --simulate=FILE both set simulate. A bare --simulate after
    // --simulate=FILE keeps the earlier path.
    for (const QString &a : arguments) {
        if (a == QLatin1String("--simulate")) {
            l.simulate = true;
        } else if (a.startsWith(QLatin1String("--simulate="))) {
            l.simulate = true;
            // "--simulate=" is 11 characters, so mid(11) is the profile path.
            l.profilePath = a.mid(11);
            if (l.profilePath.isEmpty())
                return QStringLiteral("--simulate= needs a profile file");
        } else {
            rest << a;
        }
    }
    return std::nullopt;
}

Refusal readSimulation(const Line &l, std::optional<Simulation> &out)
{
    // No --simulate leaves out unset.
    if (!l.simulate)
        return std::nullopt;
    // A bare --simulate runs the built-in profile, recorded with an empty path.
    if (l.profilePath.isEmpty()) {
        out = Simulation{SimProfile::builtIn(), QString()};
        return std::nullopt;
    }
    QString why;
    std::optional<SimProfile> profile = SimProfile::fromFile(l.profilePath, &why);
    if (!profile)
        return why;
    out = Simulation{std::move(*profile), l.profilePath};
    return std::nullopt;
}

// out is left as the caller set it when --limits is absent. A file fromFile refuses yields its
// message, which begins with the path.
Refusal readLimits(const Line &l, CheckLimits &out)
{
    if (!l.isSet(l.o.limits))
        return std::nullopt;
    QString why;
    auto read = CheckLimits::fromFile(l.value(l.o.limits), &why);
    if (!read)
        return why;
    out = std::move(*read);
    return std::nullopt;
}

Refusal readUnit(const Line &l, QByteArray &out)
{
    if (!l.isSet(l.o.unit))
        return std::nullopt;
    const QString serial = l.value(l.o.unit);
    // A bridge's serial is Windows-1251 bytes, as the listing gives it.
    const auto bytes = cp1251::encode(serial);
    // encode() returns nullopt when a character has no Windows-1251 byte.
    if (!bytes)
        return QStringLiteral("--unit %1: no USB bridge has a serial with this character").arg(serial);
    out = *bytes;
    // The listing gives a bridge's serial in at most 63 bytes.
    if (out.isEmpty() || out.size() > 63)
        return QStringLiteral("--unit needs the serial of a USB bridge (1 to 63 characters)");
    return std::nullopt;
}

// --simulate and --trace, the last of a window's or a check's options read.
Refusal readBench(const Line &l, BenchOptions &out)
{
    // The simulation is read before --trace, so a bad profile is reported even when --trace is
    // also given.
    if (Refusal why = readSimulation(l, out.simulation))
        return why;
    if (l.isSet(l.o.trace))
        out.tracePath = l.value(l.o.trace);
    return std::nullopt;
}

// --store: its URL checked, the password refused.
Refusal readStore(const Line &l, std::optional<store::Location> &out)
{
    // Absent --store leaves out empty. Otherwise out takes parseLocation's result, and an empty
    // one returns its message.
    if (!l.isSet(l.o.store))
        return std::nullopt;
    QString why;
    out = store::parseLocation(l.value(l.o.store), &why);
    if (!out)
        return why;
    return std::nullopt;
}

// Runs when no mode option is set. It refuses --store and every other mode's options, then reads
// --unit, --simulate and --trace.
CommandLine parseWindow(const Line &l)
{
    if (l.isSet(l.o.store))
        return refused(QStringLiteral("--store goes with --check, --station, --summary or --ingest"));
    if (Refusal why = refuseReportAndSummaryOptions(l))
        return refused(*why);
    if (Refusal why = refuseCheckAndStationOptions(l))
        return refused(*why);
    WindowMode out;
    if (Refusal why = readUnit(l, out.bench.unit))
        return refused(*why);
    if (Refusal why = readBench(l, out.bench))
        return refused(*why);
    return out;
}

// --progress, --unit, --port and --record, in that order.
Refusal readCheckOutputs(const Line &l, CheckMode &out)
{
    const Options &o = l.o;
    if (l.isSet(o.progress)) {
        if (l.value(o.progress) != QLatin1String("json"))
            return QStringLiteral("--progress takes json, not \"%1\"").arg(l.value(o.progress));
        out.progressJson = true;
        // value(record) is empty when --record is unset, so only an explicit "-" clashes with JSON
        // progress on standard output.
        if (l.value(o.record) == QLatin1String("-"))
            return QStringLiteral("--progress=json and --record - both need standard output");
    }
    if (Refusal why = readUnit(l, out.bench.unit))
        return why;
    if (l.isSet(o.port)) {
        // Trimmed before the length check, so a port of only spaces is refused as empty.
        out.check.port = l.value(o.port).trimmed();
        if (out.check.port.isEmpty() || out.check.port.size() > 63)
            return QStringLiteral("--port needs a USB port, as the station lists it (1 to 63 characters)");
    }
    if (l.isSet(o.record)) {
        out.check.recordPath = l.value(o.record);
        if (out.check.recordPath.isEmpty())
            return QStringLiteral("--record needs a file, or - for standard output");
    }
    return std::nullopt;
}

// Refuses report, summary and station options, then reads outputs, limits, bench and store in that
// order. The first failure is the message shown.
CommandLine parseCheck(const Line &l)
{
    if (Refusal why = refuseReportAndSummaryOptions(l))
        return refused(*why);
    if (Refusal why = refuseStationWindowOptions(l))
        return refused(*why);
    if (Refusal why = refuseSet(l, {&l.o.noWindow}, QStringLiteral("--station")))
        return refused(*why);
    CheckMode out;
    if (Refusal why = readCheckOutputs(l, out))
        return refused(*why);
    if (Refusal why = readLimits(l, out.check.limits))
        return refused(*why);
    if (Refusal why = readBench(l, out.bench))
        return refused(*why);
    if (Refusal why = readStore(l, out.store))
        return refused(*why);
    // With --record - the record goes to standard output and no file is left for --store to send.
    if (out.store && out.check.recordPath == u"-")
        return refused(QStringLiteral("--store sends the record file: --record - leaves none"));
    return out;
}

CommandLine parseReport(const Line &l)
{
    const Options &o = l.o;
    // Any mode option, bench option or --store beside --report is refused together in one message.
    if (l.isSet(o.check) || l.isSet(o.station) || l.simulate || l.isSet(o.trace) || l.isSet(o.unit) ||
        l.isSet(o.summary) || l.isSet(o.store) || l.isSet(o.ingest))
        return refused(QStringLiteral("--report takes only -o beside it"));
    if (Refusal why = refuseSet(l, {&o.since, &o.until, &o.target, &o.capabilityTarget, &o.identities, &o.allUnits},
                                QStringLiteral("--summary")))
        return refused(*why);
    if (Refusal why = refuseCheckAndStationOptions(l))
        return refused(*why);
    // An empty path once fell through to the bench window.
    if (l.value(o.report).isEmpty())
        return refused(QStringLiteral("--report needs a record file"));
    // An unset -o gives an empty output path, meaning standard output.
    return ReportMode{l.value(o.report), l.value(o.output)};
}

// -o and --identities of a summary.
Refusal readSummaryOutputs(const Line &l, summary::SummaryOptions &out)
{
    const Options &o = l.o;
    // isSet() is checked first because value() is also empty when -o is absent, and that case is
    // allowed.
    if (l.isSet(o.output) && l.value(o.output).isEmpty())
        return QStringLiteral("-o needs a file");
    out.output = l.value(o.output);
    if (!l.isSet(o.identities))
        return std::nullopt;
    out.identities = l.value(o.identities);
    if (out.identities.isEmpty())
        return QStringLiteral("--identities needs a file");
    // The summary goes to standard output when -o is unset or "-", so --identities - would share
    // it.
    if (out.identities == u"-" && (out.output.isEmpty() || out.output == u"-"))
        return QStringLiteral("--identities - and the summary both need standard output: give -o a file");
    // Checked after the "-" case, so two "-" values get the standard-output message instead of
    // this one.
    if (out.identities == out.output)
        return QStringLiteral("--identities and -o name the same file");
    return std::nullopt;
}

// --since and --until: whole local days, the first not after the second.
Refusal readDays(const Line &l, QDate &since, QDate &until)
{
    // An unset option leaves its QDate invalid, which later means no bound on that side.
    for (const auto &[o, day] : {std::pair{&l.o.since, &since}, std::pair{&l.o.until, &until}}) {
        if (!l.isSet(*o))
            continue;
        const QString text = l.value(*o);
        // Only the plain form: "2026-12-13"; a time or a zone would say more than the day it is taken for.
        *day = text.size() == 10 ? QDate::fromString(text, Qt::ISODate) : QDate();
        if (!day->isValid())
            return QStringLiteral("--%1 needs a day as YYYY-MM-DD, not \"%2\"").arg(nameOf(*o), text);
    }
    return std::nullopt;
}

// --target and --capability-target.
Refusal readTargets(const Line &l, summary::ShowOptions &out)
{
    // Both targets share the 0 to 100 range. Each entry pairs the option, where its value goes,
    // and its upper bound.
    for (const auto &[o, value, most] : {std::tuple{&l.o.target, &out.yieldTarget, 100.0},
                                         std::tuple{&l.o.capabilityTarget, &out.capabilityTarget, 100.0}}) {
        if (!l.isSet(*o))
            continue;
        bool ok = false;
        const QString text = l.value(*o);
        *value = text.toDouble(&ok);
        if (!ok || !std::isfinite(*value) || *value < 0 || *value > most)
            return QStringLiteral("--%1 needs a number from 0 to %2, not \"%3\"").arg(nameOf(*o)).arg(most).arg(text);
    }
    return std::nullopt;
}

CommandLine parseSummary(const Line &l)
{
    const Options &o = l.o;
    if (l.isSet(o.check) || l.isSet(o.station) || l.simulate || l.isSet(o.trace) || l.isSet(o.unit) ||
        l.isSet(o.ingest))
        return refused(QStringLiteral("--summary takes only folders, record files, --store, --since, --until, "
                                      "--target, --capability-target, --all-units, --identities and -o beside it"));
    summary::SummaryOptions out;
    // The positional arguments are the folders and record files to sum up. parseCommandLine lets
    // them through only for --summary and --ingest.
    out.inputs = l.parser.positionalArguments();
    std::optional<store::Location> where;
    if (Refusal why = readStore(l, where))
        return refused(*why);
    // Summing the store and files together is refused; files go into the store with --ingest
    // first.
    if (where && !out.inputs.isEmpty())
        return refused(QStringLiteral("--summary --store sums up the store alone: give it no folders or files (send "
                                      "them with --ingest)"));
    if (where)
        out.store = where->shown;
    QDate since, until;
    if (Refusal why = readSummaryOutputs(l, out))
        return refused(*why);
    if (Refusal why = readDays(l, since, until))
        return refused(*why);
    if (Refusal why = readTargets(l, out.show))
        return refused(*why);
    // Compared only when both days are given; one open end is always accepted.
    if (since.isValid() && until.isValid() && since > until)
        return refused(QStringLiteral("--since %1 is after --until %2")
                           .arg(since.toString(Qt::ISODate), until.toString(Qt::ISODate)));
    // Checked last, so errors in the summary's own values are reported before stray check or
    // station options.
    if (Refusal why = refuseCheckAndStationOptions(l))
        return refused(*why);
    // Invalid dates leave that side of the period open.
    out.period = summary::Period::days(since, until);
    out.show.allUnits = l.isSet(o.allUnits);
    return out;
}

// --slots, --fullscreen and --quiet, which only the window takes.
Refusal readStationWindow(const Line &l, StationMode &out)
{
    const Options &o = l.o;
    // Only with --no-window are --slots, --fullscreen and --quiet refused; without it, they are
    // read below.
    if (l.isSet(o.noWindow))
        if (Refusal why = refuseStationWindowOptions(l))
            return why;
    out.noWindow = l.isSet(o.noWindow);
    out.window.fullscreen = l.isSet(o.fullscreen);
    out.quiet = l.isSet(o.quiet);
    if (!l.isSet(o.slotsOption))
        return std::nullopt;
    QString why;
    // A slot file that fromFile refuses stops the station, returning fromFile's message.
    const auto plan = station::SlotPlan::fromFile(l.value(o.slotsOption), &why);
    if (!plan)
        return why;
    out.window.slotPlan = *plan;
    return std::nullopt;
}

CommandLine parseStation(const Line &l)
{
    const Options &o = l.o;
    if (Refusal why = refuseReportAndSummaryOptions(l))
        return refused(*why);
    // Options only a single check takes are refused in one message. --progress and --port are
    // refused separately below, naming --check.
    if (l.isSet(o.check) || l.isSet(o.unit) || l.isSet(o.record) || l.isSet(o.trace))
        return refused(QStringLiteral("--station takes only --limits, --simulate, --store and --no-window beside it "
                                      "(with its window: --slots, --fullscreen, --quiet)"));
    StationMode out;
    if (Refusal why = readStationWindow(l, out))
        return refused(*why);
    if (Refusal why = refuseSet(l, {&o.progress, &o.port}, QStringLiteral("--check")))
        return refused(*why);
    // The checks read the limits; a file they would refuse stops the station before it starts.
    CheckLimits limits;
    // The limits are parsed only to validate them and are then discarded. The station passes the
    // path on to each check.
    if (Refusal why = readLimits(l, limits))
        return refused(*why);
    if (l.isSet(o.limits))
        out.limitsPath = l.value(o.limits);
    if (Refusal why = readSimulation(l, out.simulation))
        return refused(*why);
    std::optional<store::Location> where;
    if (Refusal why = readStore(l, where))
        return refused(*why);
    if (where)
        out.store = where->shown;
    return out;
}

// Requires --store and at least one positional input, and refuses every other mode's options.
CommandLine parseIngest(const Line &l)
{
    const Options &o = l.o;
    if (l.isSet(o.check) || l.isSet(o.station) || l.simulate || l.isSet(o.trace) || l.isSet(o.unit) ||
        l.isSet(o.summary))
        return refused(QStringLiteral("--ingest takes only folders, record files and --store beside it"));
    if (Refusal why = refuseReportAndSummaryOptions(l))
        return refused(*why);
    if (Refusal why = refuseCheckAndStationOptions(l))
        return refused(*why);
    if (!l.isSet(o.store))
        return refused(QStringLiteral("--ingest needs --store, the database to send the records to"));
    std::optional<store::Location> where;
    if (Refusal why = readStore(l, where))
        return refused(*why);
    // *where is set here, because --store is known to be set and readStore returned no refusal.
    IngestMode out{l.parser.positionalArguments(), *where};
    if (out.inputs.isEmpty())
        return refused(QStringLiteral("--ingest needs the folders or record files to send"));
    return out;
}

// The usage line names the program as installed, not as started: the line
// is parsed before any application object knows argv[0].
QString helpText(const QCommandLineParser &parser)
{
    QString text = parser.helpText();
    // Replaces everything before the first newline, the parser's own usage line, with one naming
    // the application.
    text.replace(0, text.indexOf(QLatin1Char('\n')),
                 QStringLiteral("Usage: %1 [options]").arg(QCoreApplication::applicationName()));
    return text;
}

} // namespace

CommandLine parseCommandLine(const QStringList &arguments)
{
    Line l;
    QStringList rest;
    // Done before the parser is built, so --simulate in any form never reaches QCommandLineParser.
    if (Refusal why = takeSimulate(arguments, l, rest))
        return refused(*why);
    l.parser.setApplicationDescription(QStringLiteral("Bench test tool for Kestrelon GSM units."));
    l.o.addTo(l.parser);
    // Unknown options or a missing option value end here with the parser's own message.
    if (!l.parser.parse(rest))
        return refused(l.parser.errorText());
    // Help and version are answered before any mode check, so they win even beside conflicting
    // options.
    if (l.isSet(l.o.help))
        return HelpRequest{helpText(l.parser)};
    if (l.isSet(l.o.version))
        return HelpRequest{QCoreApplication::applicationName() + QLatin1Char(' ') +
                           QCoreApplication::applicationVersion() + QLatin1Char('\n')};
    // Positional arguments are refused unless --summary or --ingest is set. A stray file beside
    // --report fails here, before parseReport runs.
    if (!l.isSet(l.o.summary) && !l.isSet(l.o.ingest) && !l.parser.positionalArguments().isEmpty())
        return refused(QStringLiteral("unexpected argument: %1").arg(l.parser.positionalArguments().constFirst()));
    // The mode is picked in this fixed order when several mode options are set. Each parse
    // function then refuses the modes it does not take.
    if (l.isSet(l.o.report))
        return parseReport(l);
    if (l.isSet(l.o.ingest))
        return parseIngest(l);
    if (l.isSet(l.o.summary))
        return parseSummary(l);
    if (l.isSet(l.o.station))
        return parseStation(l);
    if (l.isSet(l.o.check))
        return parseCheck(l);
    return parseWindow(l);
}
