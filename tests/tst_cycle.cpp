// The input/output test: the tick, the conversion of the readings, the
// switch and its states, and the output controls.
#include "Fixture.h"

#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

namespace {
// Drives the main window's polling tick on a simulated bench and checks how raw readings become
// volts, counters, bars and input frames. Each test builds a Bench and runs one tick, either by
// clicking ButtonWork or by letting Timer1 fire. It then reads LastReadings, the window's widgets
// and the bench's record of written commands and bridge calls. A full tick writes a DEVICE_TEST
// command and then "ADD_TEST$": the first reply is a comma list of nine numbers, the second
// carries counters 3 and 4. Further tests cover the Off, Running and Suspended states, the output
// lamps and boxes, and the Z key. NineNumbers is a complete reply whose fields land, in order, in
// VoltageRaw, In1State, In2State, Ain1Raw, Ain2Raw, Counter1, Counter2, AkkRaw and In34Digits.
const QByteArray NineNumbers = "512,1,0,300,700,15,16,1000,10\n";

// Builds a bench whose simulated device answers each command from the given command-to-reply map;
// with answers false the device stays silent.
std::unique_ptr<Bench> benchWith(const QMap<QByteArray, QByteArray> &replies, bool answers = true)
{
    return std::make_unique<Bench>(profileWith([&](SimDeviceProfile &d) {
        d.replies = replies;
        d.answers = answers;
    }));
}

// A frame's colour is read as the Window role of its own palette, so a frame the window paints red
// shows up here as QColor(255, 0, 0).
QColor background(QWidget *w)
{
    return w->palette().color(QPalette::Window);
}
} // namespace

class CycleTest : public QObject {
    Q_OBJECT
private slots:
    void conversion_data();
    void conversion();
    void roundsOnce();
    void tickFullReply();
    void tickPartialAndEmptyReplies();
    void tickCounters_data();
    void tickCounters();
    void inputs34_data();
    void inputs34();
    void inputFrameUnderAnyPalette();
    void barsClampAnyCount();
    void noUnitSwitchesOff();
    void states();
    void outputsReachTheUnit();
    void outputControls();
    void zKey_data();
    void zKey();
};

// Each row gives a raw count and the strings FormatVolts must produce for the supply voltage and
// for the two analogue inputs. For example, 100 × 0.0081302 = 0.813 gives "0,8", 100 × 0.023451 =
// 2.3451 gives "2,3", and 2173 × 0.023451 = 50.96 gives "51,0".
void CycleTest::conversion_data()
{
    QTest::addColumn<quint32>("raw");
    QTest::addColumn<QString>("supply");
    QTest::addColumn<QString>("ain1");
    QTest::addColumn<QString>("ain2");
    QTest::newRow("0") << 0u << "0,0" << "0,0" << "0,0";
    QTest::newRow("1") << 1u << "0,0" << "0,0" << "0,0";
    QTest::newRow("3") << 3u << "0,1" << "0,0" << "0,1";
    QTest::newRow("100") << 100u << "2,1" << "0,8" << "2,3";
    QTest::newRow("300") << 300u << "7,0" << "2,4" << "7,0";
    QTest::newRow("512") << 512u << "11,8" << "4,2" << "12,0";
    QTest::newRow("800") << 800u << "21,4" << "6,5" << "18,8";
    QTest::newRow("1023: rounding carries into the units") << 1023u << "40,4" << "8,3" << "24,0";
    QTest::newRow("1500") << 1500u << "185,0" << "12,2" << "35,2";
    QTest::newRow("2000: whole units from 100 V") << 2000u << "684,0" << "16,3" << "46,9";
    // At 2173 the supply reaches 1000 V, and the text switches to three significant figures with
    // an exponent.
    QTest::newRow("2173: scientific from 1000 V") << 2173u << "1,00E+03" << "17,7" << "51,0";
}

