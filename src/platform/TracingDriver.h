#pragma once
// Wraps a driver and notes every call: the wire trace of --trace, and the
// record tests assert whole exchanges against.
#include "platform/ForwardingDriver.h"

#include <QByteArray>
#include <QString>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>

class Clock;

// The file of --trace, closed with this object, and the name it was opened
// by, which a failed write is reported with.
class TraceFile {
public:
    // Null when the file cannot be created; errno says why.
    static std::unique_ptr<TraceFile> create(const QString &path);
    ~TraceFile();
    TraceFile(const TraceFile &) = delete;
    TraceFile &operator=(const TraceFile &) = delete;

    std::FILE *stream() const { return file_; }
    const QString &path() const { return path_; }

private:
    TraceFile(std::FILE *file, const QString &path) : file_(file), path_(path) {}
    std::FILE *file_;
    QString path_;
};

struct DriverCall {
    std::int64_t timeMs = 0;
    QByteArray name;   // "FT_Write"
    QByteArray args;   // "h1 115200", the arguments as passed, handles numbered
    QByteArray data;   // bytes written or read
    FT_STATUS status = FT_OK;
};

class TracingDriver : public ForwardingDriver {
public:
    TracingDriver(FtDriver &inner, const Clock &clock);
    ~TracingDriver() override;

    // Each call as one line to this file, flushed at once. Null: none. The
    // first line that cannot be written is reported on standard error, once;
    // the calls go on as before.
    void setTraceFile(TraceFile *trace) { trace_ = trace; }
    // Each call to this sink as well (tests).
    void setSink(std::function<void(const DriverCall &)> sink) { sink_ = std::move(sink); }

    FT_STATUS FT_ListDevices(void *pArg1, void *pArg2, DWORD flags, DWORD bufferSize = 0) override;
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

    // Printable form of wire bytes: \r, \n, \\, \" and \xNN for the rest.
    static QByteArray escape(const QByteArray &bytes);
    static QByteArray format(const DriverCall &call);

private:
    QByteArray handleName(FT_HANDLE handle) const;
    FT_STATUS note(const char *name, const QByteArray &args, FT_STATUS status, const QByteArray &data = {});

    const Clock &clock_;
    TraceFile *trace_ = nullptr;
    bool traceLost_ = false;
    std::function<void(const DriverCall &)> sink_;
    std::map<FT_HANDLE, int> handles_; // open handles, numbered in order of opening
    int opened_ = 0;
};
