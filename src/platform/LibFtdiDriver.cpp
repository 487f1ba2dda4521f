#include "platform/LibFtdiDriver.h"

#include "platform/Udev.h"

#include <QLoggingCategory>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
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
Q_LOGGING_CATEGORY(lcUsb, "kestrelon.usb")

// Return codes of ftdi_usb_open_bus_addr, with the meanings libftdi 1.5
// documents for it.
namespace openrc {
constexpr int NotFound = -3;     // no device at that bus and address
constexpr int CannotOpen = -4;   // libusb_open failed
constexpr int CannotClaim = -5;  // the interface could not be claimed
constexpr int NoPermission = -8; // the kernel driver could not be detached for want of permission
} // namespace openrc
// ftdi_set_baudrate: the rate cannot be made.
constexpr int BaudRateInvalid = -1;
// ftdi_write_data and ftdi_read_data: the context holds no open device.
constexpr int DeviceUnavailable = -666;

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

std::string attribute(udev_device *d, const char *name)
{
    const char *v = udev_device_get_sysattr_value(d, name);
    return v ? std::string(v) : std::string();
}

bool udevBridges(std::vector<LibFtdiDriver::Bridge> &out, std::string &error)
{
    UdevPtr<udev> u(udev_new());
    if (!u) {
        error = "udev is not available";
        return false;
    }
    UdevPtr<udev_enumerate> e(udev_enumerate_new(u.get()));
    udev_enumerate_add_match_subsystem(e.get(), "usb");
    udev_enumerate_add_match_property(e.get(), "DEVTYPE", "usb_device");
    udev_enumerate_add_match_sysattr(e.get(), "idVendor", "0403");
    if (udev_enumerate_scan_devices(e.get()) < 0) {
        error = "cannot list USB devices";
        return false;
    }
    udev_list_entry *entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(e.get()))
    {
        UdevPtr<udev_device> d(udev_device_new_from_syspath(u.get(), udev_list_entry_get_name(entry)));
        if (!d)
            continue;
        LibFtdiDriver::Bridge b;
        b.info.description = attribute(d.get(), "product");
        b.info.serialNumber = attribute(d.get(), "serial");
        b.bus = std::atoi(attribute(d.get(), "busnum").c_str());
        b.address = std::atoi(attribute(d.get(), "devnum").c_str());
        b.syspath = udev_list_entry_get_name(entry);
        if (const char *port = udev_device_get_sysname(d.get()))
            b.info.port = port;
        out.push_back(std::move(b));
    }
    return true;
}

