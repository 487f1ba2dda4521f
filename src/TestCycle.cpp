// The input/output test: the tick, its switch, the conversion and display of
// the readings, and the output controls.
#include "Main.h"

#include "protocol/Command.h"
#include "protocol/Conversion.h"
#include "protocol/Scan.h"

#include <QLocale>
#include <QTimer>
#include <cmath>
#include <cstring>

// Zero until the first tick fills it; a number missing from a later reply keeps the value an
// earlier tick left, so the panels drawn from it can show older readings.
TLastReadings LastReadings{};

namespace {
// OutBoxClick and OutBox2Click paint a lamp LampOn while its box is checked and LampOff otherwise.
const QColor LampOn(0, 255, 255);
const QColor LampOff(255, 255, 255);
const QColor InputOffFrame(255, 0, 0);
// setBar clamps every raw reading to this, so a raw 4000 fills the bar at 1023 instead of passing
// an out-of-range value.
constexpr int BarMaximum = 1023;
using conversion::Ain1VoltsPerCount;
using conversion::Ain2VoltsPerCount;

void setBackground(QWidget *w, const QColor &c)
{
    QPalette p = w->palette();
    p.setColor(QPalette::Window, c);
    w->setPalette(p);
}

// One discrete input: its caption, the closed-contact picture over the open
// one, and the frame colour.
void showInput(QLabel *caption, QLabel *closedContact, QWidget *frame, std::uint32_t state)
{
    // A nonzero state reads "1" and hides the closed-contact picture; state 0 reads "0", shows it,
    // and turns the frame red.
    caption->setText(state != 0 ? QStringLiteral("1") : QStringLiteral("0"));
    closedContact->setVisible(state == 0);
    if (state != 0)
        frame->setPalette(QPalette()); // the panel's own background again, whatever the desktop's theme
    else
        setBackground(frame, InputOffFrame);
}

void setBar(QProgressBar *bar, std::uint32_t raw)
{
    bar->setValue(static_cast<int>(std::min<std::uint32_t>(raw, BarMaximum)));
}
} // namespace

