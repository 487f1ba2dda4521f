/*
 * Reads a production check's limits from JSON into CheckLimits and writes them back as JSON.
 * fromJson starts from the defaults, lets a "phases" list replace the default phase, then reads
 * the GSM fields, the signal limits and failFast through LimitsReader. Each LimitsReader method
 * checks one key against its own rule and reports the spot at fault. Reading carries on past a
 * failure, and any recorded failure refuses the whole file; fromFile puts the file's path in front
 * of the message.
 */
#include "check/Limits.h"

#include "record/SessionRecord.h"

#include "protocol/CharName.h"
#include "protocol/FieldText.h"
#include "files/JsonSpot.h"

#include <QJsonArray>
#include <cmath>

namespace {
// One of the record's channels.
bool isChannel(const QString &name)
{
    // Compares against the names in the global channels list; a limits key that matches none is
    // refused.
    for (const Channel &c : channels)
        if (name == QLatin1String(c.name))
            return true;
    return false;
}
} // namespace

namespace {

// A phase longer than an hour is a typo, not a production check.
constexpr double MaxPhaseSeconds = 3600;

using jsonspot::member;
using jsonspot::Object;

// The limits file's own kinds of value: bounds, seconds, the GSM page's
// fields, phases.
struct LimitsReader : jsonspot::Reader {
    // One end of a channel's range.
    void bound(Object &o, const char *key, std::optional<double> &out)
    {
        // An absent key leaves out as it was, so a range may give only one end.
        if (!o.has(key))
            return;
        const QJsonValue v = o.value(key);
        // Only a finite JSON number is taken; any other value is reported at the key and out stays
        // empty.
        if (!v.isDouble() || !std::isfinite(v.toDouble())) {
            fail(o.at(key), QStringLiteral("expected a number"));
            return;
        }
        out = v.toDouble();
    }
    void seconds(Object &o, double &out)
    {
        if (!o.has("seconds"))
            return;
        const QJsonValue v = o.value("seconds");
        const double d = v.toDouble();
        // The test is written negated, so any value outside (0, 3600] is refused: 0 seconds fails,
        // 3600 passes.
        if (!v.isDouble() || !(d > 0 && d <= MaxPhaseSeconds)) {
            fail(o.at("seconds"),
                 QStringLiteral("expected a number greater than 0 and at most %1").arg(MaxPhaseSeconds));
            return;
        }
        out = d;
    }
    // A text for a field of the GSM page, refused as the page refuses it, in
    // its words and by its label.
    void field(Object &o, const char *key, const char *label, std::optional<QString> &out, bool sentAsTyped = false)
    {
        if (!o.has(key))
            return;
        if (!o.value(key).isString()) {
            fail(o.at(key), QStringLiteral("expected a text"));
            return;
        }
        const QString text = o.value(key).toString();
        // JSON can write half a character, which Windows-1251 encoding would
        // turn into "?" without a word.
        if (const qsizetype at = jsonspot::loneSurrogate(text); at >= 0) {
            fail(o.at(key), QStringLiteral("lone surrogate %1").arg(charname::quoted(text, at)));
            return;
        }
        QString refusal;
        // The text is judged with the page's label, so a file accepted here holds only texts the
        // page would take; sentAsTyped is passed through for the unit's own command.
        if (!fieldtext::encode(QString::fromUtf8(label), text, sentAsTyped, &refusal)) {
            fail(o.at(key), refusal);
            return;
        }
        out = text;
    }
    // Channel -> {"min", "max"}; the keys are the channels' names.
    void limits(Object &phase, std::map<QString, ChannelLimit> &out)
    {
        const Object channels = object(phase, "limits");
        // Each key is checked; a failed one is skipped with continue rather than ending the loop.
        for (auto it = channels.o.begin(); it != channels.o.end(); ++it) {
            const QString where = member(channels.where, it.key());
            if (!isChannel(it.key())) {
                fail(where, QStringLiteral("unknown channel"));
                continue;
            }
            if (!it.value().isObject()) {
                fail(where, QStringLiteral("expected an object"));
                continue;
            }
            Object range{it.value().toObject(), where, {}};
            ChannelLimit limit;
            bound(range, "min", limit.min);
            bound(range, "max", limit.max);
            noOtherKeys(range);
            // A range with neither end, or with min above max, is reported; the limit is still
            // stored, but the recorded failure refuses the whole file.
            if (!limit.min && !limit.max)
                fail(where, QStringLiteral("expected \"min\", \"max\" or both"));
            else if (limit.min && limit.max && *limit.min > *limit.max)
                fail(where, QStringLiteral("min %1 is greater than max %2").arg(*limit.min).arg(*limit.max));
            out[it.key()] = limit;
        }
    }
    void phase(const QJsonValue &v, const QString &where, std::vector<IoPhase> &out)
    {
        if (!v.isObject()) {
            fail(where, QStringLiteral("expected an object"));
            return;
        }
        // The phase is appended even when one of its keys failed, since the recorded failure alone
        // decides whether fromJson refuses.
        Object o{v.toObject(), where, {}};
        IoPhase p;
        seconds(o, p.seconds);
        flag(o, "out1", p.out1);
        flag(o, "out2", p.out2);
        limits(o, p.limits);
        noOtherKeys(o);
        out.push_back(p);
    }
    // A number within [low, high], whole when asked.
    void number(Object &o, const char *key, double low, double high, bool whole, double &out)
    {
        if (!o.has(key))
            return;
        const QJsonValue v = o.value(key);
        const double d = v.toDouble();
        // Refused when not a number, outside [low, high], or fractional where whole is asked; e.g.
        // reads 2.5 fails, while a signal seconds of 2.5 passes.
        if (!v.isDouble() || !(d >= low && d <= high) || (whole && d != std::trunc(d))) {
            fail(o.at(key), QStringLiteral("expected a %1 from %2 to %3")
                                .arg(whole ? QStringLiteral("whole number") : QStringLiteral("number"))
                                .arg(low)
                                .arg(high));
            return;
        }
        out = d;
    }
    void signal(Object &gsm, SignalLimits &s)
    {
        Object o = object(gsm, "signal");
        // reads is an int, so it goes through a double for number and back; the whole-number rule
        // makes the cast exact.
        double reads = s.reads;
        number(o, "reads", 1, 60, true, reads);
        s.reads = static_cast<int>(reads);
        number(o, "seconds", 0, 600, false, s.seconds);
        number(o, "min", -113, -51, false, s.minDbm);
        noOtherKeys(o);
    }
    void gsm(Object &top, CheckFields &f, SignalLimits &s)
    {
        Object o = object(top, "gsm");
        signal(o, s);
        field(o, "pin", "PIN-код", f.pin);
        field(o, "apn", "APN", f.apn);
        field(o, "user", "User", f.user);
        field(o, "password", "Password", f.password);
        Object server = object(o, "server");
        field(server, "address", "IP", f.address);
        field(server, "port", "Port", f.port);
        noOtherKeys(server);
        // The connection step needs both; half a server is a typo, not a skip.
        if (o.value("server").isObject() && (!server.has("address") || !server.has("port")))
            fail(server.where, QStringLiteral("expected both \"address\" and \"port\""));
        field(o, "phone", "Номер", f.phone);
        field(o, "sms", "Команда", f.sms, true); // the unit's own command, sent as typed
        noOtherKeys(o);
    }
};

std::optional<CheckLimits> refuse(QString *error, const QString &message)
{
    // error may be null for a caller that wants only the result.
    if (error)
        *error = message;
    return std::nullopt;
}

} // namespace

