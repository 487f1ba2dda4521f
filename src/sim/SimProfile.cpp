/*
 * Reads a simulator profile from JSON into a SimProfile, one entry per simulated device: its port
 * behaviour, replies, readings, modem and plug spans. fromFile reads the bytes and fromJson checks
 * the top shape and lone surrogates before walking every device with ProfileReader. The reader
 * records each problem in its error text and mostly keeps going, so problems found anywhere in the
 * walk are collected together. A profile is returned only when that text stays empty. Texts become
 * Windows-1251 bytes, as the unit sends them.
 */
#include "sim/SimProfile.h"

#include "protocol/CharName.h"
#include "protocol/Cp1251.h"
#include "files/JsonSpot.h"

#include <QJsonArray>
#include <cmath>

namespace {

using jsonspot::member;
using jsonspot::Object;

// The profile's own kinds of value: texts as the unit sends them, numbers
// in their ranges, readings, answers.
struct ProfileReader : jsonspot::Reader {
    // Texts travel as Windows-1251 bytes, as the unit sends them.
    bool encoded(const QString &text, QByteArray &out, const QString &where)
    {
        // On failure it walks the text one character at a time, surrogate pairs taken whole, to
        // the first one without a byte. The loop stops before the last character: if every earlier
        // one encodes, the last must be the culprit.
        if (const auto bytes = cp1251::encode(text)) {
            out = *bytes;
            return true;
        }
        qsizetype at = 0;
        while (at + 1 < text.size()) {
            const qsizetype length = text[at].isHighSurrogate() && text[at + 1].isLowSurrogate() ? 2 : 1;
            if (!cp1251::encode(text.mid(at, length)))
                break;
            at += length;
        }
        return fail(where, QStringLiteral("character %1 has no Windows-1251 byte").arg(charname::quoted(text, at)));
    }
    bool text(const QJsonValue &v, QByteArray &out, const QString &where)
    {
        if (!v.isString())
            return fail(where, QStringLiteral("expected a text"));
        return encoded(v.toString(), out, where);
    }
    void text(Object &o, const char *key, QByteArray &out)
    {
        // A missing key leaves out at its default.
        if (o.has(key))
            text(o.value(key), out, o.at(key));
    }
    bool number(Object &o, const char *key, int &out, int lo, int hi)
    {
        // A missing key is not an error; out keeps its default.
        if (!o.has(key))
            return false;
        const QJsonValue v = o.value(key);
        const double d = v.toDouble();
        // The range first: converting a double beyond it is undefined.
        if (!v.isDouble() || !(d >= lo && d <= hi) || d != std::trunc(d))
            return fail(o.at(key), QStringLiteral("expected a whole number from %1 to %2").arg(lo).arg(hi));
        out = static_cast<int>(d);
        return true;
    }
    void reading(Object &o, const char *key, std::optional<int> &out)
    {
        int value = 0;
        if (number(o, key, value, -2147483647 - 1, 2147483647))
            out = value;
    }
    // Seconds of the bench's time, to the millisecond, within a day.
    bool seconds(Object &o, const char *key, std::int64_t &out)
    {
        const QJsonValue v = o.value(key);
        const double d = v.toDouble();
        // A missing key is not a double, so it fails here; spans checks for "in" itself first.
        if (!v.isDouble() || !(d >= 0 && d <= 86400))
            return fail(o.at(key), QStringLiteral("expected seconds from 0 to 86400"));
        // Stored in milliseconds, e.g. 2.5 becomes 2500.
        out = std::llround(d * 1000);
        return true;
    }
    // [{"in": 2, "out": 40}, {"in": 60}]: when the device comes and goes.
    void spans(Object &d, const char *key, std::vector<SimPlugSpan> &out)
    {
        if (!d.has(key))
            return;
        if (!d.value(key).isArray()) {
            fail(d.at(key), QStringLiteral("expected a list of spans"));
            return;
        }
        const QJsonArray list = d.value(key).toArray();
        for (qsizetype i = 0; i < list.size(); ++i) {
            const QString where = d.at(key) + QStringLiteral("[%1]").arg(i);
            // A non-object entry stops reading the remaining spans.
            if (!list[i].isObject()) {
                fail(where, QStringLiteral("expected an object"));
                return;
            }
            Object o{list[i].toObject(), where, {}};
            SimPlugSpan span;
            if (!o.has("in"))
                fail(where, QStringLiteral("\"in\" is missing"));
            else if (!seconds(o, "in", span.inMs))
                return;
            std::int64_t outMs = 0;
            if (o.has("out")) {
                if (!seconds(o, "out", outMs))
                    return;
                // An "out" equal to "in" is refused, since a span must last.
                if (outMs <= span.inMs)
                    fail(o.at("out"), QStringLiteral("must come after \"in\""));
                span.outMs = outMs;
            }
            noOtherKeys(o);
            // Spans must be in order and may touch but not overlap. [{in:2,out:40},{in:30}] fails,
            // while {in:40} after it passes. Nothing may follow a span without "out".
            if (!out.empty() && (!out.back().outMs || span.inMs < *out.back().outMs))
                fail(where, QStringLiteral("begins before the span ahead of it ends"));
            out.push_back(span);
        }
    }
    // 20, or [25, 12, 5] a second each: the signal over time.
    void rssi(Object &o, const char *key, std::vector<int> &out)
    {
        if (!o.has(key))
            return;
        const QJsonValue v = o.value(key);
        // A single value is read as a one-item list. 3600 values cover an hour at one a second.
        const QJsonArray list = v.isArray() ? v.toArray() : QJsonArray{v};
        if (list.isEmpty() || list.size() > 3600) {
            fail(o.at(key), QStringLiteral("expected an rssi or a list of 1 to 3600 of them"));
            return;
        }
        std::vector<int> values;
        for (const QJsonValue &item : list) {
            // The -1 default puts non-numbers out of range; 99 is accepted beside 0 to 31.
            const double d = item.toDouble(-1);
            if (!item.isDouble() || !((d >= 0 && d <= 31) || d == 99) || d != std::trunc(d)) {
                fail(o.at(key), QStringLiteral("expected a whole rssi from 0 to 31, or 99"));
                return;
            }
            values.push_back(static_cast<int>(d));
        }
        // The list is replaced only when every item is valid.
        out = values;
    }
    void answers(Object &o, const char *key, QMap<QByteArray, QByteArray> &out)
    {
        if (!o.has(key))
            return;
        if (!o.value(key).isObject()) {
            fail(o.at(key), QStringLiteral("expected an object of texts"));
            return;
        }
        // Keys are commands and modem lines: Windows-1251 bytes like the answers,
        // taken from the entry itself, never looked up again by name.
        const QJsonObject m = o.value(key).toObject();
        for (auto it = m.begin(); it != m.end(); ++it) {
            QByteArray command, answer;
            const QString entry = member(o.at(key), it.key());
            // A bad entry is left out with its failure recorded, and the remaining entries are
            // still read.
            if (encoded(it.key(), command, entry) && text(it.value(), answer, entry))
                out.insert(command, answer);
        }
    }
};

std::optional<SimProfile> refuse(QString *error, const QString &message)
{
    if (error)
        *error = message;
    return std::nullopt;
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
    // parse is given the caller's error pointer, so nothing more is written here.
    const auto doc = jsonspot::parse(json, error);
    if (!doc)
        return std::nullopt;
    if (!doc->isObject() || !doc->object().value(QLatin1String("devices")).isArray())
        return refuse(error, QStringLiteral("the profile must be an object with a \"devices\" array"));
    // Scans the raw bytes, refusing lone surrogates.
    if (const QString flaw = jsonspot::scan(json, jsonspot::LoneSurrogates::Refused); !flaw.isEmpty())
        return refuse(error, flaw);

    ProfileReader r;
    SimProfile profile;
    Object top{doc->object(), QString(), {}};
    top.has("devices");
    r.noOtherKeys(top);
    int index = 0;
    for (const QJsonValue &dv : top.value("devices").toArray()) {
        const QString where = QStringLiteral("devices[%1]").arg(index++);
        // A non-object device ends the walk over devices.
        if (!dv.isObject()) {
            r.fail(where, QStringLiteral("expected an object"));
            break;
        }
        Object d{dv.toObject(), where, {}};
        SimDeviceProfile dev;
        r.text(d, "description", dev.description);
        r.text(d, "serial", dev.serial);
        r.text(d, "port", dev.port);
        r.flag(d, "openable", dev.openable);
        r.flag(d, "answers", dev.answers);
        r.number(d, "failVersionAttempts", dev.failVersionAttempts, 0, 1000);
        r.number(d, "replyDelayMs", dev.replyDelayMs, 0, 60000);
        r.text(d, "version", dev.version);
        r.answers(d, "replies", dev.replies);
        r.answers(d, "smsAnswers", dev.smsAnswers);
        r.text(d, "smsDefault", dev.smsDefault);
        Object rd = r.object(d, "readings");
        r.reading(rd, "supply", dev.readings.supply);
        r.reading(rd, "in1", dev.readings.in1);
        r.reading(rd, "in2", dev.readings.in2);
        r.reading(rd, "ain1", dev.readings.ain1);
        r.reading(rd, "ain2", dev.readings.ain2);
        r.reading(rd, "counter1", dev.readings.counter1);
        r.reading(rd, "counter2", dev.readings.counter2);
        r.reading(rd, "counter3", dev.readings.counter3);
        r.reading(rd, "counter4", dev.readings.counter4);
        r.reading(rd, "backup", dev.readings.backup);
        r.reading(rd, "in34", dev.readings.in34);
        r.noOtherKeys(rd);
        Object md = r.object(d, "modem");
        SimModemProfile &m = dev.modem;
        r.flag(md, "simInserted", m.simInserted);
        r.text(md, "pin", m.pin);
        r.flag(md, "pukLocked", m.pukLocked);
        // Registration states outside 0 to 5 are refused.
        r.number(md, "registration", m.registration, 0, 5);
        r.flag(md, "gprsAttached", m.gprsAttached);
        r.text(md, "apn", m.apn);
        r.flag(md, "activationFails", m.activationFails);
        r.text(md, "address", m.address);
        r.flag(md, "serverReachable", m.serverReachable);
        r.flag(md, "dialFails", m.dialFails);
        r.text(md, "imei", m.imei);
        r.text(md, "iccid", m.iccid);
        r.text(md, "imsi", m.imsi);
        r.text(md, "model", m.model);
        r.text(md, "revision", m.revision);
        r.rssi(md, "rssi", m.rssi);
        r.answers(md, "answers", m.answers);
        r.noOtherKeys(md);
        r.spans(d, "plugged", dev.plugged);
        r.noOtherKeys(d);
        // The device is kept even after a failure. The check below then discards the whole
        // profile.
        profile.devices.push_back(dev);
    }
    if (!r.error.isEmpty())
        return refuse(error, r.error);
    return profile;
}

std::optional<SimProfile> SimProfile::fromFile(const QString &path, QString *error)
{
    QString why;
    // Read failures name the path. Content failures get the path as a prefix, so either message
    // points to the file.
    const auto json = jsonspot::readFile(path, QStringLiteral("a profile"), &why);
    if (!json)
        return refuse(error, QStringLiteral("cannot read %1: %2").arg(path, why));
    QString inner;
    auto profile = fromJson(*json, &inner);
    if (!profile)
        return refuse(error, path + QStringLiteral(": ") + inner);
    return profile;
}
