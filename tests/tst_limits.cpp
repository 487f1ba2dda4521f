// The limits file of a production check: what it holds, what it writes into
// the record, and every file it refuses, by the spot at fault.
#include "check/Limits.h"

#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>
#include <sys/stat.h>

namespace {

// A production jig that wires output 1 to input 1, stating every key.
const QByteArray Jig = R"({
  "phases": [
    {"seconds": 5, "out1": false, "out2": false,
     "limits": {"supply": {"min": 9.0, "max": 16.0}, "backup": {"min": 3.0, "max": 4.5},
                "in1": {"max": 0}, "counter2": {"min": 0, "max": 0}}},
    {"seconds": 2.5, "out1": true, "out2": false, "limits": {"in1": {"min": 1, "max": 1}}},
    {"seconds": 1, "out1": false, "out2": true, "limits": {}}
  ],
  "gsm": {"pin": "0000", "apn": "internet.example", "user": "gprs", "password": "",
          "server": {"address": "192.0.2.10", "port": "2225"}, "phone": "+79990000000", "sms": "GVERSION",
          "signal": {"reads": 3, "seconds": 2.5, "min": -85}},
  "failFast": false
})";

// Parses text into an object for comparing with toJson; text that fails to parse, or whose top
// level is a list, gives an empty object, so a broken expected text shows only as a mismatch.
QJsonObject jsonOf(const QByteArray &text)
{
    return QJsonDocument::fromJson(text).object();
}

} // namespace

// Each slot builds its own input in place, so no state passes from one slot to the next;
// fieldRefusals reuses refused with its own data table.
class LimitsTest : public QObject {
    Q_OBJECT
private slots:
    void defaults();
    void fileReadBackAndWrittenAsRead();
    void smsIsSentAsTyped();
    void refused_data();
    void refused();
    void fieldRefusals_data();
    void fieldRefusals();
    void filesThatAreNotLimits_data();
    void filesThatAreNotLimits();
};

// Pins down CheckLimits::defaults (one phase of 5 seconds, both outputs off, only supply and
// backup bounded, no GSM field set, failFast on), then shows that fromJson starts from those same
// values.
void LimitsTest::defaults()
{
    const CheckLimits d = CheckLimits::defaults();
    QCOMPARE(d.phases.size(), std::size_t(1));
    const IoPhase &p = d.phases[0];
    QCOMPARE(p.seconds, 5.0);
    QVERIFY(!p.out1 && !p.out2);
    QCOMPARE(p.limits.size(), std::size_t(2));
    QCOMPARE(*p.limits.at("supply").min, 9.0);
    QCOMPARE(*p.limits.at("supply").max, 16.0);
    QCOMPARE(*p.limits.at("backup").min, 3.0);
    QCOMPARE(*p.limits.at("backup").max, 4.5);
    QVERIFY(!d.fields.pin && !d.fields.apn && !d.fields.address && !d.fields.phone && !d.fields.sms);
    QVERIFY(d.failFast);

    // An empty file and one that gives only its GSM fields keep the default phase.
    QString message;
    // An empty object is accepted and writes out exactly as the defaults do, so an empty file
    // means the same as the default limits.
    const auto empty = CheckLimits::fromJson("{}", &message);
    QVERIFY2(empty, qPrintable(message));
    QCOMPARE(empty->toJson(), d.toJson());
    // Giving gsm but no phases still keeps the default phase, and GSM fields the file leaves out
    // stay unset rather than becoming empty strings.
    const auto fieldsOnly = CheckLimits::fromJson(R"({"gsm": {"phone": "+79990000000"}})", &message);
    QVERIFY2(fieldsOnly, qPrintable(message));
    // Only phases is compared because the whole objects differ by the phone field.
    QCOMPARE(fieldsOnly->toJson().value("phases"), d.toJson().value("phases"));
    QCOMPARE(*fieldsOnly->fields.phone, QStringLiteral("+79990000000"));
    QVERIFY(!fieldsOnly->fields.pin);
}

