#pragma once
// The station's slots: a tile's place is the USB port its unit is plugged
// into, kept for the session, so a unit comes back where it was. A slots file
// names the jig's own slots and sets their order:
//
//   { "slots": [ { "port": "1-1.1", "label": "1" }, { "port": "1-1.2", "label": "2" } ] }
//
// A port is the kernel's name for the USB device in it ("1-1.2"), as the
// bench listing gives it; a label is shown as written.
#include <QList>
#include <QString>
#include <optional>

namespace station {

struct Slot {
    QString port;
    QString label;
};

class SlotPlan {
public:
    // The plan of a slots file, or nullopt with what is wrong in error.
    static std::optional<SlotPlan> fromFile(const QString &path, QString *error);
    static std::optional<SlotPlan> fromJson(const QByteArray &json, QString *error);

    // The slots in the file's order, then every other port in the order it
    // was first seen (labelled by its place: "5").
    const QList<Slot> &places() const { return slots_; }
    // The place of a port, given one when first seen.
    int placeOf(const QString &port);

private:
    QList<Slot> slots_;
};

} // namespace station
