#include "platform/LibFtdiDriver.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <libftdi1/ftdi.h>
#include <libudev.h>
#include <libusb.h>

namespace ftdiread {

std::size_t stripStatusBytes(const unsigned char *in, std::size_t len, std::size_t packetSize, unsigned char *out)
{
    if (packetSize <= 2)
        return 0;
    std::size_t n = 0;
    for (std::size_t at = 0; at < len; at += packetSize) {
        const std::size_t packet = std::min(packetSize, len - at);
        if (packet > 2) {
            std::memmove(out + n, in + at + 2, packet - 2);
            n += packet - 2;
        }
    }
    return n;
}

int remainingMs(std::chrono::steady_clock::time_point now, std::chrono::steady_clock::time_point deadline)
{
    if (now >= deadline)
        return 0;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    return static_cast<int>(std::min<long long>(left, 1 << 30));
}

} // namespace ftdiread

namespace {
// The one place that hides differences between libftdi1 versions.
int purgeBuffers(ftdi_context *ctx, bool rx, bool tx)
{
    if (rx && tx)
        return ftdi_tcioflush(ctx);
    if (rx)
        return ftdi_tciflush(ctx);
    if (tx)
        return ftdi_tcoflush(ctx);
    return 0;
}

struct UdevDeleter {
    void operator()(udev *u) const { udev_unref(u); }
    void operator()(udev_enumerate *e) const { udev_enumerate_unref(e); }
    void operator()(udev_device *d) const { udev_device_unref(d); }
};
template <class T> using UdevPtr = std::unique_ptr<T, UdevDeleter>;

std::string attribute(udev_device *d, const char *name)
{
    const char *v = udev_device_get_sysattr_value(d, name);
    return v ? std::string(v) : std::string();
}

// The driver bound to the bridge's first interface: "usbfs" while a program
// has claimed it, the kernel's serial driver while that one holds it, empty
// when none does or it cannot be told.
std::string interfaceDriver(const std::string &syspath)
{
    UdevPtr<udev> u(udev_new());
    if (!u)
        return {};
    UdevPtr<udev_device> d(udev_device_new_from_syspath(u.get(), syspath.c_str()));
    if (!d)
        return {};
    const char *name = udev_device_get_sysname(d.get());
    const std::string config = attribute(d.get(), "bConfigurationValue");
    if (name == nullptr || config.empty())
        return {};
    const std::string interfacePath = syspath + '/' + name + ':' + config + ".0";
    UdevPtr<udev_device> interface(udev_device_new_from_syspath(u.get(), interfacePath.c_str()));
    const char *driver = interface ? udev_device_get_driver(interface.get()) : nullptr;
    return driver ? std::string(driver) : std::string();
}

// libftdi 1.5 reports a failed libusb_open as -4 whatever the reason; asking
// libusb once more is the only way to learn it.
int libusbOpenResult(libusb_context *usb, int bus, int address)
{
    libusb_device **list = nullptr;
    const ssize_t n = libusb_get_device_list(usb, &list);
    if (n < 0)
        return static_cast<int>(n);
    int rc = LIBUSB_ERROR_NO_DEVICE;
    for (ssize_t i = 0; i < n; ++i) {
        if (libusb_get_bus_number(list[i]) != bus || libusb_get_device_address(list[i]) != address)
            continue;
        libusb_device_handle *h = nullptr;
        rc = libusb_open(list[i], &h);
        if (rc == 0)
            libusb_close(h);
        break;
    }
    libusb_free_device_list(list, 1);
    return rc;
}

const char *causeText(FtDriver::OpenFailure cause)
{
    switch (cause) {
    case FtDriver::OpenFailure::None: return "no failure";
    case FtDriver::OpenFailure::PermissionDenied: return "permission denied";
    case FtDriver::OpenFailure::Busy: return "busy";
    case FtDriver::OpenFailure::Gone: return "gone";
    case FtDriver::OpenFailure::Other: break;
    }
    return "failed";
}

std::string notListed(std::size_t listed)
{
    if (listed == 0)
        return "not listed: no FTDI bridge is listed";
    return "not listed (" + std::to_string(listed) + (listed == 1 ? " FTDI bridge" : " FTDI bridges") + " listed)";
}

std::string deviceName(int bus, int address, const std::string &serial)
{
    return "FTDI device on bus " + std::to_string(bus) + " address " + std::to_string(address) + " serial \"" +
           serial + '"';
}
} // namespace