CheckLimits CheckLimits::defaults()
{
    // With no limits file, or one without phases, the check runs this single phase with supply 9
    // to 16 and backup 3 to 4.5; its seconds, outputs and the GSM fields keep their members'
    // defaults.
    IoPhase phase;
    phase.limits[QStringLiteral("supply")] = {9.0, 16.0};
    phase.limits[QStringLiteral("backup")] = {3.0, 4.5};
    CheckLimits limits;
    limits.phases.push_back(phase);
    return limits;
}

std::optional<CheckLimits> CheckLimits::fromJson(const QByteArray &json, QString *error)
{
    const auto doc = jsonspot::parse(json, error);
    if (!doc)
        return std::nullopt;
    if (!doc->isObject())
        return refuse(error, jsonspot::TopLevel + QStringLiteral(": expected an object"));
    // Texts are checked as fields, where the message can name the field.
    if (const QString flaw = jsonspot::scan(json, jsonspot::LoneSurrogates::Passed); !flaw.isEmpty())
        return refuse(error, flaw);

    LimitsReader r;
    // Starting from the defaults keeps every key the file leaves out at its default value.
    CheckLimits limits = defaults();
    Object top{doc->object(), QString(), {}};
    if (top.has("phases")) {
        const QJsonValue phases = top.value("phases");
        // A wrong "phases" value is reported, and toArray then yields an empty list, so the loop
        // adds nothing; a given "phases" always replaces the default phase.
        if (!phases.isArray())
            r.fail(top.at("phases"), QStringLiteral("expected a list of phases"));
        else if (phases.toArray().isEmpty())
            r.fail(top.at("phases"), QStringLiteral("expected at least one phase"));
        limits.phases.clear();
        int index = 0;
        for (const QJsonValue &v : phases.toArray())
            r.phase(v, QStringLiteral("phases[%1]").arg(index++), limits.phases);
    }
    r.gsm(top, limits.fields, limits.signal);
    r.flag(top, "failFast", limits.failFast);
    r.noOtherKeys(top);
    // Any failure recorded while reading refuses the file, so a partly valid file never yields
    // limits.
    if (!r.error.isEmpty())
        return refuse(error, r.error);
    return limits;
}

