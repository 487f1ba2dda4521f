#include "Main.h"

#include "GsmSteps.h"
#include "widgets/FormStyle.h"
#include "widgets/TextFit.h"

#include <QApplication>
#include <QCheckBox>
#include <QFont>
#include <QGroupBox>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTimer>
#include <cstdarg>
#include <cstdio>
#include <stdexcept>
#include <vector>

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

// A font of the form: sizes are pixels, as the form was drawn at 96 dpi.
QFont pixelFont(int px, bool bold = false, bool italic = false, const QString &family = QString())
{
    QFont font;
    if (!family.isEmpty())
        font.setFamilies({family});
    font.setPixelSize(px);
    if (bold)
        font.setBold(true);
    if (italic)
        font.setItalic(true);
    return font;
}

// The window's font. It is the application's, so that the windows a control
// opens of its own (tooltips, context menus, the error box) show it too.
QFont windowFont()
{
    return pixelFont(11, false, false, QStringLiteral("Liberation Sans"));
}
} // namespace

// What the form file cannot say: the fonts, in pixels, of the controls whose
// font is not the window's (each resolved against the control's parent: only
// what differs is given), and the group boxes' style.
void TKestrelontest::setFormLook()
{
    const QString narrow = QStringLiteral("Liberation Sans Narrow");
    const struct {
        QFont font;
        std::vector<QWidget *> controls;
    } fonts[] = {
        {pixelFont(24, true), {SerPanel}},
        {pixelFont(24), {WorkBox, Program}},
        {pixelFont(19), {VerLabel, OutBox, OutBox2}},
        {pixelFont(16), {Label6, AutoCheckBox}},
        {pixelFont(16, true), {Panel1, Panel2, Count3, Count4, VoltagePanel, AinPanel1, AinPanel2, AkkPanel}},
        {pixelFont(13), {Label9, Label1, Label2, Label3}},
        {pixelFont(21, false, false, narrow), {Label4, in1, Label5, in2, Label12, in3, Label13, in4}},
        {pixelFont(13, true), {PIN, apnapn, apnusr, apnpwd, ip, Port, telnum, sms}},
        {pixelFont(43, true, true), {Label79}},
        {pixelFont(13), {Label82, Label83, Label132, Label84, Label90, Label119, Label117, Label86, Label89, Label120,
                         Label118}},
    };
    for (const auto &[font, controls] : fonts)
        for (QWidget *control : controls)
            control->setFont(font);

    // A child made after the boxes, so deleted after them.
    auto *style = new FormStyle;
    style->setParent(this);
    for (QGroupBox *box : {GroupBox1, GroupBox2, GroupBox3, GroupBox4})
        box->setStyle(style);
}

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
    if (QApplication::font() != windowFont())
        QApplication::setFont(windowFont());
    // The window itself was made before: it is told, not left to a change event.
    setFont(windowFont());
    setupUi(this);
    setFormLook();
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
        if (FRecord)
            FRecord->deviceChanged(static_cast<DeviceChangeEvent *>(e)->serial());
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
        StopPolling();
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
