#pragma once
// The GSM page's steps, one row each: the button, its handler, the title
// line the transcript gets, and the lamps the step turns red as it starts
// (the ones it may turn green), whether they judge it, and how long it takes.
// The window's wiring, the tests and the fuzz
// target all read this one table.
#include "Main.h"
#include "protocol/ModemReplies.h"

#include <QList>
#include <QString>
#include <functional>
#include <vector>

// A step by its button's number: how the check plans its walk and tells
// its steps apart.
enum class StepId {
    ModuleOn = 1,
    PinStatus = 2,
    PinEntry = 3,
    Settings = 4,
    Registration = 5,
    GprsAvailable = 6,
    GprsConnect = 7,
    ServerConnect = 8,
    ServerDisconnect = 9,
    Call = 10,
    Sms = 11,
    PowerOff = 13,
};

struct GsmStep {
    StepId id;
    QPushButton *Ui::TKestrelontest::*button;
    void (TKestrelontest::*handler)(QObject *Sender);
    // The title line; %1 and %2 stand for the texts of the title fields.
    const char *title;
    std::vector<QLineEdit *Ui::TKestrelontest::*> titleFields;
    std::vector<ShapeWidget *Ui::TKestrelontest::*> lamps;
    // Whether its outcome judges the unit, its lamps showing it: closing the
    // server connection and power off never turn a lamp green.
    bool judged;
    // The pauses it takes when all goes well, and its reads: each waits out
    // the link's read time-out, a reply never filling the read's buffer.
    int pausesMs;
    int reads;

    // The time it takes when all goes well.
    int expectedMs() const { return pausesMs + reads * TKestrelontest::ReadTimeoutMs; }

    QPushButton *buttonIn(const TKestrelontest &w) const { return w.*button; }
    QString titleIn(const TKestrelontest &w) const;
    QList<ShapeWidget *> lampsIn(const TKestrelontest &w) const;
};

// Every step, in the order of the buttons' numbers.
const std::vector<GsmStep> &gsmSteps();
// The row of a step's handler, of a step.
const GsmStep &gsmStepOf(void (TKestrelontest::*handler)(QObject *));
const GsmStep &gsmStep(StepId id);

// The check's asks of the modem beyond the page's steps, through the same
// envelope, pauses and reply rules; the window shows nothing of them and its
// lamps and transcript are untouched. Each opens the link and closes it.
struct ModemIdentity {
    bool linked = false; // false: the link could not be opened
    modemreply::Value imei, model, revision, iccid;
};
ModemIdentity readModemIdentity(TKestrelontest &w);
// Its time when all goes well.
int modemIdentityExpectedMs();

// The SIM's IMSI (readable once its PIN is in), then the signal read `reads`
// times, the reads spread evenly over `spanMs`.
struct ModemSignal {
    bool linked = false;
    modemreply::Value imsi;
    std::vector<modemreply::Signal> reads;
};
// onRead: each read as it comes (the check records it at its time).
ModemSignal readModemSignal(TKestrelontest &w, int reads, int spanMs,
                            const std::function<void(const modemreply::Signal &)> &onRead = {});
int modemSignalExpectedMs(int reads, int spanMs);