std::optional<CheckLimits> CheckLimits::fromFile(const QString &path, QString *error)
{
    QString why;
    // A read failure and a parse failure both get the path in front, as "path: why".
    const auto json = jsonspot::readFile(path, QStringLiteral("a limits file"), &why);
    if (!json)
        return refuse(error, path + QStringLiteral(": ") + why);
    QString inner;
    auto limits = fromJson(*json, &inner);
    if (!limits)
        return refuse(error, path + QStringLiteral(": ") + inner);
    return limits;
}

QJsonObject CheckLimits::toJson() const
{
    QJsonArray phaseList;
    for (const IoPhase &p : phases) {
        QJsonObject channels;
        for (const auto &[name, limit] : p.limits) {
            QJsonObject range;
            if (limit.min)
                range.insert(QStringLiteral("min"), *limit.min);
            if (limit.max)
                range.insert(QStringLiteral("max"), *limit.max);
            channels.insert(name, range);
        }
        // seconds, out1 and out2 are written for every phase; a channel's range holds only the
        // ends it has.
        phaseList.append(QJsonObject{{QStringLiteral("seconds"), p.seconds},
                                     {QStringLiteral("out1"), p.out1},
                                     {QStringLiteral("out2"), p.out2},
                                     {QStringLiteral("limits"), channels}});
    }
    const auto put = [](QJsonObject &o, const QString &key, const std::optional<QString> &text) {
        if (text)
            o.insert(key, *text);
    };
    QJsonObject gsm, server;
    put(gsm, QStringLiteral("pin"), fields.pin);
    put(gsm, QStringLiteral("apn"), fields.apn);
    put(gsm, QStringLiteral("user"), fields.user);
    put(gsm, QStringLiteral("password"), fields.password);
    put(server, QStringLiteral("address"), fields.address);
    put(server, QStringLiteral("port"), fields.port);
    // The server object is written only when it has an address or a port, while signal is always
    // written with its three values.
    if (!server.isEmpty())
        gsm.insert(QStringLiteral("server"), server);
    put(gsm, QStringLiteral("phone"), fields.phone);
    put(gsm, QStringLiteral("sms"), fields.sms);
    gsm.insert(QStringLiteral("signal"), QJsonObject{{QStringLiteral("reads"), signal.reads},
                                                     {QStringLiteral("seconds"), signal.seconds},
                                                     {QStringLiteral("min"), signal.minDbm}});
    // Uses the same keys fromJson reads: phases, gsm and failFast at the top.
    return QJsonObject{{QStringLiteral("phases"), phaseList},
                       {QStringLiteral("gsm"), gsm},
                       {QStringLiteral("failFast"), failFast}};
}