void CycleTest::conversion()
{
    QFETCH(quint32, raw);
    QFETCH(QString, supply);
    QFETCH(QString, ain1);
    QFETCH(QString, ain2);
    const long double x = raw;
    // Every row is checked with both a comma and a dot as the decimal point; the expected strings
    // are written with commas, and the lambda swaps in the point under test.
    for (QChar point : {QLatin1Char(','), QLatin1Char('.')}) {
        auto with = [&](QString s) { return s.replace(QLatin1Char(','), point); };
        QCOMPARE(TKestrelontest::FormatVolts(TKestrelontest::SupplyVoltsFromRaw(x), point), with(supply));
        QCOMPARE(TKestrelontest::FormatVolts(x * 0.0081302L, point), with(ain1));
        QCOMPARE(TKestrelontest::FormatVolts(x * 0.023451L, point), with(ain2));
    }
}

// The value is rounded to one decimal only once: 2.3451 gives "2,3", not the "2,4" a second
// rounding of 2.35 would give. 99.96 carries into "100,0", and 123456 goes to exponent form with
// two decimals.
void CycleTest::roundsOnce()
{
    QCOMPARE(TKestrelontest::FormatVolts(2.3451L, QLatin1Char(',')), QStringLiteral("2,3"));
    QCOMPARE(TKestrelontest::FormatVolts(0.05L, QLatin1Char(',')), QStringLiteral("0,1")); // half away from zero
    QCOMPARE(TKestrelontest::FormatVolts(99.96L, QLatin1Char(',')), QStringLiteral("100,0"));
    QCOMPARE(TKestrelontest::FormatVolts(123456.0L, QLatin1Char(',')), QStringLiteral("1,23E+05"));
}

void CycleTest::tickFullReply()
{
    // Both commands have replies, so one click runs a complete tick.
    const std::unique_ptr<Bench> b = benchWith({{"DEVICE_TEST,0,0$", NineNumbers}, {"ADD_TEST$", "ADD_TEST=3,4"}});
    TKestrelontest &w = b->window();
    w.ButtonWork->click();
    // LastReadings lives outside the window and holds what the last tick parsed.
    const TLastReadings &r = LastReadings;
    QCOMPARE(r.VoltageRaw, 512u);
    QCOMPARE(r.In1State, 1u);
    QCOMPARE(r.In2State, 0u);
    QCOMPARE(r.Ain1Raw, 300u);
    QCOMPARE(r.Ain2Raw, 700u);
    QCOMPARE(r.Counter1, 15u);
    QCOMPARE(r.Counter2, 16u);
    QCOMPARE(r.AkkRaw, 1000u);
    // For In34Digits 10, the units digit 0 leaves input 3 off and the tens digit 1 turns input 4
    // on.
    QCOMPARE(r.In34Digits, 10u);
    QCOMPARE(r.Counter3, 3u);
    QCOMPARE(r.Counter4, 4u);
    // Raw 512 reads as about 11.82 V, shown as "11,8" in the conversion table.
    QVERIFY(std::fabs(double(r.VoltageVolts) - 11.82) < 0.01);
    QCOMPARE(w.Panel1->text(), QStringLiteral("15"));
    QCOMPARE(w.Panel2->text(), QStringLiteral("16"));
    QCOMPARE(w.Count3->text(), QStringLiteral("3"));
    QCOMPARE(w.Count4->text(), QStringLiteral("4"));
    // The panel text is checked only at its two ends, so the system's decimal point between 11 and
    // 8 does not matter.
    QVERIFY(w.VoltagePanel->text().startsWith(QStringLiteral("512 (~11")));
    QVERIFY(w.VoltagePanel->text().endsWith(QStringLiteral("8 В)")));
    QCOMPARE(w.VoltageBar->value(), 512);
    QCOMPARE(w.AkkBar->value(), 1000);
    // Input 1 on: open contact, button-face frame; 2 and 3 off: closed, red; 4 on.
    QCOMPARE(w.in1->text(), QStringLiteral("1"));
    QVERIFY(w.Image1z->isHidden());
    QCOMPARE(background(w.Panelv1), QApplication::palette().color(QPalette::Window));
    QCOMPARE(w.in2->text(), QStringLiteral("0"));
    QVERIFY(!w.Image2z->isHidden());
    QCOMPARE(background(w.Panelv2), QColor(255, 0, 0));
    QCOMPARE(w.in3->text(), QStringLiteral("0"));
    QCOMPARE(background(w.Panelv3), QColor(255, 0, 0));
    QCOMPARE(w.in4->text(), QStringLiteral("1"));
    QVERIFY(w.Image4z->isHidden());
    // Exactly these two commands are written, in this order, and the bridge is closed once per
    // tick.
    QCOMPARE(b->written(), (QByteArrayList{"DEVICE_TEST,0,0$", "ADD_TEST$"}));
    QCOMPARE(b->names().count("FT_Close"), 1);
    // ButtonWork is usable again once the tick has finished.
    QVERIFY(w.ButtonWork->isEnabled());
}

