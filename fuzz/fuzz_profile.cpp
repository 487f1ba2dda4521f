// The simulated unit's profile loader on any bytes: a profile is refused with
// a one-line message naming the spot, always when it has a key twice, a key
// the profile has no place for, a lone surrogate or readings or a modem that
// are no object; or it is loaded exactly as written and then runs as a unit.
#include "FuzzSupport.h"
#include "platform/Platform.h"
#include "protocol/Cp1251.h"
#include "sim/SimProfile.h"
#include "sim/SimulatedDriver.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace {

using fuzz::show;

// Time moves only when pause or wait add their milliseconds, so every pause in the walk is counted
// exactly and costs no real time; block runs its work at once and endPause does nothing.
class VirtualTime : public Clock {
public:
    // Milliseconds since construction, starting at 0.
    std::int64_t now = 0;
    std::int64_t elapsedMs() const override { return now; }
    void pause(int ms) override { now += ms; }
    void endPause() override {}
    void block(const std::function<void()> &work) override { work(); }
    void wait(int ms) override { now += ms; }
};

// The only keys a device object may carry; shapeKnown refuses a device with any other key.
const QStringList DeviceKeys{"description", "serial",     "openable",   "answers",    "failVersionAttempts",
                             "replyDelayMs", "version",   "replies",    "smsAnswers", "smsDefault",
                             "readings",    "modem"};
// The eleven reading keys, the same ones checkLoaded's readings table walks.
const QStringList ReadingKeys{"supply",   "in1",      "in2",      "ain1",   "ain2", "counter1",
                              "counter2", "counter3", "counter4", "backup", "in34"};
const QStringList ModemKeys{"simInserted", "pin",     "pukLocked",       "registration", "gprsAttached", "apn",
                            "activationFails", "address", "serverReachable", "dialFails",    "answers"};

// True when every key of o is in known; an empty object always passes.
bool keysWithin(const QJsonObject &o, const QStringList &known)
{
    const QStringList keys = o.keys();
    return std::all_of(keys.begin(), keys.end(), [&](const QString &k) { return known.contains(k); });
}

// Every object in its place and with only the keys it may have.
bool shapeKnown(const QJsonObject &top)
{
    // The caller has already found devices to be an array, so one key means devices is the only
    // key at top level.
    if (top.size() != 1)
        return false;
    for (const QJsonValue &d : top.value(QLatin1String("devices")).toArray()) {
        const QJsonObject device = d.toObject();
        // toObject turns a non-object element into an empty object, which would pass keysWithin;
        // the isObject test is what refuses an element such as 5 or null.
        if (!d.isObject() || !keysWithin(device, DeviceKeys))
            return false;
        // A missing readings or modem is allowed, but a present one must be an object of known
        // keys: "modem": null is defined yet no object, so it fails.
        for (const auto &[key, known] : {std::pair{"readings", &ReadingKeys}, std::pair{"modem", &ModemKeys}}) {
            const QJsonValue v = device.value(QLatin1String(key));
            if (!v.isUndefined() && (!v.isObject() || !keysWithin(v.toObject(), *known)))
                return false;
        }
    }
    return true;
}

// Keys as the text has them: each string followed by a colon.
qsizetype keysWritten(const QByteArray &json)
{
    // Counts every string followed, after any whitespace, by a colon; a colon inside a string is
    // never seen, since the inner loop skips the whole string. {"a" : 1} gives 1, ["a:"] gives 0.
    qsizetype keys = 0;
    for (qsizetype i = 0; i < json.size(); ++i) {
        if (json[i] != '"')
            continue;
        // A backslash skips the character after it, so "\"" is read as one string; the loop stops
        // on the closing quote, or at the end for an unterminated string.
        for (++i; i < json.size() && json[i] != '"'; ++i)
            if (json[i] == '\\')
                ++i;
        qsizetype next = i + 1;
        // strchr also finds the terminating NUL of its set, so a NUL byte would count as
        // whitespace without the explicit test.
        while (next < json.size() && std::strchr(" \t\r\n", json[next]) && json[next] != '\0')
            ++next;
        keys += next < json.size() && json[next] == ':';
    }
    return keys;
}

