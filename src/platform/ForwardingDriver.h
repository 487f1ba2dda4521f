/*
 * Each FT_ call is passed to inner_ with the same arguments, and inner_'s status comes back as it
 * is. The error text, the open-failure cause and the device list the base FT_ListDevices reads are
 * all taken from the wrapped driver. So a subclass that overrides one call still reports the
 * wrapped driver's state.
 */
#pragma once
// A driver that hands every call to another one, unchanged. Decorators (the
// wire trace) and test doubles derive from it and override only the calls
// they change.
#include "platform/FtDriver.h"

class ForwardingDriver : public FtDriver {
public:
    // Only a reference is kept, so the wrapped driver must outlive this one.
    explicit ForwardingDriver(FtDriver &inner) : inner_(inner) {}

    // The default argument is written again because a default is taken from the static type of the
    // call, not from the override.
    FT_STATUS FT_ListDevices(void *a, void *b, DWORD flags, DWORD size = 0) override
    {
        return inner_.FT_ListDevices(a, b, flags, size);
    }
    FT_STATUS FT_Open(int n, FT_HANDLE *h) override { return inner_.FT_Open(n, h); }
    FT_STATUS FT_OpenEx(const char *text, DWORD flags, FT_HANDLE *h) override
    {
        return inner_.FT_OpenEx(text, flags, h);
    }
    FT_STATUS FT_SetBaudRate(FT_HANDLE h, ULONG rate) override { return inner_.FT_SetBaudRate(h, rate); }
    FT_STATUS FT_SetTimeouts(FT_HANDLE h, ULONG rd, ULONG wr) override { return inner_.FT_SetTimeouts(h, rd, wr); }
    FT_STATUS FT_SetDataCharacteristics(FT_HANDLE h, UCHAR bits, UCHAR stop, UCHAR parity) override
    {
        return inner_.FT_SetDataCharacteristics(h, bits, stop, parity);
    }
    FT_STATUS FT_SetFlowControl(FT_HANDLE h, USHORT flow, UCHAR xon, UCHAR xoff) override
    {
        return inner_.FT_SetFlowControl(h, flow, xon, xoff);
    }
    FT_STATUS FT_SetLatencyTimer(FT_HANDLE h, UCHAR ms) override { return inner_.FT_SetLatencyTimer(h, ms); }
    FT_STATUS FT_Purge(FT_HANDLE h, ULONG mask) override { return inner_.FT_Purge(h, mask); }
    FT_STATUS FT_Write(FT_HANDLE h, const void *buffer, DWORD n, DWORD *written) override
    {
        return inner_.FT_Write(h, buffer, n, written);
    }
    FT_STATUS FT_Read(FT_HANDLE h, void *buffer, DWORD n, DWORD *got) override
    {
        return inner_.FT_Read(h, buffer, n, got);
    }
    FT_STATUS FT_ResetDevice(FT_HANDLE h) override { return inner_.FT_ResetDevice(h); }
    FT_STATUS FT_Close(FT_HANDLE h) override { return inner_.FT_Close(h); }
    std::string lastErrorText() const override { return inner_.lastErrorText(); }
    OpenFailure lastOpenFailure() const override { return inner_.lastOpenFailure(); }

protected:
    // Lets an override call through to the wrapped driver after doing its own work.
    FtDriver &inner() const { return inner_; }
    // Calling inner_'s protected member compiles only because FtDriver names ForwardingDriver a
    // friend; derived classes get the result through this override.
    bool listDevices(std::vector<FtDeviceInfo> &out) override { return inner_.listDevices(out); }

private:
    FtDriver &inner_;
};
