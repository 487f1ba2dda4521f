/*
 * Simulates the driver over a list of devices, each holding its profile and a UnitFirmware, with
 * every open handle mapped to a Link that queues reply Chunks. A write hands the whole command to
 * the device's firmware at the time its last byte would be in, then queues the reply with its
 * start and wire end times. A read works out when the wanted bytes arrive, waits on the clock
 * until then or the read timeout, and takes what is in by that moment. Presence follows each
 * device's plug spans on bench time (clock plus offset), and a single-shot timer armed for the
 * next span edge tells the listener. Each FT_ call first passes through injectedFailure, so staged
 * faults count across every call.
 */
#include "sim/SimulatedDriver.h"

#include "platform/Platform.h"

#include <QDateTime>
#include <QTimer>
#include <algorithm>
#include <cstring>
#include <limits>

namespace {
// Wire time of a reply at 115200 baud, 10 bits a byte: about 87 us a byte.
std::int64_t wireMs(std::int64_t bytes)
{
    // Rounds up to whole milliseconds, so a byte is never counted in early: 12 bytes give 120000 /
    // 115200 = 1.04, hence 2; 1 byte gives 1; 0 bytes give 0.
    return (bytes * 10 * 1000 + 115199) / 115200;
}

// How many bytes of a reply are in after `ms` on the wire: the most whose
// wireMs fits.
std::int64_t bytesIn(std::int64_t ms)
{
    // Rounds down, the inverse of wireMs: 1 ms gives 11 bytes, since wireMs(11) = 1 but wireMs(12)
    // = 2.
    return ms <= 0 ? 0 : ms * 115200 / (10 * 1000);
}
} // namespace

// The listener is not set yet, so these plugs tell no one; ids follow the profile's order from 1.
SimulatedDriver::SimulatedDriver(const SimProfile &profile, Clock &clock) : clock_(clock)
{
    for (const SimDeviceProfile &d : profile.devices)
        plug(d);
}

SimulatedDriver::~SimulatedDriver() = default;

void SimulatedDriver::plug(const SimDeviceProfile &device)
{
    // Ids come from a counter that is never reused after an unplug; the id also names the default
    // port "1-1.N". The new firmware starts from power-up.
    devices_.push_back(std::make_unique<Device>(Device{nextDeviceId_++, device, std::make_unique<UnitFirmware>(device)}));
    told(device.serial);
}

// The index counts every staged device, present or not. Handles open on the removed device stay in
// handles_, but link() then fails with FT_IO_ERROR until they are closed.
void SimulatedDriver::unplug(int index)
{
    if (index < 0 || index >= deviceCount())
        return;
    // Copied before the erase, which destroys the Device that owns it.
    const QByteArray serial = devices_[static_cast<std::size_t>(index)]->profile.serial;
    devices_.erase(devices_.begin() + index);
    told(serial);
}

void SimulatedDriver::told(const QByteArray &serial)
{
    if (listener_)
        listener_(serial);
}

std::int64_t SimulatedDriver::benchMs() const
{
    return clock_.elapsedMs() + benchOffsetMs_;
}

// A variable that is unset, not a number, zero or less, or later than now is replaced by now, and
// qputenv lets processes started afterwards inherit it. The offset makes benchMs equal the
// milliseconds since that zero: zero 1000 ms ago with the clock at 200 gives an offset of 800, so
// bench time is 1000.
void SimulatedDriver::joinSharedBench()
{
    const char *name = "KESTRELON_SIM_START";
    const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
    bool ok = false;
    std::int64_t start = qEnvironmentVariable(name).toLongLong(&ok);
    if (!ok || start <= 0 || start > now) {
        start = now;
        qputenv(name, QByteArray::number(static_cast<qint64>(start)));
    }
    setBenchOffset(now - start - clock_.elapsedMs());
}

// Spans are checked in order, with inMs inclusive and outMs exclusive. For spans {0..5000} and
// {8000..}, bench time 6000 gives -1 and 9000 gives 1.
int SimulatedDriver::spanNow(const Device &device) const
{
    const std::vector<SimPlugSpan> &spans = device.profile.plugged;
    if (spans.empty())
        return 0;
    const std::int64_t t = benchMs();
    for (std::size_t i = 0; i < spans.size(); ++i)
        if (t >= spans[i].inMs && (!spans[i].outMs || t < *spans[i].outMs))
            return static_cast<int>(i);
    return -1;
}

