/*
 * Forwards each driver call to the inner driver first, then notes it with the status that call
 * returned. note stamps the call with the clock's milliseconds, writes it as one flushed line to
 * the trace file when one is set, and hands it to the sink when one is set. Handles are numbered
 * in order of successful opening and kept in handles_ until FT_Close, so a line reads "h1" rather
 * than a pointer. Only FT_Write and FT_Read carry bytes, which format quotes through escape.
 */
#include "platform/TracingDriver.h"

#include "platform/Platform.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>

std::unique_ptr<TraceFile> TraceFile::create(const QString &path)
{
    // Opened for writing, which empties a file already there; QFile::encodeName gives the path in
    // the local 8-bit form fopen needs, and a failed fopen leaves errno for the caller.
    std::FILE *file = std::fopen(QFile::encodeName(path).constData(), "w");
    return file ? std::unique_ptr<TraceFile>(new TraceFile(file, path)) : nullptr;
}

TraceFile::~TraceFile()
{
    // file_ is never null here, since create makes a TraceFile only from a stream that opened.
    std::fclose(file_);
}

TracingDriver::TracingDriver(FtDriver &inner, const Clock &clock) : ForwardingDriver(inner), clock_(clock) {}

TracingDriver::~TracingDriver() = default;

QByteArray TracingDriver::escape(const QByteArray &bytes)
{
    // Example: the bytes 'A', '\r', 0x01 and 0xff come out as A\r\x01\xff: 0x01 is printed in hex
    // as "1" and padded on the left to "01".
    QByteArray out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        // Taken unsigned so bytes from 0x80 up compare as 128 to 255 and print as two hex digits,
        // not as negative numbers.
        const auto u = static_cast<unsigned char>(c);
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\\' || c == '"')
            out += '\\', out += c;
        else if (u >= 0x20 && u < 0x7f)
            out += c;
        else
            out += "\\x" + QByteArray::number(u, 16).rightJustified(2, '0');
    }
    return out;
}

QByteArray TracingDriver::format(const DriverCall &call)
{
    // Example: a call at 1500 ms to FT_SetBaudRate with args "h1 115200" becomes "1500
    // FT_SetBaudRate h1 115200 -> " followed by the status's name.
    QByteArray line = QByteArray::number(call.timeMs) + ' ' + call.name;
    if (!call.args.isEmpty())
        line += ' ' + call.args;
    // Reads and writes always get the quoted data, even when empty, so a read that got nothing
    // still shows "".
    if (call.name == "FT_Write" || call.name == "FT_Read")
        line += " \"" + escape(call.data) + '"';
    line += " -> ";
    line += ftStatusName(call.status);
    return line;
}

QByteArray TracingDriver::handleName(FT_HANDLE handle) const
{
    const auto it = handles_.find(handle);
    // A handle never opened through this wrapper, or already closed, shows as "h?".
    return it == handles_.end() ? QByteArray("h?") : 'h' + QByteArray::number(it->second);
}

FT_STATUS TracingDriver::note(const char *name, const QByteArray &args, FT_STATUS status, const QByteArray &data)
{
    DriverCall call{clock_.elapsedMs(), name, args, data, status};
    if (trace_) {
        const QByteArray line = format(call) + '\n';
        std::FILE *file = trace_->stream();
        // A short write and a failed flush both count as a lost line; errno is saved right after,
        // before fprintf can change it.
        const bool written = std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), file) ==
                                 static_cast<size_t>(line.size()) &&
                             std::fflush(file) == 0;
        // traceLost_ makes this report happen once; later lines are still tried, and the call's
        // status goes back unchanged.
        if (!written && !traceLost_) {
            const int cause = errno;
            traceLost_ = true;
            std::fprintf(stderr, "kestrelontest: cannot write the trace to %s: %s\n",
                         QFile::encodeName(trace_->path()).constData(), std::strerror(cause));
        }
    }
    // The sink gets every call whether or not a trace file is set.
    if (sink_)
        sink_(call);
    return status;
}

FT_STATUS TracingDriver::FT_ListDevices(void *pArg1, void *pArg2, DWORD flags, DWORD bufferSize)
{
    // The inner call runs first, since the count and the text to note only exist once it has
    // returned.
    const FT_STATUS s = inner().FT_ListDevices(pArg1, pArg2, flags, bufferSize);
    QByteArray args = "0x" + QByteArray::number(flags, 16);
    // With FT_LIST_NUMBER_ONLY pArg1 points at the count; otherwise pArg1 is written as the number
    // it carries, which is how listedText passes an index.
    if (flags & FT_LIST_NUMBER_ONLY) {
        if (s == FT_OK && pArg1)
            args = "count=" + QByteArray::number(*static_cast<DWORD *>(pArg1)) + ' ' + args;
    } else {
        args = QByteArray::number(static_cast<qulonglong>(reinterpret_cast<std::uintptr_t>(pArg1))) + ' ' + args +
               " size=" + QByteArray::number(bufferSize);
        if (s == FT_OK && pArg2)
            args += " \"" + escape(QByteArray(static_cast<const char *>(pArg2))) + '"';
    }
    return note("FT_ListDevices", args, s);
}

