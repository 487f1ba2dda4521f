#include "sim/SimProfile.h"

#include "protocol/Cp1251.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>

namespace {

struct Reader {
    QString error;

    bool fail(const QString &where, const QString &what)
    {
        if (error.isEmpty())
            error = where + QStringLiteral(": ") + what;
        return false;
    }
    // Texts travel as Windows-1251 bytes, as the unit sends them.
    bool encoded(const QString &text, QByteArray &out, const QString &where)
    {
        QChar bad;
        const auto bytes = cp1251::encode(text, &bad);
        if (!bytes)
            return fail(where, QStringLiteral("character %1 has no Windows-1251 byte").arg(bad));
        out = *bytes;
        return true;
    }
    bool text(const QJsonValue &v, QByteArray &out, const QString &where)
    {
        if (!v.isString())
            return fail(where, QStringLiteral("expected a text"));
        return encoded(v.toString(), out, where);
    }
    void text(const QJsonObject &o, const char *key, QByteArray &out, const QString &where)
    {
        if (o.contains(QLatin1String(key)))
            text(o.value(QLatin1String(key)), out, where + QLatin1Char('.') + QLatin1String(key));
    }
    void flag(const QJsonObject &o, const char *key, bool &out, const QString &where)
    {
        if (!o.contains(QLatin1String(key)))
            return;
        const QJsonValue v = o.value(QLatin1String(key));
        if (!v.isBool()) {
            fail(where + QLatin1Char('.') + QLatin1String(key), QStringLiteral("expected true or false"));
            return;
        }
        out = v.toBool();
    }
    void number(const QJsonObject &o, const char *key, int &out, const QString &where, int lo, int hi)
    {
        if (!o.contains(QLatin1String(key)))
            return;
        const QJsonValue v = o.value(QLatin1String(key));
        const double d = v.toDouble();
        // The range first: converting a double beyond it is undefined.
        if (!v.isDouble() || !(d >= lo && d <= hi) || d != std::trunc(d)) {
            fail(where + QLatin1Char('.') + QLatin1String(key),
                 QStringLiteral("expected a whole number from %1 to %2").arg(lo).arg(hi));
            return;
        }
        out = static_cast<int>(d);
    }
    void reading(const QJsonObject &o, const char *key, std::optional<int> &out, const QString &where)
    {
        if (!o.contains(QLatin1String(key)))
            return;
        int value = 0;
        number(o, key, value, where, -2147483647 - 1, 2147483647);
        out = value;
    }
    void answers(const QJsonObject &o, const char *key, QMap<QByteArray, QByteArray> &out, const QString &where)
    {
        if (!o.contains(QLatin1String(key)))
            return;
        const QJsonValue v = o.value(QLatin1String(key));
        if (!v.isObject()) {
            fail(where + QLatin1Char('.') + QLatin1String(key), QStringLiteral("expected an object of texts"));
            return;
        }
        // Keys are commands and modem lines: Windows-1251 bytes like the answers,
        // taken from the entry itself, never looked up again by name.
        const QJsonObject m = v.toObject();
        const QString inMap = where + QLatin1Char('.') + QLatin1String(key);
        for (auto it = m.begin(); it != m.end(); ++it) {
            QByteArray command, answer;
            const QString entry = inMap + QStringLiteral("[\"%1\"]").arg(it.key());
            if (encoded(it.key(), command, entry) && text(it.value(), answer, entry))
                out.insert(command, answer);
        }
    }
};

int lineOf(const QByteArray &text, int offset, int *column)
{
    int line = 1, col = 1;
    for (int i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            col = 1;
        } else {
            ++col;
        }
    }
    *column = col;
    return line;
}

} // namespace

SimProfile SimProfile::builtIn()
{
    SimProfile p;
    p.devices.push_back(SimDeviceProfile{});
    return p;
}

std::optional<SimProfile> SimProfile::fromJson(const QByteArray &json, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        int column = 0;
        const int line = lineOf(json, parseError.offset, &column);
        if (error)
            *error = QStringLiteral("line %1, column %2: %3").arg(line).arg(column).arg(parseError.errorString());
        return std::nullopt;
    }
    Reader r;
    SimProfile profile;
    const QJsonValue devices = doc.object().value(QLatin1String("devices"));
    if (!doc.isObject() || !devices.isArray()) {
        if (error)
            *error = QStringLiteral("the profile must be an object with a \"devices\" array");
        return std::nullopt;
    }
    int index = 0;
    for (const QJsonValue &dv : devices.toArray()) {
        const QString where = QStringLiteral("devices[%1]").arg(index++);
        if (!dv.isObject()) {
            r.fail(where, QStringLiteral("expected an object"));
            break;
        }
        const QJsonObject d = dv.toObject();
        SimDeviceProfile dev;
        r.text(d, "description", dev.description, where);
        r.text(d, "serial", dev.serial, where);
        r.flag(d, "openable", dev.openable, where);
        r.flag(d, "answers", dev.answers, where);
        r.number(d, "failVersionAttempts", dev.failVersionAttempts, where, 0, 1000);
        r.number(d, "replyDelayMs", dev.replyDelayMs, where, 0, 60000);
        r.text(d, "version", dev.version, where);
        r.answers(d, "replies", dev.replies, where);
        r.answers(d, "smsAnswers", dev.smsAnswers, where);
        r.text(d, "smsDefault", dev.smsDefault, where);
        const QJsonObject rd = d.value(QLatin1String("readings")).toObject();
        const QString rw = where + QStringLiteral(".readings");
        r.reading(rd, "supply", dev.readings.supply, rw);
        r.reading(rd, "in1", dev.readings.in1, rw);
        r.reading(rd, "in2", dev.readings.in2, rw);
        r.reading(rd, "ain1", dev.readings.ain1, rw);
        r.reading(rd, "ain2", dev.readings.ain2, rw);
        r.reading(rd, "counter1", dev.readings.counter1, rw);
        r.reading(rd, "counter2", dev.readings.counter2, rw);
        r.reading(rd, "counter3", dev.readings.counter3, rw);
        r.reading(rd, "counter4", dev.readings.counter4, rw);
        r.reading(rd, "backup", dev.readings.backup, rw);
        r.reading(rd, "in34", dev.readings.in34, rw);
        const QJsonObject md = d.value(QLatin1String("modem")).toObject();
        const QString mw = where + QStringLiteral(".modem");
        SimModemProfile &m = dev.modem;
        r.flag(md, "simInserted", m.simInserted, mw);
        r.text(md, "pin", m.pin, mw);
        r.flag(md, "pukLocked", m.pukLocked, mw);
        r.number(md, "registration", m.registration, mw, 0, 5);
        r.flag(md, "gprsAttached", m.gprsAttached, mw);
        r.text(md, "apn", m.apn, mw);
        r.flag(md, "activationFails", m.activationFails, mw);
        r.text(md, "address", m.address, mw);
        r.flag(md, "serverReachable", m.serverReachable, mw);
        r.flag(md, "dialFails", m.dialFails, mw);
        r.answers(md, "answers", m.answers, mw);
        profile.devices.push_back(dev);
    }
    if (!r.error.isEmpty()) {
        if (error)
            *error = r.error;
        return std::nullopt;
    }
    return profile;
}

std::optional<SimProfile> SimProfile::fromFile(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    QString inner;
    auto profile = fromJson(file.readAll(), &inner);
    if (!profile && error)
        *error = path + QStringLiteral(": ") + inner;
    return profile;
}