struct LibFtdiDriver::Device {
    struct Free {
        void operator()(ftdi_context *c) const
        {
            ftdi_usb_close(c);
            ftdi_free(c);
        }
    };
    std::unique_ptr<ftdi_context, Free> ctx;
    int readTimeoutMs = 0;
    std::vector<unsigned char> pending; // payload read past what was asked for
};

LibFtdiDriver::LibFtdiDriver() = default;
LibFtdiDriver::~LibFtdiDriver() = default;

bool LibFtdiDriver::enumerate(std::vector<Listed> &out)
{
    out.clear();
    UdevPtr<udev> u(udev_new());
    if (!u) {
        lastError_ = "udev is not available";
        return false;
    }
    UdevPtr<udev_enumerate> e(udev_enumerate_new(u.get()));
    udev_enumerate_add_match_subsystem(e.get(), "usb");
    udev_enumerate_add_match_property(e.get(), "DEVTYPE", "usb_device");
    udev_enumerate_add_match_sysattr(e.get(), "idVendor", "0403");
    if (udev_enumerate_scan_devices(e.get()) < 0) {
        lastError_ = "cannot list USB devices";
        return false;
    }
    udev_list_entry *entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(e.get()))
    {
        UdevPtr<udev_device> d(udev_device_new_from_syspath(u.get(), udev_list_entry_get_name(entry)));
        if (!d)
            continue;
        Listed l;
        l.info.description = attribute(d.get(), "product");
        l.info.serialNumber = attribute(d.get(), "serial");
        l.bus = std::atoi(attribute(d.get(), "busnum").c_str());
        l.address = std::atoi(attribute(d.get(), "devnum").c_str());
        l.syspath = udev_list_entry_get_name(entry);
        out.push_back(std::move(l));
    }
    return true;
}

bool LibFtdiDriver::listDevices(std::vector<FtDeviceInfo> &out)
{
    std::vector<Listed> listed;
    if (!enumerate(listed))
        return false;
    out.clear();
    for (const Listed &l : listed)
        out.push_back(l.info);
    return true;
}

FT_STATUS LibFtdiDriver::openFailed(FT_STATUS status, OpenFailure cause, const std::string &device,
                                     const std::string &why)
{
    lastOpenFailure_ = cause;
    lastError_ = device + ": " + why;
    // Every failure, not only the first: a technician fixing permissions or
    // closing another program needs to see whether the next try got further.
    std::fprintf(stderr, "ftdi: cannot open %s: %s\n", device.c_str(), why.c_str());
    return status;
}

FtDriver::OpenFailure LibFtdiDriver::diagnose(ftdi_context *ctx, int rc, const Listed &listed, std::string *detail)
{
    // Unplugged meanwhile: whatever libusb made of it, the device is gone.
    std::vector<Listed> now;
    const auto same = [&](const Listed &l) {
        return l.bus == listed.bus && l.address == listed.address && l.info.serialNumber == listed.info.serialNumber;
    };
    if (enumerate(now) && std::none_of(now.begin(), now.end(), same)) {
        *detail = "no longer listed";
        return OpenFailure::Gone;
    }
    switch (rc) {
    case -3: // libusb does not see it at that bus and address
        *detail = "not found by libusb";
        return OpenFailure::Gone;
    case -8: // the kernel refused to let go of its serial driver
        *detail = "the kernel serial driver could not be detached";
        return OpenFailure::PermissionDenied;
    case -5: { // another program or the kernel holds the interface
        const std::string driver = interfaceDriver(listed.syspath);
        if (driver == "usbfs")
            *detail = "claimed by another program";
        else if (!driver.empty())
            *detail = "held by the kernel driver " + driver;
        return OpenFailure::Busy;
    }
    case -4: { // libusb_open failed
        const int usb = libusbOpenResult(ctx->usb_ctx, listed.bus, listed.address);
        *detail = libusb_error_name(usb);
        if (usb == LIBUSB_ERROR_ACCESS)
            return OpenFailure::PermissionDenied;
        if (usb == LIBUSB_ERROR_NO_DEVICE || usb == LIBUSB_ERROR_NOT_FOUND)
            return OpenFailure::Gone;
        if (usb == LIBUSB_ERROR_BUSY)
            return OpenFailure::Busy;
        return OpenFailure::Other;
    }
    default:
        return OpenFailure::Other;
    }
}

