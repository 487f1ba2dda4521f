#include "platform/LibFtdiDriver.h"

#include <algorithm>
#include <cstring>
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

FT_STATUS LibFtdiDriver::openListed(const Listed &listed, FT_HANDLE *handle)
{
    auto device = std::make_unique<Device>();
    ftdi_context *ctx = ftdi_new();
    if (ctx == nullptr) {
        lastError_ = "out of memory";
        return FT_INSUFFICIENT_RESOURCES;
    }
    // The kernel's serial driver is detached and not bound again at close: the
    // link opens and closes several times a second while polling.
    ctx->module_detach_mode = AUTO_DETACH_SIO_MODULE;
    const int rc = ftdi_usb_open_bus_addr(ctx, static_cast<uint8_t>(listed.bus), static_cast<uint8_t>(listed.address));
    if (rc < 0) {
        lastError_ = ftdi_get_error_string(ctx);
        ftdi_free(ctx);
        return FT_DEVICE_NOT_OPENED;
    }
    device->ctx.reset(ctx);
    *handle = device.get();
    open_[*handle] = std::move(device);
    return FT_OK;
}

FT_STATUS LibFtdiDriver::FT_Open(int deviceNumber, FT_HANDLE *handle)
{
    std::vector<Listed> listed;
    if (handle == nullptr)
        return FT_INVALID_PARAMETER;
    if (!enumerate(listed))
        return FT_OTHER_ERROR;
    if (deviceNumber < 0 || static_cast<std::size_t>(deviceNumber) >= listed.size()) {
        lastError_ = "no such device";
        return FT_DEVICE_NOT_FOUND;
    }
    return openListed(listed[static_cast<std::size_t>(deviceNumber)], handle);
}

FT_STATUS LibFtdiDriver::FT_OpenEx(const char *serial, DWORD flags, FT_HANDLE *handle)
{
    std::vector<Listed> listed;
    if (handle == nullptr || serial == nullptr || flags != FT_OPEN_BY_SERIAL_NUMBER)
        return FT_INVALID_PARAMETER;
    if (!enumerate(listed))
        return FT_OTHER_ERROR;
    for (const Listed &l : listed)
        if (l.info.serialNumber == serial)
            return openListed(l, handle);
    lastError_ = "no device with that serial number";
    return FT_DEVICE_NOT_FOUND;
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
