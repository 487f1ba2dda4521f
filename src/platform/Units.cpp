#include "platform/Units.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace units {

long serialNumber(const char *text)
{
    return std::strtol(text, nullptr, 10);
}

namespace {
const char *const Descriptions[] = {"QUIET OWL", "Kestrelon"};
} // namespace

bool isUnitDescription(const char *description)
{
    return std::any_of(std::begin(Descriptions), std::end(Descriptions),
                       [&](const char *d) { return std::strcmp(description, d) == 0; });
}

QByteArray firstUnitDescription(FtDriver &ft)
{
    DWORD count = 0;
    if (ft.FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY) != FT_OK)
        return {};
    char buffer[ListBufferSize];
    for (DWORD index = 0; index < count; ++index) {
        std::memset(buffer, 0, sizeof buffer);
        void *const byIndex = reinterpret_cast<void *>(static_cast<std::uintptr_t>(index));
        if (ft.FT_ListDevices(byIndex, buffer, FT_LIST_BY_INDEX | FT_OPEN_BY_DESCRIPTION, sizeof buffer) != FT_OK)
            return {};
        buffer[sizeof buffer - 1] = '\0';
        if (isUnitDescription(buffer))
            return QByteArray(buffer);
    }
    return {};
}

std::optional<QList<QByteArray>> unitBridges(FtDriver &driver, QMap<QByteArray, QString> *ports)
{
    DWORD count = 0;
    if (driver.FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY) != FT_OK)
        return std::nullopt;
    QList<QByteArray> out;
    char buffer[units::ListBufferSize];
    for (DWORD index = 0; index < count; ++index) {
        void *const byIndex = reinterpret_cast<void *>(static_cast<std::uintptr_t>(index));
        std::memset(buffer, 0, sizeof buffer);
        if (driver.FT_ListDevices(byIndex, buffer, FT_LIST_BY_INDEX | FT_OPEN_BY_DESCRIPTION, sizeof buffer) != FT_OK)
            return std::nullopt;
        buffer[sizeof buffer - 1] = '\0';
        if (!units::isUnitDescription(buffer))
            continue;
        std::memset(buffer, 0, sizeof buffer);
        if (driver.FT_ListDevices(byIndex, buffer, FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER, sizeof buffer) != FT_OK)
            return std::nullopt;
        buffer[sizeof buffer - 1] = '\0';
        // A bridge without a serial cannot be named to a check.
        const QByteArray serial(buffer);
        if (serial.isEmpty() || out.contains(serial))
            continue;
        out << serial;
        std::memset(buffer, 0, sizeof buffer);
        if (ports && driver.FT_ListDevices(byIndex, buffer, FT_LIST_BY_INDEX | FT_OPEN_BY_LOCATION, sizeof buffer) == FT_OK) {
            buffer[sizeof buffer - 1] = '\0';
            if (buffer[0] != '\0')
                ports->insert(serial, QString::fromLatin1(buffer));
        }
    }
    return out;
}

} // namespace units
