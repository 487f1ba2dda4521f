#pragma once
// Real FTDI bridges through libftdi1, listed from udev's device attributes so
// that a unit shows up even before the user may open it.
#include "platform/FtDriver.h"

#include <chrono>
#include <map>
#include <memory>
#include <vector>

struct ftdi_context;

namespace ftdiread {
// Each USB packet from the chip starts with two modem-status bytes; copies the
// payload of len bytes of packets to out and returns its length.
std::size_t stripStatusBytes(const unsigned char *in, std::size_t len, std::size_t packetSize, unsigned char *out);
// Whole milliseconds left before the deadline, rounded up; 0 when it has passed.
int remainingMs(std::chrono::steady_clock::time_point now, std::chrono::steady_clock::time_point deadline);
} // namespace ftdiread

class LibFtdiDriver : public FtDriver {
public:
    LibFtdiDriver();
    ~LibFtdiDriver() override;

    FT_STATUS FT_Open(int deviceNumber, FT_HANDLE *handle) override;
    FT_STATUS FT_OpenEx(const char *text, DWORD flags, FT_HANDLE *handle) override;
    FT_STATUS FT_SetBaudRate(FT_HANDLE handle, ULONG baudRate) override;
    FT_STATUS FT_SetTimeouts(FT_HANDLE handle, ULONG readTimeout, ULONG writeTimeout) override;
    FT_STATUS FT_SetDataCharacteristics(FT_HANDLE handle, UCHAR wordLength, UCHAR stopBits, UCHAR parity) override;
    FT_STATUS FT_SetFlowControl(FT_HANDLE handle, USHORT flowControl, UCHAR xon, UCHAR xoff) override;
    FT_STATUS FT_SetLatencyTimer(FT_HANDLE handle, UCHAR latency) override;
    FT_STATUS FT_Purge(FT_HANDLE handle, ULONG mask) override;
    FT_STATUS FT_Write(FT_HANDLE handle, const void *buffer, DWORD bytesToWrite, DWORD *bytesWritten) override;
    FT_STATUS FT_Read(FT_HANDLE handle, void *buffer, DWORD bytesToRead, DWORD *bytesReturned) override;
    FT_STATUS FT_ResetDevice(FT_HANDLE handle) override;
    FT_STATUS FT_Close(FT_HANDLE handle) override;
    std::string lastErrorText() const override { return lastError_; }
    OpenFailure lastOpenFailure() const override { return lastOpenFailure_; }

protected:
    bool listDevices(std::vector<FtDeviceInfo> &out) override;

private:
    struct Listed {
        FtDeviceInfo info;
        int bus = 0;
        int address = 0;
        std::string syspath;
    };
    struct Device;

    bool enumerate(std::vector<Listed> &out);
    FT_STATUS openListed(const Listed &listed, FT_HANDLE *handle);
    // Why libftdi could not open a listed device, with what stood in the way.
    OpenFailure diagnose(ftdi_context *ctx, int rc, const Listed &listed, std::string *detail);
    // Records a failed open and says so on standard error, once per failure.
    FT_STATUS openFailed(FT_STATUS status, OpenFailure cause, const std::string &device, const std::string &why);
    Device *find(FT_HANDLE handle);
    FT_STATUS check(Device *device, int rc);

    std::map<FT_HANDLE, std::unique_ptr<Device>> open_;
    std::string lastError_;
    OpenFailure lastOpenFailure_ = OpenFailure::None;
};