bool sameBridge(const LibFtdiDriver::Bridge &a, const LibFtdiDriver::Bridge &b)
{
    return a.bus == b.bus && a.address == b.address && a.info.serialNumber == b.info.serialNumber &&
           a.info.description == b.info.description && a.syspath == b.syspath && a.info.port == b.info.port;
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

// libftdi 1.5 reports a failed libusb_open as openrc::CannotOpen whatever the
// reason; asking libusb once more is the only way to learn it.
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

// A libftdi context, kept from one open to the next: a new one starts a libusb
// context of its own, which is ended at once for the backend's shared one.
// ftdi_free ends whatever libusb context the ftdi context holds, so the
// shared one is taken back first.
struct LibFtdiDriver::Context {
    std::shared_ptr<libusb_context> usb;
    ftdi_context *ftdi = nullptr;
    int writeTimeoutMs = 0; // libftdi's own, for each new open

    Context() = default;
    Context(const Context &) = delete;
    Context &operator=(const Context &) = delete;
    ~Context()
    {
        if (ftdi == nullptr)
            return;
        ftdi_usb_close(ftdi);
        ftdi->usb_ctx = nullptr;
        ftdi_free(ftdi);
    }
};

struct LibFtdiDriver::Device {
    std::unique_ptr<Context> context;
    int readTimeoutMs = 0;
    std::vector<unsigned char> pending; // payload read past what was asked for
    ftdi_context *ctx() const { return context->ftdi; }
};

LibFtdiDriver::LibFtdiDriver() : LibFtdiDriver(udevBridges) {}

Backend usbBackend()
{
    auto usb = std::make_unique<LibFtdiDriver>();
    Backend backend;
    backend.listingChanged = [driver = usb.get()] { driver->devicesChanged(); };
    backend.driver = std::move(usb);
    return backend;
}
LibFtdiDriver::LibFtdiDriver(Lister lister) : lister_(std::move(lister)) {}
LibFtdiDriver::~LibFtdiDriver() = default;

bool LibFtdiDriver::refreshListing(bool force)
{
    if (!force && !listingStale_)
        return true;
    std::vector<Bridge> now;
    std::string error;
    ++costs_.listings;
    if (!lister_(now, error)) {
        lastError_ = error;
        listingStale_ = true;
        return false;
    }
    if (!std::equal(now.begin(), now.end(), listed_.begin(), listed_.end(), sameBridge))
        ++listingChanges_;
    listed_ = std::move(now);
    listingStale_ = false;
    return true;
}

bool LibFtdiDriver::listDevices(std::vector<FtDeviceInfo> &out)
{
    if (!refreshListing(false))
        return false;
    out.clear();
    for (const Bridge &b : listed_)
        out.push_back(b.info);
    return true;
}

std::shared_ptr<libusb_context> LibFtdiDriver::usbContext(std::string *why)
{
    // libusb hears of devices coming and going from the udev daemon; where
    // none runs (a container, say) its device list stays as it was when the
    // context started. A context started after the listing last changed
    // knows every bridge listed.
    if (usb_ && usbListing_ == listingChanges_)
        return usb_;
    libusb_context *usb = nullptr;
    ++costs_.usbContexts;
    const int rc = libusb_init(&usb);
    if (rc < 0) {
        *why = std::string("libusb cannot start: ") + libusb_error_name(rc);
        return nullptr;
    }
    usb_.reset(usb, libusb_exit);
    usbListing_ = listingChanges_;
    return usb_;
}

std::unique_ptr<LibFtdiDriver::Context> LibFtdiDriver::takeContext(std::string *why)
{
    std::shared_ptr<libusb_context> usb = usbContext(why);
    if (!usb)
        return nullptr;
    std::unique_ptr<Context> c;
    if (!idle_.empty()) {
        c = std::move(idle_.back());
        idle_.pop_back();
    } else {
        ++costs_.usbContexts;
        ftdi_context *ftdi = ftdi_new();
        if (ftdi == nullptr) {
            *why = "out of memory";
            return nullptr;
        }
        libusb_exit(ftdi->usb_ctx);
        c = std::make_unique<Context>();
        c->ftdi = ftdi;
        c->writeTimeoutMs = ftdi->usb_write_timeout;
    }
    c->usb = std::move(usb);
    c->ftdi->usb_ctx = c->usb.get();
    c->ftdi->usb_write_timeout = c->writeTimeoutMs;
    // The kernel's serial driver is detached and not bound again at close: the
    // link opens and closes several times a second while polling.
    c->ftdi->module_detach_mode = AUTO_DETACH_SIO_MODULE;
    return c;
}

FT_STATUS LibFtdiDriver::openFailed(FT_STATUS status, OpenFailure cause, const std::string &device,
                                     const std::string &why)
{
    lastOpenFailure_ = cause;
    lastError_ = device + ": " + why;
    // Every failure, not only the first: a technician fixing permissions or
    // closing another program needs to see whether the next try got further.
    qCWarning(lcUsb, "ftdi: cannot open %s: %s", device.c_str(), why.c_str());
    return status;
}

FtDriver::OpenFailure LibFtdiDriver::diagnose(int rc, const Bridge &bridge, bool relisted, std::string *detail)
{
    // Unplugged meanwhile: whatever libusb made of it, the device is gone.
    const auto same = [&](const Bridge &b) {
        return b.bus == bridge.bus && b.address == bridge.address && b.info.serialNumber == bridge.info.serialNumber;
    };
    if (relisted && std::none_of(listed_.begin(), listed_.end(), same)) {
        *detail = "no longer listed";
        return OpenFailure::Gone;
    }
    switch (rc) {
    case openrc::NotFound:
        *detail = "not found by libusb";
        return OpenFailure::Gone;
    case openrc::NoPermission:
        *detail = "the kernel serial driver could not be detached";
        return OpenFailure::PermissionDenied;
    case openrc::CannotClaim: { // another program or the kernel holds the interface
        const std::string driver = interfaceDriver(bridge.syspath);
        if (driver == "usbfs")
            *detail = "claimed by another program";
        else if (!driver.empty())
            *detail = "held by the kernel driver " + driver;
        return OpenFailure::Busy;
    }
    case openrc::CannotOpen: {
        const int usb = libusbOpenResult(usb_.get(), bridge.bus, bridge.address);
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

FT_STATUS LibFtdiDriver::tryOpen(const Bridge &bridge, FT_HANDLE *handle, Refusal *refusal)
{
    std::string why;
    std::unique_ptr<Context> context = takeContext(&why);
    if (!context)
        return openFailed(FT_INSUFFICIENT_RESOURCES, OpenFailure::Other,
                          deviceName(bridge.bus, bridge.address, bridge.info.serialNumber), why);
    ftdi_context *ctx = context->ftdi;
    const int rc = ftdi_usb_open_bus_addr(ctx, static_cast<uint8_t>(bridge.bus), static_cast<uint8_t>(bridge.address));
    if (rc < 0) {
        *refusal = {rc, ftdi_get_error_string(ctx)};
        // Some of libftdi's failures leave the device handle open.
        ftdi_usb_close(ctx);
        idle_.push_back(std::move(context));
        return FT_DEVICE_NOT_OPENED;
    }
    auto device = std::make_unique<Device>();
    device->context = std::move(context);
    *handle = device.get();
    open_[*handle] = std::move(device);
    lastOpenFailure_ = OpenFailure::None;
    return FT_OK;
}

FT_STATUS LibFtdiDriver::openPicked(const std::string &name, const Pick &pick, FT_HANDLE *handle)
{
    if (!refreshListing(false))
        return openFailed(FT_OTHER_ERROR, OpenFailure::Other, name, "cannot list devices: " + lastError_);
    std::optional<Bridge> tried;
    Refusal refusal;
    if (const Bridge *b = pick(listed_)) {
        tried = *b;
        const FT_STATUS s = tryOpen(*tried, handle, &refusal);
        if (s != FT_DEVICE_NOT_OPENED)
            return s;
    }
    // A unit plugged in, moved or pulled out before the device watcher said
    // so is not in the listing as kept, or not where it says: list once more,
    // and try the bridge that shows when it is another.
    const bool relisted = refreshListing(true);
    if (!relisted && !tried)
        return openFailed(FT_OTHER_ERROR, OpenFailure::Other, name, "cannot list devices: " + lastError_);
    const Bridge *now = relisted ? pick(listed_) : nullptr;
    if (now && !(tried && sameBridge(*now, *tried))) {
        tried = *now;
        const FT_STATUS s = tryOpen(*tried, handle, &refusal);
        if (s != FT_DEVICE_NOT_OPENED)
            return s;
    }
    if (!tried)
        return openFailed(FT_DEVICE_NOT_FOUND, OpenFailure::Gone, name, notListed(listed_.size()));
    std::string detail;
    const OpenFailure cause = diagnose(refusal.rc, *tried, relisted, &detail);
    std::string why = openFailureName(cause);
    if (!detail.empty())
        why += ", " + detail;
    why += " (libftdi " + std::to_string(refusal.rc) + ": " + refusal.text + ")";
    return openFailed(cause == OpenFailure::Gone ? FT_DEVICE_NOT_FOUND : FT_DEVICE_NOT_OPENED, cause,
                      deviceName(tried->bus, tried->address, tried->info.serialNumber), why);
}

FT_STATUS LibFtdiDriver::FT_Open(int deviceNumber, FT_HANDLE *handle)
{
    const std::string name = "FTDI device " + std::to_string(deviceNumber);
    if (handle == nullptr)
        return openFailed(FT_INVALID_PARAMETER, OpenFailure::Other, name, "no place for the handle");
    const auto index = static_cast<std::size_t>(deviceNumber);
    return openPicked(name,
                      [&](const std::vector<Bridge> &listed) {
                          return deviceNumber >= 0 && index < listed.size() ? &listed[index] : nullptr;
                      },
                      handle);
}

FT_STATUS LibFtdiDriver::FT_OpenEx(const char *text, DWORD flags, FT_HANDLE *handle)
{
    const bool bySerial = flags == FT_OPEN_BY_SERIAL_NUMBER;
    const std::string name =
        std::string("FTDI device with ") + (bySerial ? "serial" : "description") + " \"" + (text ? text : "") + '"';
    if (handle == nullptr || text == nullptr || (!bySerial && flags != FT_OPEN_BY_DESCRIPTION))
        return openFailed(FT_INVALID_PARAMETER, OpenFailure::Other, name, "invalid arguments");
    return openPicked(name,
                      [&](const std::vector<Bridge> &listed) -> const Bridge * {
                          for (const Bridge &b : listed)
                              if ((bySerial ? b.info.serialNumber : b.info.description) == text)
                                  return &b;
                          return nullptr;
                      },
                      handle);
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
    lastError_ = ftdi_get_error_string(device->ctx());
    // The device went away: libusb's own code, which ftdi_write_data passes
    // on, or libftdi's for a context that holds no device.
    return rc == LIBUSB_ERROR_NO_DEVICE || rc == DeviceUnavailable ? FT_DEVICE_NOT_FOUND : FT_IO_ERROR;
}

FT_STATUS LibFtdiDriver::FT_SetBaudRate(FT_HANDLE handle, ULONG baudRate)
{
    Device *d = find(handle);
    if (!d)
        return FT_INVALID_HANDLE;
    const int rc = ftdi_set_baudrate(d->ctx(), static_cast<int>(baudRate));
    return rc == BaudRateInvalid ? FT_INVALID_BAUD_RATE : check(d, rc);
}

FT_STATUS LibFtdiDriver::FT_SetTimeouts(FT_HANDLE handle, ULONG readTimeout, ULONG writeTimeout)
{
    Device *d = find(handle);
    if (!d)
        return FT_INVALID_HANDLE;
    d->readTimeoutMs = static_cast<int>(std::min<ULONG>(readTimeout, 1u << 30));
    d->ctx()->usb_write_timeout = static_cast<int>(std::clamp<ULONG>(writeTimeout, 1, 1u << 30));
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
    return check(d, ftdi_set_line_property(d->ctx(), wordLength == FT_BITS_8 ? BITS_8 : BITS_7,
                                           stopBits == FT_STOP_BITS_1 ? STOP_BIT_1 : STOP_BIT_2, parities[parity]));
}

FT_STATUS LibFtdiDriver::FT_SetFlowControl(FT_HANDLE handle, USHORT flowControl, UCHAR xon, UCHAR xoff)
{
    Device *d = find(handle);
    if (!d)
        return FT_INVALID_HANDLE;
    switch (flowControl) {
    case FT_FLOW_NONE: return check(d, ftdi_setflowctrl(d->ctx(), SIO_DISABLE_FLOW_CTRL));
    case FT_FLOW_RTS_CTS: return check(d, ftdi_setflowctrl(d->ctx(), SIO_RTS_CTS_HS));
    case FT_FLOW_DTR_DSR: return check(d, ftdi_setflowctrl(d->ctx(), SIO_DTR_DSR_HS));
    case FT_FLOW_XON_XOFF: return check(d, ftdi_setflowctrl_xonxoff(d->ctx(), xon, xoff));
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
    return check(d, ftdi_set_latency_timer(d->ctx(), latency));
}

FT_STATUS LibFtdiDriver::FT_Purge(FT_HANDLE handle, ULONG mask)
{
    Device *d = find(handle);
    if (!d)
        return FT_INVALID_HANDLE;
    if (mask & FT_PURGE_RX)
        d->pending.clear();
    return check(d, purgeBuffers(d->ctx(), mask & FT_PURGE_RX, mask & FT_PURGE_TX));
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
    const int rc = ftdi_write_data(d->ctx(), static_cast<const unsigned char *>(buffer),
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
    ftdi_context *ctx = d->ctx();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(d->readTimeoutMs);
    const std::size_t packet = ctx->max_packet_size ? ctx->max_packet_size : 64;
    std::vector<unsigned char> chunk(packet * 8);
    FT_STATUS status = FT_OK;
    while (got < bytesToRead) {
        const int left = ftdiread::remainingMs(std::chrono::steady_clock::now(), deadline);
        if (left == 0)
            break;
        int transferred = 0;
        // libftdi names the endpoints from the chip's side: out_ep is the one
        // the chip sends on, which we read from.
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
    return check(d, ftdi_usb_reset(d->ctx()));
}

FT_STATUS LibFtdiDriver::FT_Close(FT_HANDLE handle)
{
    const auto it = open_.find(handle);
    if (it == open_.end())
        return FT_INVALID_HANDLE;
    std::unique_ptr<Context> context = std::move(it->second->context);
    open_.erase(it);
    ftdi_usb_close(context->ftdi);
    idle_.push_back(std::move(context));
    return FT_OK;
}
