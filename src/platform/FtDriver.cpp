/*
 * Implements the base FT_ListDevices on top of the backend's listDevices, which it reads once per
 * successful call, and the helpers that turn statuses and open failures into text.
 */
#include "platform/FtDriver.h"

#include <algorithm>
#include <cstring>

void copyZeroTerminated(const std::string &text, char *buffer, std::size_t size)
{
    // With no buffer or no room even for the terminating zero, nothing is written.
    if (buffer == nullptr || size == 0)
        return;
    // For example, "ABC123" into a 4-byte buffer gives n = 3 and leaves "ABC" plus the zero.
    const std::size_t n = std::min(text.size(), size - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

FT_STATUS FtDriver::FT_ListDevices(void *pArg1, void *pArg2, DWORD flags, DWORD bufferSize)
{
    std::vector<FtDeviceInfo> devices;
    // When both list flags are set, the count wins.
    if (flags & FT_LIST_NUMBER_ONLY) {
        if (pArg1 == nullptr)
            return FT_INVALID_PARAMETER;
        if (!listDevices(devices))
            return FT_OTHER_ERROR;
        *static_cast<DWORD *>(pArg1) = static_cast<DWORD>(devices.size());
        return FT_OK;
    }
    if (flags & FT_LIST_BY_INDEX) {
        const bool wantSerial = flags & FT_OPEN_BY_SERIAL_NUMBER;
        const bool wantDescription = flags & FT_OPEN_BY_DESCRIPTION;
        const bool wantPort = flags & FT_OPEN_BY_LOCATION;
        // Exactly one field must be asked for: SERIAL and DESCRIPTION together sum to 2 and are
        // refused before any listing is made.
        if (int(wantSerial) + int(wantDescription) + int(wantPort) != 1 || pArg2 == nullptr || bufferSize == 0)
            return FT_INVALID_PARAMETER;
        if (!listDevices(devices))
            return FT_OTHER_ERROR;
        // The index is the pointer's own value, not something it points to.
        const auto index = reinterpret_cast<std::uintptr_t>(pArg1);
        if (index >= devices.size())
            return FT_DEVICE_NOT_FOUND;
        const FtDeviceInfo &d = devices[index];
        copyZeroTerminated(wantSerial ? d.serialNumber : wantPort ? d.port : d.description, static_cast<char *>(pArg2), bufferSize);
        return FT_OK;
    }
    // A call with neither list flag asks for nothing this base knows.
    return FT_INVALID_PARAMETER;
}

const char *ftStatusName(FT_STATUS status)
{
    switch (status) {
    case FT_OK: return "FT_OK";
    case FT_INVALID_HANDLE: return "FT_INVALID_HANDLE";
    case FT_DEVICE_NOT_FOUND: return "FT_DEVICE_NOT_FOUND";
    case FT_DEVICE_NOT_OPENED: return "FT_DEVICE_NOT_OPENED";
    case FT_IO_ERROR: return "FT_IO_ERROR";
    case FT_INSUFFICIENT_RESOURCES: return "FT_INSUFFICIENT_RESOURCES";
    case FT_INVALID_PARAMETER: return "FT_INVALID_PARAMETER";
    case FT_INVALID_BAUD_RATE: return "FT_INVALID_BAUD_RATE";
    // Any code not listed, 18 among them, prints as FT_OTHER_ERROR.
    default: return "FT_OTHER_ERROR";
    }
}

const char *openFailureName(FtDriver::OpenFailure failure)
{
    switch (failure) {
    case FtDriver::OpenFailure::None: return "no failure";
    case FtDriver::OpenFailure::PermissionDenied: return "permission denied";
    case FtDriver::OpenFailure::Busy: return "busy";
    case FtDriver::OpenFailure::Gone: return "gone";
    case FtDriver::OpenFailure::Other: break;
    }
    // Other, and any value outside the enum, fall through to this text.
    return "failed";
}