void CycleTest::tickPartialAndEmptyReplies()
{
    {
        // An empty reply at the first tick: everything shows zero.
        const std::unique_ptr<Bench> b = benchWith({}, false);
        // With no answer every field reads 0, so all four inputs show "0" and frame 4 turns red.
        TKestrelontest &w = b->window();
        w.ButtonWork->click();
        QCOMPARE(w.Panel1->text(), QStringLiteral("0"));
        // The decimal point comes from the system locale, not from a fixed comma.
        QCOMPARE(w.VoltagePanel->text(), QStringLiteral("0 (~0") + QLocale::system().decimalPoint() + QStringLiteral("0 В)"));
        for (QLabel *in : {w.in1, w.in2, w.in3, w.in4})
            QCOMPARE(in->text(), QStringLiteral("0"));
        QCOMPARE(background(w.Panelv4), QColor(255, 0, 0));
        QCOMPARE(b->names().count("FT_Close"), 1);
    }
    {
        const std::unique_ptr<Bench> b = benchWith({{"DEVICE_TEST,0,0$", NineNumbers}});
        TKestrelontest &w = b->window();
        w.ButtonWork->click();
        // The second reply has only three numbers. The first three fields take the new values, and
        // the other six keep the values from the first tick.
        b->sim.firmware(0).setReply("DEVICE_TEST,0,0$", "7,0,1"); // three numbers only
        w.ButtonWork->click();
        QCOMPARE(LastReadings.VoltageRaw, 7u);
        QCOMPARE(LastReadings.In1State, 0u);
        QCOMPARE(LastReadings.In2State, 1u);
        QCOMPARE(LastReadings.Ain1Raw, 300u);
        QCOMPARE(LastReadings.Counter1, 15u);
        QCOMPARE(LastReadings.In34Digits, 10u);
        QCOMPARE(w.in1->text(), QStringLiteral("0"));
        QCOMPARE(w.Panel1->text(), QStringLiteral("15"));
    }
}

// Counters 3 and 4 change only when the reply starts exactly with "ADD_TEST=" followed by two
// numbers. Any other reply leaves both labels at their start text "0".
void CycleTest::tickCounters_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("count3");
    QTest::addColumn<QString>("count4");
    QTest::newRow("both numbers") << QByteArray("ADD_TEST=3,4") << "3" << "4";
    QTest::newRow("one number leaves both") << QByteArray("ADD_TEST=3") << "0" << "0";
    QTest::newRow("a space in front leaves both") << QByteArray(" ADD_TEST=3,4") << "0" << "0";
    QTest::newRow("no reply leaves both") << QByteArray() << "0" << "0";
}

