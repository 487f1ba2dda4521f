// The unit pulled out, or the driver failing, at every single driver call of
// a tick, of a detection and of each GSM step: no crash, no hang, the link
// closed exactly once each time it was opened, and the window in the state
// its rules give.
#include "Fixture.h"

#include <QTextBlock>
#include <QtTest>

namespace {
using Fault = SimulatedDriver::Fault;
// The walk of the GSM page in the order a technician takes it; a step is
// tried with the modem brought this far by the steps before it.
struct WalkStep {
    int button;
    const char *lamp; // the lamp the step turns green, or null

    // The step as the technician starts it: its button pressed.
    void press(TKestrelontest &w) const { stepButton(w, button)->click(); }
};
const WalkStep Walk[] = {
    {1, "Mode1"}, {3, "Mode3"}, {2, "Mode2"},   {4, "Mode4"},   {5, "Mode5"},   {6, "Mode6"},
    {7, "Mode7"}, {8, "Mode8"}, {9, nullptr},   {10, "Mode10"}, {11, "Mode11"}, {13, nullptr},
};

bool isOpen(const DriverCall &c)
{
    return (c.name == "FT_Open" || c.name == "FT_OpenEx") && c.status == FT_OK;
}

// One scenario on a fresh bench: a preparation that is not faulted, then the
// action under test with a fault at one of its calls (0: none).
struct Run {
    explicit Run(const WalkStep *step) : step(step)
    {
        TKestrelontest &w = b.window();
        w.telnum->setText(QStringLiteral("+79001234567"));
        QCoreApplication::sendPostedEvents(); // start-up detection
        if (step) {
            w.PageControl1->setCurrentWidget(w.TabSheet2);
            for (const WalkStep &s : Walk) {
                if (s.button == step->button)
                    break;
                s.press(w);
            }
        }
        b.calls.clear();
    }
    ShapeWidget *lamp() const { return step && step->lamp ? b.win->findChild<ShapeWidget *>(step->lamp) : nullptr; }
    // Runs the action; returns the number of calls it made before its lamp
    // turned green (-1: it did not).
    int act(const std::function<void(TKestrelontest &)> &action, int faultAt, Fault fault)
    {
        if (faultAt > 0)
            b.sim.faultAtCall(faultAt, fault);
        int greenAfter = -1;
        ShapeWidget *l = lamp();
        b.driver.setSink([&](const DriverCall &c) {
            if (l && greenAfter < 0 && isGreen(l))
                greenAfter = static_cast<int>(b.calls.size());
            b.calls.push_back(c);
        });
        action(*b.win);
        if (l && greenAfter < 0 && isGreen(l))
            greenAfter = static_cast<int>(b.calls.size());
        b.driver.setSink([this](const DriverCall &c) { b.calls.push_back(c); });
        return greenAfter;
    }
    int count(const char *name) const
    {
        return static_cast<int>(std::count_if(b.calls.begin(), b.calls.end(),
                                              [&](const DriverCall &c) { return c.name == name; }));
    }
    int opens() const { return static_cast<int>(std::count_if(b.calls.begin(), b.calls.end(), isOpen)); }

    Bench b;
    const WalkStep *step;
};

void oneTick(TKestrelontest &w)
{
    w.ButtonWorkClick(nullptr);
}

void detect(TKestrelontest &w)
{
    w.DetectDevice();
}

// Rows of every call of a reference run, failed and pulled out.
void addFaultRows(const std::vector<DriverCall> &calls, const char *prefix = "")
{
    for (int i = 1; i <= static_cast<int>(calls.size()); ++i)
        for (Fault f : {Fault::Fail, Fault::Vanish})
            QTest::addRow("%s%s at %d (%s)", prefix, f == Fault::Fail ? "fail" : "unplug", i,
                          calls[static_cast<std::size_t>(i - 1)].name.constData())
                << i << static_cast<int>(f);
}

QString lastLine(const QPlainTextEdit *memo)
{
    return memo->document()->lastBlock().text();
}
} // namespace

class FaultsTest : public QObject {
    Q_OBJECT
private slots:
    void tick_data();
    void tick();
    void detection_data();
    void detection();
    void gsmStep_data();
    void gsmStep();
    void openFailureExplainedOncePerPlug_data();
    void openFailureExplainedOncePerPlug();
    void refusedSendIsAFailedExchange_data();
    void refusedSendIsAFailedExchange();
};

