// The program's entry: the command line picks the bench window, the check
// without a display, the station, the report of a record, or the summary of
// many. It sits above the window and the check; neither of them knows it.
#include "Program.h"

#include "CommandLine.h"
#include "Main.h"
#include "check/Check.h"
#include "check/Progress.h"
#include "platform/Desktop.h"
#include "platform/DeviceWatcher.h"
#include "platform/LibFtdiDriver.h"
#include "platform/TerminationSignals.h"
#include "platform/TracingDriver.h"
#include "protocol/Cp1251.h"
#include "record/BenchRecord.h"
#include "report/Files.h"
#include "report/Report.h"
#include "sim/SimulatedDriver.h"
#include "summary/Index.h"
#include "summary/Summary.h"
#include "station/Station.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <unistd.h>

namespace {
// Errors escaping a handler are shown in the error box and the loop goes on.
class KestrelonApplication : public QApplication {
public:
    using QApplication::QApplication;
    Shell *shell = nullptr;

    bool notify(QObject *receiver, QEvent *e) override
    {
        try {
            return QApplication::notify(receiver, e);
        } catch (const std::exception &ex) {
            report(QString::fromUtf8(ex.what()));
        } catch (...) {
            report(QString());
        }
        return false;
    }
    void report(const QString &message)
    {
        if (shell)
            shell->showError(message);
    }
};
} // namespace

namespace {
// A check's services: no setting of the bench is read or written, no sound,
// errors on standard error.
class NoSettings : public Settings {
public:
    std::optional<QString> readString(const QString &, const QString &, const QString &) override { return {}; }
    bool writeString(const QString &, const QString &, const QString &, const QString &, QString *) override
    {
        return true;
    }
};

class SilentSound : public Sound {
public:
    void beep(int, int) override {}
};

class ErrorStream : public Shell {
public:
    void openAddress(const QString &) override {}
    void showError(const QString &message) override
    {
        std::fprintf(stderr, "kestrelontest: %s\n", message.toLocal8Bit().constData());
    }
};

// The simulated bench or the real bridges.
Backend makeBackend(const CommandLine &options, Clock &clock)
{
    return options.simulate ? simulatedBackend(*options.profile, clock) : usbBackend();
}

QDateTime utcNow()
{
    return QDateTime::currentDateTimeUtc();
}

// Starting the window where no display can be reached (a shell over ssh)
// says so in one line, with what runs without one.
constexpr const char *NoDisplayLine = "kestrelontest: no display to show the window on; --check --simulate and "
                                      "--station --no-window run without one\n";

// Whether a window system may be reached, asked before the toolkit is, as it
// would abort. The platforms QT_QPA_PLATFORM names are taken at their word
// but for X11 (xcb) without DISPLAY and Wayland without a display socket;
// unset, the toolkit tries Wayland in a Wayland session, else X11.
bool displayNamed()
{
    const QByteArray runtimeDir = qgetenv("XDG_RUNTIME_DIR");
    const bool wayland = !qgetenv("WAYLAND_DISPLAY").isEmpty() ||
                         (!runtimeDir.isEmpty() && QFileInfo::exists(QFile::decodeName(runtimeDir + "/wayland-0")));
    const QByteArray platforms = qgetenv("QT_QPA_PLATFORM");
    if (platforms.isEmpty())
        return wayland || !qgetenv("DISPLAY").isEmpty();
    for (const QByteArray &entry : platforms.split(';')) {
        const QByteArray name = entry.split(':').constFirst().trimmed();
        if (name == "xcb" ? !qgetenv("DISPLAY").isEmpty() : name.startsWith("wayland") ? wayland : !name.isEmpty())
            return true;
    }
    return false;
}

// The station: a check of its own per unit, the same limits and bench.
int runStation(int argc, char **argv, const CommandLine &options)
{
    const bool window = !options.noWindow && displayNamed();
    std::unique_ptr<QCoreApplication> app =
        window ? std::make_unique<QApplication>(argc, argv) : std::make_unique<QCoreApplication>(argc, argv);
    station::SupervisorOptions supervisor;
    supervisor.program = QCoreApplication::applicationFilePath();
    if (!options.limitsPath.isEmpty())
        supervisor.checkArguments << QStringLiteral("--limits") << QDir().absoluteFilePath(options.limitsPath);
    if (options.simulate)
        supervisor.checkArguments << (options.profilePath.isEmpty()
                                          ? QStringLiteral("--simulate")
                                          : QStringLiteral("--simulate=") + QDir().absoluteFilePath(options.profilePath));
    try {
        DesktopClock clock;
        const Backend backend = makeBackend(options, clock);
        std::optional<station::WindowOptions> view;
        if (window) {
            view.emplace();
            if (options.slotPlan)
                view->slotPlan = *options.slotPlan;
            view->fullscreen = options.fullscreen;
            if (!options.quiet)
                view->ring = [] { QApplication::beep(); };
        }
        return station::run(backend, std::move(supervisor), std::move(view));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "kestrelontest: %s\n", e.what());
        return 2;
    }
}