void CycleTest::tickCounters()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, count3);
    QFETCH(QString, count4);
    const std::unique_ptr<Bench> b = benchWith({{"ADD_TEST$", reply}});
    TKestrelontest &w = b->window();
    w.ButtonWork->click();
    QCOMPARE(w.Count3->text(), count3);
    QCOMPARE(w.Count4->text(), count4);
}

// The ninth field holds inputs 3 and 4 as its units and tens digits, and in these rows a non-zero
// digit reads as on. "-1" read as unsigned is 4294967295: units 5 and tens 9, so both are on.
void CycleTest::inputs34_data()
{
    QTest::addColumn<QByteArray>("digits");
    QTest::addColumn<QString>("in3");
    QTest::addColumn<QString>("in4");
    QTest::newRow("7: input 3 on") << QByteArray("7") << "1" << "0";
    QTest::newRow("125: hundreds ignored") << QByteArray("125") << "1" << "1";
    QTest::newRow("100: both off") << QByteArray("100") << "0" << "0";
    QTest::newRow("-1 as unsigned") << QByteArray("-1") << "1" << "1"; // 4294967295
}

void CycleTest::inputs34()
{
    QFETCH(QByteArray, digits);
    QFETCH(QString, in3);
    QFETCH(QString, in4);
    // Eight fields of 1 come before the digits, so only the ninth field changes from row to row.
    const std::unique_ptr<Bench> b = benchWith({{"DEVICE_TEST,0,0$", "1,1,1,1,1,1,1,1," + digits}});
    TKestrelontest &w = b->window();
    w.ButtonWork->click();
    QCOMPARE(w.in3->text(), in3);
    QCOMPARE(w.in4->text(), in4);
    // Input 3's image is hidden exactly when the input reads 1.
    QCOMPARE(w.Image3z->isHidden(), in3 == QLatin1String("1"));
}

// Desktop themes often give buttons a lighter colour than windows and panels:
// an input that reads "1" again shows the frame it had at start.
void CycleTest::inputFrameUnderAnyPalette()
{
    // The palette is saved here and set back at the end, so the other tests see the default
    // colours.
    const QPalette before = QApplication::palette();
    QPalette themed = before;
    // Window and Button get different colours, so the check can tell which of the two roles a
    // frame uses.
    themed.setColor(QPalette::Window, QColor(239, 240, 241));
    themed.setColor(QPalette::Button, QColor(252, 252, 252));
    QApplication::setPalette(themed);
    {
        const std::unique_ptr<Bench> b = benchWith({{"DEVICE_TEST,0,0$", "0,0,0,0,0,0,0,0,0\n"}});
        TKestrelontest &w = b->window();
        const QColor atStart = background(w.Panelv1);
        QCOMPARE(atStart, QColor(239, 240, 241));
        w.ButtonWork->click();
        QCOMPARE(background(w.Panelv1), QColor(255, 0, 0));
        // The second field 1 turns input 1 on, the third field 0 keeps input 2 off, and 11 turns
        // inputs 3 and 4 on.
        b->sim.firmware(0).setReply("DEVICE_TEST,0,0$", "0,1,0,0,0,0,0,0,11\n");
        w.ButtonWork->click();
        // Each frame that is on again shows the Window colour it had at start, not the Button
        // colour.
        for (QWidget *frame : {w.Panelv1, w.Panelv3, w.Panelv4})
            QCOMPARE(background(frame), atStart);
        QCOMPARE(background(w.Panelv2), QColor(255, 0, 0));
    }
    // This runs after the block closes, so the bench and its window are already destroyed when the
    // palette goes back.
    QApplication::setPalette(before);
}

