/*
 * Turns the program's argument list into a CommandLine and tells the caller whether to run (Run),
 * print a message and stop (Exit), or print a one-line error and stop (Error). The two
 * `--simulate` forms are taken out by hand first, and QCommandLineParser reads the rest. The
 * checks then run in a fixed order: mode exclusions for `--report` and `--summary`, then the day
 * and number options, station and check pairings, and value checks. The limits, slot plan and
 * simulation profile files are loaded last, so a bad file is reported only once every argument
 * rule has passed. Fields of `out` are written as each rule passes, so after an Error some fields
 * may already be set.
 */
#include "CommandLine.h"

#include "protocol/Cp1251.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <cmath>
#include <tuple>
#include <utility>

// The first rule that fails decides the returned message; later rules are not reached. Help and
// version return Exit before any mode combination is checked, so `--help --report` still prints
// help.
CommandLineResult parseCommandLine(const QStringList &arguments, CommandLine &out, QString &message)
{
    // "--simulate" takes its file only after "=", which QCommandLineParser
    // cannot express: it is taken out first.
    QStringList rest;
    // Stays empty for a bare `--simulate`, which later selects the built-in profile; an empty text
    // after "=" is refused at once.
    QString profilePath;
    // The program name stays in `rest`, since QCommandLineParser::parse takes the first element as
    // it. Example: {"prog", "--simulate=a.json", "--check"} gives simulate true, profilePath
    // "a.json" and rest {"prog", "--check"}.
    for (const QString &a : arguments) {
        if (a == QLatin1String("--simulate")) {
            out.simulate = true;
        } else if (a.startsWith(QLatin1String("--simulate="))) {
            out.simulate = true;
            // 11 is the length of "--simulate=", so only the file part is kept.
            profilePath = a.mid(11);
            if (profilePath.isEmpty()) {
                message = QStringLiteral("--simulate= needs a profile file");
                return CommandLineResult::Error;
            }
        } else {
            rest << a;
        }
    }

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Bench test tool for Kestrelon GSM units."));
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    const QCommandLineOption version(QStringLiteral("version"), QStringLiteral("Show the version and exit."));
    const QCommandLineOption trace(QStringLiteral("trace"),
                                   QStringLiteral("Write every USB driver call to <file>, one line each."),
                                   QStringLiteral("file"));
    // Registered so the help text lists it; both its forms were already removed from `rest`, so
    // the parser never sees it set.
    const QCommandLineOption simulate(QStringLiteral("simulate"),
                                      QStringLiteral("Run on the built-in simulated unit, or with --simulate=FILE on "
                                                     "the simulated unit of a profile file."));
    const QCommandLineOption unit(QStringLiteral("unit"),
                                  QStringLiteral("Consider only the unit whose USB bridge has the serial <serial>."),
                                  QStringLiteral("serial"));
    const QCommandLineOption check(QStringLiteral("check"),
                                   QStringLiteral("Check the unit end to end without a window, record it, and exit "
                                                  "0 when it passes, 1 when it fails, 2 when it could not be checked."));
    const QCommandLineOption limits(QStringLiteral("limits"),
                                    QStringLiteral("With --check: the phases, limits and GSM fields in <file> (JSON)."),
                                    QStringLiteral("file"));
    const QCommandLineOption record(QStringLiteral("record"),
                                    QStringLiteral("With --check: write the record to <file> (- for standard output) "
                                                   "instead of the records directory."),
                                    QStringLiteral("file"));
    const QCommandLineOption report(QStringLiteral("report"),
                                    QStringLiteral("Render the record <file> as a printable HTML page and exit."),
                                    QStringLiteral("file"));
    const QCommandLineOption output(QStringList{QStringLiteral("o"), QStringLiteral("output")},
                                    QStringLiteral("With --report or --summary: write the page to <file> instead of "
                                                   "standard output."),
                                    QStringLiteral("file"));
    const QCommandLineOption summary(QStringLiteral("summary"),
                                     QStringLiteral("Sum up the check records in the folders and record files given "
                                                    "as arguments (default: the records directory) and exit: a "
                                                    "one-screen text, or with -o a printable HTML page."));
    const QCommandLineOption since(QStringLiteral("since"),
                                   QStringLiteral("With --summary: only checks from the day <date> on (YYYY-MM-DD, "
                                                  "local time)."),
                                   QStringLiteral("date"));
    const QCommandLineOption until(QStringLiteral("until"),
                                   QStringLiteral("With --summary: only checks up to the day <date>, that day "
                                                  "included (YYYY-MM-DD, local time)."),
                                   QStringLiteral("date"));
    const QCommandLineOption target(QStringLiteral("target"),
                                    QStringLiteral("With --summary: the first-pass yield's target in <percent>, drawn "
                                                   "on the page; the yield is red only below it."),
                                    QStringLiteral("percent"));
    const QCommandLineOption capabilityTarget(QStringLiteral("capability-target"),
                                              QStringLiteral("With --summary: Ppk and Cpk below <index> are marked "
                                                             "(default 1.33)."),
                                              QStringLiteral("index"));
    const QCommandLineOption allUnits(QStringLiteral("all-units"),
                                      QStringLiteral("With --summary: every unit in the page's units table, over a "
                                                     "long period too (else only the units that failed, were "
                                                     "retested or could not be checked)."));
    const QCommandLineOption identities(QStringLiteral("identities"),
                                        QStringLiteral("With --summary: also write each unit's serial, IMEI, ICCID, "
                                                       "IMSI, modem model and revision as CSV to <file> (- for "
                                                       "standard output)."),
                                        QStringLiteral("file"));
    const QCommandLineOption progress(QStringLiteral("progress"),
                                      QStringLiteral("With --check: progress as <form> on standard output, one line "
                                                     "each (json: one JSON object a line, the step lines on standard "
                                                     "error)."),
                                      QStringLiteral("form"));
    const QCommandLineOption station(QStringLiteral("station"),
                                     QStringLiteral("Check every unit plugged in, each in a --check of its own, "
                                                    "several at once, and show their verdicts."));
    const QCommandLineOption noWindow(QStringLiteral("no-window"),
                                      QStringLiteral("With --station: a line per unit on standard output instead of "
                                                     "the window."));
    const QCommandLineOption slotsOption(QStringLiteral("slots"),
                                   QStringLiteral("With --station: the jig's slots in <file> (JSON: each USB port's "
                                                  "slot label, in the order shown)."),
                                   QStringLiteral("file"));
    const QCommandLineOption fullscreen(QStringLiteral("fullscreen"),
                                        QStringLiteral("With --station: the window fills the whole screen (a kiosk)."));
    const QCommandLineOption quiet(QStringLiteral("quiet"),
                                   QStringLiteral("With --station: no sound on a verdict."));
    const QCommandLineOption port(QStringLiteral("port"),
                                  QStringLiteral("With --check: the USB port the unit is plugged into, kept in its "
                                                 "record (the station gives it)."),
                                  QStringLiteral("port"));
    parser.addOption(help);
    parser.addOption(version);
    parser.addOption(trace);
    parser.addOption(simulate);
    parser.addOption(unit);
    parser.addOption(check);
    parser.addOption(limits);
    parser.addOption(record);
    parser.addOption(report);
    parser.addOption(output);
    parser.addOption(summary);
    parser.addOption(since);
    parser.addOption(until);
    parser.addOption(target);
    parser.addOption(capabilityTarget);
    parser.addOption(allUnits);
    parser.addOption(identities);
    parser.addOption(progress);
    parser.addOption(station);
    parser.addOption(noWindow);
    parser.addOption(slotsOption);
    parser.addOption(fullscreen);
    parser.addOption(quiet);
    parser.addOption(port);
    // Fails on an unknown option or an option missing its value; the parser's own error text
    // becomes the message.
    if (!parser.parse(rest)) {
        message = parser.errorText();
        return CommandLineResult::Error;
    }
    if (parser.isSet(help)) {
        // The usage line names the program as installed, not as started:
        // the line is parsed before any application object knows argv[0].
        message = parser.helpText();
        // Only the first help line, up to its first line feed, is replaced; the option list below
        // it is kept as the parser wrote it.
        message.replace(0, message.indexOf(QLatin1Char('\n')),
                        QStringLiteral("Usage: %1 [options]").arg(QCoreApplication::applicationName()));
        return CommandLineResult::Exit;
    }
    if (parser.isSet(version)) {
        message = QCoreApplication::applicationName() + QLatin1Char(' ') + QCoreApplication::applicationVersion() +
                  QLatin1Char('\n');
        return CommandLineResult::Exit;
    }
    // Positional arguments are the folders and record files of `--summary`; any other mode refuses
    // the first one it finds.
    if (!parser.isSet(summary) && !parser.positionalArguments().isEmpty()) {
        message = QStringLiteral("unexpected argument: %1").arg(parser.positionalArguments().constFirst());
        return CommandLineResult::Error;
    }
    out.check = parser.isSet(check);
    out.station = parser.isSet(station);
    // QCommandLineParser::value gives an empty string when `-o` is absent, so `reportOutput` is
    // empty then. Options not rejected here, such as `--record`, are caught by the `--check`
    // pairing loop further down.
    if (parser.isSet(report)) {
        out.reportPath = parser.value(report);
        out.reportOutput = parser.value(output);
        if (out.check || out.station || out.simulate || parser.isSet(trace) || parser.isSet(unit) ||
            parser.isSet(summary)) {
            message = QStringLiteral("--report takes only -o beside it");
            return CommandLineResult::Error;
        }
    } else if (parser.isSet(summary)) {
        if (out.check || out.station || out.simulate || parser.isSet(trace) || parser.isSet(unit)) {
            message = QStringLiteral("--summary takes only folders, record files, --since, --until, --target, "
                                     "--capability-target, --all-units, --identities and -o beside it");
            return CommandLineResult::Error;
        }
        out.summary = true;
        out.summaryInputs = parser.positionalArguments();
        // Catches `-o` given with an empty value; `-o` left out altogether keeps `summaryOutput`
        // empty.
        if (parser.isSet(output) && parser.value(output).isEmpty()) {
            message = QStringLiteral("-o needs a file");
            return CommandLineResult::Error;
        }
        out.summaryOutput = parser.value(output);
        if (parser.isSet(identities)) {
            out.summaryIdentities = parser.value(identities);
            if (out.summaryIdentities.isEmpty()) {
                message = QStringLiteral("--identities needs a file");
                return CommandLineResult::Error;
            }
            // Both outputs would go to standard output when identities is "-" and `-o` is absent
            // or "-". Example: `--summary --identities -` alone is refused, but `--summary
            // --identities - -o page.html` passes.
            if (out.summaryIdentities == u"-" && (out.summaryOutput.isEmpty() || out.summaryOutput == u"-")) {
                message = QStringLiteral("--identities - and the summary both need standard output: give -o a file");
                return CommandLineResult::Error;
            }
            // Compares the texts only, so two different spellings of one path are not caught here.
            if (out.summaryIdentities == out.summaryOutput) {
                message = QStringLiteral("--identities and -o name the same file");
                return CommandLineResult::Error;
            }
        }
    } else if (parser.isSet(output)) {
        message = QStringLiteral("-o goes with --report or --summary");
        return CommandLineResult::Error;
    }
    // Each pair is an option and the CommandLine field it fills, so both day options share one set
    // of checks; names().constFirst() gives the name used in the messages.
    for (const auto &[o, day] : {std::pair{&since, &out.since}, std::pair{&until, &out.until}}) {
        if (!parser.isSet(*o))
            continue;
        const QString name = o->names().constFirst();
        if (!out.summary) {
            message = QStringLiteral("--%1 goes with --summary").arg(name);
            return CommandLineResult::Error;
        }
        const QString text = parser.value(*o);
        // Only the plain form: "2026-12-13"; a time or a zone would say more than the day it is taken for.
        *day = text.size() == 10 ? QDate::fromString(text, Qt::ISODate) : QDate();
        if (!day->isValid()) {
            message = QStringLiteral("--%1 needs a day as YYYY-MM-DD, not \"%2\"").arg(name, text);
            return CommandLineResult::Error;
        }
    }
    // Both the yield target and the capability index share the upper bound 100.0, which the
    // message prints as "100". Example: "95.5" is stored; "101", "-1" or "abc" are refused.
    for (const auto &[o, value, most] : {std::tuple{&target, &out.yieldTarget, 100.0},
                                         std::tuple{&capabilityTarget, &out.capabilityTarget, 100.0}}) {
        if (!parser.isSet(*o))
            continue;
        const QString name = o->names().constFirst();
        if (!out.summary) {
            message = QStringLiteral("--%1 goes with --summary").arg(name);
            return CommandLineResult::Error;
        }
        bool ok = false;
        const QString text = parser.value(*o);
        *value = text.toDouble(&ok);
        if (!ok || !std::isfinite(*value) || *value < 0 || *value > most) {
            message = QStringLiteral("--%1 needs a number from 0 to %2, not \"%3\"").arg(name).arg(most).arg(text);
            return CommandLineResult::Error;
        }
    }
    // Checked after the summary branch, so `out.summary` is already final here.
    if (parser.isSet(identities) && !out.summary) {
        message = QStringLiteral("--identities goes with --summary");
        return CommandLineResult::Error;
    }
    if (parser.isSet(allUnits) && !out.summary) {
        message = QStringLiteral("--all-units goes with --summary");
        return CommandLineResult::Error;
    }
    out.allUnits = parser.isSet(allUnits);
    // Only compared when both days are given; an equal pair is a single day and passes.
    if (out.since.isValid() && out.until.isValid() && out.since > out.until) {
        message = QStringLiteral("--since %1 is after --until %2")
                      .arg(out.since.toString(Qt::ISODate), out.until.toString(Qt::ISODate));
        return CommandLineResult::Error;
    }
    // `--limits`, `--simulate` and `--no-window` are not in this list and stay allowed beside
    // `--station`.
    if (out.station && (out.check || parser.isSet(unit) || parser.isSet(record) || parser.isSet(trace))) {
        message = QStringLiteral("--station takes only --limits, --simulate and --no-window beside it (with its "
                                 "window: --slots, --fullscreen, --quiet)");
        return CommandLineResult::Error;
    }
    // These three need the station's window: refused without `--station`, and also with
    // `--no-window`.
    for (const QCommandLineOption *o : {&slotsOption, &fullscreen, &quiet}) {
        if (parser.isSet(*o) && (!out.station || parser.isSet(noWindow))) {
            message = QStringLiteral("--%1 goes with the window of --station").arg(o->names().constFirst());
            return CommandLineResult::Error;
        }
    }
    out.fullscreen = parser.isSet(fullscreen);
    out.quiet = parser.isSet(quiet);
    // The loader writes its own reason into `message` through the pointer, so the Error return
    // here adds none.
    if (parser.isSet(slotsOption)) {
        out.slotPlan = station::SlotPlan::fromFile(parser.value(slotsOption), &message);
        if (!out.slotPlan)
            return CommandLineResult::Error;
    }
    // `--limits` is the one option of the four that `--station` may also take; `--record`,
    // `--progress` and `--port` need `--check`.
    for (const QCommandLineOption *o : {&limits, &record, &progress, &port}) {
        if (parser.isSet(*o) && !out.check && !(o == &limits && out.station)) {
            message = QStringLiteral("--%1 goes with --check").arg(o->names().constFirst());
            return CommandLineResult::Error;
        }
    }
    if (parser.isSet(noWindow) && !out.station) {
        message = QStringLiteral("--no-window goes with --station");
        return CommandLineResult::Error;
    }
    out.noWindow = parser.isSet(noWindow);
    // "json" is the only accepted progress form; any other value is refused with the value quoted.
    if (parser.isSet(progress)) {
        if (parser.value(progress) != QLatin1String("json")) {
            message = QStringLiteral("--progress takes json, not \"%1\"").arg(parser.value(progress));
            return CommandLineResult::Error;
        }
        out.progressJson = true;
        // JSON progress lines go to standard output, so a record written there too would mix the
        // two streams.
        if (parser.value(record) == QLatin1String("-")) {
            message = QStringLiteral("--progress=json and --record - both need standard output");
            return CommandLineResult::Error;
        }
    }
    // `encode` gives no value when the serial has a character outside Windows-1251; the length
    // check then counts encoded bytes, one per character.
    if (parser.isSet(unit)) {
        // A bridge's serial is Windows-1251 bytes, as the listing gives it.
        const auto bytes = cp1251::encode(parser.value(unit));
        if (!bytes) {
            message = QStringLiteral("--unit %1: no USB bridge has a serial with this character").arg(parser.value(unit));
            return CommandLineResult::Error;
        }
        out.unit = *bytes;
        // The listing gives a bridge's serial in at most 63 bytes.
        if (out.unit.isEmpty() || out.unit.size() > 63) {
            message = QStringLiteral("--unit needs the serial of a USB bridge (1 to 63 characters)");
            return CommandLineResult::Error;
        }
    }
    // Trimmed before the length check, so a port of only spaces counts as empty and is refused.
    if (parser.isSet(port)) {
        out.port = parser.value(port).trimmed();
        if (out.port.isEmpty() || out.port.size() > 63) {
            message = QStringLiteral("--port needs a USB port, as the station lists it (1 to 63 characters)");
            return CommandLineResult::Error;
        }
    }
    // Only an empty value is refused here; "-" passes as standard output.
    if (parser.isSet(record)) {
        out.recordPath = parser.value(record);
        if (out.recordPath.isEmpty()) {
            message = QStringLiteral("--record needs a file, or - for standard output");
            return CommandLineResult::Error;
        }
    }
    // The limits file is read now, so a bad file fails before any check starts; `limitsPath` is
    // kept only when the read succeeds.
    if (parser.isSet(limits)) {
        auto read = CheckLimits::fromFile(parser.value(limits), &message);
        if (!read)
            return CommandLineResult::Error;
        out.limits = std::move(*read);
        out.limitsPath = parser.value(limits);
    }
    // A bare `--simulate` uses the built-in profile; `--simulate=FILE` loads the file, and its
    // loader writes any failure reason into `message`.
    if (out.simulate) {
        if (profilePath.isEmpty()) {
            out.profile = SimProfile::builtIn();
        } else {
            out.profile = SimProfile::fromFile(profilePath, &message);
            if (!out.profile)
                return CommandLineResult::Error;
            out.profilePath = profilePath;
        }
    }
    // Stored as given with no check of its own; reaching Run means every rule above has passed.
    if (parser.isSet(trace))
        out.tracePath = parser.value(trace);
    return CommandLineResult::Run;
}
