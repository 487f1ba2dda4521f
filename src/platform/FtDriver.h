#pragma once
// The D2XX-shaped driver interface: the calls, arguments and statuses the link
// layer is written against. Our own declarations; two backends implement it
// (LibFtdiDriver for real bridges, SimulatedDriver for the simulated unit).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using DWORD = std::uint32_t;
using ULONG = std::uint32_t;
using USHORT = std::uint16_t;
using UCHAR = std::uint8_t;
using FT_HANDLE = void *;
using FT_STATUS = DWORD;

enum : FT_STATUS {
    FT_OK = 0,
    FT_INVALID_HANDLE = 1,
    FT_DEVICE_NOT_FOUND = 2,
    FT_DEVICE_NOT_OPENED = 3,
    FT_IO_ERROR = 4,
    FT_INSUFFICIENT_RESOURCES = 5,
    FT_INVALID_PARAMETER = 6,
    FT_INVALID_BAUD_RATE = 7,
    FT_OTHER_ERROR = 18,
};

// FT_ListDevices flags.
constexpr DWORD FT_LIST_NUMBER_ONLY = 0x80000000;
constexpr DWORD FT_LIST_BY_INDEX = 0x40000000;
constexpr DWORD FT_OPEN_BY_SERIAL_NUMBER = 0x00000001;
constexpr DWORD FT_OPEN_BY_DESCRIPTION = 0x00000002;
// Where D2XX gives a location number, ours gives the bridge's USB port as a
// text: the kernel's name for the port's device ("1-1.2": bus 1, port 1 of
// the root hub, port 2 of the hub behind it), empty when unknown.
constexpr DWORD FT_OPEN_BY_LOCATION = 0x00000004;

// Line parameters.
constexpr UCHAR FT_BITS_8 = 8;
constexpr UCHAR FT_BITS_7 = 7;
constexpr UCHAR FT_STOP_BITS_1 = 0;
constexpr UCHAR FT_STOP_BITS_2 = 2;
constexpr UCHAR FT_PARITY_NONE = 0;
constexpr UCHAR FT_PARITY_ODD = 1;
constexpr UCHAR FT_PARITY_EVEN = 2;
constexpr UCHAR FT_PARITY_MARK = 3;
constexpr UCHAR FT_PARITY_SPACE = 4;
constexpr USHORT FT_FLOW_NONE = 0x0000;
constexpr USHORT FT_FLOW_RTS_CTS = 0x0100;
constexpr USHORT FT_FLOW_DTR_DSR = 0x0200;
constexpr USHORT FT_FLOW_XON_XOFF = 0x0400;
constexpr ULONG FT_PURGE_RX = 1;
constexpr ULONG FT_PURGE_TX = 2;

// What a backend knows of one attached bridge.
struct FtDeviceInfo {
    std::string description;
    std::string serialNumber;
    std::string port; // FT_OPEN_BY_LOCATION
};

// Threads: FT_Read is the one call that may run on the reader thread (the
// link's blocking read, handed there by Clock::block so the window keeps
// painting); every other call runs on the window's thread. While a read runs
// on the reader thread no other call is made on the same driver: the window's
// thread then serves only its events, and handlers that would call the driver
// wait for their turn (the check asks for the listing of bridges between
// reads, never during one). A backend therefore needs no lock of its own for
// its calls; what the window's thread may touch during a read (the USB
// backend's listing marked stale on a plug or unplug) is an atomic hand-off.
class FtDriver {
public:
    virtual ~FtDriver() = default;

    // FT_LIST_NUMBER_ONLY: pArg1 is a DWORD* for the count, pArg2 unused.
    // FT_LIST_BY_INDEX | FT_OPEN_BY_DESCRIPTION, FT_OPEN_BY_SERIAL_NUMBER or FT_OPEN_BY_LOCATION:
    // pArg1 carries the index itself, pArg2 a buffer of bufferSize bytes that
    // receives a zero-terminated text, cut to fit.
    virtual FT_STATUS FT_ListDevices(void *pArg1, void *pArg2, DWORD flags, DWORD bufferSize = 0);
    virtual FT_STATUS FT_Open(int deviceNumber, FT_HANDLE *handle) = 0;
    // Opens the first listed device, in list order, whose serial number text
    // (flags FT_OPEN_BY_SERIAL_NUMBER) or description (FT_OPEN_BY_DESCRIPTION)
    // equals text.
    virtual FT_STATUS FT_OpenEx(const char *text, DWORD flags, FT_HANDLE *handle) = 0;
    virtual FT_STATUS FT_SetBaudRate(FT_HANDLE handle, ULONG baudRate) = 0;
    virtual FT_STATUS FT_SetTimeouts(FT_HANDLE handle, ULONG readTimeout, ULONG writeTimeout) = 0;
    virtual FT_STATUS FT_SetDataCharacteristics(FT_HANDLE handle, UCHAR wordLength, UCHAR stopBits,
                                                UCHAR parity) = 0;
    virtual FT_STATUS FT_SetFlowControl(FT_HANDLE handle, USHORT flowControl, UCHAR xon, UCHAR xoff) = 0;
    virtual FT_STATUS FT_SetLatencyTimer(FT_HANDLE handle, UCHAR latency) = 0;
    virtual FT_STATUS FT_Purge(FT_HANDLE handle, ULONG mask) = 0;
    virtual FT_STATUS FT_Write(FT_HANDLE handle, const void *buffer, DWORD bytesToWrite, DWORD *bytesWritten) = 0;
    // May run on the reader thread (see above).
    virtual FT_STATUS FT_Read(FT_HANDLE handle, void *buffer, DWORD bytesToRead, DWORD *bytesReturned) = 0;
    virtual FT_STATUS FT_ResetDevice(FT_HANDLE handle) = 0;
    virtual FT_STATUS FT_Close(FT_HANDLE handle) = 0;

    // Why the last failed call failed, in the backend's own words (for logs).
    virtual std::string lastErrorText() const { return {}; }

    // What stood in the way when the last FT_Open/FT_OpenEx failed, so the
    // technician can be told how to fix it.
    enum class OpenFailure { None, PermissionDenied, Busy, Gone, Other };
    virtual OpenFailure lastOpenFailure() const { return OpenFailure::None; }

protected:
    // The device list FT_ListDevices answers from, in the backend's order.
    // Returns false when the list cannot be read.
    virtual bool listDevices(std::vector<FtDeviceInfo> &out) = 0;

private:
    // It passes listDevices on to the driver it wraps.
    friend class ForwardingDriver;
};

// A word or two for the cause, as logs and tools print it.
const char *openFailureName(FtDriver::OpenFailure failure);

// Copies text into a caller's buffer of the given size, cut to fit with its
// terminating zero. Devices report what they like; the buffer is never overrun.
void copyZeroTerminated(const std::string &text, char *buffer, std::size_t size);

const char *ftStatusName(FT_STATUS status);
