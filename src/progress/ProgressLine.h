#pragma once
// The check's progress as lines for a program that watches it (the station):
// with --progress=json, one JSON object a line on standard output, each with
// "progress": its form's version, and "event": what happened.
//
//   started  the unit is identified and its record opened: serial, bridge,
//            firmware, expectedMs (the whole check when all goes well), record
//   step     a phase or GSM step begins, and again every second while it
//            runs: name, stepMs (in this step), elapsedMs, expectedMs
//   item     a phase or step ended: verdict PASS, FAIL, WARN, DONE (recorded,
//            not judged) or ERROR (the unit left during it), name, ms, detail
//            (for a failure: its value and limits or the transcript's last
//            line; for ERROR: "unit-lost: " and why)
//   identity the modem's identity as read after power on: imei, iccid (each
//            only when read, valid or not)
//   end      the check's verdict PASS, FAIL or ERROR (could not be checked):
//            elapsedMs, record, failed (the first failed item and its value),
//            reason and symptom ("unit-lost", "interrupted", ...) for ERROR
//
// A check that never starts (no such unit, a unit that cannot be opened, a
// record that cannot be made) writes no line; its reason is on standard error.
// Readers take a line only when "progress" is a version they know, and skip
// keys they do not know: a later version adds keys, a new form a new number.
#include <QByteArray>
#include <QString>
#include <optional>

namespace progress {

constexpr int Version = 1;

struct Event {
    enum class Kind { Started, Step, Item, Identity, End };
    Kind kind = Kind::Step;
    // started
    long serial = 0;
    QString bridge, firmware;
    // started, step
    qint64 expectedMs = 0;
    // step, end
    qint64 elapsedMs = 0;
    // step: name, stepMs (time in the step); item: name, stepMs (its "ms":
    // the step's whole time), verdict, detail
    QString name;
    qint64 stepMs = 0;
    QString verdict; // item, end
    QString detail;
    // started, end
    QString record;
    // end
    QString failed, reason, symptom;
    // identity
    QString imei, iccid;
};

// The event as one line, '\n' included.
QByteArray line(const Event &event);
// The event of a line of this form's version, or nullopt: not JSON, not an
// object, another version, an unknown event, or a value of the wrong kind.
std::optional<Event> parse(const QByteArray &line);

} // namespace progress
