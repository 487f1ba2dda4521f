#pragma once
// The modem's identity and signal read from envelope replies: the IMEI
// (AT+CGSN), the SIM's ICCID (AT+CCID, AT#CCID), its IMSI (AT+CIMI), the
// model (AT+CGMM), the revision (AT+CGMR) and the signal (AT+CSQ). Pure: a
// reply in, a value or what is wrong with it out. A reply that is missing,
// cut, garbled or ambiguous never yields a value.
#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace modemreply {

enum class Fault {
    None,
    NoAnswer,      // no "GSMCOMMAND=": the unit did not answer
    Cut,           // the reply filled the read and has no final result
    ModemError,    // "ERROR" or "+CME ERROR: n"
    NoResult,      // neither "OK" nor an error
    NoValue,       // "OK" without a value of the expected form
    SeveralValues, // more than one value line
    WrongLength,   // digits, but not as many as the value has
    CheckDigit,    // the Luhn check digit does not match
    AllZeros,      // an IMEI of zeros: the modem was never given one
    OutOfRange,    // a number outside its range
    Garbled,       // characters the value cannot hold
};

struct Value {
    Fault fault = Fault::None;
    QByteArray value;             // the value, or the wrong one that was read
    std::optional<int> cmeError;  // the number of "+CME ERROR: n"
    QByteArray answer;            // the modem's answer behind the unit's echo
    bool ok() const { return fault == Fault::None; }
};

// The modem's part of an envelope reply split into lines: without the unit's
// "GSMCOMMAND=", the modem's echo of the command and empty lines.
struct Answer {
    bool fromUnit = false;
    bool cut = false;
    bool ok = false;
    bool error = false;
    std::optional<int> cmeError;
    QList<QByteArray> lines; // what stands between the echo and the result
    QByteArray text;         // the modem's answer as it came
};
Answer answerOf(const QByteArray &reply, const QByteArray &command);

// Luhn's check over a string of decimal digits (the last one the check digit).
bool luhnValid(const QByteArray &digits);
// The check digit that makes the digits before it pass Luhn's check.
char luhnDigit(const QByteArray &digits);

Value imei(const QByteArray &reply);     // 15 digits, Luhn, not all zeros
Value iccid(const QByteArray &reply);    // 19 or 20 digits, Luhn; "+CCID:", "#CCID:" or bare
Value imsi(const QByteArray &reply);     // 6 to 15 digits
Value model(const QByteArray &reply);    // one printable line
Value revision(const QByteArray &reply); // one printable line

struct Signal {
    Value reply;             // value: the rssi as sent
    int rssi = 99;           // 0…31, or 99 when the modem cannot tell
    std::optional<int> dBm;  // −113 + 2·rssi; none for 99
};
Signal signal(const QByteArray &reply);
// One step of rssi in dBm: readings closer than that are the same reading.
constexpr int DbmPerRssi = 2;
// rssi 0…31 → dBm (0 stands for −113 and below, 31 for −51 and above).
int rssiToDbm(int rssi);

// The fault in the operator's words, with what was read: "неверная
// контрольная цифра: 490154203237519".
QString faultText(const Value &v);

} // namespace modemreply