FT_STATUS LibFtdiDriver::openListed(const Listed &listed, FT_HANDLE *handle)
{
    const std::string name = deviceName(listed.bus, listed.address, listed.info.serialNumber);
    auto device = std::make_unique<Device>();
    ftdi_context *ctx = ftdi_new();
    if (ctx == nullptr)
        return openFailed(FT_INSUFFICIENT_RESOURCES, OpenFailure::Other, name, "out of memory");
    // The kernel's serial driver is detached and not bound again at close: the
    // link opens and closes several times a second while polling.
    ctx->module_detach_mode = AUTO_DETACH_SIO_MODULE;
    const int rc = ftdi_usb_open_bus_addr(ctx, static_cast<uint8_t>(listed.bus), static_cast<uint8_t>(listed.address));
    if (rc < 0) {
        const std::string text = ftdi_get_error_string(ctx);
        std::string detail;
        const OpenFailure cause = diagnose(ctx, rc, listed, &detail);
        ftdi_free(ctx);
        std::string why = causeText(cause);
        if (!detail.empty())
            why += ", " + detail;
        why += " (libftdi " + std::to_string(rc) + ": " + text + ")";
        return openFailed(cause == OpenFailure::Gone ? FT_DEVICE_NOT_FOUND : FT_DEVICE_NOT_OPENED, cause, name, why);
    }
    device->ctx.reset(ctx);
    *handle = device.get();
    open_[*handle] = std::move(device);
    lastOpenFailure_ = OpenFailure::None;
    return FT_OK;
}

FT_STATUS LibFtdiDriver::FT_Open(int deviceNumber, FT_HANDLE *handle)
{
    const std::string name = "FTDI device " + std::to_string(deviceNumber);
    std::vector<Listed> listed;
    if (handle == nullptr)
        return openFailed(FT_INVALID_PARAMETER, OpenFailure::Other, name, "no place for the handle");
    if (!enumerate(listed))
        return openFailed(FT_OTHER_ERROR, OpenFailure::Other, name, "cannot list devices: " + lastError_);
    if (deviceNumber < 0 || static_cast<std::size_t>(deviceNumber) >= listed.size())
        return openFailed(FT_DEVICE_NOT_FOUND, OpenFailure::Gone, name, notListed(listed.size()));
    return openListed(listed[static_cast<std::size_t>(deviceNumber)], handle);
}

FT_STATUS LibFtdiDriver::FT_OpenEx(const char *text, DWORD flags, FT_HANDLE *handle)
{
    const bool bySerial = flags == FT_OPEN_BY_SERIAL_NUMBER;
    const std::string name =
        std::string("FTDI device with ") + (bySerial ? "serial" : "description") + " \"" + (text ? text : "") + '"';
    std::vector<Listed> listed;
    if (handle == nullptr || text == nullptr || (!bySerial && flags != FT_OPEN_BY_DESCRIPTION))
        return openFailed(FT_INVALID_PARAMETER, OpenFailure::Other, name, "invalid arguments");
    if (!enumerate(listed))
        return openFailed(FT_OTHER_ERROR, OpenFailure::Other, name, "cannot list devices: " + lastError_);
    for (const Listed &l : listed)
        if ((bySerial ? l.info.serialNumber : l.info.description) == text)
            return openListed(l, handle);
    return openFailed(FT_DEVICE_NOT_FOUND, OpenFailure::Gone, name, notListed(listed.size()));
}

