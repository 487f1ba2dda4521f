// One handler at a time: what arrives while a handler waits, by whatever
// path, runs after it, once each, in order, input before the next tick.
#include "Fixture.h"
#include "EventGate.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <algorithm>

class EventGateTest : public QObject {
    Q_OBJECT
private slots:
    void callsDuringAWaitRunAfterOnceInOrder();
    void aHandlersOwnCallsRunAtOnce();
    void ticksCountOnceAndComeAfterInput();
    void inputWaitsBehindEarlierArrivals();
    void everyPathToAButtonWaits_data();
    void everyPathToAButtonWaits();
    void aStoppedTimerDoesNotTickAfter();
    void stepsPressedThroughAccessibilityWaitForPowerOn();
    void aClickDuringATickIsServedBeforeTheNextTick();
    void nothingRunsDuringAReadsWait();
    void pageKeysWaitForTheStep();
};

namespace {
// What a wait does besides waiting: it lets the event loop run.
void spin()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// Serves everything queued to the event loop, the gate's turns included.
void serveAll()
{
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// A handler as the window writes them: it takes its turn first.
struct Handlers {
    EventGate gate;
    QStringList ran;

    void step(const QString &name, const std::function<void()> &body = {})
    {
        const auto turn = gate.take([this, name, body] { step(name, body); });
        if (!turn)
            return;
        ran << name;
        if (body)
            body();
    }
    void tick(const std::function<bool()> &stillRunning = [] { return true; })
    {
        const auto turn = gate.take(
            [this, stillRunning] {
                if (stillRunning())
                    tick(stillRunning);
            },
            EventGate::Kind::Tick);
        if (!turn)
            return;
        ran << QStringLiteral("tick");
    }
    void waitWith(const std::function<void()> &arrivals)
    {
        gate.wait([&] {
            arrivals();
            spin();
        });
    }
};
} // namespace

void EventGateTest::callsDuringAWaitRunAfterOnceInOrder()
{
    Handlers h;
    h.step(QStringLiteral("power on"), [&] {
        h.waitWith([&] {
            QTimer::singleShot(0, [&] { h.step(QStringLiteral("registration")); });
            QTimer::singleShot(0, [&] { h.step(QStringLiteral("detection")); });
        });
        QCOMPARE(h.ran, QStringList{QStringLiteral("power on")});
        // A second wait of the same handler: still nothing else runs.
        h.waitWith([] {});
        QCOMPARE(h.ran, QStringList{QStringLiteral("power on")});
    });
    serveAll();
    QCOMPARE(h.ran, (QStringList{"power on", "registration", "detection"}));
    QVERIFY(!h.gate.pending());
}

void EventGateTest::aHandlersOwnCallsRunAtOnce()
{
    // PIN entry ends by running PIN status itself, after its waits.
    Handlers h;
    h.step(QStringLiteral("PIN entry"), [&] {
        h.waitWith([&] { QTimer::singleShot(0, [&] { h.step(QStringLiteral("power off")); }); });
        h.step(QStringLiteral("PIN status"));
    });
    QCOMPARE(h.ran, (QStringList{"PIN entry", "PIN status"}));
    serveAll();
    QCOMPARE(h.ran, (QStringList{"PIN entry", "PIN status", "power off"}));
}

void EventGateTest::ticksCountOnceAndComeAfterInput()
{
    Handlers h;
    QPushButton lamp(QStringLiteral("lamp"));
    lamp.show();
    QObject::connect(&lamp, &QPushButton::clicked, [&] { h.step(QStringLiteral("lamp")); });
    h.tick();
    h.step(QStringLiteral("tick's read"), [&] {
        h.waitWith([&] {
            h.tick();
            QTest::mouseClick(&lamp, Qt::LeftButton); // through the window system, as a user clicks
            h.tick();
        });
    });
    // The timer is overdue when the handler returns: it asks before the
    // input is served, and still comes after it.
    h.tick();
    serveAll();
    QCOMPARE(h.ran, (QStringList{"tick", "tick's read", "lamp", "tick"}));
}

void EventGateTest::inputWaitsBehindEarlierArrivals()
{
    Handlers h;
    QPushButton later(QStringLiteral("later"));
    later.show();
    QObject::connect(&later, &QPushButton::clicked, [&] { h.step(QStringLiteral("later")); });
    h.step(QStringLiteral("first"), [&] { h.waitWith([&] { QTimer::singleShot(0, [&] { h.step("queued"); }); }); });
    // The handler is over, its queue not yet served: a click now comes after.
    QTest::mouseClick(&later, Qt::LeftButton);
    serveAll();
    QCOMPARE(h.ran, (QStringList{"first", "queued", "later"}));
}

void EventGateTest::everyPathToAButtonWaits_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("accessibility press") << "accessibility";
    QTest::newRow("animated click") << "animateClick";
    QTest::newRow("click() from a queued call") << "queued";
    QTest::newRow("mouse click") << "mouse";
    QTest::newRow("space key on the focused button") << "key";
}