void CycleTest::barsClampAnyCount()
{
    // The four values are voltage -5, Ain1 1500, Ain2 2147483647 and AkkRaw 70000; all are above
    // the bars' top value of 1023.
    const std::unique_ptr<Bench> b = benchWith({{"DEVICE_TEST,0,0$", "-5,0,0,1500,2147483647,0,0,70000,0"}});
    TKestrelontest &w = b->window();
    w.ButtonWork->click();
    QCOMPARE(w.VoltageBar->value(), 1023); // -5 read as unsigned is huge
    QCOMPARE(w.AinBar1->value(), 1023);
    QCOMPARE(w.AinBar2->value(), 1023);
    QCOMPARE(w.AkkBar->value(), 1023);
    // The panel keeps the raw count 1500 unclamped, and 1500 × 0.0081302 = 12.195 V rounds to
    // "12,2".
    QCOMPARE(w.AinPanel1->text(), QStringLiteral("1500 (12%1 В)").arg(QLocale::system().decimalPoint() + "2"));
}

void CycleTest::noUnitSwitchesOff()
{
    // An empty profile lists no device.
    SimProfile none;
    Bench b(none);
    TKestrelontest &w = b.window();
    QCoreApplication::sendPostedEvents(); // start-up detection
    // Calls made by start-up detection are dropped, so only the tick's calls remain for the check
    // below.
    b.calls.clear();
    w.Program->click();
    QVERIFY(w.WorkBox->isChecked());
    QVERIFY(w.Timer1->isActive());
    // A timer event sent straight to Timer1 fires it without waiting for its interval.
    QTimerEvent due(w.Timer1->timerId());
    QCoreApplication::sendEvent(w.Timer1, &due);
    QCoreApplication::sendPostedEvents(); // the tick is queued by the timer
    QCOMPARE(w.DebugMemo->toPlainText(), QStringLiteral("Устройство не подключено"));
    QVERIFY(!w.WorkBox->isChecked());
    QVERIFY(!w.Timer1->isActive());
    // Without a listed bridge nothing is opened, so there is no FT_Close.
    QCOMPARE(b.names(), QByteArrayList{"FT_ListDevices"}); // no bridge: nothing opened, nothing to close
    QVERIFY(w.ButtonWork->isEnabled());
}

void CycleTest::states()
{
    SimProfile none;
    Bench b(none);
    TKestrelontest &w = b.window();
    // The state comes from two widgets: WorkBox unchecked is Off, checked with Timer1 active is
    // Running, and checked with Timer1 stopped is Suspended.
    auto state = [&] {
        return !w.WorkBox->isChecked() ? "Off" : w.Timer1->isActive() ? "Running" : "Suspended";
    };
    QCOMPARE(state(), "Off");
    w.Program->click();
    QCOMPARE(state(), "Running");
    w.PageControl1->setCurrentWidget(w.TabSheet3);
    QCOMPARE(state(), "Running");
    // TabSheet3 keeps the tick running, while TabSheet2 and TabSheet1 stop the timer and leave
    // WorkBox checked.
    w.PageControl1->setCurrentWidget(w.TabSheet2);
    QCOMPARE(state(), "Suspended");
    w.PageControl1->setCurrentWidget(w.TabSheet1);
    QCOMPARE(state(), "Suspended");
    w.Program->click();
    QCOMPARE(state(), "Off");
    // Clicking WorkBox itself starts the timer, even while TabSheet1 is shown.
    w.WorkBox->click();
    QCOMPARE(state(), "Running");
    w.WorkBox->click();
    QCOMPARE(state(), "Off");
}

void CycleTest::outputsReachTheUnit()
{
    Bench b;
    TKestrelontest &w = b.window();
    // While the test is Off, changing an output box writes nothing to the unit.
    w.OutBox2->setChecked(true); // while Off: nothing is sent
    QVERIFY(b.written().isEmpty());
    w.OutBox2->setChecked(false);
    // Each tick carries the output states in DEVICE_TEST: the first number follows output 1 and
    // the second follows output 2. That gives "0,1" after OutButton2Click and "1,1" after
    // OutButtonClick.
    w.ButtonWork->click();
    w.OutButton2Click();
    w.ButtonWork->click();
    w.OutButtonClick();
    w.ButtonWork->click();
    QCOMPARE(b.written(), (QByteArrayList{"DEVICE_TEST,0,0$", "ADD_TEST$", "DEVICE_TEST,0,1$", "ADD_TEST$",
                                          "DEVICE_TEST,1,1$", "ADD_TEST$"}));
    QCOMPARE(b.sim.firmware(0).output1(), 1);
}