// Writes Jig to disk, reads it through fromFile, checks every value, then checks that writing and
// rereading loses nothing.
void LimitsTest::fileReadBackAndWrittenAsRead()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("limits.json");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Checking the byte count catches a short write, which would otherwise surface later as a
    // confusing parse refusal.
    QCOMPARE(file.write(Jig), Jig.size());
    file.close();

    QString message;
    const auto l = CheckLimits::fromFile(path, &message);
    QVERIFY2(l, qPrintable(message));
    QCOMPARE(l->phases.size(), std::size_t(3));
    const IoPhase &wired = l->phases[1];
    QCOMPARE(wired.seconds, 2.5);
    QVERIFY(wired.out1 && !wired.out2);
    QCOMPARE(wired.limits.size(), std::size_t(1));
    QCOMPARE(*wired.limits.at("in1").min, 1.0);
    QCOMPARE(*wired.limits.at("in1").max, 1.0);
    // Phase 0 gives in1 only a max, so its min stays unset rather than 0: a bound may be
    // one-sided.
    QVERIFY(!l->phases[0].limits.at("in1").min);
    QCOMPARE(*l->phases[0].limits.at("in1").max, 0.0);
    QVERIFY(l->phases[2].out2 && l->phases[2].limits.empty());
    const CheckFields &f = l->fields;
    QCOMPARE(*f.pin, QStringLiteral("0000"));
    QCOMPARE(*f.apn, QStringLiteral("internet.example"));
    QCOMPARE(*f.user, QStringLiteral("gprs"));
    // An empty password is a set field holding an empty string, which differs from a password left
    // out.
    QCOMPARE(*f.password, QString());
    QCOMPARE(*f.address, QStringLiteral("192.0.2.10"));
    QCOMPARE(*f.port, QStringLiteral("2225"));
    QCOMPARE(*f.phone, QStringLiteral("+79990000000"));
    QCOMPARE(*f.sms, QStringLiteral("GVERSION"));
    QVERIFY(!l->failFast);
    QCOMPARE(l->signal.reads, 3);
    QCOMPARE(l->signal.seconds, 2.5);
    QCOMPARE(l->signal.minDbm, -85.0);

    // A file that states every key is written into the record as it is.
    QCOMPARE(l->toJson(), jsonOf(Jig));
    // Feeding toJson's own output back through fromJson must give the same object, so a record can
    // be reread as a limits file.
    const auto again = CheckLimits::fromJson(QJsonDocument(l->toJson()).toJson(), &message);
    QVERIFY2(again, qPrintable(message));
    QCOMPARE(again->toJson(), l->toJson());

    // Defaults are written out in full, and read back the same.
    const QJsonObject shortFile = CheckLimits::fromJson(R"({"phases": [{"limits": {"ain1": {"min": -0.5}}}]})", &message)->toJson();
    // A phase giving only one bound gets seconds 5 and both outputs false, gsm gets only its
    // signal defaults (5 reads, 4 seconds, min -91), and failFast is true; unset text fields are
    // left out, not written empty.
    QCOMPARE(shortFile, jsonOf(R"({"phases": [{"seconds": 5, "out1": false, "out2": false,
                                              "limits": {"ain1": {"min": -0.5}}}],
                                   "gsm": {"signal": {"reads": 5, "seconds": 4, "min": -91}},
                                   "failFast": true})"));
    // Rereading the full form gives it back unchanged, so writing defaults out never changes what
    // the file means.
    QCOMPARE(CheckLimits::fromJson(QJsonDocument(shortFile).toJson(), &message)->toJson(), shortFile);
}

// The sms text keeps quotes, a semicolon and a dollar, characters that fieldRefusals shows are
// refused in every other GSM field.
void LimitsTest::smsIsSentAsTyped()
{
    // The unit's own command may hold what would split a modem command.
    QString message;
    const auto l = CheckLimits::fromJson(R"({"gsm": {"sms": "SET \"A\";$"}})", &message);
    QVERIFY2(l, qPrintable(message));
    QCOMPARE(*l->fields.sms, QStringLiteral("SET \"A\";$"));
}

