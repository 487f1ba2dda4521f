/*
 * Finds the first attached FTDI device whose description is one of the unit descriptions. It asks
 * the driver for the device count and then for each device's description by index. It also turns a
 * unit's serial text into a number.
 */
#include "protocol/Units.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace units {

long serialNumber(const char *text)
{
    // Leading white space is skipped and text after the digits is ignored, so "12345A" gives
    // 12345; a text with no digits gives 0.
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
        // With FT_LIST_BY_INDEX, the index itself is passed in the pointer's place.
        void *const byIndex = reinterpret_cast<void *>(static_cast<std::uintptr_t>(index));
        if (ft.FT_ListDevices(byIndex, buffer, FT_LIST_BY_INDEX | FT_OPEN_BY_DESCRIPTION, sizeof buffer) != FT_OK)
            return {};
        // The buffer is terminated by hand so that a description filling it cannot carry strcmp
        // past its end.
        buffer[sizeof buffer - 1] = '\0';
        if (isUnitDescription(buffer))
            return QByteArray(buffer);
    }
    return {};
}

} // namespace units
