#pragma once
// The simulated unit as a driver backend: lists its devices, opens them and
// carries bytes to and from each one's firmware with a real unit's timing,
// measured on the platform clock (virtual in tests). A device with a schedule
// (`plugged` in its profile) is there only in its spans of the bench's time:
// listed, opened and answering while plugged in, gone between.
#include "platform/Backend.h"
#include "platform/FtDriver.h"
#include "sim/SimProfile.h"
#include "sim/UnitFirmware.h"

#include <QByteArray>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class Clock;
class QTimer;

class SimulatedDriver : public FtDriver {
public:
    SimulatedDriver(const SimProfile &profile, Clock &clock);
    ~SimulatedDriver() override;

    // Staging: devices come and go as on a real bench.
    void plug(const SimDeviceProfile &device);
    void unplug(int index);

    // The bench's time is the clock's plus this offset (0 unless set).
    void setBenchOffset(std::int64_t ms) { benchOffsetMs_ = ms; }
    std::int64_t benchMs() const;
    // Joins the bench's time of every process that runs one profile:
    // KESTRELON_SIM_START holds the bench's time zero as Unix time in
    // milliseconds; a process that finds it unset (or not a number) sets it
    // to now, so the processes it starts share its zero.
    void joinSharedBench();
    // The clock's time of the next arrival or departure of the schedule
    // after now, if any.
    std::optional<std::int64_t> nextChangeMs() const;
    // Told of every plug and unplug, staged or scheduled, as a device watcher
    // is told by the system, with the serial of the device that came or
    // went; scheduled ones are timed by the event loop.
    void setPlugListener(std::function<void(const QByteArray &serial)> listener);
    // The same, told only that some device came or went.
    void setChangeListener(std::function<void()> listener);

    int deviceCount() const { return static_cast<int>(devices_.size()); }
    UnitFirmware &firmware(int index) { return *devices_.at(static_cast<std::size_t>(index))->firmware; }
    // Makes the next call of this name (e.g. "FT_Read") fail with the status.
    void failNextCall(const QByteArray &name, FT_STATUS status = FT_IO_ERROR);
    // A fault at one call, counted over every driver call from now on (1 is
    // the next one): that call fails with the status, or every device is
    // pulled out just before it.
    enum class Fault { Fail, Vanish };
    void faultAtCall(int ordinal, Fault fault, FT_STATUS status = FT_IO_ERROR);
    int openHandles() const { return static_cast<int>(handles_.size()); }
    // Makes every open of the device refused, for the cause given (None
    // lets it open again).
    void refuseOpen(int index, OpenFailure cause) { devices_.at(static_cast<std::size_t>(index))->refusal = cause; }
    OpenFailure lastOpenFailure() const override { return lastOpenFailure_; }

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

protected:
    bool listDevices(std::vector<FtDeviceInfo> &out) override;

private:
    struct Device {
        int id;
        SimDeviceProfile profile;
        std::unique_ptr<UnitFirmware> firmware;
        bool open = false;
        int openSpan = 0;     // the span of the schedule it was opened in
        int firmwareSpan = 0; // the span its firmware has run in: a new one starts afresh
        OpenFailure refusal = OpenFailure::None;
    };
    // One reply on the wire, byte by byte: byte k (from 1) of it is in
    // wireMs(k) after its first bit left; taken bytes are gone from bytes.
    struct Chunk {
        std::int64_t startsAtMs;
        std::int64_t endsAtMs; // its last byte in
        QByteArray bytes;
        std::int64_t taken;
    };
    struct Link {
        int deviceId;
        int span; // a link lives in the span it was opened in
        ULONG readTimeoutMs = 0;
        std::deque<Chunk> rx;
    };

    FT_STATUS openDevice(Device *device, FT_HANDLE *handle);
    // The span of its schedule a device is in now, or -1 when it is
    // unplugged (0 for a device without a schedule).
    int spanNow(const Device &device) const;
    std::vector<Device *> present() const;
    void armSchedule();
    // Moves the bytes of c that are in by `by`, at most `most`, to out (or
    // drops them: out null). True when c has nothing left.
    static bool take(Chunk &c, std::int64_t by, char *out, std::int64_t most);
    Device *deviceById(int id);
    // The link of a handle whose device is still there, or null.
    Link *link(FT_HANDLE handle, FT_STATUS *status);
    bool injectedFailure(const char *name, FT_STATUS *status);

    Clock &clock_;
    std::vector<std::unique_ptr<Device>> devices_;
    std::map<FT_HANDLE, Link> handles_;
    std::map<QByteArray, FT_STATUS> failNext_;
    int callsCounted_ = 0;
    int faultAt_ = 0;
    Fault fault_ = Fault::Fail;
    FT_STATUS faultStatus_ = FT_IO_ERROR;
    OpenFailure lastOpenFailure_ = OpenFailure::None;
    int nextDeviceId_ = 1;
    std::int64_t benchOffsetMs_ = 0;
    // Tells the listener of the device that came or went.
    void told(const QByteArray &serial);

    std::function<void(const QByteArray &)> listener_;
    std::unique_ptr<QTimer> schedule_;
    std::map<int, bool> scheduledIn_; // by device id: plugged in when the schedule was armed
    std::uintptr_t nextHandle_ = 1;
};

// The simulated bench as the program's backend: its plugs and unplugs told
// as udev tells of real ones, its time the bench time every process of the
// profile shares (the station and the checks it starts).
Backend simulatedBackend(const SimProfile &profile, Clock &clock);
