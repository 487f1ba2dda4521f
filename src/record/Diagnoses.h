#pragma once
// A diagnosis's words, as a record holds them: its code ("verdict", what it
// found) and its type (how it counts against the unit). The check and the
// writer build them here; the reader, the report, the summary and the
// operator's words read them here. docs/records.md lists them.
#include <QString>
#include <QStringList>
#include <optional>

namespace record::diagnoses {

// The types. A FAIL counts against the unit; anything but a PASS keeps a
// judged step from passing.
inline constexpr char Pass[] = "PASS";
inline constexpr char Fail[] = "FAIL";
inline constexpr char Unknown[] = "UNKNOWN";
inline const char *typeOf(bool pass) { return pass ? Pass : Fail; }
bool passes(const QString &type);
bool fails(const QString &type);

// A GSM step's lamp; step-failed (UNKNOWN) when a step that judges nothing
// could not be done; a SIM waiting for its PIN is no failure (PIN entry
// judges it).
inline constexpr char LampGreen[] = "lamp-green";
inline constexpr char LampRed[] = "lamp-red";
inline constexpr char StepFailed[] = "step-failed";
inline constexpr char SimAsksPin[] = "sim-asks-pin";

// The unit's firmware version, reported or not.
inline constexpr char FirmwareVersion[] = "firmware-version";
inline constexpr char NoFirmwareVersion[] = "no-firmware-version";

// The modem's and the SIM's identity, valid or not.
inline constexpr char Imei[] = "imei";
inline constexpr char ImeiInvalid[] = "imei-invalid";
inline constexpr char SimIccid[] = "sim-iccid";
inline constexpr char SimNoIccid[] = "sim-no-iccid";

// The signal step's own finding beside a channel's: the modem never knew the
// level (rssi 99 in every read).
inline constexpr char Signal[] = "signal";
inline constexpr char SignalUnknown[] = "signal-unknown";

// What a judged channel's samples came to: "<channel>-<finding>", as
// "supply-in-range" or "signal-no-readings".
enum class Finding { InRange, OutOfRange, NoReadings, Interrupted };
QString channelCode(const QString &channel, Finding finding);

struct ChannelFinding {
    QString channel;
    Finding finding;
};
// The channel and finding of a channel's code; none for a step's own code.
std::optional<ChannelFinding> channelFinding(const QString &code);
// The channel names a code may be of, shortest first: its text before each of its dashes. A reader that knows its
// channels takes the first it has, so that a code of a finding it does not know still sits with its channel.
QStringList channelsNamed(const QString &code);

} // namespace record::diagnoses
