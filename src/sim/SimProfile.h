#pragma once
// What the simulated unit is: the devices it lists and how each one's
// firmware and modem answer. Loaded from a JSON profile or built in.
#include <QByteArray>
#include <QMap>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

struct SimReadings {
    // Fixed values; an absent one moves by itself as on a live unit.
    std::optional<int> supply, in1, in2, ain1, ain2, counter1, counter2, counter3, counter4, backup, in34;
};

struct SimModemProfile {
    bool simInserted = true;
    QByteArray pin = "0000";  // empty: the SIM asks for no PIN
    bool pukLocked = false;
    int registration = 1;     // +CGREG state: 0 idle, 1 home, 2 searching, 3 denied, 4 unknown, 5 roaming
    bool gprsAttached = true;
    QByteArray apn;           // empty: any access point is accepted
    bool activationFails = false;
    QByteArray address = "10.20.30.40";
    bool serverReachable = true;
    bool dialFails = false;
    // Who the modem is. An empty IMEI, ICCID or IMSI is made from the unit's
    // serial (each with its check digit), so every simulated unit differs.
    QByteArray imei;
    QByteArray iccid;
    QByteArray imsi;
    QByteArray model = "GL865-DUAL V3";
    QByteArray revision = "16.01.150";
    // The signal's rssi (0…31, 99 unknown): one value, or one a second from
    // the modem's power key on, the last one kept.
    std::vector<int> rssi{20};
    // Modem line (as sent, without "\r") -> the modem's whole answer, overriding the model.
    QMap<QByteArray, QByteArray> answers;
};

// A stretch of time a device is plugged in, in milliseconds of the simulated
// bench's time (SimulatedDriver); no end: it stays.
struct SimPlugSpan {
    std::int64_t inMs = 0;
    std::optional<std::int64_t> outMs;
};

struct SimDeviceProfile {
    QByteArray description = "Kestrelon";
    QByteArray serial = "12345";
    // The USB port it is plugged into; empty: a port of its own, "1-1.N" for
    // the N-th device of the bench.
    QByteArray port;
    bool openable = true;        // false: held by another program
    bool answers = true;         // false: the unit never answers
    int failVersionAttempts = 0; // version requests left unanswered before it answers
    int replyDelayMs = 3;
    QByteArray version = "KST 1.07";
    SimReadings readings;
    SimModemProfile modem;
    // A command exactly as written -> the unit's whole answer, before any
    // other rule (stages odd, partial or broken replies).
    QMap<QByteArray, QByteArray> replies;
    // Unit commands sent as SMS text -> answer; others get smsDefault.
    QMap<QByteArray, QByteArray> smsAnswers{{"GVERSION", "GVERSION=KST 1.07"}};
    QByteArray smsDefault = "UNKNOWN COMMAND";
    // When it is plugged in, in order, none overlapping; empty: all along.
    std::vector<SimPlugSpan> plugged;
};

struct SimProfile {
    std::vector<SimDeviceProfile> devices;

    static SimProfile builtIn();
    // nullopt with a one-line message naming the spot: the line and column
    // of a syntax error, else the key's path ("devices[0].serail: unknown key").
    static std::optional<SimProfile> fromJson(const QByteArray &json, QString *error);
    // Reads a regular file of at most 1 MiB; the message begins with the path.
    static std::optional<SimProfile> fromFile(const QString &path, QString *error);
};