void FaultsTest::tick_data()
{
    QTest::addColumn<int>("faultAt");
    QTest::addColumn<int>("fault");
    Run reference(nullptr);
    reference.b.win->WorkBox->click();
    reference.act(oneTick, 0, Fault::Fail);
    QVERIFY(reference.b.calls.size() > 10);
    addFaultRows(reference.b.calls);
}

void FaultsTest::tick()
{
    QFETCH(int, faultAt);
    QFETCH(int, fault);
    Run run(nullptr);
    TKestrelontest &w = *run.b.win;
    w.WorkBox->click();
    run.act(oneTick, faultAt, static_cast<Fault>(fault));

    QCOMPARE(run.count("FT_Close"), run.opens());
    QCOMPARE(run.b.sim.openHandles(), 0);
    QVERIFY(w.ButtonWork->isEnabled());
    const bool opened = run.opens() == 1 && run.count("FT_Write") > 0;
    if (!opened) {
        // Not opened, or a configuration step refused: the test switches off.
        QVERIFY(!w.WorkBox->isChecked());
        QVERIFY(!w.Timer1->isActive());
        QCOMPARE(lastLine(w.DebugMemo), QStringLiteral("Устройство не подключено"));
        QCOMPARE(run.count("FT_Write"), 0);
    } else {
        QVERIFY(w.WorkBox->isChecked());
        QVERIFY(w.Timer1->isActive());
    }
    if (static_cast<Fault>(fault) == Fault::Vanish) {
        // The unit is gone: the watcher's notice, then the next tick ends the run.
        QCoreApplication::postEvent(&w, new DeviceChangeEvent);
        QCoreApplication::sendPostedEvents();
        w.ButtonWorkClick(nullptr);
        QVERIFY(!w.WorkBox->isChecked());
        QCOMPARE(lastLine(w.DebugMemo), QStringLiteral("Устройство не подключено"));
        QCOMPARE(run.b.sim.openHandles(), 0);
    }
}

void FaultsTest::detection_data()
{
    QTest::addColumn<int>("faultAt");
    QTest::addColumn<int>("fault");
    Run reference(nullptr);
    reference.act(detect, 0, Fault::Fail);
    QVERIFY(reference.count("FT_Read") > 0);
    addFaultRows(reference.b.calls);
}

void FaultsTest::detection()
{
    QFETCH(int, faultAt);
    QFETCH(int, fault);
    Run reference(nullptr);
    reference.b.win->VerLabel->clear();
    reference.b.win->SerPanel->clear();
    reference.act(detect, 0, Fault::Fail);
    const QString version = reference.b.win->VerLabel->text();
    const QString serial = reference.b.win->SerPanel->text();
    QVERIFY(!version.isEmpty());

    Run run(nullptr);
    TKestrelontest &w = *run.b.win;
    w.VerLabel->clear();
    w.SerPanel->clear();
    run.act(detect, faultAt, static_cast<Fault>(fault));
    QCOMPARE(run.count("FT_Close"), run.opens());
    QCOMPARE(run.b.sim.openHandles(), 0);
    // Never a fragment, never another unit's: the whole version or nothing.
    QVERIFY2(w.VerLabel->text().isEmpty() || w.VerLabel->text() == version, qPrintable(w.VerLabel->text()));
    QVERIFY2(w.SerPanel->text().isEmpty() || w.SerPanel->text() == serial, qPrintable(w.SerPanel->text()));
    QVERIFY(run.b.sound.beeps.size() <= 1);
    // No more attempts than the version read allows.
    QVERIFY(run.count("FT_Read") <= 15);
}