// Each row is text fromJson must refuse, with the exact message: a path of keys and indexes to the
// spot at fault, or a line and column when the text is not JSON at all.
void LimitsTest::refused_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("error");
    // The position is given as line and column, both counted from 1, rather than as the byte
    // offset QJsonParseError reports.
    QTest::newRow("not JSON: line and column") << QByteArray("{\n  \"phases\": [\n    {,}\n  ]\n}")
                                               << QStringLiteral("line 3, column 7: unterminated object");
    // 1e400 does not fit in a double, and the parser refuses it as an illegal number instead of
    // taking infinity.
    QTest::newRow("number beyond a double") << QByteArray("{\"phases\": [{\"seconds\": 1e400}]}")
                                            << QStringLiteral("line 1, column 30: illegal number");
    QTest::newRow("not an object") << QByteArray("[{}]") << QStringLiteral("top level: expected an object");
    QTest::newRow("unknown key at the top") << QByteArray(R"({"phase": []})") << QStringLiteral("phase: unknown key");
    QTest::newRow("unknown key of a phase") << QByteArray(R"({"phases": [{"second": 5}]})")
                                            << QStringLiteral("phases[0].second: unknown key");
    QTest::newRow("unknown channel") << QByteArray(R"({"phases": [{}, {"limits": {"in5": {"min": 1}}}]})")
                                     << QStringLiteral("phases[1].limits.in5: unknown channel");
    QTest::newRow("unknown key of a limit") << QByteArray(R"({"phases": [{"limits": {"in1": {"min": 1, "mx": 1}}}]})")
                                            << QStringLiteral("phases[0].limits.in1.mx: unknown key");
    QTest::newRow("unknown key of gsm") << QByteArray(R"({"gsm": {"pin": "0000", "pn": "1"}})")
                                        << QStringLiteral("gsm.pn: unknown key");
    QTest::newRow("unknown key with a line break: escaped, one line")
        << QByteArray(R"({"gsm": {"server": {"address": "a", "port": "1", "ho\nst": 1}}})")
        << QStringLiteral(R"(gsm.server["ho\u000ast"]: unknown key)");
    QTest::newRow("phases as an object") << QByteArray(R"({"phases": {}})")
                                         << QStringLiteral("phases: expected a list of phases");
    QTest::newRow("no phase") << QByteArray(R"({"phases": []})")
                              << QStringLiteral("phases: expected at least one phase");
    QTest::newRow("phase as a number") << QByteArray(R"({"phases": [{}, 5]})")
                                       << QStringLiteral("phases[1]: expected an object");
    // Zero, a negative time, anything over 3600 and a time given as text all share this message;
    // 3600 itself is still allowed.
    const QString seconds = QStringLiteral("phases[0].seconds: expected a number greater than 0 and at most 3600");
    QTest::newRow("no time") << QByteArray(R"({"phases": [{"seconds": 0}]})") << seconds;
    QTest::newRow("negative time") << QByteArray(R"({"phases": [{"seconds": -5}]})") << seconds;
    QTest::newRow("over an hour") << QByteArray(R"({"phases": [{"seconds": 3600.5}]})") << seconds;
    QTest::newRow("time as a text") << QByteArray(R"({"phases": [{"seconds": "5"}]})") << seconds;
    QTest::newRow("output as a number") << QByteArray(R"({"phases": [{"out2": 1}]})")
                                        << QStringLiteral("phases[0].out2: expected true or false");
    QTest::newRow("limits as a list") << QByteArray(R"({"phases": [{"limits": []}]})")
                                      << QStringLiteral("phases[0].limits: expected an object");
    QTest::newRow("limit as a number") << QByteArray(R"({"phases": [{"limits": {"supply": 9}}]})")
                                       << QStringLiteral("phases[0].limits.supply: expected an object");
    QTest::newRow("bound as a text") << QByteArray(R"({"phases": [{"limits": {"supply": {"min": "9"}}}]})")
                                     << QStringLiteral("phases[0].limits.supply.min: expected a number");
    // null counts as a bound that is not a number, not as a bound left out.
    QTest::newRow("bound as null") << QByteArray(R"({"phases": [{"limits": {"backup": {"max": null}}}]})")
                                   << QStringLiteral("phases[0].limits.backup.max: expected a number");
    // A limit must bound at least one side, since an empty object would check nothing.
    QTest::newRow("limit with no bound") << QByteArray(R"({"phases": [{"limits": {"supply": {}}}]})")
                                         << QStringLiteral(R"(phases[0].limits.supply: expected "min", "max" or both)");
    // Bounds are printed in their shortest form, 16 and 9.5, not with trailing zeros.
    QTest::newRow("min above max") << QByteArray(R"({"phases": [{"limits": {"ain2": {"min": 16, "max": 9.5}}}]})")
                                   << QStringLiteral("phases[0].limits.ain2: min 16 is greater than max 9.5");
    QTest::newRow("gsm as a text") << QByteArray(R"({"gsm": "0000"})") << QStringLiteral("gsm: expected an object");
    QTest::newRow("port as a number")
        << QByteArray(R"({"gsm": {"server": {"address": "192.0.2.10", "port": 2225}}})")
        << QStringLiteral("gsm.server.port: expected a text");
    // The server object needs both address and port together; either one alone is refused with the
    // same message.
    QTest::newRow("server without its port") << QByteArray(R"({"gsm": {"server": {"address": "192.0.2.10"}}})")
                                             << QStringLiteral(R"(gsm.server: expected both "address" and "port")");
    QTest::newRow("server without its address") << QByteArray(R"({"gsm": {"server": {"port": "2225"}}})")
                                                << QStringLiteral(R"(gsm.server: expected both "address" and "port")");
    // reads must be a whole number from 1 to 60, so both 0 and 2.5 are refused.
    QTest::newRow("signal read no time") << QByteArray(R"({"gsm": {"signal": {"reads": 0}}})")
                                         << QStringLiteral("gsm.signal.reads: expected a whole number from 1 to 60");
    QTest::newRow("signal reads in halves") << QByteArray(R"({"gsm": {"signal": {"reads": 2.5}}})")
                                            << QStringLiteral("gsm.signal.reads: expected a whole number from 1 to 60");
    QTest::newRow("signal span as a text") << QByteArray(R"({"gsm": {"signal": {"seconds": "4"}}})")
                                           << QStringLiteral("gsm.signal.seconds: expected a number from 0 to 600");
    // -113 to -51 dBm is the span an AT+CSQ signal report can stand for, so a minimum of -40 could
    // never be met.
    QTest::newRow("signal limit above what CSQ tells") << QByteArray(R"({"gsm": {"signal": {"min": -40}}})")
                                                       << QStringLiteral("gsm.signal.min: expected a number from -113 to -51");
    QTest::newRow("unknown key of the signal") << QByteArray(R"({"gsm": {"signal": {"max": -60}}})")
                                               << QStringLiteral("gsm.signal.max: unknown key");
    QTest::newRow("failFast as a text") << QByteArray(R"({"failFast": "yes"})")
                                        << QStringLiteral("failFast: expected true or false");
    // Duplicate keys are refused with the enclosing path, and the next rows show keys are compared
    // after unescaping, braces inside strings are not taken as structure, and a leading byte order
    // mark is skipped.
    QTest::newRow("duplicate at the top") << QByteArray(R"({"failFast": true, "failFast": false})")
                                          << QStringLiteral(R"(top level: duplicate key "failFast")");
    QTest::newRow("duplicate channel, written once escaped")
        << QByteArray(R"({"phases": [{}, {"limits": {"in1": {"min": 1}, "in\u0031": {"max": 0}}}]})")
        << QStringLiteral(R"(phases[1].limits: duplicate key "in1")");
    QTest::newRow("duplicate bound after a text holding a brace")
        << QByteArray(R"({"gsm": {"sms": "}\"{"}, "phases": [{"limits": {"in1": {"min": 1, "min": 0}}}]})")
        << QStringLiteral(R"(phases[0].limits.in1: duplicate key "min")");
    QTest::newRow("byte order mark hides no duplicate") << QByteArray("\xef\xbb\xbf{\"gsm\": {\"pin\": \"1\", \"pin\": \"2\"}}")
                                                        << QStringLiteral(R"(gsm: duplicate key "pin")");
}