FT_STATUS TracingDriver::FT_Open(int deviceNumber, FT_HANDLE *handle)
{
    const FT_STATUS s = inner().FT_Open(deviceNumber, handle);
    // Numbers start at 1 and are never reused, so a handle opened again gets a new number.
    if (s == FT_OK)
        handles_[*handle] = ++opened_;
    // The handle is named only after a successful open, when *handle holds one.
    return note("FT_Open", QByteArray::number(deviceNumber) + (s == FT_OK ? ' ' + handleName(*handle) : ""), s);
}

FT_STATUS TracingDriver::FT_OpenEx(const char *text, DWORD flags, FT_HANDLE *handle)
{
    const FT_STATUS s = inner().FT_OpenEx(text, flags, handle);
    if (s == FT_OK)
        handles_[*handle] = ++opened_;
    return note("FT_OpenEx",
                '"' + escape(text ? QByteArray(text) : QByteArray()) + "\" 0x" + QByteArray::number(flags, 16) +
                    (s == FT_OK ? ' ' + handleName(*handle) : ""),
                s);
}

FT_STATUS TracingDriver::FT_SetBaudRate(FT_HANDLE handle, ULONG baudRate)
{
    return note("FT_SetBaudRate", handleName(handle) + ' ' + QByteArray::number(baudRate),
                inner().FT_SetBaudRate(handle, baudRate));
}

FT_STATUS TracingDriver::FT_SetTimeouts(FT_HANDLE handle, ULONG readTimeout, ULONG writeTimeout)
{
    return note("FT_SetTimeouts",
                handleName(handle) + ' ' + QByteArray::number(readTimeout) + ' ' + QByteArray::number(writeTimeout),
                inner().FT_SetTimeouts(handle, readTimeout, writeTimeout));
}

FT_STATUS TracingDriver::FT_SetDataCharacteristics(FT_HANDLE handle, UCHAR wordLength, UCHAR stopBits, UCHAR parity)
{
    return note("FT_SetDataCharacteristics",
                handleName(handle) + ' ' + QByteArray::number(wordLength) + ' ' + QByteArray::number(stopBits) + ' ' +
                    QByteArray::number(parity),
                inner().FT_SetDataCharacteristics(handle, wordLength, stopBits, parity));
}

FT_STATUS TracingDriver::FT_SetFlowControl(FT_HANDLE handle, USHORT flowControl, UCHAR xon, UCHAR xoff)
{
    return note("FT_SetFlowControl",
                handleName(handle) + ' ' + QByteArray::number(flowControl) + ' ' + QByteArray::number(xon) + ' ' +
                    QByteArray::number(xoff),
                inner().FT_SetFlowControl(handle, flowControl, xon, xoff));
}

FT_STATUS TracingDriver::FT_SetLatencyTimer(FT_HANDLE handle, UCHAR latency)
{
    return note("FT_SetLatencyTimer", handleName(handle) + ' ' + QByteArray::number(latency),
                inner().FT_SetLatencyTimer(handle, latency));
}

FT_STATUS TracingDriver::FT_Purge(FT_HANDLE handle, ULONG mask)
{
    return note("FT_Purge", handleName(handle) + ' ' + QByteArray::number(mask), inner().FT_Purge(handle, mask));
}

FT_STATUS TracingDriver::FT_Write(FT_HANDLE handle, const void *buffer, DWORD bytesToWrite, DWORD *bytesWritten)
{
    const FT_STATUS s = inner().FT_Write(handle, buffer, bytesToWrite, bytesWritten);
    // written stays 0 when the caller gave no place for the count, while the data always holds all
    // bytesToWrite bytes asked to be written.
    const DWORD written = bytesWritten ? *bytesWritten : 0;
    return note("FT_Write",
                handleName(handle) + ' ' + QByteArray::number(bytesToWrite) + " written=" + QByteArray::number(written),
                s, QByteArray(static_cast<const char *>(buffer), static_cast<int>(bytesToWrite)));
}

FT_STATUS TracingDriver::FT_Read(FT_HANDLE handle, void *buffer, DWORD bytesToRead, DWORD *bytesReturned)
{
    const FT_STATUS s = inner().FT_Read(handle, buffer, bytesToRead, bytesReturned);
    // The count is capped at bytesToRead so the copy below never reads past the caller's buffer,
    // whatever the inner driver reported.
    const DWORD got = bytesReturned ? std::min(*bytesReturned, bytesToRead) : 0;
    return note("FT_Read", handleName(handle) + ' ' + QByteArray::number(bytesToRead) + " got=" + QByteArray::number(got),
                s, QByteArray(static_cast<const char *>(buffer), static_cast<int>(got)));
}

FT_STATUS TracingDriver::FT_ResetDevice(FT_HANDLE handle)
{
    return note("FT_ResetDevice", handleName(handle), inner().FT_ResetDevice(handle));
}

FT_STATUS TracingDriver::FT_Close(FT_HANDLE handle)
{
    // Named before the close and the erase, so the line still shows the handle's number.
    const QByteArray name = handleName(handle);
    const FT_STATUS s = inner().FT_Close(handle);
    handles_.erase(handle);
    return note("FT_Close", name, s);
}
