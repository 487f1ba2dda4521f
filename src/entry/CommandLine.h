#pragma once
// The program's command line: the window, or --check, --report, --summary,
// --station or --ingest; see --help. Parsed into one value: the mode asked for with its
// options, the text --help or --version prints, or why the line is refused.
#include "check/Check.h"
#include "sim/SimProfile.h"
#include "station/StationWindow.h"
#include "store/Location.h"
#include "summary/Summary.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <variant>

// --simulate: the simulated bench in place of the USB bridges.
struct Simulation {
    SimProfile profile;
    QString profilePath; // --simulate=FILE; empty: the built-in unit
};

// The bench a window or a check works on.
struct BenchOptions {
    std::optional<Simulation> simulation; // --simulate
    QString tracePath;                    // --trace; empty: none
    QByteArray unit;                      // --unit: the one bridge serial to consider
};

// No mode named: the bench window.
struct WindowMode {
    BenchOptions bench;
};

// --check: one unit end to end without a display.
struct CheckMode {
    BenchOptions bench;
    // --limits, --record, --port; the run adds its command line and progress lines.
    CheckOptions check;
    bool progressJson = false; // --progress=json: progress lines on standard output
    std::optional<store::Location> store; // --store: the record sent there after the verdict
};

// --report RECORD: the record as a printable page.
struct ReportMode {
    QString recordPath; // --report
    QString output;     // -o; empty: standard output
};

// --station: every unit plugged in, each in a --check of its own.
struct StationMode {
    std::optional<Simulation> simulation; // --simulate, the checks' too
    QString limitsPath;                   // --limits, handed to each check; empty: the built-in limits
    bool noWindow = false;                // --no-window: the station's lines on standard output
    station::WindowOptions window;        // --slots, --fullscreen; its ring is the run's
    bool quiet = false;                   // --quiet: no sound on a verdict
    QString store;                        // --store: handed to each check; its backlog sent at the start
};

// --ingest: records collected from stations into the store.
struct IngestMode {
    QStringList inputs; // folders and record files
    store::Location store;
};

// --help or --version: the text to print, then exit 0.
struct HelpRequest {
    QString text;
};

// What is wrong with the line, in one line.
struct CommandLineError {
    QString message;
};

// --summary takes summary::SummaryOptions; its index path is the run's.
using CommandLine = std::variant<WindowMode, CheckMode, ReportMode, summary::SummaryOptions, StationMode, IngestMode,
                                 HelpRequest, CommandLineError>;

CommandLine parseCommandLine(const QStringList &arguments);
