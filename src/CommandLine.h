#pragma once
// The program's command line: the window, or --check, --report, --summary or
// --station; see --help.
#include "check/Limits.h"
#include "sim/SimProfile.h"
#include "station/Slots.h"
#include "summary/Capability.h"

#include <QDate>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

struct CommandLine {
    bool simulate = false;
    std::optional<SimProfile> profile; // set with simulate
    QString profilePath;       // --simulate=FILE; empty: the built-in unit
    QString tracePath;         // --trace; empty: none
    QByteArray unit;           // --unit: the one bridge serial to consider
    bool check = false;        // --check
    CheckLimits limits = CheckLimits::defaults(); // --limits
    QString limitsPath;        // --limits; empty: the built-in limits
    bool progressJson = false; // --progress=json: progress lines on standard output
    QString recordPath;        // --record; empty: the records directory
    QString reportPath;        // --report RECORD
    QString reportOutput;      // -o; empty: standard output
    bool summary = false;      // --summary
    QStringList summaryInputs; // its folders and record files; empty: the records directory
    QDate since, until;        // --since, --until: whole local days; null when not given
    QString summaryIdentities; // --identities with --summary: the units' identities as CSV; empty: none
    QString summaryOutput;     // -o with --summary; empty: the text on standard output
    double yieldTarget = -1;   // --target: the first-pass yield's target in percent; negative: none
    double capabilityTarget = summary::DefaultCapabilityTarget; // --capability-target: Ppk and Cpk below it are marked
    bool allUnits = false;     // --all-units: every unit in the page's units table
    bool station = false;      // --station
    bool noWindow = false;     // --no-window: the station's lines on standard output
    std::optional<station::SlotPlan> slotPlan; // --slots: the jig's slots, by USB port
    bool fullscreen = false;   // --fullscreen: the station's window fills the screen
    bool quiet = false;        // --quiet: no sound on a verdict
    QString port;              // --port: with --check, the USB port the station saw the unit in
};

enum class CommandLineResult { Run, Exit, Error };

// Exit: message is the text to print (help, version). Error: message says
// what is wrong, in one line.
CommandLineResult parseCommandLine(const QStringList &arguments, CommandLine &out, QString &message);