// One tick of the test, or a click on ButtonWork. It opens the link and sends the output boxes'
// states with the device test. It reads up to nine numbers, then asks ADD_TEST for counters 3 and
// 4, and closes the link. It merges what came into LastReadings, redraws the panels, and hands
// only this tick's numbers to the record.
void TKestrelontest::ButtonWorkClick(QObject *Sender)
{
    // A tick runs only while the test runs (it may have been stopped since
    // it fell due); one that fell due during another handler runs once,
    // after the input that waited with it.
    const bool tick = Sender == Timer1;
    if (tick && !Timer1->isActive())
        return;
    // The handler is passed to the gate as a lambda that repeats it with the same Sender; without
    // a turn it does nothing now.
    const auto turn = FGate.take([this, Sender] { ButtonWorkClick(Sender); },
                                 tick ? EventGate::Kind::Tick : EventGate::Kind::Call);
    if (!turn)
        return;
    // ButtonWork stays disabled through both exchanges and is enabled again on each way out, the
    // failed open included.
    ButtonWork->setEnabled(false);
    if (!OpenLink()) {
        LogDebug(1, "Устройство не подключено");
        WorkBox->setChecked(false);
        ButtonWork->setEnabled(true);
        return;
    }
    // A failed exchange leaves its buffer empty: no number of it is taken.
    char buffer[protocol::ReplyBufferSize];
    // The buffer is local, so each exchange starts from zeros; the second memset also keeps the
    // device-test reply from being scanned as an ADD_TEST reply.
    std::memset(buffer, 0, sizeof buffer);
    // Each tick sends the current output boxes as 1 or 0, so a changed box reaches the unit on the
    // next tick.
    Exchange(*protocol::deviceTest(OutBox->isChecked() ? 1 : 0, OutBox2->isChecked() ? 1 : 0), buffer,
             protocol::MaxReplyLength);
    std::int32_t values[9];
    // read counts the numbers taken in reply order. A reply cut after "512,1,0" gives 3 and fills
    // only VoltageRaw, In1State and In2State; the rest stay empty.
    const int read = protocol::scanReply(buffer, "%d,%d,%d,%d,%d,%d,%d,%d,%d\n", values, 9);
    // The reply's order, not the record's: counters 3 and 4 come from ADD_TEST.
    TickReadings reading;
    // Position i of the reply goes to fields[i], so this table must follow the reply's order.
    std::optional<std::uint32_t> TickReadings::*const fields[9] = {
        &TickReadings::VoltageRaw, &TickReadings::In1State, &TickReadings::In2State,
        &TickReadings::Ain1Raw,    &TickReadings::Ain2Raw,  &TickReadings::Counter1,
        &TickReadings::Counter2,   &TickReadings::AkkRaw,   &TickReadings::In34Digits};
    for (int i = 0; i < read; ++i)
        reading.*fields[i] = static_cast<std::uint32_t>(values[i]);

    std::memset(buffer, 0, sizeof buffer);
    Exchange(protocol::addTest(), buffer, protocol::MaxReplyLength);
    // The link is held only for the two exchanges; every tick opens and closes it again.
    CloseLink();
    std::int32_t counters[2];
    // Counters 3 and 4 are taken only as a pair: a reply with one number leaves both empty.
    if (protocol::scanReply(buffer, "ADD_TEST=%d,%d", counters, 2) == 2) {
        reading.Counter3 = static_cast<std::uint32_t>(counters[0]);
        reading.Counter4 = static_cast<std::uint32_t>(counters[1]);
    }

    // The last readings take what came; a number that did not come leaves
    // its panel as it was.
    TLastReadings &r = LastReadings;
    const std::pair<std::uint32_t *, const std::optional<std::uint32_t> *> kept[] = {
        {&r.VoltageRaw, &reading.VoltageRaw}, {&r.In1State, &reading.In1State}, {&r.In2State, &reading.In2State},
        {&r.Ain1Raw, &reading.Ain1Raw},       {&r.Ain2Raw, &reading.Ain2Raw},   {&r.Counter1, &reading.Counter1},
        {&r.Counter2, &reading.Counter2},     {&r.AkkRaw, &reading.AkkRaw},     {&r.In34Digits, &reading.In34Digits},
        {&r.Counter3, &reading.Counter3},     {&r.Counter4, &reading.Counter4}};
    // Only numbers that came overwrite LastReadings; empty ones leave the previous values.
    for (const auto &[last, now] : kept)
        if (*now)
            *last = **now;
    // Count3 and Count4 are rewritten only when ADD_TEST answered; the other panels are always
    // redrawn from LastReadings.
    if (reading.Counter3) {
        Count3->setText(QString::number(r.Counter3));
        Count4->setText(QString::number(r.Counter4));
    }

    ShowAnalogReadings();
    Panel1->setText(QString::number(r.Counter1));
    Panel2->setText(QString::number(r.Counter2));
    showInput(in1, Image1z, Panelv1, r.In1State);
    showInput(in2, Image2z, Panelv2, r.In2State);
    // In34Digits packs inputs 3 and 4 as decimal digits: 10 gives in3 0 and in4 1.
    showInput(in3, Image3z, Panelv3, r.In34Digits % 10);
    showInput(in4, Image4z, Panelv4, r.In34Digits / 10 % 10);
    // The record gets this tick's numbers, not the values LastReadings kept from earlier ticks.
    if (FRecord)
        FRecord->tick(ChannelReadings(reading));
    ButtonWork->setEnabled(true);
}

void TKestrelontest::ProgramClick(QObject *Sender)
{
    const auto turn = FGate.take([this, Sender] { ProgramClick(Sender); });
    if (!turn)
        return;
    WorkBox->setChecked(!WorkBox->isChecked());
}

void TKestrelontest::WorkBoxClick(QObject *Sender)
{
    const auto turn = FGate.take([this, Sender] { WorkBoxClick(Sender); });
    if (!turn)
        return;
    // The checked box is the running state: checked starts Timer1, whose ticks come back here as
    // ButtonWorkClick with Sender equal to Timer1.
    if (WorkBox->isChecked())
        Timer1->start();
    else
        StopPolling();
}