void FaultsTest::gsmStep_data()
{
    QTest::addColumn<int>("walkIndex");
    QTest::addColumn<int>("faultAt");
    QTest::addColumn<int>("fault");
    QTest::addColumn<int>("greenAfter");
    QTest::addColumn<bool>("mustStayRed");
    for (int k = 0; k < static_cast<int>(std::size(Walk)); ++k) {
        const WalkStep &step = Walk[k];
        Run reference(&step);
        const int greenAfter = reference.act([&](TKestrelontest &w) { step.press(w); }, 0, Fault::Fail);
        // The walk itself succeeds, so the faults below have something to break.
        QVERIFY2(!step.lamp || greenAfter >= 0, step.lamp);
        const std::vector<DriverCall> &calls = reference.b.calls;
        const int n = static_cast<int>(calls.size());
        // The exchange whose answer decides the lamp: the last one before it
        // turns green; for the server connection the one before the "+++"
        // that follows, whose answer is not tested. Calls are numbered from 1.
        int decidingRead = 0, decidingWrite = 0, linkOpened = 0;
        if (greenAfter >= 0) {
            int reads = step.button == 8 ? 2 : 1;
            for (int i = greenAfter; i >= 1 && !decidingRead; --i)
                if (calls[static_cast<std::size_t>(i - 1)].name == "FT_Read" && --reads == 0)
                    decidingRead = i;
            for (int i = decidingRead; i >= 1; --i) {
                const DriverCall &c = calls[static_cast<std::size_t>(i - 1)];
                if (!decidingWrite && c.name == "FT_Write")
                    decidingWrite = i;
                if (isOpen(c)) {
                    linkOpened = i;
                    break;
                }
            }
            QVERIFY(decidingRead > 0 && decidingWrite > 0 && linkOpened > 0);
        }
        for (int i = 1; i <= n; ++i)
            for (Fault f : {Fault::Fail, Fault::Vanish}) {
                // Pulled out before the answer came, the unit cannot have
                // passed; failing to open or configure the link, to send the
                // command or to read its answer, neither.
                const bool configuring = i >= linkOpened && i < decidingWrite && calls[static_cast<std::size_t>(i - 1)].name.startsWith("FT_Set");
                const bool red = greenAfter >= 0 && (f == Fault::Vanish ? i <= decidingRead
                                                                         : i == linkOpened || configuring ||
                                                                               i == decidingWrite || i == decidingRead);
                QTest::addRow("step %d, %s at %d (%s)", step.button, f == Fault::Fail ? "fail" : "unplug", i,
                              calls[static_cast<std::size_t>(i - 1)].name.constData())
                    << k << i << static_cast<int>(f) << greenAfter << red;
            }
    }
}

void FaultsTest::gsmStep()
{
    QFETCH(int, walkIndex);
    QFETCH(int, faultAt);
    QFETCH(int, fault);
    QFETCH(int, greenAfter);
    QFETCH(bool, mustStayRed);
    const WalkStep &step = Walk[walkIndex];
    Run run(&step);
    TKestrelontest &w = *run.b.win;
    const QString before = w.GSMMemo->toPlainText();
    run.act([&](TKestrelontest &win) { step.press(win); }, faultAt, static_cast<Fault>(fault));

    QCOMPARE(run.count("FT_Close"), run.opens());
    QCOMPARE(run.b.sim.openHandles(), 0);
    QVERIFY(!w.Timer1->isActive());
    // The transcript only grew, by the step's own separator and title first.
    const QString now = w.GSMMemo->toPlainText();
    QVERIFY(now.startsWith(before));
    QVERIFY(now.mid(before.size()).startsWith(QStringLiteral("\n---------------------\n")));
    if (run.opens() == 0)
        QCOMPARE(lastLine(w.GSMMemo), QStringLiteral("Ошибка открытия порта USB"));
    if (ShapeWidget *lamp = run.lamp()) {
        // A fault after the lamp turned green leaves it green.
        if (faultAt > greenAfter)
            QVERIFY(isGreen(lamp));
        if (mustStayRed)
            QVERIFY(!isGreen(lamp));
    }
    if (step.button == 9)
        QVERIFY(!isGreen(w.Mode8));
    if (step.button == 13)
        for (ShapeWidget *lamp : w.findChildren<ShapeWidget *>(QRegularExpression(QStringLiteral("^Mode\\d+$"))))
            QVERIFY2(!isGreen(lamp), qPrintable(lamp->objectName()));
}