int renderReport(const CommandLine &options)
{
    const auto said = [](const QString &path, const QString &what) {
        std::fprintf(stderr, "kestrelontest: %s: %s\n", path.toLocal8Bit().constData(), what.toLocal8Bit().constData());
    };
    QString why;
    QFile in;
    if (!report::openRecord(options.reportPath, in, &why)) {
        std::fprintf(stderr, "kestrelontest: cannot read %s: %s\n", options.reportPath.toLocal8Bit().constData(),
                     why.toLocal8Bit().constData());
        return 2;
    }
    // A page that could not go where it was asked is refused before the record is read.
    if (!options.reportOutput.isEmpty() && !report::mayWrite(options.reportOutput, &why)) {
        std::fprintf(stderr, "kestrelontest: cannot write %s: %s\n", options.reportOutput.toLocal8Bit().constData(),
                     why.toLocal8Bit().constData());
        return 2;
    }
    const auto page = report::render(in, &why);
    if (!page) {
        said(options.reportPath, why);
        return 2;
    }
    for (const QString &damage : page->damage)
        said(options.reportPath, damage);
    if (options.reportOutput.isEmpty()) {
        // A closed pipe is a failed write, said, not a signal that ends the program unheard.
        std::signal(SIGPIPE, SIG_IGN);
        if (!report::writePage(stdout, page->html, &why)) {
            std::fprintf(stderr, "kestrelontest: cannot write the page to standard output: %s\n",
                         why.toLocal8Bit().constData());
            return 2;
        }
        return 0;
    }
    if (!report::writePage(options.reportOutput, page->html, &why)) {
        std::fprintf(stderr, "kestrelontest: cannot write %s: %s\n", options.reportOutput.toLocal8Bit().constData(),
                     why.toLocal8Bit().constData());
        return 2;
    }
    return 0;
}

int sumUp(const CommandLine &options)
{
    const summary::SummaryOptions o{options.summaryInputs, summary::Period::days(options.since, options.until),
                                    options.summaryOutput, summary::defaultIndexPath(),
                                    {options.capabilityTarget, options.yieldTarget, options.allUnits},
                                    options.summaryIdentities};
    // A closed pipe is a failed write, said, not a signal that ends the program unheard.
    std::signal(SIGPIPE, SIG_IGN);
    return summary::runSummary(o, stdout, stderr).exitCode;
}

// A display named but not there (DISPLAY left behind by an ssh session) is
// found only by the toolkit, which then aborts: while the application is
// made, the toolkit's messages are held, and its fatal one becomes the line.
QStringList &heldMessages()
{
    static QStringList held;
    return held;
}

void holdMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtFatalMsg) {
        std::fputs(NoDisplayLine, stderr);
        std::fflush(nullptr);
        std::_Exit(2);
    }
    heldMessages() << qFormatLogMessage(type, context, message);
}

// The check without a display, through the window's handlers.
int runCheck(CommandLine &options, const Backend &backend, FtDriver &driver, DesktopClock &clock,
             const QString &commandLine)
{
    SilentSound sound;
    ErrorStream shell;
    NoSettings settings;
    Platform platform{driver, clock, sound, shell, settings};
    TKestrelontest window(platform);
    window.FOnlyUnit = options.unit;
    DeviceWatcher watcher(&window, backend);
    ProgressLines progress(stdout, clock);
    CheckOptions check{options.limits, options.recordPath, commandLine, {}, options.progressJson ? &progress : nullptr,
                       options.port};
    // With the record or the progress lines on standard output, the step
    // lines go to standard error.
    std::FILE *lines = options.recordPath == QLatin1String("-") || options.progressJson ? stderr : stdout;
    ProductionCheck run(window, platform, std::move(check), utcNow, lines, stderr,
                        !options.progressJson && isatty(fileno(lines)) != 0);
    TerminationSignals termination([&run](int) { run.interrupt(); });
    // A closed output, or a write past the file size limit, is a failed
    // write the check handles, not the end of the process before the modem
    // is switched off.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    return run.run();
}
} // namespace

