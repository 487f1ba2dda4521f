// The program's entry: the command line picks the bench window, the check
// without a display, the station, the report of a record, or the summary of
// many. It sits above the window and the check; neither of them knows it.
#include "entry/Program.h"

#include "entry/CommandLine.h"
#include "Main.h"
#include "check/Check.h"
#include "check/ProgressLines.h"
#include "platform/Desktop.h"
#include "platform/DeviceWatcher.h"
#include "platform/LibFtdiDriver.h"
#include "platform/TerminationSignals.h"
#include "platform/TracingDriver.h"
#include "platform/Units.h"
#include "protocol/Cp1251.h"
#include "record/BenchRecord.h"
#include "report/Files.h"
#include "report/Report.h"
#include "sim/SimulatedDriver.h"
#include "summary/Index.h"
#include "summary/Summary.h"
#include "station/Station.h"
#include "store/Ingest.h"
#include "store/Query.h"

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
Backend makeBackend(const std::optional<Simulation> &simulation, Clock &clock)
{
    return simulation ? simulatedBackend(simulation->profile, clock) : usbBackend();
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

// What every mode's run starts from.
struct Start {
    int &argc;
    char **argv;
    QString commandLine; // the arguments, as a record keeps them
};

// The application of the window or the check, its toolkit's messages held
// while it is made.
std::unique_ptr<KestrelonApplication> startApplication(Start &start)
{
    const QtMessageHandler toolkitHandler = qInstallMessageHandler(holdMessage);
    auto app = std::make_unique<KestrelonApplication>(start.argc, start.argv);
    qInstallMessageHandler(toolkitHandler);
    for (const QString &held : std::exchange(heldMessages(), {}))
        std::fprintf(stderr, "%s\n", held.toLocal8Bit().constData());
    return app;
}

// The wire trace --trace asks for, none when not asked; false when it
// cannot be created, said.
bool openTrace(const QString &path, std::unique_ptr<TraceFile> &trace)
{
    if (path.isEmpty())
        return true;
    trace = TraceFile::create(path);
    if (trace)
        return true;
    std::fprintf(stderr, "kestrelontest: cannot create the trace file %s: %s\n", path.toLocal8Bit().constData(),
                 std::strerror(errno));
    return false;
}

int run(const HelpRequest &help, Start &)
{
    std::fputs(help.text.toLocal8Bit().constData(), stdout);
    return 0;
}

int run(const CommandLineError &error, Start &)
{
    std::fprintf(stderr, "kestrelontest: %s\n", error.message.toLocal8Bit().constData());
    return 2;
}

int renderReport(const ReportMode &options)
{
    const auto said = [](const QString &path, const QString &what) {
        std::fprintf(stderr, "kestrelontest: %s: %s\n", path.toLocal8Bit().constData(), what.toLocal8Bit().constData());
    };
    QString why;
    QFile in;
    if (!report::openRecord(options.recordPath, in, &why)) {
        std::fprintf(stderr, "kestrelontest: cannot read %s: %s\n", options.recordPath.toLocal8Bit().constData(),
                     why.toLocal8Bit().constData());
        return 2;
    }
    // A page that could not go where it was asked is refused before the record is read.
    if (!options.output.isEmpty() && !report::mayWrite(options.output, &why)) {
        std::fprintf(stderr, "kestrelontest: cannot write %s: %s\n", options.output.toLocal8Bit().constData(),
                     why.toLocal8Bit().constData());
        return 2;
    }
    const auto page = report::render(in, &why);
    if (!page) {
        said(options.recordPath, why);
        return 2;
    }
    for (const QString &damage : page->damage)
        said(options.recordPath, damage);
    if (options.output.isEmpty()) {
        // A closed pipe is a failed write, said, not a signal that ends the program unheard.
        std::signal(SIGPIPE, SIG_IGN);
        if (!report::writePage(stdout, page->html, &why)) {
            std::fprintf(stderr, "kestrelontest: cannot write the page to standard output: %s\n",
                         why.toLocal8Bit().constData());
            return 2;
        }
        return 0;
    }
    if (!report::writePage(options.output, page->html, &why)) {
        std::fprintf(stderr, "kestrelontest: cannot write %s: %s\n", options.output.toLocal8Bit().constData(),
                     why.toLocal8Bit().constData());
        return 2;
    }
    return 0;
}

int run(const ReportMode &mode, Start &start)
{
    QCoreApplication app(start.argc, start.argv);
    return renderReport(mode);
}

int run(summary::SummaryOptions options, Start &start)
{
    QCoreApplication app(start.argc, start.argv);
    options.indexPath = summary::defaultIndexPath();
    // A closed pipe is a failed write, said, not a signal that ends the program unheard.
    std::signal(SIGPIPE, SIG_IGN);
    if (!options.store.isEmpty()) {
        QString why;
        const std::optional<store::Location> where = store::parseLocation(options.store, &why);
        return store::runStoreSummary(options, *where, stdout, stderr);
    }
    return summary::runSummary(options, stdout, stderr).exitCode;
}

int run(const IngestMode &mode, Start &start)
{
    QCoreApplication app(start.argc, start.argv);
    std::signal(SIGPIPE, SIG_IGN);
    return store::runIngest(mode.inputs, mode.store, stdout, stderr);
}

// The station: a check of its own per unit, the same limits and bench.
int run(const StationMode &mode, Start &start)
{
    const bool window = !mode.noWindow && displayNamed();
    std::unique_ptr<QCoreApplication> app = window ? std::make_unique<QApplication>(start.argc, start.argv)
                                                   : std::make_unique<QCoreApplication>(start.argc, start.argv);
    station::SupervisorOptions supervisor;
    supervisor.program = QCoreApplication::applicationFilePath();
    if (!mode.limitsPath.isEmpty())
        supervisor.checkArguments << QStringLiteral("--limits") << QDir().absoluteFilePath(mode.limitsPath);
    if (!mode.store.isEmpty()) {
        supervisor.checkArguments << QStringLiteral("--store") << mode.store;
        // What earlier checks could not send goes first; a store not there is said, and the shift goes on.
        QString why;
        const std::optional<store::Location> where = store::parseLocation(mode.store, &why);
        const std::unique_ptr<store::Store> db = where ? store::Store::connect(*where, &why) : nullptr;
        store::IngestCounts sent;
        if (!db)
            std::fprintf(stderr, "kestrelontest: %s; the records wait in %s\n", why.toLocal8Bit().constData(),
                         store::backlogPath().toLocal8Bit().constData());
        else if (!store::sendBacklog(*db, sent, &why))
            std::fprintf(stderr, "kestrelontest: the store's backlog was not sent: %s\n", why.toLocal8Bit().constData());
    }
    if (mode.simulation)
        supervisor.checkArguments << (mode.simulation->profilePath.isEmpty()
                                          ? QStringLiteral("--simulate")
                                          : QStringLiteral("--simulate=") +
                                                QDir().absoluteFilePath(mode.simulation->profilePath));
    try {
        DesktopClock clock;
        const Backend backend = makeBackend(mode.simulation, clock);
        std::optional<station::WindowOptions> view;
        if (window) {
            view = mode.window;
            if (!mode.quiet)
                view->ring = [] { QApplication::beep(); };
        }
        return station::run(backend, std::move(supervisor), std::move(view));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "kestrelontest: %s\n", e.what());
        return 2;
    }
}

