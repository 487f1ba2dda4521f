#pragma once
// What a production check judges and how it runs: the input/output phases
// with the limits of each channel, the GSM fields it types, whether it stops
// at the first failure. Read from a JSON file (--check --limits FILE) or the
// built-in defaults.
#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <map>
#include <optional>
#include <vector>

struct ChannelLimit {
    std::optional<double> min, max; // at least one is set
};

struct IoPhase {
    double seconds = 5;              // > 0, at most 3600
    bool out1 = false, out2 = false; // the outputs' states during the phase
    std::map<QString, ChannelLimit> limits; // only the judged channels
};

// A field left out keeps the window's own text; an optional step runs when
// its fields are given.
struct CheckFields {
    std::optional<QString> pin, apn, user, password, address, port, phone, sms;
};

// The modem's signal after registration: `reads` readings spread over
// `seconds`, each at least `minDbm` (rssi 11, −91 dBm: what modem makers call
// sufficient; a loose antenna reads lower).
struct SignalLimits {
    int reads = 5;        // 1…60
    double seconds = 4;   // 0…600
    double minDbm = -91;  // −113…−51
};

struct CheckLimits {
    std::vector<IoPhase> phases; // at least one
    CheckFields fields;
    SignalLimits signal;
    bool failFast = true; // after a failed item the check goes straight to power off

    // One 5 s phase, outputs off, supply 9.0…16.0 V and backup 3.0…4.5 V, no optional GSM steps.
    static CheckLimits defaults();
    // Reads a regular file of at most 1 MiB; the message begins with the path.
    static std::optional<CheckLimits> fromFile(const QString &path, QString *error);
    // Nullopt with a one-line message naming the spot: the line and column of
    // a syntax error, else the key's path ("phases[1].limits.in5: unknown channel").
    static std::optional<CheckLimits> fromJson(const QByteArray &json, QString *error);
    // The limits as judged, in the file's own form: fromJson reads it back.
    QJsonObject toJson() const;
};