// FT_Open's device number indexes this list, so numbers shift as scheduled devices come and go.
std::vector<SimulatedDriver::Device *> SimulatedDriver::present() const
{
    std::vector<Device *> out;
    for (const auto &d : devices_)
        if (spanNow(*d) >= 0)
            out.push_back(d.get());
    return out;
}

// Only edges strictly after now count, so an edge at the present moment is already behind. The
// result is turned back into clock time by removing the offset.
std::optional<std::int64_t> SimulatedDriver::nextChangeMs() const
{
    const std::int64_t t = benchMs();
    std::optional<std::int64_t> next;
    for (const auto &d : devices_)
        for (const SimPlugSpan &span : d->profile.plugged)
            for (const std::optional<std::int64_t> edge : {std::optional(span.inMs), span.outMs})
                if (edge && *edge > t && (!next || *edge < *next))
                    next = edge;
    if (next)
        *next -= benchOffsetMs_;
    return next;
}

// The driver joins the shared bench before it is handed out. The lambda keeps a raw pointer, which
// stays valid while backend.driver owns the driver.
Backend simulatedBackend(const SimProfile &profile, Clock &clock)
{
    auto sim = std::make_unique<SimulatedDriver>(profile, clock);
    sim->joinSharedBench();
    Backend backend;
    backend.setPlugListener = [driver = sim.get()](Backend::PlugListener listener) {
        driver->setPlugListener(std::move(listener));
    };
    backend.driver = std::move(sim);
    return backend;
}

void SimulatedDriver::setChangeListener(std::function<void()> listener)
{
    if (listener)
        setPlugListener([listener = std::move(listener)](const QByteArray &) { listener(); });
    else
        setPlugListener({});
}

// Clearing the listener destroys the timer, which stops the schedule. Setting one re-records every
// device's side and re-arms the timer.
void SimulatedDriver::setPlugListener(std::function<void(const QByteArray &serial)> listener)
{
    listener_ = std::move(listener);
    if (!listener_) {
        schedule_.reset();
        return;
    }
    if (!schedule_) {
        schedule_ = std::make_unique<QTimer>();
        schedule_->setSingleShot(true);
        schedule_->setTimerType(Qt::PreciseTimer);
        // The timer is the connection's context and is owned by this driver, so the lambda can
        // never run after either is gone. A device missing from scheduledIn_ was plugged after
        // arming and is always told.
        QObject::connect(schedule_.get(), &QTimer::timeout, schedule_.get(), [this] {
            // Each device whose side of its schedule changed since it was armed.
            for (const auto &d : devices_) {
                const bool in = spanNow(*d) >= 0;
                const auto was = scheduledIn_.find(d->id);
                if (was == scheduledIn_.end() || was->second != in)
                    told(d->profile.serial);
            }
            armSchedule();
        });
    }
    armSchedule();
}

// Without a timer this only records each device's side.
void SimulatedDriver::armSchedule()
{
    scheduledIn_.clear();
    for (const auto &d : devices_)
        scheduledIn_[d->id] = spanNow(*d) >= 0;
    const auto next = nextChangeMs();
    if (!next || !schedule_)
        return;
    // A millisecond past the edge, so the device is on its new side of it.
    schedule_->start(static_cast<int>(std::min<std::int64_t>(*next - clock_.elapsedMs() + 1, 86400000)));
}

void SimulatedDriver::failNextCall(const QByteArray &name, FT_STATUS status)
{
    // One staged status per name: a second call for the same name replaces the first, and the
    // first matching call consumes it.
    failNext_[name] = status;
}

// The count restarts here; an ordinal of zero or less never fires.
void SimulatedDriver::faultAtCall(int ordinal, Fault fault, FT_STATUS status)
{
    callsCounted_ = 0;
    faultAt_ = ordinal;
    fault_ = fault;
    faultStatus_ = status;
}