LibFtdiDriver::Device *LibFtdiDriver::find(FT_HANDLE handle)
{
    const auto it = open_.find(handle);
    return it == open_.end() ? nullptr : it->second.get();
}

FT_STATUS LibFtdiDriver::check(Device *device, int rc)
{
    if (rc >= 0)
        return FT_OK;
    lastError_ = ftdi_get_error_string(device->ctx.get());
    return rc == -4 || rc == -666 ? FT_DEVICE_NOT_FOUND : FT_IO_ERROR;
}

FT_STATUS LibFtdiDriver::FT_SetBaudRate(FT_HANDLE handle, ULONG baudRate)
{
    Device *d = find(handle);
    if (!d)
        return FT_INVALID_HANDLE;
    const int rc = ftdi_set_baudrate(d->ctx.get(), static_cast<int>(baudRate));
    return rc == -1 ? FT_INVALID_BAUD_RATE : check(d, rc);
}

FT_STATUS LibFtdiDriver::FT_SetTimeouts(FT_HANDLE handle, ULONG readTimeout, ULONG writeTimeout)
{
    Device *d = find(handle);
    if (!d)
        return FT_INVALID_HANDLE;
    d->readTimeoutMs = static_cast<int>(std::min<ULONG>(readTimeout, 1u << 30));
    d->ctx->usb_write_timeout = static_cast<int>(std::clamp<ULONG>(writeTimeout, 1, 1u << 30));
    return FT_OK;
}

FT_STATUS LibFtdiDriver::FT_SetDataCharacteristics(FT_HANDLE handle, UCHAR wordLength, UCHAR stopBits, UCHAR parity)
{
    Device *d = find(handle);
    if (!d)
        return FT_INVALID_HANDLE;
    if ((wordLength != FT_BITS_7 && wordLength != FT_BITS_8) ||
        (stopBits != FT_STOP_BITS_1 && stopBits != FT_STOP_BITS_2) || parity > FT_PARITY_SPACE)
        return FT_INVALID_PARAMETER;
    static const ftdi_parity_type parities[] = {NONE, ODD, EVEN, MARK, SPACE};
    return check(d, ftdi_set_line_property(d->ctx.get(), wordLength == FT_BITS_8 ? BITS_8 : BITS_7,
                                           stopBits == FT_STOP_BITS_1 ? STOP_BIT_1 : STOP_BIT_2, parities[parity]));
}

FT_STATUS LibFtdiDriver::FT_SetFlowControl(FT_HANDLE handle, USHORT flowControl, UCHAR xon, UCHAR xoff)
{
    Device *d = find(handle);
    if (!d)
        return FT_INVALID_HANDLE;
    switch (flowControl) {
    case FT_FLOW_NONE: return check(d, ftdi_setflowctrl(d->ctx.get(), SIO_DISABLE_FLOW_CTRL));
    case FT_FLOW_RTS_CTS: return check(d, ftdi_setflowctrl(d->ctx.get(), SIO_RTS_CTS_HS));
    case FT_FLOW_DTR_DSR: return check(d, ftdi_setflowctrl(d->ctx.get(), SIO_DTR_DSR_HS));
    case FT_FLOW_XON_XOFF: return check(d, ftdi_setflowctrl_xonxoff(d->ctx.get(), xon, xoff));
    default: return FT_INVALID_PARAMETER;
    }
}

FT_STATUS LibFtdiDriver::FT_SetLatencyTimer(FT_HANDLE handle, UCHAR latency)
{
    Device *d = find(handle);
    if (!d)
        return FT_INVALID_HANDLE;
    if (latency == 0)
        return FT_INVALID_PARAMETER;
    return check(d, ftdi_set_latency_timer(d->ctx.get(), latency));
}