void TKestrelontest::StopPolling()
{
    Timer1->stop();
    if (FRecord)
        FRecord->pollingStopped();
}

long double TKestrelontest::SupplyVoltsFromRaw(long double x)
{
    return conversion::supplyVolts(x);
}

QString TKestrelontest::FormatVolts(long double v, QChar decimalPoint)
{
    if (!std::isfinite(v))
        return QStringLiteral("---");
    const long double magnitude = std::fabs(v);
    // One rounding, half away from zero, to the coarser of three significant
    // digits and one decimal.
    long double step = 0.1L;
    if (magnitude >= 100.0L)
        step = std::pow(10.0L, std::floor(std::log10(magnitude)) - 2.0L);
    long double rounded = std::round(v / step) * step;
    // Values of at least 1000 take this branch, so the exponent here is at least 3.
    if (std::fabs(rounded) >= 1000.0L) {
        // Three significant digits in scientific form, e.g. "1,02E+03".
        const int exponent = static_cast<int>(std::floor(std::log10(std::fabs(rounded))));
        const long double mantissa = rounded / std::pow(10.0L, static_cast<long double>(exponent));
        const long long hundredths = std::llround(mantissa * 100.0L);
        return QStringLiteral("%1%2%3E+%4")
            .arg(hundredths / 100)
            .arg(decimalPoint)
            .arg(std::llabs(hundredths % 100), 2, 10, QLatin1Char('0'))
            .arg(exponent, 2, 10, QLatin1Char('0'));
    }
    const long long tenths = std::llround(rounded * 10.0L);
    const QString sign = tenths < 0 ? QStringLiteral("-") : QString();
    return sign + QString::number(std::llabs(tenths) / 10) + decimalPoint + QString::number(std::llabs(tenths) % 10);
}

QString TKestrelontest::FormatVolts(long double v) const
{
    // The system locale picks the separator; an empty one falls back to '.'.
    const QString point = QLocale::system().decimalPoint();
    return FormatVolts(v, point.isEmpty() ? QLatin1Char('.') : point.at(0));
}

void TKestrelontest::ShowAnalogReadings()
{
    // Works only from LastReadings, so it shows the last known values. It also fills the long
    // double copies and the volts that the record of the readings keeps.
    TLastReadings &r = LastReadings;
    setBar(VoltageBar, r.VoltageRaw);
    r.VoltageRawExt = static_cast<long double>(r.VoltageRaw);
    r.AkkRawExt = static_cast<long double>(r.AkkRaw);
    r.VoltageVolts = SupplyVoltsFromRaw(r.VoltageRawExt);
    r.AkkVolts = SupplyVoltsFromRaw(r.AkkRawExt);
    VoltagePanel->setText(QString::number(r.VoltageRaw) + QStringLiteral(" (~") + FormatVolts(r.VoltageVolts) +
                          QStringLiteral(" В)"));
    setBar(AinBar1, r.Ain1Raw);
    AinPanel1->setText(QString::number(r.Ain1Raw) + QStringLiteral(" (") +
                       FormatVolts(static_cast<long double>(r.Ain1Raw) * Ain1VoltsPerCount) + QStringLiteral(" В)"));
    setBar(AinBar2, r.Ain2Raw);
    AinPanel2->setText(QString::number(r.Ain2Raw) + QStringLiteral(" (") +
                       FormatVolts(static_cast<long double>(r.Ain2Raw) * Ain2VoltsPerCount) + QStringLiteral(" В)"));
    setBar(AkkBar, r.AkkRaw);
    AkkPanel->setText(QString::number(r.AkkRaw) + QStringLiteral(" (~") + FormatVolts(r.AkkVolts) +
                      QStringLiteral(" В)"));
}

