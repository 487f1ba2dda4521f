// The wire, whole: every driver call of start-up detection, a walk through
// every GSM step and a minute of polling on the simulated unit, in virtual
// time, against the recorded trace in tests/traces/. A change meant to leave
// the wire alone must leave this file alone.
//   KESTRELON_RECORD_TRACES=1 tst_trace    writes the recording anew
#include "Fixture.h"

#include <QFile>
#include <QPushButton>
#include <QtTest>

class TraceTest : public QObject {
    Q_OBJECT
private slots:
    void gsmWalkAndAMinuteOfPolling();
};

void TraceTest::gsmWalkAndAMinuteOfPolling()
{
    Bench b;
    QByteArrayList lines;
    b.driver.setSink([&](const DriverCall &c) { lines << TracingDriver::format(c); });
    TKestrelontest &w = b.window();
    const auto serve = [] {
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    };
    serve(); // start-up detection

    w.PageControl1->setCurrentWidget(w.TabSheet2);
    w.ip->setText(QStringLiteral("192.0.2.10"));
    w.telnum->setText(QStringLiteral("+79001234567"));
    for (QPushButton *step : {w.Button1, w.Button2, w.Button3, w.Button4, w.Button5, w.Button6, w.Button7, w.Button8,
                              w.Button9, w.Button10, w.Button11, w.Button13}) {
        step->click();
        serve();
    }

    w.PageControl1->setCurrentWidget(w.TabSheet1);
    w.Program->click();
    serve();
    const std::int64_t start = b.clock.now;
    for (int tick = 0; b.clock.now < start + 60 * 1000; ++tick) {
        if (tick == 100)
            w.OutBox->setChecked(true);
        if (tick == 200)
            w.OutBox2->setChecked(true);
        const std::int64_t due = b.clock.now + 200;
        w.ButtonWorkClick(w.Timer1);
        b.clock.now = std::max(b.clock.now, due);
    }

    const QString path = QStringLiteral(KESTRELON_TRACES "/gsm-walk-and-polling.trace");
    const QByteArray recorded = lines.join('\n') + '\n';
    if (qEnvironmentVariableIsSet("KESTRELON_RECORD_TRACES")) {
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(recorded);
        QSKIP("trace recorded");
    }
    QFile in(path);
    QVERIFY2(in.open(QIODevice::ReadOnly), qPrintable(path));
    const QByteArrayList expected = in.readAll().split('\n');
    const QByteArrayList actual = recorded.split('\n');
    for (qsizetype i = 0; i < std::min(expected.size(), actual.size()); ++i)
        QVERIFY2(expected.at(i) == actual.at(i),
                 qPrintable(QStringLiteral("line %1: recorded \"%2\", now \"%3\"")
                                .arg(i + 1)
                                .arg(QString::fromLatin1(expected.at(i)), QString::fromLatin1(actual.at(i)))));
    QCOMPARE(actual.size(), expected.size());
}

QTEST_MAIN(TraceTest)
#include "tst_trace.moc"
