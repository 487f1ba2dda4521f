#pragma once
// Real FTDI bridges through libftdi1, listed from udev's device attributes so
// that a unit shows up even before the user may open it.
#include "platform/Backend.h"
#include "platform/FtDriver.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <vector>

struct ftdi_context;
struct libusb_context;

namespace ftdiread {
// Each USB packet from the chip starts with two modem-status bytes; copies the
// payload of len bytes of packets to out and returns its length.
std::size_t stripStatusBytes(const unsigned char *in, std::size_t len, std::size_t packetSize, unsigned char *out);
// Whole milliseconds left before the deadline, rounded up; 0 when it has passed.
int remainingMs(std::chrono::steady_clock::time_point now, std::chrono::steady_clock::time_point deadline);
} // namespace ftdiread

class LibFtdiDriver : public FtDriver {
public:
    // One attached bridge: what the listing says of it, and where libusb
    // finds it.
    struct Bridge {
        FtDeviceInfo info;
        int bus = 0;
        int address = 0;
        std::string syspath;
    };
    // Fills out with the attached bridges, in listing order; false with the
    // reason in error when they cannot be listed.
    using Lister = std::function<bool(std::vector<Bridge> &out, std::string &error)>;

    // Lists the bridges from udev.
    LibFtdiDriver();
    explicit LibFtdiDriver(Lister lister);
    ~LibFtdiDriver() override;

    // A device was plugged in or pulled out: the listing kept since the last
    // one is stale, and the next call that needs it lists the bridges again.
    void devicesChanged() { listingStale_ = true; }

    // What the expensive steps of listing and opening have cost so far.
    struct Costs {
        int listings = 0;    // the bridges listed (from udev, unless a lister was given)
        int usbContexts = 0; // libusb contexts started: ours, and the one each new libftdi context starts
    };
    const Costs &costs() const { return costs_; }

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
    struct Context;
    struct Device;
    // Why one try to open a bridge failed: libftdi's code and words.
    struct Refusal {
        int rc = 0;
        std::string text;
    };
    // The bridge an open asks for in a listing, or null.
    using Pick = std::function<const Bridge *(const std::vector<Bridge> &)>;

    // Lists the bridges when the kept listing is stale, or always (force).
    bool refreshListing(bool force);
    // The libusb context opens use, started anew when the bridges listed
    // have changed since it was.
    std::shared_ptr<libusb_context> usbContext(std::string *why);
    std::unique_ptr<Context> takeContext(std::string *why);
    FT_STATUS openPicked(const std::string &name, const Pick &pick, FT_HANDLE *handle);
    // FT_OK, or FT_DEVICE_NOT_OPENED with why in refusal, or another status
    // already reported.
    FT_STATUS tryOpen(const Bridge &bridge, FT_HANDLE *handle, Refusal *refusal);
    // Why libftdi could not open a listed bridge, with what stood in the way;
    // relisted: the listing was taken after the failure.
    OpenFailure diagnose(int rc, const Bridge &bridge, bool relisted, std::string *detail);
    // Records a failed open and says so in the log, once per failure.
    FT_STATUS openFailed(FT_STATUS status, OpenFailure cause, const std::string &device, const std::string &why);
    Device *find(FT_HANDLE handle);
    FT_STATUS check(Device *device, int rc);

    Lister lister_;
    std::vector<Bridge> listed_;
    // Set by the device watcher on the window's thread, possibly while a read
    // runs on the reader thread: a hand-off that needs no lock.
    std::atomic<bool> listingStale_{true};
    unsigned listingChanges_ = 0;
    std::shared_ptr<libusb_context> usb_;
    unsigned usbListing_ = 0; // listingChanges_ when usb_ was started
    std::vector<std::unique_ptr<Context>> idle_; // closed contexts, kept for the next open
    std::map<FT_HANDLE, std::unique_ptr<Device>> open_;
    Costs costs_;
    std::string lastError_;
    OpenFailure lastOpenFailure_ = OpenFailure::None;
};

// The USB bridges as the program's backend: a plug or unplug drops the
// listing, so the next call lists the bridges again.
Backend usbBackend();