void FaultsTest::openFailureExplainedOncePerPlug_data()
{
    QTest::addColumn<int>("cause");
    QTest::addColumn<QString>("explanation"); // empty: nothing to explain
    QTest::newRow("permission") << static_cast<int>(FtDriver::OpenFailure::PermissionDenied)
                                << QStringLiteral("Нет прав на устройство USB: установите правило udev");
    QTest::newRow("busy") << static_cast<int>(FtDriver::OpenFailure::Busy)
                          << QStringLiteral("Устройство USB занято другой программой");
    QTest::newRow("other") << static_cast<int>(FtDriver::OpenFailure::Other)
                           << QStringLiteral("Не удалось открыть устройство USB");
    QTest::newRow("gone: nothing to fix") << static_cast<int>(FtDriver::OpenFailure::Gone) << QString();
}

void FaultsTest::openFailureExplainedOncePerPlug()
{
    QFETCH(int, cause);
    QFETCH(QString, explanation);
    Run run(nullptr);
    TKestrelontest &w = *run.b.win;
    const auto explained = [&] {
        const QStringList lines = w.DebugMemo->toPlainText().split(QLatin1Char('\n'));
        return explanation.isEmpty() ? 0 : static_cast<int>(lines.filter(explanation).size());
    };
    run.b.sim.refuseOpen(0, static_cast<FtDriver::OpenFailure>(cause));
    const int beepsBefore = static_cast<int>(run.b.sound.beeps.size());
    QCoreApplication::postEvent(&w, new DeviceChangeEvent); // plugged in again
    QCoreApplication::sendPostedEvents();
    QCOMPARE(run.b.sound.beeps.size(), static_cast<std::size_t>(beepsBefore + 1)); // the beep stays
    QCOMPARE(explained(), explanation.isEmpty() ? 0 : 1);
    // Every tick fails the same way: the log says it once, not per tick.
    w.WorkBox->click();
    w.ButtonWorkClick(nullptr);
    w.WorkBox->click();
    w.ButtonWorkClick(nullptr);
    QCOMPARE(lastLine(w.DebugMemo), QStringLiteral("Устройство не подключено"));
    QCOMPARE(explained(), explanation.isEmpty() ? 0 : 1);
    // The next plug explains again.
    QCoreApplication::postEvent(&w, new DeviceChangeEvent);
    QCoreApplication::sendPostedEvents();
    QCOMPARE(explained(), explanation.isEmpty() ? 0 : 2);
}

void FaultsTest::refusedSendIsAFailedExchange_data()
{
    QTest::addColumn<QByteArray>("refused");
    QTest::newRow("purge") << QByteArray("FT_Purge");
    QTest::newRow("write") << QByteArray("FT_Write");
}

void FaultsTest::refusedSendIsAFailedExchange()
{
    QFETCH(QByteArray, refused);
    const WalkStep &step = Walk[0];
    const auto press = [&](TKestrelontest &w) { step.press(w); };
    // What the step says when the driver refuses its first read.
    Run reference(&step);
    const QString before = reference.b.win->GSMMemo->toPlainText();
    reference.b.sim.failNextCall("FT_Read");
    reference.act(press, 0, Fault::Fail);
    const QString said = reference.b.win->GSMMemo->toPlainText().mid(before.size());
    QVERIFY(!isGreen(reference.lamp()));

    Run run(&step);
    run.b.sim.failNextCall(refused);
    run.act(press, 0, Fault::Fail);
    // The same words, once, and the lamp as red.
    QCOMPARE(run.b.win->GSMMemo->toPlainText().mid(before.size()), said);
    QVERIFY(!isGreen(run.lamp()));
    // No reply is read for a command that may not have gone out whole.
    const auto &calls = run.b.calls;
    const auto failed = std::find_if(calls.begin(), calls.end(),
                                     [&](const DriverCall &c) { return c.name == refused && c.status != FT_OK; });
    QVERIFY(failed != calls.end());
    const auto next = std::find_if(failed + 1, calls.end(), [](const DriverCall &c) {
        return c.name == "FT_Read" || c.name == "FT_Purge" || c.name == "FT_ResetDevice";
    });
    QVERIFY(next != calls.end());
    QVERIFY2(next->name != "FT_Read", next->name.constData());
    QCOMPARE(run.count("FT_Close"), run.opens());
}

QTEST_MAIN(FaultsTest)
#include "tst_faults.moc"
