#include "CommandLine.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <cerrno>
#include <cstring>

CommandLineResult parseCommandLine(const QStringList &arguments, CommandLine &out, QString &message)
{
    // "--simulate" takes its file only after "=", which QCommandLineParser
    // cannot express: it is taken out first.
    QStringList rest;
    QString profilePath;
    for (const QString &a : arguments) {
        if (a == QLatin1String("--simulate")) {
            out.simulate = true;
        } else if (a.startsWith(QLatin1String("--simulate="))) {
            out.simulate = true;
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
    const QCommandLineOption simulate(QStringLiteral("simulate"),
                                      QStringLiteral("Run on the built-in simulated unit, or with --simulate=FILE on "
                                                     "the simulated unit of a profile file."));
    parser.addOption(help);
    parser.addOption(version);
    parser.addOption(trace);
    parser.addOption(simulate);
    if (!parser.parse(rest)) {
        message = parser.errorText();
        return CommandLineResult::Error;
    }
    if (parser.isSet(help)) {
        // The usage line names the program as installed, not as started:
        // the line is parsed before any application object knows argv[0].
        message = parser.helpText();
        message.replace(0, message.indexOf(QLatin1Char('\n')),
                        QStringLiteral("Usage: %1 [options]").arg(QCoreApplication::applicationName()));
        return CommandLineResult::Exit;
    }
    if (parser.isSet(version)) {
        message = QCoreApplication::applicationName() + QLatin1Char(' ') + QCoreApplication::applicationVersion() +
                  QLatin1Char('\n');
        return CommandLineResult::Exit;
    }
    if (!parser.positionalArguments().isEmpty()) {
        message = QStringLiteral("unexpected argument: %1").arg(parser.positionalArguments().constFirst());
        return CommandLineResult::Error;
    }
    if (out.simulate) {
        if (profilePath.isEmpty()) {
            out.profile = SimProfile::builtIn();
        } else {
            out.profile = SimProfile::fromFile(profilePath, &message);
            if (!out.profile)
                return CommandLineResult::Error;
        }
    }
    if (parser.isSet(trace)) {
        const QString path = parser.value(trace);
        out.trace = TraceFile::create(path);
        if (!out.trace) {
            message = QStringLiteral("cannot create the trace file %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
            return CommandLineResult::Error;
        }
    }
    return CommandLineResult::Run;
}
