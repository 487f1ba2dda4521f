#pragma once
// TKestrelontest: the main window. It owns every control of the form and the
// few fields of the link and the log; each subsystem is a set of its methods,
// kept in the files beside this one.
#include "platform/DeviceWatcher.h"
#include "EventGate.h"
#include "platform/FtDriver.h"
#include "platform/Platform.h"
#include "record/SessionRecord.h"
#include "ui_Kestrelontest.h"

#include <QByteArray>
#include <QEvent>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <optional>

class QTimer;

// The test cycle's record of the unit's last readings, in the unit's own terms.
struct TLastReadings {
    long double VoltageVolts;
    long double AkkVolts;
    long double VoltageRawExt;
    long double AkkRawExt;
    std::uint32_t VoltageRaw;
    std::uint32_t In1State;
    std::uint32_t In2State;
    std::uint32_t Ain1Raw;
    std::uint32_t Ain2Raw;
    std::uint32_t Counter1;
    std::uint32_t Counter2;
    std::uint32_t Counter3;
    std::uint32_t Counter4;
    std::uint32_t AkkRaw;
    std::uint32_t In34Digits;
};
extern TLastReadings LastReadings;

// What one tick's two replies brought: each number, none where a reply
// ended before it.
struct TickReadings {
    std::optional<std::uint32_t> VoltageRaw, In1State, In2State, Ain1Raw, Ain2Raw, Counter1, Counter2, AkkRaw,
        In34Digits, Counter3, Counter4;
};

// The task-bar and error-box title.
inline constexpr const char *ApplicationTitle = "Test Kestrelon 1.0";

class TKestrelontest : public QWidget, public Ui::TKestrelontest {
    Q_OBJECT
public:
    explicit TKestrelontest(Platform &platform, QWidget *owner = nullptr);
    ~TKestrelontest() override;

    // Fields of the link and the log.
    FT_HANDLE FLinkHandle = nullptr;
    std::uint32_t FBytesDone = 0;
    QByteArray FPendingCommand;
    QString FSettingsPath;
    std::int32_t FDebugLevel = 0;
    // Serial number text of the unit detection identified last; the link
    // opens that unit. Empty until one is identified.
    QByteArray FUnitSerial;
    // Whether the debug log has said since the last plug or unplug why the
    // link could not be opened.
    bool FOpenFailureShown = false;
    // The serial text of the one bridge this window may take (--unit); empty:
    // any unit's.
    QByteArray FOnlyUnit;
    // The session's record, told what the window does; none when null.
    SessionRecord *FRecord = nullptr;
    // The GSM step in progress, or the one that ended last: what it has
    // found so far, then its outcome. Its lamps are painted from it.
    StepOutcome FStepOutcome;

    QTimer *Timer1 = nullptr;

    // How long a read of the link waits for the bytes it asks for.
    static constexpr ULONG ReadTimeoutMs = 100;

    // Lifecycle, settings and the debug log.
    void FormShow(QObject *Sender);
    void FormDestroy(QObject *Sender);
    void LogDebug(int level, const char *format, ...) __attribute__((format(printf, 3, 4)));
    void PageControl1Change(QObject *Sender);
    void AutoCheckBoxClick(QObject *Sender);
    // Ends the program as closing the window does, once the handler in
    // progress (if any) is over: a termination signal or the session ending.
    void CloseWhenFree();

    // A handler's pause; the window paints meanwhile, nothing else runs.
    void Pause(int ms);

    // The USB link.
    bool OpenLink();
    FT_STATUS PurgeLink();
    FT_STATUS WriteCommand();
    // The link purged and the command written; false when the driver refused
    // either: no reply to it can be believed.
    bool SendCommand(const QByteArray &text);
    // A read of at most count bytes; a read the driver refused takes none.
    FT_STATUS ReadReply(char *buffer, DWORD count);
    // One exchange: the command sent, the pause, its reply read into the
    // buffer (FBytesDone says how much came). A refused purge or write reads
    // nothing: it is a failed exchange, as a refused read is. False then.
    bool Exchange(const QByteArray &command, char *buffer, DWORD count, int pauseMs = 0);
    // The bridge reset and let go; false when the driver refused either (the
    // handle is let go all the same, as the driver does).
    bool CloseLink();
    void ExplainOpenFailure();
    void DetectDevice();
    void DetectUnit(const QByteArray &serial);

    // The input/output test.
    void ButtonWorkClick(QObject *Sender);
    void ProgramClick(QObject *Sender);
    void WorkBoxClick(QObject *Sender);
    // Stops Timer1, and tells the record that polling stopped.
    void StopPolling();
    void ShowAnalogReadings();
    // A tick's readings as the record's channels: volts as displayed,
    // inputs, counters; none where the number did not come.
    static ChannelSamples ChannelReadings(const TickReadings &r);
    static long double SupplyVoltsFromRaw(long double x);
    static QString FormatVolts(long double v, QChar decimalPoint);
    QString FormatVolts(long double v) const;

    // The output controls.
    void OutButtonClick();
    void OutButton2Click();
    void OutBoxClick(QObject *Sender);
    void OutBox2Click(QObject *Sender);
    void OutShapeMouseDown(QObject *Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y);
    void OutShape2MouseDown(QObject *Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y);
    void OutShape2ContextPopup(QObject *Sender, QPoint MousePos, bool *Handled);
    void FormKeyDown(QObject *Sender, int &Key, Qt::KeyboardModifiers Shift);

    // The GSM steps.
    void LogGsm(const char *format, ...) __attribute__((format(printf, 2, 3)));
    bool SendModemLine(const QByteArray &line);
    void Button1Click(QObject *Sender);
    void Button2Click(QObject *Sender);
    void Button3Click(QObject *Sender);
    void Button4Click(QObject *Sender);
    void Button5Click(QObject *Sender);
    void Button6Click(QObject *Sender);
    void Button7Click(QObject *Sender);
    void Button8Click(QObject *Sender);
    void Button9Click(QObject *Sender);
    void Button10Click(QObject *Sender);
    void Button11Click(QObject *Sender);
    void Button13Click(QObject *Sender);

    // The about page.
    void Image5Click(QObject *Sender);
    void Label90Click(QObject *Sender);
    void Label90MouseEnter(QObject *Sender);
    void Label90MouseLeave(QObject *Sender);

    // One handler at a time: every handler takes its turn here first.
    EventGate FGate;

protected:
    bool event(QEvent *e) override;
    bool eventFilter(QObject *watched, QEvent *e) override;
    void showEvent(QShowEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;
    void closeEvent(QCloseEvent *e) override;

private:
    void setFormLook();
    void bindEvents();

    Platform &FPlatform;
    bool FShown = false;
};
