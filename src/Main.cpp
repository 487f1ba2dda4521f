#include "Main.h"

#include "CommandLine.h"
#include "GsmSteps.h"
#include "check/Check.h"
#include "record/BenchRecord.h"
#include "report/Report.h"
#include "platform/Desktop.h"
#include "protocol/Cp1251.h"
#include "platform/DeviceWatcher.h"
#include "platform/LibFtdiDriver.h"
#include "platform/TerminationSignals.h"
#include "platform/TracingDriver.h"
#include "sim/SimulatedDriver.h"
#include "widgets/TextFit.h"

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTimer>
#include <cstdarg>
#include <QFile>
#include <QSaveFile>
#include <cstdio>
#include <stdexcept>
#include <unistd.h>

namespace {
const QString SettingsSection = QStringLiteral("CONFIG");
const QString AutoStartKey = QStringLiteral("AutoStart");

// A stored value is an integer, decimal or hexadecimal after "0x"; any
// non-zero integer means ticked, anything else not ticked.
bool settingTicked(const std::optional<QString> &value)
{
    if (!value)
        return false;
    QString text = value->trimmed();
    if (text.startsWith(QLatin1Char('+')) || text.startsWith(QLatin1Char('-')))
        text.remove(0, 1);
    const bool hex = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive);
    if (hex)
        text.remove(0, 2);
    if (text.isEmpty())
        return false;
    bool nonZero = false;
    for (QChar c : text) {
        const bool digit = hex ? QStringLiteral("0123456789abcdefABCDEF").contains(c) : c.isDigit() && c.unicode() < 128;
        if (!digit)
            return false;
        nonZero = nonZero || c != QLatin1Char('0');
    }
    return nonZero;
}

} // namespace

// The pictures live in the static library; its resources are registered by hand.
static void initResources()
{
    Q_INIT_RESOURCE(resources);
}

TKestrelontest::TKestrelontest(Platform &platform, QWidget *owner)
    : QWidget(owner, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      FPlatform(platform)
{
    initResources();
    setupUi(this);
    // A text the fixed layout cuts short is shown whole as its tooltip.
    textfit::showClippedTexts(this);
    setWindowTitle(QStringLiteral("Тест Kestrelon 1.0"));
    setFixedSize(789, 453);
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(200);
    // A slow tick coalesces missed timeouts rather than queueing them.
    Timer1->setTimerType(Qt::CoarseTimer);
    bindEvents();

    FSettingsPath = QStringLiteral("Kestrelon_control.ini");
    // Start-up detection runs from the queue, after the window is shown.
    QCoreApplication::postEvent(this, new DeviceChangeEvent);
}

TKestrelontest::~TKestrelontest()
{
    // The toolkit would show an error of the destroy handler in its error box.
    try {
        FormDestroy(this);
    } catch (const std::exception &e) {
        FPlatform.shell.showError(QString::fromUtf8(e.what()));
    }
}

void TKestrelontest::bindEvents()
{
    connect(PageControl1, &QTabWidget::currentChanged, this, [this] { PageControl1Change(PageControl1); });
    // Queued, so the tick runs outside the timer's own activation: a timer
    // does not fire again while its timeout is being handled, so a tick that
    // falls due during the previous tick's reads would otherwise be skipped
    // rather than run right after it.
    connect(Timer1, &QTimer::timeout, this, [this] { ButtonWorkClick(Timer1); }, Qt::QueuedConnection);
    connect(ButtonWork, &QPushButton::clicked, this, [this] { ButtonWorkClick(ButtonWork); });
    connect(Program, &QPushButton::clicked, this, [this] { ProgramClick(Program); });
    // toggled, not clicked: the design relies on every change, by user or code.
    connect(WorkBox, &QCheckBox::toggled, this, [this] { WorkBoxClick(WorkBox); });
    connect(OutBox, &QCheckBox::toggled, this, [this] { OutBoxClick(OutBox); });
    connect(OutBox2, &QCheckBox::toggled, this, [this] { OutBox2Click(OutBox2); });
    connect(AutoCheckBox, &QCheckBox::toggled, this, [this] { AutoCheckBoxClick(AutoCheckBox); });
    for (ShapeWidget *s : {OutShape, Shape6})
        connect(s, &ShapeWidget::mouseDown, this, [this, s](Qt::MouseButton b, Qt::KeyboardModifiers m, QPoint p) {
            OutShapeMouseDown(s, b, m, p.x(), p.y());
        });
    for (ShapeWidget *s : {OutShape2, Shape7})
        connect(s, &ShapeWidget::mouseDown, this, [this, s](Qt::MouseButton b, Qt::KeyboardModifiers m, QPoint p) {
            OutShape2MouseDown(s, b, m, p.x(), p.y());
        });
    connect(OutShape2, &ShapeWidget::contextPopup, this,
            [this](QPoint p, bool *handled) { OutShape2ContextPopup(OutShape2, p, handled); });

    for (const GsmStep &step : gsmSteps()) {
        QPushButton *button = step.buttonIn(*this);
        const auto handler = step.handler;
        connect(button, &QPushButton::clicked, this, [this, button, handler] { (this->*handler)(button); });
    }

    // Tabbed windows switch pages by these keys wherever the focus is.
    const std::pair<QKeySequence, int> pageKeys[] = {
        {QKeySequence(Qt::CTRL | Qt::Key_Tab), 1},      {QKeySequence(Qt::CTRL | Qt::Key_PageDown), 1},
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), -1}, {QKeySequence(Qt::CTRL | Qt::Key_Backtab), -1},
        {QKeySequence(Qt::CTRL | Qt::Key_PageUp), -1},
    };
    for (const auto &[keys, step] : pageKeys) {
        auto *shortcut = new QShortcut(keys, this);
        connect(shortcut, &QShortcut::activated, this, [this, step = step] {
            const int count = PageControl1->count();
            PageControl1->setCurrentIndex((PageControl1->currentIndex() + step + count) % count);
        });
    }

    // Labels and pictures have no click or hover signals: watched here.
    for (QWidget *w : {static_cast<QWidget *>(Image5), static_cast<QWidget *>(Image6),
                       static_cast<QWidget *>(Label89), static_cast<QWidget *>(Label90)})
        w->installEventFilter(this);
}