FT_STATUS LibFtdiDriver::FT_Purge(FT_HANDLE handle, ULONG mask)
{
    Device *d = find(handle);
    if (!d)
        return FT_INVALID_HANDLE;
    if (mask & FT_PURGE_RX)
        d->pending.clear();
    return check(d, purgeBuffers(d->ctx.get(), mask & FT_PURGE_RX, mask & FT_PURGE_TX));
}

FT_STATUS LibFtdiDriver::FT_Write(FT_HANDLE handle, const void *buffer, DWORD bytesToWrite, DWORD *bytesWritten)
{
    Device *d = find(handle);
    if (bytesWritten)
        *bytesWritten = 0;
    if (!d)
        return FT_INVALID_HANDLE;
    if (bytesToWrite == 0)
        return FT_OK;
    const int rc = ftdi_write_data(d->ctx.get(), static_cast<const unsigned char *>(buffer),
                                   static_cast<int>(bytesToWrite));
    if (rc >= 0 && bytesWritten)
        *bytesWritten = static_cast<DWORD>(rc);
    return check(d, rc);
}

FT_STATUS LibFtdiDriver::FT_Read(FT_HANDLE handle, void *buffer, DWORD bytesToRead, DWORD *bytesReturned)
{
    Device *d = find(handle);
    if (bytesReturned)
        *bytesReturned = 0;
    if (!d)
        return FT_INVALID_HANDLE;
    if (buffer == nullptr || bytesReturned == nullptr)
        return FT_INVALID_PARAMETER;
    auto *out = static_cast<unsigned char *>(buffer);
    DWORD got = std::min<DWORD>(bytesToRead, static_cast<DWORD>(d->pending.size()));
    std::copy_n(d->pending.begin(), got, out);
    d->pending.erase(d->pending.begin(), d->pending.begin() + got);

    // The deadline is ours, not libftdi's: ftdi_read_data can drop what it got
    // when its own USB time-out expires. Each bulk transfer below blocks in
    // the kernel until the chip sends a packet (at least every latency-timer
    // period) or the time left runs out, so the wait costs no CPU; bytes of a
    // transfer cut short by the time-out are kept.
    ftdi_context *ctx = d->ctx.get();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(d->readTimeoutMs);
    const std::size_t packet = ctx->max_packet_size ? ctx->max_packet_size : 64;
    std::vector<unsigned char> chunk(packet * 8);
    FT_STATUS status = FT_OK;
    while (got < bytesToRead) {
        const int left = ftdiread::remainingMs(std::chrono::steady_clock::now(), deadline);
        if (left == 0)
            break;
        int transferred = 0;
        const int rc = libusb_bulk_transfer(ctx->usb_dev, static_cast<unsigned char>(ctx->out_ep), chunk.data(),
                                            static_cast<int>(chunk.size()), &transferred, static_cast<unsigned>(left));
        const std::size_t n =
            ftdiread::stripStatusBytes(chunk.data(), static_cast<std::size_t>(transferred), packet, chunk.data());
        const DWORD take = std::min<DWORD>(bytesToRead - got, static_cast<DWORD>(n));
        std::copy_n(chunk.begin(), take, out + got);
        got += take;
        d->pending.insert(d->pending.end(), chunk.begin() + take, chunk.begin() + static_cast<std::ptrdiff_t>(n));
        if (rc == LIBUSB_ERROR_TIMEOUT)
            break;
        if (rc != 0) {
            lastError_ = libusb_error_name(rc);
            status = rc == LIBUSB_ERROR_NO_DEVICE ? FT_DEVICE_NOT_FOUND : FT_IO_ERROR;
            break;
        }
    }
    *bytesReturned = got;
    return status;
}

FT_STATUS LibFtdiDriver::FT_ResetDevice(FT_HANDLE handle)
{
    Device *d = find(handle);
    if (!d)
        return FT_INVALID_HANDLE;
    d->pending.clear();
    return check(d, ftdi_usb_reset(d->ctx.get()));
}

FT_STATUS LibFtdiDriver::FT_Close(FT_HANDLE handle)
{
    if (open_.erase(handle) == 0)
        return FT_INVALID_HANDLE;
    return FT_OK;
}