// The check through the window's handlers, on the driver that traces the backend.
int runCheck(const CheckMode &mode, const Backend &backend, FtDriver &driver, DesktopClock &clock,
             const QString &commandLine)
{
    SilentSound sound;
    ErrorStream shell;
    NoSettings settings;
    Platform platform{driver, clock, sound, shell, settings};
    TKestrelontest window(platform);
    window.FOnlyUnit = mode.bench.unit;
    DeviceWatcher watcher(&window, backend);
    ProgressLines progress(stdout, clock);
    CheckOptions check = mode.check;
    check.commandLine = commandLine;
    check.progress = mode.progressJson ? &progress : nullptr;
    // With the record or the progress lines on standard output, the step
    // lines go to standard error.
    std::FILE *lines = check.recordPath == QLatin1String("-") || mode.progressJson ? stderr : stdout;
    ProductionCheck run(window, platform, std::move(check), utcNow, lines, stderr,
                        !mode.progressJson && isatty(fileno(lines)) != 0);
    TerminationSignals termination([&run](int) { run.interrupt(); });
    // A closed output, or a write past the file size limit, is a failed
    // write the check handles, not the end of the process before the modem
    // is switched off.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    const int status = run.run();
    // After the verdict line: the store changes nothing of the check, and is not waited for before it.
    if (mode.store)
        store::feedStore(*mode.store, run.recordPath(), stderr);
    return status;
}

// The check without a display, wherever it is started.
int run(const CheckMode &mode, Start &start)
{
    std::unique_ptr<TraceFile> trace;
    if (!openTrace(mode.bench.tracePath, trace))
        return 2;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const std::unique_ptr<KestrelonApplication> app = startApplication(start);
    try {
        DesktopClock clock;
        const Backend backend = makeBackend(mode.bench.simulation, clock);
        TracingDriver driver(*backend.driver, clock);
        driver.setTraceFile(trace.get());
        return runCheck(mode, backend, driver, clock, start.commandLine);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "kestrelontest: %s\n", e.what());
        return 2;
    }
}

// The bench window until it is closed; each unit it identifies gets a
// record of the session.
void runWindow(const WindowMode &mode, const QString &commandLine, KestrelonApplication &app, Shell &shell,
               TraceFile *trace)
{
    DesktopClock clock;
    DesktopSound sound;
    IniSettings settings;
    const Backend backend = makeBackend(mode.bench.simulation, clock);
    TracingDriver driver(*backend.driver, clock);
    driver.setTraceFile(trace);
    Platform platform{driver, clock, sound, shell, settings};

    TKestrelontest window(platform);
    window.FOnlyUnit = mode.bench.unit;
    BenchRecord record(utcNow, commandLine,
                       [&window](const QString &line) { window.LogDebug(1, "%s", line.toUtf8().constData()); },
                       [&driver] { return units::unitBridges(driver); });
    window.FRecord = &record;
    DeviceWatcher watcher(&window, backend);
    TerminationSignals termination([&window](int) { window.CloseWhenFree(); });
    window.show();
    app.exec();
    record.finish();
    window.FRecord = nullptr;
}

int run(const WindowMode &mode, Start &start)
{
    std::unique_ptr<TraceFile> trace;
    if (!openTrace(mode.bench.tracePath, trace))
        return 2;
    if (!displayNamed()) {
        std::fputs(NoDisplayLine, stderr);
        return 2;
    }
    const std::unique_ptr<KestrelonApplication> app = startApplication(start);
    DesktopShell shell{QString::fromLatin1(ApplicationTitle)};
    app->shell = &shell;
    try {
        runWindow(mode, start.commandLine, *app, shell, trace.get());
    } catch (const std::exception &e) {
        shell.showError(QString::fromUtf8(e.what()));
    } catch (...) {
        shell.showError(QString());
    }
    return 0;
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
    Start start{argc, argv, arguments.join(QLatin1Char(' '))};
    return std::visit([&start](auto &&mode) { return run(std::move(mode), start); }, parseCommandLine(arguments));
}