bool TKestrelontest::eventFilter(QObject *watched, QEvent *e)
{
    const bool link = watched == Label89 || watched == Label90;
    switch (e->type()) {
    case QEvent::MouseButtonRelease:
        if (static_cast<QMouseEvent *>(e)->button() == Qt::LeftButton &&
            static_cast<QWidget *>(watched)->rect().contains(static_cast<QMouseEvent *>(e)->position().toPoint())) {
            if (watched == Label90)
                Label90Click(watched);
            else
                Image5Click(watched);
        }
        break;
    case QEvent::Enter:
        if (link)
            Label90MouseEnter(watched);
        break;
    case QEvent::Leave:
        if (link)
            Label90MouseLeave(watched);
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, e);
}

bool TKestrelontest::event(QEvent *e)
{
    if (e->type() == DeviceChangeEvent::type()) {
        DetectDevice();
        return true;
    }
    return QWidget::event(e);
}

void TKestrelontest::showEvent(QShowEvent *e)
{
    QWidget::showEvent(e);
    if (FShown || e->spontaneous())
        return;
    FShown = true;
    if (const QScreen *screen = this->screen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    FormShow(this);
}

void TKestrelontest::FormShow(QObject *)
{
    FDebugLevel = 2;
    {
        // Restoring the setting is no change of it.
        const QSignalBlocker restoring(AutoCheckBox);
        AutoCheckBox->setChecked(
            settingTicked(FPlatform.settings.readString(FSettingsPath, SettingsSection, AutoStartKey)));
    }
    setFocus();
}

void TKestrelontest::AutoCheckBoxClick(QObject *Sender)
{
    const auto turn = FGate.take([this, Sender] { AutoCheckBoxClick(Sender); });
    if (!turn)
        return;
    // Kept at once: a logout or a signal may end the program before its exit.
    QString error;
    if (!FPlatform.settings.writeString(FSettingsPath, SettingsSection, AutoStartKey,
                                        AutoCheckBox->isChecked() ? QStringLiteral("1") : QStringLiteral("0"), &error))
        FPlatform.shell.showError(error);
}

void TKestrelontest::CloseWhenFree()
{
    const auto turn = FGate.take([this] { CloseWhenFree(); });
    if (!turn)
        return;
    close();
}

void TKestrelontest::Pause(int ms)
{
    FGate.wait([&] { FPlatform.clock.pause(ms); });
}

void TKestrelontest::FormDestroy(QObject *)
{
    QString error;
    if (!FPlatform.settings.writeString(FSettingsPath, SettingsSection, AutoStartKey,
                                        AutoCheckBox->isChecked() ? QStringLiteral("1") : QStringLiteral("0"), &error))
        throw std::runtime_error(error.toStdString());
}

void TKestrelontest::LogDebug(int level, const char *format, ...)
{
    if (level > FDebugLevel)
        return;
    va_list args;
    va_start(args, format);
    const QString line = QString::vasprintf(format, args);
    va_end(args);
    DebugMemo->appendPlainText(line);
}

void TKestrelontest::PageControl1Change(QObject *Sender)
{
    const auto turn = FGate.take([this, Sender] { PageControl1Change(Sender); });
    if (!turn)
        return;
    if (PageControl1->currentWidget() == TabSheet2)
        Timer1->stop();
}

void TKestrelontest::keyPressEvent(QKeyEvent *e)
{
    // Only keys delivered to the window itself: a key that a focused control
    // ignores and passes up is not the window's.
    QWidget *focus = QApplication::focusWidget();
    if (focus != nullptr && focus != this) {
        // "Старт" is the window's cancel button while its page is shown.
        if (e->key() == Qt::Key_Escape && PageControl1->currentWidget() == TabSheet1 && focus != DebugMemo &&
            isAncestorOf(focus)) {
            Program->click();
            return;
        }
        QWidget::keyPressEvent(e);
        return;
    }
    if (e->key() == Qt::Key_Escape && PageControl1->currentWidget() == TabSheet1) {
        Program->click();
        return;
    }
    int key = e->key();
    FormKeyDown(this, key, e->modifiers());
}

void TKestrelontest::closeEvent(QCloseEvent *e)
{
    // A closed window polls no more. A tick would also wait for its reads in
    // an event loop of its own, and entering one drops the request to quit
    // that closing the last window has just made.
    Timer1->stop();
    QWidget::closeEvent(e);
}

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

// The simulated unit or the real bridges.
std::unique_ptr<FtDriver> makeBackend(const CommandLine &options, Clock &clock)
{
    if (options.simulate)
        return std::make_unique<SimulatedDriver>(*options.profile, clock);
    return std::make_unique<LibFtdiDriver>();
}

// What a plug or unplug tells the backend first: the USB backend drops its
// listing of the bridges; the simulated unit keeps its own.
std::function<void()> listingRefresh(FtDriver &backend)
{
    return [usb = dynamic_cast<LibFtdiDriver *>(&backend)] {
        if (usb)
            usb->devicesChanged();
    };
}

QDateTime utcNow()
{
    return QDateTime::currentDateTimeUtc();
}

int renderReport(const CommandLine &options)
{
    QFile in(options.reportPath);
    if (!in.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "kestrelontest: cannot read %s: %s\n", options.reportPath.toLocal8Bit().constData(),
                     in.errorString().toLocal8Bit().constData());
        return 2;
    }
    QString error;
    const auto page = report::renderHtml(in.readAll(), &error);
    if (!page) {
        std::fprintf(stderr, "kestrelontest: %s: %s\n", options.reportPath.toLocal8Bit().constData(),
                     error.toLocal8Bit().constData());
        return 2;
    }
    if (options.reportOutput.isEmpty()) {
        std::fwrite(page->constData(), 1, static_cast<std::size_t>(page->size()), stdout);
        return std::fflush(stdout) == 0 ? 0 : 2;
    }
    QSaveFile out(options.reportOutput);
    if (!out.open(QIODevice::WriteOnly) || out.write(*page) != page->size() || !out.commit()) {
        std::fprintf(stderr, "kestrelontest: cannot write %s: %s\n", options.reportOutput.toLocal8Bit().constData(),
                     out.errorString().toLocal8Bit().constData());
        return 2;
    }
    return 0;
}