// Shared by refused and fieldRefusals: fromJson must return nothing and set the message to exactly
// the expected text.
void LimitsTest::refused()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, error);
    QString message;
    QVERIFY(!CheckLimits::fromJson(json, &message));
    QCOMPARE(message, error);
}

// Text fields are refused for a quote, a dollar, a line break or a carriage return (the last two
// named in words), for any character outside Windows-1251 (named by its code point), and for a
// lone surrogate.
void LimitsTest::fieldRefusals_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("error");
    QTest::newRow("PIN with a quote") << QByteArray(R"({"gsm": {"pin": "00\"0"}})")
                                      << QStringLiteral("gsm.pin: Поле «PIN-код» содержит недопустимый символ «\"»");
    QTest::newRow("APN with a dollar") << QByteArray(R"({"gsm": {"apn": "internet$"}})")
                                       << QStringLiteral("gsm.apn: Поле «APN» содержит недопустимый символ «$»");
    QTest::newRow("user with a line break")
        << QByteArray(R"({"gsm": {"user": "gp\nrs"}})")
        << QStringLiteral("gsm.user: Поле «User» содержит недопустимый символ (перевод строки)");
    QTest::newRow("password beyond Windows-1251")
        << QByteArray("{\"gsm\": {\"password\": \"\xe6\xbc\xa2\"}}")
        << QStringLiteral("gsm.password: Поле «Password» содержит символ U+6F22, которого нет в кодировке Windows-1251");
    QTest::newRow("address with a quote") << QByteArray(R"({"gsm": {"server": {"address": "1\"", "port": "1"}}})")
                                          << QStringLiteral("gsm.server.address: Поле «IP» содержит недопустимый символ «\"»");
    QTest::newRow("port with a carriage return")
        << QByteArray(R"({"gsm": {"server": {"address": "192.0.2.10", "port": "22\r"}}})")
        << QStringLiteral("gsm.server.port: Поле «Port» содержит недопустимый символ (возврат каретки)");
    QTest::newRow("phone with a dollar") << QByteArray(R"({"gsm": {"phone": "+7$"}})")
                                         << QStringLiteral("gsm.phone: Поле «Номер» содержит недопустимый символ «$»");
    QTest::newRow("command beyond Windows-1251")
        << QByteArray(R"({"gsm": {"sms": "G\u20ac\u4e00"}})")
        << QStringLiteral("gsm.sms: Поле «Команда» содержит символ U+4E00, которого нет в кодировке Windows-1251");
    // A lone surrogate gets a message of its own, with no field label.
    QTest::newRow("half a surrogate pair") << QByteArray(R"({"gsm": {"apn": "internet\udc00"}})")
                                           << QStringLiteral("gsm.apn: lone surrogate U+DC00");
}