// Keys as QJsonDocument keeps them, the last of each duplicate only; and
// whether any key or text holds a surrogate without its partner.
qsizetype keysKept(const QJsonValue &v, bool &lone)
{
    const auto check = [&](const QString &text) {
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
                ++i;
            else if (text[i].isSurrogate())
                lone = true;
        }
    };
    // Works for every value type: toArray and toObject give empty containers for other types, so
    // only arrays add their items' keys and only objects add one per member plus their values'
    // keys.
    qsizetype keys = 0;
    if (v.isString())
        check(v.toString());
    for (const QJsonValue &item : v.toArray())
        keys += keysKept(item, lone);
    const QJsonObject o = v.toObject();
    for (auto it = o.begin(); it != o.end(); ++it) {
        check(it.key());
        keys += 1 + keysKept(it.value(), lone);
    }
    return keys;
}

// A refusal names its spot (devices[0].modem.answers["AT+CGREG?"]) on one
// line, every character shown as itself.
bool namesTheSpot(const QString &error)
{
    // The head is "top level", a name or a quoted key in brackets; any chain of [n], .name and
    // ["key"] may follow, then ": " and a visible character. isPrint refuses control characters
    // such as \r or \n anywhere in the message.
    static const QRegularExpression spot(QStringLiteral(
        R"(^(top level|[A-Za-z_]\w*|\["(?:\\.|[^"\\])*"\])(?:\[\d+\]|\.[A-Za-z_]\w*|\["(?:\\.|[^"\\])*"\])*: \S)"));
    return spot.match(error).hasMatch() &&
           std::all_of(error.begin(), error.end(), [](QChar c) { return c.isPrint(); });
}

std::int64_t wireMs(qsizetype bytes)
{
    // Milliseconds to send the bytes at 115200 baud with ten bits per byte, rounded up: 127 bytes
    // take 1270000 / 115200 = 11.02, so 12 ms.
    return (static_cast<std::int64_t>(bytes) * 10 * 1000 + 115199) / 115200;
}

QByteArray bytesOf(const QJsonValue &v)
{
    return *cp1251::encode(v.toString());
}

// Only keys the file has are checked; a missing key leaves its default untested.
void checkText(const QJsonObject &o, const char *key, const QByteArray &loaded, const QString &where)
{
    if (o.contains(QLatin1String(key)))
        FUZZ_CHECK(loaded == bytesOf(o.value(QLatin1String(key))),
                   where + QLatin1Char('.') + QLatin1String(key) + QStringLiteral(": ") + show(loaded));
}

void checkFlag(const QJsonObject &o, const char *key, bool loaded, const QString &where)
{
    if (o.contains(QLatin1String(key)))
        FUZZ_CHECK(loaded == o.value(QLatin1String(key)).toBool(), where + QLatin1Char('.') + QLatin1String(key));
}

// The loaded number must lie in [lo, hi] and equal the file's number, so 2.5 or 60001 for
// replyDelayMs may only have been refused.
void checkNumber(const QJsonObject &o, const char *key, long long loaded, const QString &where, long long lo,
                 long long hi)
{
    if (o.contains(QLatin1String(key)))
        FUZZ_CHECK(loaded >= lo && loaded <= hi && double(loaded) == o.value(QLatin1String(key)).toDouble(),
                   where + QLatin1Char('.') + QLatin1String(key) + QStringLiteral(" = %1").arg(loaded));
}

// Every text the file maps is there, key and answer both as Windows-1251 bytes.
void checkMap(const QJsonObject &o, const char *key, const QMap<QByteArray, QByteArray> &loaded, const QString &where)
{
    // Empty when the key is absent, so nothing is checked for it.
    const QJsonObject m = o.value(QLatin1String(key)).toObject();
    for (auto it = m.begin(); it != m.end(); ++it) {
        const QByteArray k = *cp1251::encode(it.key());
        const QString what = where + QLatin1Char('.') + QLatin1String(key) + QStringLiteral(" \"") + show(k) +
                             QStringLiteral("\" -> \"") + show(loaded.value(k)) + QLatin1Char('"');
        // contains is needed because value returns empty bytes for a missing key, which would
        // match an empty answer.
        FUZZ_CHECK(loaded.contains(k) && loaded.value(k) == bytesOf(it.value()), what);
    }
}