void EventGateTest::everyPathToAButtonWaits()
{
    QFETCH(QString, path);
    Handlers h;
    QWidget window;
    auto *button = new QPushButton(QStringLiteral("Статус PIN"), &window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QObject::connect(button, &QPushButton::clicked, [&] { h.step(QStringLiteral("PIN status")); });
    h.step(QStringLiteral("power on"), [&] {
        h.gate.wait([&] {
            if (path == QLatin1String("accessibility")) {
                QAccessibleInterface *face = QAccessible::queryAccessibleInterface(button);
                QVERIFY(face && face->actionInterface());
                face->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
            } else if (path == QLatin1String("animateClick")) {
                button->animateClick();
            } else if (path == QLatin1String("queued")) {
                QMetaObject::invokeMethod(button, &QPushButton::click, Qt::QueuedConnection);
            } else if (path == QLatin1String("mouse")) {
                QTest::mouseClick(button, Qt::LeftButton);
            } else {
                button->setFocus();
                QTest::keyClick(button, Qt::Key_Space);
            }
            // An animated click lets go of the button after 100 ms of its
            // own timer; the click then waits for its turn.
            QTRY_VERIFY(h.gate.pending());
        });
        QCOMPARE(h.ran, QStringList{QStringLiteral("power on")});
    });
    serveAll();
    QTRY_COMPARE(h.ran, (QStringList{"power on", "PIN status"}));
}

void EventGateTest::aStoppedTimerDoesNotTickAfter()
{
    Handlers h;
    QTimer timer;
    timer.start(60000);
    const auto running = [&] { return timer.isActive(); };
    h.step(QStringLiteral("GSM step"), [&] {
        h.waitWith([&] { h.tick(running); });
        timer.stop(); // as a GSM step stops the test's timer
    });
    serveAll();
    QCOMPARE(h.ran, QStringList{QStringLiteral("GSM step")});
}

namespace {
// The window on the simulated unit, detected, its records cleared.
struct Window {
    Bench b;
    TKestrelontest &w = b.window();
    Window()
    {
        serveAll();
        b.calls.clear();
        b.clock.pauses.clear();
    }
    QStringList transcriptTitles() const
    {
        QStringList titles;
        const QStringList lines = w.GSMMemo->toPlainText().split(QLatin1Char('\n'));
        for (qsizetype i = 1; i < lines.size(); ++i)
            if (lines.at(i - 1) == QLatin1String("---------------------"))
                titles << lines.at(i);
        return titles;
    }
};
} // namespace

void EventGateTest::stepsPressedThroughAccessibilityWaitForPowerOn()
{
    Window g;
    g.w.PageControl1->setCurrentWidget(g.w.TabSheet2);
    g.w.ip->setText(QStringLiteral("192.0.2.10"));
    const QList<QPushButton *> others = {g.w.Button2, g.w.Button3, g.w.Button4, g.w.Button5, g.w.Button6,
                                         g.w.Button7, g.w.Button8, g.w.Button9, g.w.Button10};
    int opensDuringPowerOn = -1;
    g.b.clock.onPause = [&](int ms) {
        if (ms != 12000 || opensDuringPowerOn >= 0)
            return;
        // A screen reader presses every other step's button 2 s into the pause.
        for (QPushButton *button : others) {
            QAccessibleInterface *face = QAccessible::queryAccessibleInterface(button);
            QVERIFY(face && face->actionInterface());
            face->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        }
        // The pressed buttons let go, and click, after 100 ms of their own timers.
        QTRY_VERIFY(std::none_of(others.begin(), others.end(), [](const QPushButton *b) { return b->isDown(); }));
        opensDuringPowerOn = static_cast<int>(g.b.names().count("FT_OpenEx"));
    };
    QAccessible::queryAccessibleInterface(g.w.Button1)
        ->actionInterface()
        ->doAction(QAccessibleActionInterface::pressAction());
    QTRY_VERIFY(isGreen(g.w.Mode1));
    // Power on opened the link once; nothing else opened it during its pause.
    QCOMPARE(opensDuringPowerOn, 1);
    QStringList expected{QStringLiteral("Включение модуля GSM")};
    for (QPushButton *button : others)
        expected << button->text();
    QTRY_COMPARE(g.transcriptTitles().size(), expected.size() + 1); // PIN entry ends by checking the status
    const QStringList titles = g.transcriptTitles();
    QCOMPARE(titles.first(), expected.first());
    QVERIFY(!g.w.GSMMemo->toPlainText().contains(QStringLiteral("Ошибка открытия порта USB")));
    QCOMPARE(g.b.sim.openHandles(), 0);
}

void EventGateTest::aClickDuringATickIsServedBeforeTheNextTick()
{
    Window g;
    g.w.WorkBox->setChecked(true);
    bool clicked = false;
    g.b.clock.onBlock = [&] {
        if (clicked)
            return;
        clicked = true;
        // During the tick's first read: a click on output 1's lamp, and the
        // test's timer falls due twice.
        clickLater(g.w.OutShape);
        QCoreApplication::postEvent(g.w.Timer1, new QTimerEvent(g.w.Timer1->timerId()));
        QCoreApplication::postEvent(g.w.Timer1, new QTimerEvent(g.w.Timer1->timerId()));
        spin();
        QVERIFY(!g.w.OutBox->isChecked());
    };
    QTimerEvent due(g.w.Timer1->timerId());
    QCoreApplication::sendEvent(g.w.Timer1, &due);
    // The timer is overdue again when the tick returns, before the click is served.
    QCoreApplication::sendEvent(g.w.Timer1, &due);
    serveAll();
    QVERIFY(g.w.OutBox->isChecked());
    QByteArrayList ticks;
    for (const QByteArray &command : g.b.written())
        if (command.startsWith("DEVICE_TEST"))
            ticks << command;
    QCOMPARE(ticks, (QByteArrayList{"DEVICE_TEST,0,0$", "DEVICE_TEST,1,0$"}));
}

void EventGateTest::nothingRunsDuringAReadsWait()
{
    Window g;
    g.w.WorkBox->setChecked(true);
    bool arrived = false;
    g.b.clock.onBlock = [&] {
        if (arrived)
            return;
        arrived = true;
        QCoreApplication::postEvent(&g.w, new DeviceChangeEvent);
        QTimer::singleShot(0, g.w.Button13, &QPushButton::click);
        spin();
        QCOMPARE(g.b.names().count("FT_OpenEx"), 1);
    };
    QTimerEvent due(g.w.Timer1->timerId());
    QCoreApplication::sendEvent(g.w.Timer1, &due);
    serveAll();
    // The tick, then detection, then power off: three links, one after another.
    QCOMPARE(g.b.names().count("FT_OpenEx"), 3);
    QCOMPARE(g.b.written().mid(0, 2), (QByteArrayList{"DEVICE_TEST,0,0$", "ADD_TEST$"}));
    QCOMPARE(g.b.written().at(2), QByteArray("FL_READ_VERSION$"));
    QCOMPARE(g.transcriptTitles(), QStringList{QStringLiteral("Отключение модуля GSM")});
}

void EventGateTest::pageKeysWaitForTheStep()
{
    Window g;
    QVERIFY(QTest::qWaitForWindowExposed(&g.w));
    g.w.activateWindow();
    g.w.PageControl1->setCurrentWidget(g.w.TabSheet2);
    QWidget *duringPause = nullptr;
    g.b.clock.onPause = [&](int ms) {
        if (ms != 12000 || duringPause != nullptr)
            return;
        QTest::keyClick(g.w.windowHandle(), Qt::Key_Tab, Qt::ControlModifier);
        spin();
        duringPause = g.w.PageControl1->currentWidget();
    };
    g.w.Button1->click();
    QCOMPARE(duringPause, g.w.TabSheet2);
    serveAll();
    QVERIFY(g.w.PageControl1->currentWidget() != g.w.TabSheet2);
}

QTEST_MAIN(EventGateTest)
#include "tst_eventgate.moc"