ChannelSamples TKestrelontest::ChannelReadings(const TickReadings &r)
{
    // An empty number stays empty, so the record can tell a reading that did not come from a zero.
    const auto convert = [](const std::optional<std::uint32_t> &n, auto f) -> std::optional<double> {
        return n ? std::optional<double>(static_cast<double>(f(*n))) : std::nullopt;
    };
    const auto supply = [](std::uint32_t n) { return SupplyVoltsFromRaw(static_cast<long double>(n)); };
    // An input is 1.0 when its state is nonzero; inputs 3 and 4 take the units and tens digits of
    // In34Digits, as on the panels.
    const auto input = [](std::uint32_t state) { return state != 0 ? 1.0 : 0.0; };
    const auto count = [](std::uint32_t n) { return n; };
    // The channels are listed in the order ChannelSamples takes them: supply and battery volts,
    // the two analog volts, four inputs, four counters.
    return {convert(r.VoltageRaw, supply),
            convert(r.AkkRaw, supply),
            convert(r.Ain1Raw, [](std::uint32_t n) { return static_cast<long double>(n) * Ain1VoltsPerCount; }),
            convert(r.Ain2Raw, [](std::uint32_t n) { return static_cast<long double>(n) * Ain2VoltsPerCount; }),
            convert(r.In1State, input),
            convert(r.In2State, input),
            convert(r.In34Digits, [](std::uint32_t d) { return d % 10 != 0 ? 1.0 : 0.0; }),
            convert(r.In34Digits, [](std::uint32_t d) { return d / 10 % 10 != 0 ? 1.0 : 0.0; }),
            convert(r.Counter1, count),
            convert(r.Counter2, count),
            convert(r.Counter3, count),
            convert(r.Counter4, count)};
}

// In this file it is reached only from handlers that have already taken their turn at the gate, so
// it takes none itself.
void TKestrelontest::OutButtonClick()
{
    OutBox->setChecked(!OutBox->isChecked());
}

void TKestrelontest::OutButton2Click()
{
    OutBox2->setChecked(!OutBox2->isChecked());
}

void TKestrelontest::OutBoxClick(QObject *Sender)
{
    const auto turn = FGate.take([this, Sender] { OutBoxClick(Sender); });
    if (!turn)
        return;
    OutShape->setBrushColor(OutBox->isChecked() ? LampOn : LampOff);
}

void TKestrelontest::OutBox2Click(QObject *Sender)
{
    const auto turn = FGate.take([this, Sender] { OutBox2Click(Sender); });
    if (!turn)
        return;
    OutShape2->setBrushColor(OutBox2->isChecked() ? LampOn : LampOff);
}

void TKestrelontest::OutShapeMouseDown(QObject *Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X,
                                       int Y)
{
    const auto turn = FGate.take([=, this] { OutShapeMouseDown(Sender, Button, Shift, X, Y); });
    if (!turn)
        return;
    OutButtonClick();
}

void TKestrelontest::OutShape2MouseDown(QObject *Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X,
                                        int Y)
{
    const auto turn = FGate.take([=, this] { OutShape2MouseDown(Sender, Button, Shift, X, Y); });
    if (!turn)
        return;
    OutButton2Click();
}

void TKestrelontest::OutShape2ContextPopup(QObject *Sender, QPoint MousePos, bool *)
{
    // The replayed call passes no handled flag, since the original pointer need not outlive this
    // event.
    const auto turn = FGate.take([=, this] { OutShape2ContextPopup(Sender, MousePos, nullptr); });
    if (!turn)
        return;
    // The handled flag stays unset; no lamp has a menu to show.
    OutButton2Click();
}

void TKestrelontest::FormKeyDown(QObject *Sender, int &Key, Qt::KeyboardModifiers Shift)
{
    // Key is copied into the lambda because the reference may not outlive this event; the replay
    // passes a local copy.
    const auto turn = FGate.take([=, this, key = Key] {
        int again = key;
        FormKeyDown(Sender, again, Shift);
    });
    if (!turn)
        return;
    // The Z key in either layout: Latin Z or the Cyrillic Я on the same key.
    if (Key == Qt::Key_Z || Key == 0x042F || Key == 0x044F)
        OutButtonClick();
}