void checkLoaded(const QJsonArray &devices, const SimProfile &profile)
{
    // Devices are loaded in file order, so profile.devices[i] answers to devices[i].
    FUZZ_CHECK(qsizetype(profile.devices.size()) == devices.size(), QStringLiteral("device count"));
    for (qsizetype i = 0; i < devices.size(); ++i) {
        const QJsonObject d = devices[i].toObject();
        const SimDeviceProfile &dev = profile.devices[static_cast<std::size_t>(i)];
        const QString where = QStringLiteral("devices[%1]").arg(i);
        checkText(d, "description", dev.description, where);
        checkText(d, "serial", dev.serial, where);
        checkText(d, "version", dev.version, where);
        checkText(d, "smsDefault", dev.smsDefault, where);
        checkFlag(d, "openable", dev.openable, where);
        checkFlag(d, "answers", dev.answers, where);
        checkNumber(d, "failVersionAttempts", dev.failVersionAttempts, where, 0, 1000);
        checkNumber(d, "replyDelayMs", dev.replyDelayMs, where, 0, 60000);
        checkMap(d, "replies", dev.replies, where);
        checkMap(d, "smsAnswers", dev.smsAnswers, where);
        const QJsonObject r = d.value(QLatin1String("readings")).toObject();
        const QString rw = where + QStringLiteral(".readings");
        const std::pair<const char *, const std::optional<int> *> readings[] = {
            {"supply", &dev.readings.supply},     {"in1", &dev.readings.in1},
            {"in2", &dev.readings.in2},           {"ain1", &dev.readings.ain1},
            {"ain2", &dev.readings.ain2},         {"counter1", &dev.readings.counter1},
            {"counter2", &dev.readings.counter2}, {"counter3", &dev.readings.counter3},
            {"counter4", &dev.readings.counter4}, {"backup", &dev.readings.backup},
            {"in34", &dev.readings.in34}};
        for (const auto &[key, value] : readings) {
            // A reading is set exactly when the file has its key.
            FUZZ_CHECK(value->has_value() == r.contains(QLatin1String(key)), rw + QLatin1Char('.') + QLatin1String(key));
            if (*value)
                checkNumber(r, key, **value, rw, INT32_MIN, INT32_MAX);
        }
        const QJsonObject m = d.value(QLatin1String("modem")).toObject();
        const QString mw = where + QStringLiteral(".modem");
        checkFlag(m, "simInserted", dev.modem.simInserted, mw);
        checkText(m, "pin", dev.modem.pin, mw);
        checkFlag(m, "pukLocked", dev.modem.pukLocked, mw);
        // Registration must be one of 0 to 5.
        checkNumber(m, "registration", dev.modem.registration, mw, 0, 5);
        checkFlag(m, "gprsAttached", dev.modem.gprsAttached, mw);
        checkText(m, "apn", dev.modem.apn, mw);
        checkFlag(m, "activationFails", dev.modem.activationFails, mw);
        checkText(m, "address", dev.modem.address, mw);
        checkFlag(m, "serverReachable", dev.modem.serverReachable, mw);
        checkFlag(m, "dialFails", dev.modem.dialFails, mw);
        checkMap(m, "answers", dev.modem.answers, mw);
    }
}

// One exchange as the window makes it: purge, write, pause, read 127 bytes.
QByteArray exchange(SimulatedDriver &sim, VirtualTime &clock, FT_HANDLE h, const QByteArray &command, int pauseMs)
{
    // Both queues are emptied first, so bytes left unread by an earlier exchange cannot appear in
    // this reply.
    sim.FT_Purge(h, FT_PURGE_RX | FT_PURGE_TX);
    DWORD written = 0;
    FUZZ_CHECK(sim.FT_Write(h, command.constData(), DWORD(command.size()), &written) == FT_OK &&
                   written == DWORD(command.size()),
               show(command));
    clock.pause(pauseMs);
    // One byte larger than the 127 read, and zeroed.
    char buffer[128] = {};
    DWORD got = 0;
    // The driver may never hand back more than was asked for.
    FUZZ_CHECK(sim.FT_Read(h, buffer, 127, &got) == FT_OK && got <= 127, show(command));
    return QByteArray(buffer, static_cast<qsizetype>(got));
}