void CycleTest::outputControls()
{
    SimProfile none;
    Bench b(none);
    TKestrelontest &w = b.window();
    // A lamp is white while its box is clear and cyan while the box is checked.
    QCOMPARE(w.OutShape->brushColor(), QColor(255, 255, 255));
    QTest::mouseClick(w.OutShape, Qt::LeftButton);
    QVERIFY(w.OutBox->isChecked());
    QCOMPARE(w.OutShape->brushColor(), QColor(0, 255, 255));
    // Shape6 also toggles output 1, and its lamp follows.
    QTest::mouseClick(w.Shape6, Qt::LeftButton);
    QVERIFY(!w.OutBox->isChecked());
    QCOMPARE(w.OutShape->brushColor(), QColor(255, 255, 255));
    QTest::mouseClick(w.OutShape, Qt::RightButton); // output 1 has no menu handler: once
    QVERIFY(w.OutBox->isChecked());
    QTest::mouseClick(w.Shape7, Qt::RightButton); // mouse-down only: once
    QVERIFY(w.OutBox2->isChecked());
    // A right click on the lamp of output 2: mouse-down and the menu request.
    QTest::mousePress(w.OutShape2, Qt::RightButton);
    QContextMenuEvent menu(QContextMenuEvent::Mouse, QPoint(5, 5), w.OutShape2->mapToGlobal(QPoint(5, 5)));
    QCoreApplication::sendEvent(w.OutShape2, &menu);
    QTest::mouseRelease(w.OutShape2, Qt::RightButton);
    // After the press and the menu request, box 2 is still checked and its lamp is cyan.
    QVERIFY(w.OutBox2->isChecked());
    QCOMPARE(w.OutShape2->brushColor(), QColor(0, 255, 255));
    // The lamp follows its box also when the box itself is clicked.
    w.OutBox2->click(); // the box itself
    QCOMPARE(w.OutShape2->brushColor(), QColor(255, 255, 255));
}

// In these rows, Z and the Cyrillic Я toggle output 1 only when the window itself has the focus. Z
// sent to a focused check box toggles nothing.
void CycleTest::zKey_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("windowFocused");
    QTest::addColumn<bool>("toggles");
    QTest::newRow("Z, window focused") << int(Qt::Key_Z) << true << true;
    QTest::newRow("Cyrillic Я, window focused") << 0x042F << true << true;
    QTest::newRow("another key") << int(Qt::Key_X) << true << false;
    QTest::newRow("Z while a check box has the focus") << int(Qt::Key_Z) << false << false;
}

void CycleTest::zKey()
{
    QFETCH(int, key);
    QFETCH(bool, windowFocused);
    QFETCH(bool, toggles);
    SimProfile none;
    Bench b(none);
    TKestrelontest &w = b.window();
    // QTRY_COMPARE waits until the focus has actually moved, because activation and focus changes
    // can arrive through the event loop.
    QApplication::setActiveWindow(&w);
    QWidget *target = windowFocused ? static_cast<QWidget *>(&w) : w.AutoCheckBox;
    target->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), target);
    // Delivered as the window system does: to the focused widget, passed up if ignored.
    QKeyEvent press(QEvent::KeyPress, key, Qt::ShiftModifier, QString(QChar(key)));
    QApplication::sendEvent(target, &press);
    QCOMPARE(w.OutBox->isChecked(), toggles);
}

QTEST_MAIN(CycleTest)
#include "tst_cycle.moc"
