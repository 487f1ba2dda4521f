/*
 * Finds the program's units among the listed FTDI bridges through the driver's FT_ListDevices.
 * walkUnits counts the bridges, reads each one's description by index, skips those that do not
 * match a unit description, and hands each match, with its serial when asked, to a callback that
 * may end the walk. firstUnitDescription and unitBridges are two such walks; unitBridges also
 * records each unit's location when a port map is given.
 */
#include "platform/Units.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace units {

long serialNumber(const char *text)
{
    // Base 10 and only the leading digits: "123abc" gives 123, and text with no digits gives 0.
    return std::strtol(text, nullptr, 10);
}

namespace {
const char *const Descriptions[] = {"QUIET OWL", "Kestrelon"};
} // namespace

bool isUnitDescription(const char *description)
{
    // An exact, case-sensitive match against one of the two descriptions.
    return std::any_of(std::begin(Descriptions), std::end(Descriptions),
                       [&](const char *d) { return std::strcmp(description, d) == 0; });
}

namespace {

// A text of the listed bridge at `index` (FT_OPEN_BY_DESCRIPTION, _SERIAL_NUMBER, _LOCATION); nullopt when the
// listing cannot give it.
std::optional<QByteArray> listedText(FtDriver &ft, DWORD index, DWORD what)
{
    char buffer[ListBufferSize];
    std::memset(buffer, 0, sizeof buffer);
    // FT_LIST_BY_INDEX takes the index in the pointer argument itself.
    void *const byIndex = reinterpret_cast<void *>(static_cast<std::uintptr_t>(index));
    if (ft.FT_ListDevices(byIndex, buffer, FT_LIST_BY_INDEX | what, sizeof buffer) != FT_OK)
        return std::nullopt;
    // Terminated by hand, since the driver may have filled the whole buffer.
    buffer[sizeof buffer - 1] = '\0';
    return QByteArray(buffer);
}

} // namespace

bool walkUnits(FtDriver &ft, ListRead read, const std::function<bool(const ListedUnit &)> &each)
{
    DWORD count = 0;
    if (ft.FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY) != FT_OK)
        return false;
    for (DWORD index = 0; index < count; ++index) {
        const std::optional<QByteArray> description = listedText(ft, index, FT_OPEN_BY_DESCRIPTION);
        // An unreadable description fails the whole walk, whereas an unreadable serial is only
        // marked in serialRead.
        if (!description)
            return false;
        if (!isUnitDescription(description->constData()))
            continue;
        ListedUnit unit{index, *description, {}};
        if (read == ListRead::Serials) {
            const std::optional<QByteArray> serial = listedText(ft, index, FT_OPEN_BY_SERIAL_NUMBER);
            unit.serialRead = serial.has_value();
            unit.serial = serial.value_or(QByteArray());
        }
        if (!each(unit))
            break;
    }
    // True even when the callback ended the walk early.
    return true;
}

QByteArray firstUnitDescription(FtDriver &ft)
{
    QByteArray description;
    walkUnits(ft, ListRead::Descriptions, [&](const ListedUnit &unit) {
        description = unit.description;
        // Returning false stops after the first unit, so an empty result means no unit was listed
        // or the listing failed.
        return false;
    });
    return description;
}

std::optional<QList<QByteArray>> unitBridges(FtDriver &driver, QMap<QByteArray, QString> *ports)
{
    QList<QByteArray> out;
    bool serialsRead = true;
    const bool read = walkUnits(driver, ListRead::Serials, [&](const ListedUnit &unit) {
        // A unit's serial that could not be read: the listing is not known, rather than a unit gone from it.
        if (!unit.serialRead) {
            serialsRead = false;
            return false;
        }
        // A bridge without a serial cannot be named to a check.
        if (unit.serial.isEmpty() || out.contains(unit.serial))
            return true;
        out << unit.serial;
        if (ports)
            if (const auto port = listedText(driver, unit.index, FT_OPEN_BY_LOCATION); port && !port->isEmpty())
                ports->insert(unit.serial, QString::fromLatin1(*port));
        return true;
    });
    // nullopt when the listing could not be read at all; an empty list means it was read and held
    // no named unit.
    if (!read || !serialsRead)
        return std::nullopt;
    return out;
}

} // namespace units