bool unitCommand(const QByteArray &c)
{
    // These are the unit's own commands, sent by the walk; an SMS answer staged under one of them
    // is not checked.
    return c.startsWith("DEVICE_TEST,") || c.startsWith("GSMCOMMAND=") || c == "ADD_TEST$" ||
           c == "FL_READ_VERSION$" || c == "WORKGSM=1;$" || c == "WORKGSM=0;$" || c == "TOGLEBUTTON;$";
}

// Runs the loaded profile as the unit: the whole GSM walk, then the staged
// replies and SMS answers, which must come back exactly when they come in time.
void runUnit(const SimProfile &profile)
{
    VirtualTime clock;
    SimulatedDriver sim(profile, clock);
    DWORD count = 0;
    // The driver must list exactly the profile's devices; only the first three are then opened.
    FUZZ_CHECK(sim.FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY) == FT_OK &&
                   count == DWORD(profile.devices.size()),
               QStringLiteral("listed %1").arg(count));
    for (int i = 0; i < std::min<int>(3, int(count)); ++i) {
        const SimDeviceProfile &dev = profile.devices[static_cast<std::size_t>(i)];
        FT_HANDLE h = nullptr;
        const FT_STATUS opened = sim.FT_Open(i, &h);
        // Devices are opened one at a time; one that shares nothing is free.
        FUZZ_CHECK((opened == FT_OK) == dev.openable, QStringLiteral("device %1 open status %2").arg(i).arg(opened));
        if (opened != FT_OK)
            continue;
        // 100 ms read and write timeouts: the read's deadline is the pause plus these 100 ms,
        // which inTime relies on.
        sim.FT_SetTimeouts(h, 100, 100);
        const QByteArray pin = dev.modem.pin;
        // Each command with its pause; the PIN and APN come from the profile. Replies here are not
        // compared, only that writing and reading succeed.
        const std::pair<QByteArray, int> walk[] = {
            {"FL_READ_VERSION$", 0},
            {"DEVICE_TEST,1,0$", 0},
            {"ADD_TEST$", 0},
            {"WORKGSM=1;$", 0},
            {"TOGLEBUTTON;$", 12000},
            {"GSMCOMMAND=100,AT\r;$", 100},
            {"GSMCOMMAND=100,ATE0\r;$", 100},
            {"GSMCOMMAND=100,AT+CMEE=1\r;$", 100},
            {"GSMCOMMAND=1000,AT+CPIN?\r;$", 1000},
            {"GSMCOMMAND=4000,AT+CPIN=\"" + pin + "\"\r;$", 4000},
            {"GSMCOMMAND=100,AT+CGREG?\r;$", 100},
            {"GSMCOMMAND=100,AT+CGATT?\r;$", 100},
            {"GSMCOMMAND=1000,AT+CGDCONT=1,\"IP\",\"" + dev.modem.apn + "\",\"0.0.0.0\",0,0\r;$", 1000},
            {"GSMCOMMAND=5000,AT#SGACT=1,1,\"\",\"\"\r;$", 5000},
            {"GSMCOMMAND=10000,AT#SD=1,0,2225,\"192.0.2.10\"\r;$", 10000},
            {"GSMCOMMAND=2000,+++;$", 2000},
            {"GSMCOMMAND=3000,AT#SH=1\r;$", 3000},
            {"GSMCOMMAND=500,AT+FCLASS=8\r;", 500},
            {"GSMCOMMAND=10000,ATD+79001234567\r;", 10000},
            {"WORKGSM=0;$", 100},
        };
        for (const auto &[command, pauseMs] : walk)
            exchange(sim, clock, h, command, pauseMs);
        // Each staged modem answer is asked for once as a GSM command.
        for (auto it = dev.modem.answers.begin(); it != dev.modem.answers.end(); ++it)
            exchange(sim, clock, h, "GSMCOMMAND=100," + it.key() + "\r;$", 100);
        // A reply whose first 127 bytes are in by the read's deadline (the
        // command leaves, the unit waits its delay, the bytes follow at wire
        // speed) is read as written; nothing of earlier answers is left.
        const auto inTime = [&](const QByteArray &command, const QByteArray &reply, int pauseMs) {
            // Example: command "PING" (1 ms on the wire), replyDelayMs 50 and a 20-byte reply (2
            // ms) sum to 53 ≤ 100, so it is checked; with a delay of 98 the sum is 101 and it is
            // not.
            return dev.answers &&
                   wireMs(command.size()) + dev.replyDelayMs + wireMs(std::min<qsizetype>(reply.size(), 127)) <=
                       pauseMs + 100;
        };
        for (auto it = dev.replies.begin(); it != dev.replies.end(); ++it) {
            if (it.key().isEmpty())
                continue;
            // Reset before each staged command; with a pause of 0 only the 100 ms read timeout
            // gives the reply time.
            sim.FT_ResetDevice(h);
            const QByteArray got = exchange(sim, clock, h, it.key(), 0);
            if (inTime(it.key(), it.value(), 0))
                FUZZ_CHECK(got == it.value().left(127), show(it.key()) + QStringLiteral(" -> ") + show(got));
        }
        for (auto it = dev.smsAnswers.begin(); it != dev.smsAnswers.end(); ++it) {
            // A key also in replies was checked above, so it is skipped here, as are empty keys
            // and the unit's own commands.
            if (it.key().isEmpty() || unitCommand(it.key()) || dev.replies.contains(it.key()))
                continue;
            sim.FT_ResetDevice(h);
            // These get a 1000 ms pause, so the deadline is 1100 ms.
            const QByteArray got = exchange(sim, clock, h, it.key(), 1000);
            if (inTime(it.key(), it.value(), 1000))
                FUZZ_CHECK(got == it.value().left(127), show(it.key()) + QStringLiteral(" -> ") + show(got));
        }
        sim.FT_ResetDevice(h);
        FUZZ_CHECK(sim.FT_Close(h) == FT_OK, QStringLiteral("close"));
    }
    // Every opened device is closed above, so no handle may remain.
    FUZZ_CHECK(sim.openHandles() == 0, QStringLiteral("handles left open"));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray json(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    QString error;
    const auto profile = SimProfile::fromJson(json, &error);
    // The loader reports an error exactly when it refuses.
    FUZZ_CHECK(profile.has_value() == error.isEmpty(), QStringLiteral("error \"%1\"").arg(error));

    QJsonParseError parse;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parse);
    // Where Qt's parser fails, the loader must refuse too, starting its message with a 1-based
    // line and column.
    if (parse.error != QJsonParseError::NoError) {
        static const QRegularExpression spot(QStringLiteral("^line [1-9][0-9]*, column [1-9][0-9]*: "));
        FUZZ_CHECK(!profile && spot.match(error).hasMatch(), error);
        return 0;
    }
    // doc.object() is empty for an array document, so devices is then undefined and is refused
    // below.
    const QJsonValue devices = doc.object().value(QLatin1String("devices"));
    if (!doc.isObject() || !devices.isArray()) {
        FUZZ_CHECK(!profile, QStringLiteral("loaded without a devices array"));
        return 0;
    }
    bool lone = false;
    const qsizetype kept = keysKept(doc.object(), lone);
    // A duplicate key is written twice but kept once: {"devices":[],"devices":[]} writes 2 and
    // keeps 1, so the counts differ and the profile must have been refused.
    if (lone || keysWritten(json) != kept || !shapeKnown(doc.object()))
        FUZZ_CHECK(!profile, QStringLiteral("loaded with a duplicate or unknown key, a lone surrogate or a misplaced "
                                            "object"));
    if (!profile) {
        // Every refusal that gets this far must name its spot.
        FUZZ_CHECK(namesTheSpot(error), error);
        return 0;
    }
    // Only a loaded profile is compared with its file and then run as a unit.
    checkLoaded(devices.toArray(), *profile);
    runUnit(*profile);
    return 0;
}