// QFETCH inside refused reads the current row of whichever test is running, so this works because
// both data tables have the same json and error columns.
void LimitsTest::fieldRefusals()
{
    refused();
}

// kind tells filesThatAreNotLimits what to put at the path; error is the text expected after the
// path and ": ".
void LimitsTest::filesThatAreNotLimits_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("error"); // after "<path>: "
    // The expected text is the system's wording for a missing file.
    QTest::newRow("missing") << "missing" << QStringLiteral("No such file or directory");
    QTest::newRow("directory") << "directory" << QStringLiteral("a directory, not a regular file");
    // Opening a pipe that has no writer blocks, so this row would hang if fromFile opened the path
    // before checking what kind of file it is.
    QTest::newRow("named pipe without a writer") << "fifo" << QStringLiteral("a named pipe, not a regular file");
    // This row shows that the size refusal is separate from any content check.
    QTest::newRow("over 1 MiB") << "large" << QStringLiteral("larger than the 1 MiB a limits file may have");
    // A regular file whose content is refused passes that content's message through, after the
    // path.
    QTest::newRow("refused content") << "content" << QStringLiteral("phases: expected at least one phase");
}

// Sets up the path as kind says, then checks that fromFile refuses it with the path as prefix.
void LimitsTest::filesThatAreNotLimits()
{
    QFETCH(QString, kind);
    QFETCH(QString, error);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("limits.json");
    if (kind == "directory") {
        QVERIFY(QDir(dir.path()).mkdir("limits.json"));
    } else if (kind == "fifo") {
        // encodeName gives the path in the local file-name encoding that mkfifo expects; mode 0600
        // lets only the owner read and write.
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind != "missing") {
        // Large: valid JSON all through, so only the size refuses it.
        const QByteArray json = kind == "large" ? "{\"gsm\": {\"sms\": \"" + QByteArray(1024 * 1024, 'A') + "\"}}"
                                                : QByteArray(R"({"phases": []})");
        // The QFile closes when the block ends, so every byte is on disk before fromFile reads it.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(json), json.size());
    }
    QString message;
    QVERIFY(!CheckLimits::fromFile(path, &message));
    // Every refusal from fromFile starts with the path it was given, then ": ".
    QCOMPARE(message, path + QStringLiteral(": ") + error);
}

// QTEST_MAIN creates the application object and runs each private slot in turn, once for every row
// of its data table.
QTEST_MAIN(LimitsTest)
#include "tst_limits.moc"