bool SimulatedDriver::injectedFailure(const char *name, FT_STATUS *status)
{
    // Calls are counted only while a fault is pending. A fault fires once and is then disarmed.
    if (faultAt_ > 0 && ++callsCounted_ == faultAt_) {
        faultAt_ = 0;
        if (fault_ == Fault::Fail) {
            *status = faultStatus_;
            return true;
        }
        // Vanish drops every device without telling the listener. The call then goes on, and a
        // failure staged by name can still apply.
        devices_.clear();
    }
    const auto it = failNext_.find(QByteArray(name));
    if (it == failNext_.end())
        return false;
    *status = it->second;
    failNext_.erase(it);
    return true;
}

bool SimulatedDriver::listDevices(std::vector<FtDeviceInfo> &out)
{
    FT_STATUS ignored;
    // A listing has no status to report, so an injected failure only makes it return false.
    if (injectedFailure("FT_ListDevices", &ignored))
        return false;
    out.clear();
    for (const Device *d : present())
        out.push_back({d->profile.description.toStdString(), d->profile.serial.toStdString(),
                       d->profile.port.isEmpty() ? "1-1." + std::to_string(d->id) : d->profile.port.toStdString()});
    return true;
}

SimulatedDriver::Device *SimulatedDriver::deviceById(int id)
{
    for (const auto &d : devices_)
        if (d->id == id)
            return d.get();
    return nullptr;
}

// Checks run in order: missing, then refused, then busy. A device open only in an earlier span
// counts as free, since that old handle's link is dead. A device without a schedule stays in span
// 0, so its firmware survives close and reopen.
FT_STATUS SimulatedDriver::openDevice(Device *device, FT_HANDLE *handle)
{
    if (device == nullptr) {
        lastOpenFailure_ = OpenFailure::Gone;
        return FT_DEVICE_NOT_FOUND;
    }
    if (device->refusal != OpenFailure::None) {
        lastOpenFailure_ = device->refusal;
        return FT_DEVICE_NOT_OPENED;
    }
    const int span = spanNow(*device);
    if ((device->open && device->openSpan == span) || !device->profile.openable) {
        lastOpenFailure_ = OpenFailure::Busy;
        return FT_DEVICE_NOT_OPENED;
    }
    lastOpenFailure_ = OpenFailure::None;
    // Plugged in again: the unit starts from power-up.
    if (device->firmwareSpan != span) {
        device->firmware = std::make_unique<UnitFirmware>(device->profile);
        device->firmwareSpan = span;
    }
    device->open = true;
    device->openSpan = span;
    *handle = reinterpret_cast<FT_HANDLE>(nextHandle_++);
    // A new link has a read timeout of 0: reads return at once with whatever is already in.
    handles_[*handle] = Link{device->id, span, 0, {}};
    return FT_OK;
}

FT_STATUS SimulatedDriver::FT_Open(int deviceNumber, FT_HANDLE *handle)
{
    FT_STATUS s;
    if (injectedFailure("FT_Open", &s))
        return s;
    if (handle == nullptr)
        return FT_INVALID_PARAMETER;
    const std::vector<Device *> listed = present();
    // A number outside the present list reports the device as gone (FT_DEVICE_NOT_FOUND).
    if (deviceNumber < 0 || deviceNumber >= static_cast<int>(listed.size()))
        return openDevice(nullptr, handle);
    return openDevice(listed[static_cast<std::size_t>(deviceNumber)], handle);
}

FT_STATUS SimulatedDriver::FT_OpenEx(const char *text, DWORD flags, FT_HANDLE *handle)
{
    FT_STATUS s;
    if (injectedFailure("FT_OpenEx", &s))
        return s;
    if (handle == nullptr || text == nullptr ||
        (flags != FT_OPEN_BY_SERIAL_NUMBER && flags != FT_OPEN_BY_DESCRIPTION))
        return FT_INVALID_PARAMETER;
    // The first present device whose serial or description equals the text exactly is opened.
    for (Device *d : present())
        if ((flags == FT_OPEN_BY_SERIAL_NUMBER ? d->profile.serial : d->profile.description) == text)
            return openDevice(d, handle);
    return openDevice(nullptr, handle);
}