int KestrelonMain(int argc, char **argv)
{
    // The command line is settled before any window system is touched.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    QCoreApplication::setApplicationName(QStringLiteral("kestrelontest"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KESTRELON_VERSION));
    // Every text of the unit crosses Windows-1251: a system that cannot
    // convert it is a broken installation, said at once.
    if (const std::string why = cp1251::whyUnavailable(); !why.empty()) {
        std::fprintf(stderr, "kestrelontest: %s\n", why.c_str());
        return 2;
    }
    CommandLine options;
    QString message;
    switch (parseCommandLine(arguments, options, message)) {
    case CommandLineResult::Exit:
        std::fputs(message.toLocal8Bit().constData(), stdout);
        return 0;
    case CommandLineResult::Error:
        std::fprintf(stderr, "kestrelontest: %s\n", message.toLocal8Bit().constData());
        return 2;
    case CommandLineResult::Run:
        break;
    }

    std::unique_ptr<TraceFile> trace;
    if (!options.tracePath.isEmpty()) {
        trace = TraceFile::create(options.tracePath);
        if (!trace) {
            std::fprintf(stderr, "kestrelontest: cannot create the trace file %s: %s\n",
                         options.tracePath.toLocal8Bit().constData(), std::strerror(errno));
            return 2;
        }
    }

    if (!options.reportPath.isEmpty()) {
        QCoreApplication app(argc, argv);
        return renderReport(options);
    }
    if (options.summary) {
        QCoreApplication app(argc, argv);
        return sumUp(options);
    }
    const QString commandLine = arguments.join(QLatin1Char(' '));
    if (options.station)
        return runStation(argc, argv, options);
    // A check runs without a display, wherever it is started.
    if (options.check)
        qputenv("QT_QPA_PLATFORM", "offscreen");

    if (!options.check && !displayNamed()) {
        std::fputs(NoDisplayLine, stderr);
        return 2;
    }
    const QtMessageHandler toolkitHandler = qInstallMessageHandler(holdMessage);
    KestrelonApplication app(argc, argv);
    qInstallMessageHandler(toolkitHandler);
    for (const QString &held : std::exchange(heldMessages(), {}))
        std::fprintf(stderr, "%s\n", held.toLocal8Bit().constData());
    if (options.check) {
        try {
            DesktopClock clock;
            const Backend backend = makeBackend(options, clock);
            TracingDriver driver(*backend.driver, clock);
            driver.setTraceFile(trace.get());
            return runCheck(options, backend, driver, clock, commandLine);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "kestrelontest: %s\n", e.what());
            return 2;
        }
    }
    DesktopShell shell{QString::fromLatin1(ApplicationTitle)};
    app.shell = &shell;
    try {
        DesktopClock clock;
        DesktopSound sound;
        IniSettings settings;
        const Backend backend = makeBackend(options, clock);
        TracingDriver driver(*backend.driver, clock);
        driver.setTraceFile(trace.get());
        Platform platform{driver, clock, sound, shell, settings};

        TKestrelontest window(platform);
        window.FOnlyUnit = options.unit;
        // Each unit the window identifies gets a record of the session.
        BenchRecord record(utcNow, commandLine,
                           [&window](const QString &line) { window.LogDebug(1, "%s", line.toUtf8().constData()); },
                           [&driver] { return station::unitBridges(driver); });
        window.FRecord = &record;
        DeviceWatcher watcher(&window, backend);
        TerminationSignals termination([&window](int) { window.CloseWhenFree(); });
        window.show();
        app.exec();
        record.finish();
        window.FRecord = nullptr;
    } catch (const std::exception &e) {
        shell.showError(QString::fromUtf8(e.what()));
    } catch (...) {
        shell.showError(QString());
    }
    return 0;
}
