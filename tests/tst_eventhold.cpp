// A handler's pause holds back ticks, device changes and clicks, and serves
// each of them once after the handler.
#include "Fixture.h"
#include "platform/EventHold.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

class EventHoldTest : public QObject {
    Q_OBJECT
private slots:
    void heldDuringPauseServedOnceAfter();
    void heldAcrossSeveralPausesOfOneHandler();
    void stoppedTimerDoesNotTickAfter();
};

namespace {
struct Target : QObject {
    int deviceChanges = 0;
    bool event(QEvent *e) override
    {
        if (e->type() == DeviceChangeEvent::type()) {
            ++deviceChanges;
            return true;
        }
        return QObject::event(e);
    }
};

// The timer falls due, as it would while a handler pauses.
void fallDue(QTimer &timer)
{
    QCoreApplication::postEvent(&timer, new QTimerEvent(timer.timerId()));
}

// What a pause does besides waiting: it lets the event loop run.
void spin()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}
} // namespace

void EventHoldTest::heldDuringPauseServedOnceAfter()
{
    EventHold::holdEventType(DeviceChangeEvent::type());
    EventHold hold;
    Target target;
    QTimer tick;
    tick.setInterval(60000);
    QPushButton button(QStringLiteral("step"));
    button.show();
    QSignalSpy ticks(&tick, &QTimer::timeout);
    QSignalSpy clicks(&button, &QPushButton::clicked);
    tick.start();
    hold.runHeld([&] {
        QCoreApplication::postEvent(&target, new DeviceChangeEvent);
        QTest::mouseClick(&button, Qt::LeftButton); // through the window system, as a user clicks
        fallDue(tick);
        spin();
        fallDue(tick);
        fallDue(tick);
        spin();
        QCOMPARE(ticks.count(), 0);
        QCOMPARE(clicks.count(), 0);
        QCOMPARE(target.deviceChanges, 0);
    });
    QCOMPARE(ticks.count(), 0);
    spin();
    QCOMPARE(ticks.count(), 1);
    QCOMPARE(clicks.count(), 1);
    QCOMPARE(target.deviceChanges, 1);
    spin();
    QCOMPARE(ticks.count(), 1);
    QCOMPARE(target.deviceChanges, 1);
}

void EventHoldTest::heldAcrossSeveralPausesOfOneHandler()
{
    EventHold::holdEventType(DeviceChangeEvent::type());
    EventHold hold;
    Target target;
    hold.runHeld([&] { QCoreApplication::postEvent(&target, new DeviceChangeEvent); spin(); });
    // Still inside the same handler: a second pause runs the loop again.
    hold.runHeld([&] { spin(); QCOMPARE(target.deviceChanges, 0); });
    QCOMPARE(target.deviceChanges, 0);
    spin();
    QCOMPARE(target.deviceChanges, 1);
}

void EventHoldTest::stoppedTimerDoesNotTickAfter()
{
    EventHold hold;
    QTimer tick;
    tick.setInterval(60000);
    QSignalSpy ticks(&tick, &QTimer::timeout);
    tick.start();
    hold.runHeld([&] {
        fallDue(tick);
        spin();
    });
    tick.stop(); // as a GSM step stops the test timer
    spin();
    QCOMPARE(ticks.count(), 0);
}

QTEST_MAIN(EventHoldTest)
#include "tst_eventhold.moc"