SimulatedDriver::Link *SimulatedDriver::link(FT_HANDLE handle, FT_STATUS *status)
{
    const auto it = handles_.find(handle);
    if (it == handles_.end()) {
        *status = FT_INVALID_HANDLE;
        return nullptr;
    }
    const Device *device = deviceById(it->second.deviceId);
    // A device replugged into a new span is present again, but a handle opened in the old span
    // still fails here.
    if (device == nullptr || spanNow(*device) != it->second.span) {
        *status = FT_IO_ERROR; // unplugged while open
        return nullptr;
    }
    *status = FT_OK;
    return &it->second;
}

FT_STATUS SimulatedDriver::FT_SetBaudRate(FT_HANDLE handle, ULONG baudRate)
{
    FT_STATUS s;
    if (injectedFailure("FT_SetBaudRate", &s) || !link(handle, &s))
        return s;
    // Only the rate the wire timing assumes is accepted.
    return baudRate == 115200 ? FT_OK : FT_INVALID_BAUD_RATE;
}

FT_STATUS SimulatedDriver::FT_SetTimeouts(FT_HANDLE handle, ULONG readTimeout, ULONG)
{
    FT_STATUS s;
    Link *l = nullptr;
    if (injectedFailure("FT_SetTimeouts", &s) || !(l = link(handle, &s)))
        return s;
    // The write timeout is ignored; writes never wait.
    l->readTimeoutMs = readTimeout;
    return FT_OK;
}

// Line settings are accepted as given once the handle is live.
FT_STATUS SimulatedDriver::FT_SetDataCharacteristics(FT_HANDLE handle, UCHAR, UCHAR, UCHAR)
{
    FT_STATUS s;
    if (injectedFailure("FT_SetDataCharacteristics", &s) || !link(handle, &s))
        return s;
    return FT_OK;
}

FT_STATUS SimulatedDriver::FT_SetFlowControl(FT_HANDLE handle, USHORT, UCHAR, UCHAR)
{
    FT_STATUS s;
    if (injectedFailure("FT_SetFlowControl", &s) || !link(handle, &s))
        return s;
    return FT_OK;
}

FT_STATUS SimulatedDriver::FT_SetLatencyTimer(FT_HANDLE handle, UCHAR)
{
    FT_STATUS s;
    if (injectedFailure("FT_SetLatencyTimer", &s) || !link(handle, &s))
        return s;
    return FT_OK;
}

FT_STATUS SimulatedDriver::FT_Purge(FT_HANDLE handle, ULONG mask)
{
    FT_STATUS s;
    Link *l = nullptr;
    if (injectedFailure("FT_Purge", &s) || !(l = link(handle, &s)))
        return s;
    // Passing a null out and no limit drops the bytes already in. Whole chunks are popped until
    // one still arriving stops the loop, and it keeps only its unarrived tail. Transmit purges do
    // nothing.
    if (mask & FT_PURGE_RX) {
        // What has arrived is dropped; the bytes still on their way are not.
        const std::int64_t now = clock_.elapsedMs();
        while (!l->rx.empty() && take(l->rx.front(), now, nullptr, std::numeric_limits<std::int64_t>::max()))
            l->rx.pop_front();
    }
    return FT_OK;
}

FT_STATUS SimulatedDriver::FT_Write(FT_HANDLE handle, const void *buffer, DWORD bytesToWrite, DWORD *bytesWritten)
{
    FT_STATUS s;
    Link *l = nullptr;
    // Zeroed first, so any failure reports nothing written.
    if (bytesWritten)
        *bytesWritten = 0;
    if (injectedFailure("FT_Write", &s) || !(l = link(handle, &s)))
        return s;
    if (bytesWritten)
        *bytesWritten = bytesToWrite;
    if (bytesToWrite == 0)
        return FT_OK;
    // Each write reaches the firmware as one command, with no framing.
    const QByteArray command(static_cast<const char *>(buffer), static_cast<int>(bytesToWrite));
    // The firmware sees the moment the command's last byte is in: 9 bytes ("ADD_TEST$") give
    // wireMs 1, so now + 1.
    const std::int64_t now = clock_.elapsedMs() + wireMs(command.size());
    if (auto reply = deviceById(l->deviceId)->firmware->handle(command, now)) {
        if (!reply->bytes.isEmpty()) {
            const std::int64_t start = now + reply->delayMs;
            l->rx.push_back({start, start + wireMs(reply->bytes.size()), reply->bytes, 0});
            // Chunks stay ordered by when their last byte lands, and the stable sort keeps write
            // order for equal ends.
            std::stable_sort(l->rx.begin(), l->rx.end(),
                             [](const Chunk &a, const Chunk &b) { return a.endsAtMs < b.endsAtMs; });
        }
    }
    return FT_OK;
}

