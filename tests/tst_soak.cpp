// An hour of bench work in virtual time: the test polling, the unit pulled out
// and plugged in again at random moments, other devices coming and going, and
// GSM steps at random, some with device changes and clicks arriving during
// their pauses. Checked after every event. The seed is printed; set
// KESTRELON_SOAK_SEED to run one again.
#include "Fixture.h"

#include <QRandomGenerator>
#include <QTextBlock>
#include <QtTest>

namespace {
const QByteArray VersionRequest = "FL_READ_VERSION$";
} // namespace

class SoakTest : public QObject {
    Q_OBJECT
private slots:
    void anHourOnTheBench();
};

void SoakTest::anHourOnTheBench()
{
    const quint32 seed = qEnvironmentVariableIsSet("KESTRELON_SOAK_SEED")
                             ? qEnvironmentVariable("KESTRELON_SOAK_SEED").toUInt()
                             : QRandomGenerator::global()->generate();
    qInfo("soak seed %u (KESTRELON_SOAK_SEED=%u to repeat)", seed, seed);
    QRandomGenerator random(seed);

    const SimDeviceProfile unit = SimProfile::builtIn().devices.at(0);
    SimDeviceProfile other = unit;
    other.description = "FT232R USB UART";
    other.serial = "A9X3KQ";
    Bench b;
    // Devices as plugged, in list order: true for the unit.
    std::vector<bool> plugged{true};

    // What every driver call must respect: one link at a time.
    int openLinks = 0, nested = 0, versionReads = 0;
    b.driver.setSink([&](const DriverCall &c) {
        if ((c.name == "FT_Open" || c.name == "FT_OpenEx") && c.status == FT_OK)
            nested += ++openLinks > 1;
        if (c.name == "FT_Close")
            --openLinks;
        if (c.name == "FT_Write" && c.data == VersionRequest)
            ++versionReads;
    });
    TKestrelontest &w = b.window();
    // Now and then something arrives while a step pauses, as on the desktop.
    b.clock.onPause = [&](int) {
        if (random.bounded(4) != 0)
            return;
        QCoreApplication::postEvent(&w, new DeviceChangeEvent);
        clickLater(w.Program);
        QCoreApplication::processEvents();
    };
    const auto serve = [] {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    };
    const auto unitPresent = [&] { return std::find(plugged.begin(), plugged.end(), true) != plugged.end(); };
    const auto lastLog = [&] { return w.DebugMemo->document()->lastBlock().text(); };
    serve();
    const QString version = w.VerLabel->text();
    QVERIFY(!version.isEmpty());

    int ticks = 0, unplugs = 0, plugs = 0, steps = 0;
    const std::int64_t hour = 60 * 60 * 1000;
    while (b.clock.now < hour) {
        const std::int64_t eventStart = b.clock.now;
        const int dice = static_cast<int>(random.bounded(1000));
        if (dice < 6 && unitPresent()) {
            // The unit pulled out: the next tick of a running test ends it.
            const auto at = std::find(plugged.begin(), plugged.end(), true) - plugged.begin();
            b.sim.unplug(static_cast<int>(at));
            plugged.erase(plugged.begin() + at);
            ++unplugs;
            const bool wasRunning = w.Timer1->isActive();
            QCoreApplication::postEvent(&w, new DeviceChangeEvent);
            serve();
            if (wasRunning) {
                w.ButtonWorkClick(nullptr);
                QVERIFY(!w.WorkBox->isChecked());
                QCOMPARE(lastLog(), QStringLiteral("Устройство не подключено"));
            }
        } else if (dice < 12 && !unitPresent()) {
            // Plugged in again: detected, its version read once.
            b.sim.plug(unit);
            plugged.push_back(true);
            ++plugs;
            w.AutoCheckBox->setChecked(random.bounded(2) == 1);
            const int readsBefore = versionReads;
            QCoreApplication::postEvent(&w, new DeviceChangeEvent);
            serve();
            QCOMPARE(versionReads - readsBefore, 1);
            QCOMPARE(w.SerPanel->text(), QString::fromLatin1(unit.serial));
            QCOMPARE(w.VerLabel->text(), version);
            // Automatic start only ever starts.
            if (w.AutoCheckBox->isChecked())
                QVERIFY(w.WorkBox->isChecked());
        } else if (dice < 18) {
            // Another FTDI device comes or goes: the unit, if there, is read again.
            const auto at = std::find(plugged.begin(), plugged.end(), false);
            if (at == plugged.end()) {
                b.sim.plug(other);
                plugged.push_back(false);
            } else {
                b.sim.unplug(static_cast<int>(at - plugged.begin()));
                plugged.erase(at);
            }
            const int readsBefore = versionReads;
            QCoreApplication::postEvent(&w, new DeviceChangeEvent);
            serve();
            QCOMPARE(versionReads - readsBefore, unitPresent() ? 1 : 0);
        } else if (dice < 24) {
            // A GSM step, then back to polling.
            w.PageControl1->setCurrentWidget(w.TabSheet2);
            QVERIFY(!w.Timer1->isActive());
            gsmSteps().at(random.bounded(static_cast<quint32>(gsmSteps().size()))).buttonIn(w)->click();
            ++steps;
            serve();
            w.PageControl1->setCurrentWidget(w.TabSheet1);
        } else if (!w.WorkBox->isChecked() || !w.Timer1->isActive()) {
            // A stopped or suspended test: "Старт" until it runs.
            w.Program->click();
            serve();
        } else {
            w.ButtonWorkClick(nullptr);
            ++ticks;
        }
        QCOMPARE(openLinks, 0);
        QCOMPARE(nested, 0);
        QCOMPARE(b.sim.openHandles(), 0);
        QVERIFY(w.ButtonWork->isEnabled());
        // The timer falls due 200 ms after the last tick fell due, or at once
        // when the tick took longer.
        b.clock.now = std::max(b.clock.now, eventStart + 200);
    }
    qInfo("soak: %d ticks, %d unplugs, %d plugs, %d GSM steps in an hour of virtual time", ticks, unplugs, plugs,
          steps);
    QVERIFY(ticks > 10000);
    QVERIFY(unplugs > 5 && plugs > 5 && steps > 20);
}

QTEST_MAIN(SoakTest)
#include "tst_soak.moc"