// The check without a display, through the window's handlers.
int runCheck(CommandLine &options, FtDriver &backend, FtDriver &driver, DesktopClock &clock,
             const QString &commandLine)
{
    SilentSound sound;
    ErrorStream shell;
    NoSettings settings;
    Platform platform{driver, clock, sound, shell, settings};
    TKestrelontest window(platform);
    window.FOnlyUnit = options.unit;
    DeviceWatcher watcher(&window, listingRefresh(backend));
    CheckOptions check{options.limits, options.recordPath, commandLine};
    // With the record on standard output, the step lines go to standard error.
    std::FILE *lines = options.recordPath == QLatin1String("-") ? stderr : stdout;
    ProductionCheck run(window, platform, std::move(check), utcNow, lines, stderr, isatty(fileno(lines)) != 0);
    TerminationSignals termination([&run](int) { run.interrupt(); });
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
    // Every text of the unit crosses Windows-1251: a system that cannot
    // convert it is a broken installation, said at once.
    if (const std::string why = cp1251::whyUnavailable(); !why.empty()) {
        std::fprintf(stderr, "kestrelontest: %s\n", why.c_str());
        return 2;
    }

    if (!options.reportPath.isEmpty()) {
        QCoreApplication app(argc, argv);
        return renderReport(options);
    }
    const QString commandLine = arguments.join(QLatin1Char(' '));
    // A check runs without a display, wherever it is started.
    if (options.check)
        qputenv("QT_QPA_PLATFORM", "offscreen");

    KestrelonApplication app(argc, argv);
    if (options.check) {
        try {
            DesktopClock clock;
            const std::unique_ptr<FtDriver> backend = makeBackend(options, clock);
            TracingDriver driver(*backend, clock);
            driver.setTraceFile(options.trace.get());
            return runCheck(options, *backend, driver, clock, commandLine);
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
        const std::unique_ptr<FtDriver> backend = makeBackend(options, clock);
        TracingDriver driver(*backend, clock);
        driver.setTraceFile(options.trace.get());
        Platform platform{driver, clock, sound, shell, settings};

        TKestrelontest window(platform);
        window.FOnlyUnit = options.unit;
        // Each unit the window identifies gets a record of the session.
        BenchRecord record(utcNow, commandLine,
                           [&window](const QString &line) { window.LogDebug(1, "%s", line.toUtf8().constData()); });
        window.FRecord = &record;
        DeviceWatcher watcher(&window, listingRefresh(*backend));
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