bool SimulatedDriver::take(Chunk &c, std::int64_t by, char *out, std::int64_t most)
{
    // Bytes in so far, minus those already taken, kept within what is left. Example: a 30-byte
    // chunk starting at 100, read by 102, gives bytesIn(2) = 23 bytes in.
    const std::int64_t in = std::clamp<std::int64_t>(bytesIn(by - c.startsAtMs) - c.taken, 0, c.bytes.size());
    const std::int64_t n = std::min(in, most);
    if (out)
        std::memcpy(out, c.bytes.constData(), static_cast<std::size_t>(n));
    c.bytes.remove(0, static_cast<qsizetype>(n));
    c.taken += n;
    return c.bytes.isEmpty();
}

FT_STATUS SimulatedDriver::FT_Read(FT_HANDLE handle, void *buffer, DWORD bytesToRead, DWORD *bytesReturned)
{
    FT_STATUS s;
    Link *l = nullptr;
    if (bytesReturned)
        *bytesReturned = 0;
    if (injectedFailure("FT_Read", &s) || !(l = link(handle, &s)))
        return s;
    if (buffer == nullptr || bytesReturned == nullptr)
        return FT_INVALID_PARAMETER;
    const std::int64_t start = clock_.elapsedMs();
    const std::int64_t deadline = start + l->readTimeoutMs;
    // When would the last wanted byte be here? Replies come one after
    // another: none of a reply is read before the ones ahead of it.
    std::int64_t readyAt = -1;
    std::int64_t wanted = bytesToRead;
    std::int64_t ahead = start;
    // Example: one untouched 30-byte chunk starting at 100 with 12 bytes wanted gives readyAt 100
    // + wireMs(12) = 102. If the queue holds too few bytes, readyAt stays -1 and the read waits
    // out its timeout.
    for (const Chunk &c : l->rx) {
        const std::int64_t left = c.bytes.size();
        if (wanted <= left) {
            readyAt = std::max(ahead, c.startsAtMs + wireMs(c.taken + wanted));
            break;
        }
        wanted -= left;
        ahead = std::max(ahead, c.endsAtMs);
    }
    const std::int64_t until = (readyAt >= 0 && readyAt <= deadline) ? readyAt : deadline;
    if (until > start)
        clock_.wait(static_cast<int>(until - start));
    auto *out = static_cast<char *>(buffer);
    DWORD got = 0;
    while (got < bytesToRead && !l->rx.empty()) {
        Chunk &c = l->rx.front();
        const auto before = static_cast<std::int64_t>(c.bytes.size());
        const bool whole = take(c, until, out + got, bytesToRead - got);
        got += static_cast<DWORD>(before - static_cast<std::int64_t>(c.bytes.size()));
        // A chunk still arriving stops the read, so no later reply is read ahead of it.
        if (!whole)
            break;
        l->rx.pop_front();
    }
    *bytesReturned = got;
    // A timeout is not an error: FT_OK with fewer bytes, possibly none.
    return FT_OK;
}

FT_STATUS SimulatedDriver::FT_ResetDevice(FT_HANDLE handle)
{
    FT_STATUS s;
    Link *l = nullptr;
    if (injectedFailure("FT_ResetDevice", &s) || !(l = link(handle, &s)))
        return s;
    // Unlike a purge, this also drops replies still on the wire.
    l->rx.clear();
    return FT_OK;
}

FT_STATUS SimulatedDriver::FT_Close(FT_HANDLE handle)
{
    FT_STATUS s = FT_OK;
    // An injected status is only returned at the end. The handle is still closed, except that an
    // unknown handle yields FT_INVALID_HANDLE.
    injectedFailure("FT_Close", &s);
    const auto it = handles_.find(handle);
    if (it == handles_.end())
        return FT_INVALID_HANDLE;
    // A failed close still lets go of the device, as the driver does.
    if (Device *d = deviceById(it->second.deviceId))
        d->open = false;
    handles_.erase(it);
    return s;
}
