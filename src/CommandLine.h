#pragma once
// The program's command line: --simulate[=FILE], --trace FILE, --help, --version.
#include "platform/TracingDriver.h"
#include "sim/SimProfile.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

struct CommandLine {
    bool simulate = false;
    std::optional<SimProfile> profile; // set with simulate
    std::unique_ptr<TraceFile> trace;
};

enum class CommandLineResult { Run, Exit, Error };

// Exit: message is the text to print (help, version). Error: message says
// what is wrong, in one line.
CommandLineResult parseCommandLine(const QStringList &arguments, CommandLine &out, QString &message);
