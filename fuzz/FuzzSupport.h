#pragma once
// What the fuzz targets share: the check that ends a run on a broken
// invariant, an offscreen application made once, a reader of the input, and
// the bookkeeping of a driver double with one link.
#include "platform/FtDriver.h"
#include "platform/Platform.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QString>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace fuzz {

// A broken invariant is a finding: print what broke and abort, so that
// libFuzzer keeps the input as a crash.
[[noreturn]] inline void fail(const char *condition, const char *file, int line, const QString &detail)
{
    std::fprintf(stderr, "\n==== invariant broken at %s:%d: %s\n%s\n", file, line, condition,
                 detail.toUtf8().constData());
    std::fflush(stderr);
    std::abort();
}

#define FUZZ_CHECK(condition, detail)                                                                             \
    do {                                                                                                           \
        if (!(condition))                                                                                          \
            ::fuzz::fail(#condition, __FILE__, __LINE__, (detail));                                                \
    } while (0)

// Bytes made printable for a failure message.
inline QString show(const QByteArray &bytes)
{
    QString out;
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7f && c != '\\')
            out += QLatin1Char(c);
        else
            out += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
    }
    return out;
}

// The window needs an application; the targets run on the offscreen platform
// with a private runtime directory, as the tests do.
void startApplication();

// One input of a target that keeps one window for the whole run, made as the
// first local of LLVMFuzzerTestOneInput so that the input's other objects
// are gone when it ends. At the end it does what an event loop would between
// two inputs: posted events served, then deferred deletes (the targets call
// the window's handlers directly, and without this whatever the window posts
// piles up input after input). Then it adds the live heap the input left
// behind to the run's total. Once the first WarmUpInputs have filled the
// toolkit's bounded caches, a total above BoundBytes ends the run with a
// message that says so: a target that keeps memory per input is found within
// minutes, not as an out-of-memory report hours later. The total is printed
// at exit. Measured inside the input, so libFuzzer's own growing corpus is
// not in it.
class InputScope {
public:
    static constexpr long WarmUpInputs = 1000;
    static constexpr long BoundBytes = 64L << 20;

    InputScope();
    ~InputScope();
    InputScope(const InputScope &) = delete;
    InputScope &operator=(const InputScope &) = delete;

private:
    long start_;
};

// Reads the input from its front: single bytes, length-prefixed texts, and
// the rest cut at a separator byte.
class Input {
public:
    Input(const std::uint8_t *data, std::size_t size) : data_(reinterpret_cast<const char *>(data)), size_(size) {}

    bool empty() const { return at_ >= size_; }
    std::uint8_t byte()
    {
        return empty() ? 0 : static_cast<std::uint8_t>(data_[at_++]);
    }
    // A length byte, then that many bytes (fewer when the input ends).
    QByteArray text()
    {
        const std::size_t n = byte();
        return take(n);
    }
    QByteArray take(std::size_t n)
    {
        const std::size_t k = std::min(n, size_ - std::min(at_, size_));
        QByteArray out(data_ + at_, static_cast<qsizetype>(k));
        at_ += k;
        return out;
    }
    QByteArray rest() { return take(size_); }
    // The rest cut at every separator; an empty rest gives no pieces.
    QByteArrayList pieces(char separator)
    {
        const QByteArray all = rest();
        return all.isEmpty() ? QByteArrayList{} : all.split(separator);
    }

private:
    const char *data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// A driver double with one link: at most one device open at a time, on one
// handle that every call on the link is checked against. The line settings
// succeed but the one failingSetting names, purge and reset succeed, and a
// read that brings fewer bytes than asked for costs the read time-out on the
// clock. A target says which devices open, what a written command means and
// what a read brings.
class OneLinkDouble : public FtDriver {
public:
    explicit OneLinkDouble(Clock &clock) : clock_(clock) {}

    // The setting the open link refuses: 1 baud rate, 2 time-outs, 3 data
    // characteristics, 4 flow control, 5 latency; 0 none.
    int failingSetting = 0;

    // What was done on the link. An open that fails counts as an open.
    int opens = 0, closes = 0, writes = 0, reads = 0;
    bool open = false;

    FT_STATUS FT_Open(int deviceNumber, FT_HANDLE *handle) override;
    FT_STATUS FT_OpenEx(const char *text, DWORD flags, FT_HANDLE *handle) override;
    FT_STATUS FT_SetBaudRate(FT_HANDLE h, ULONG) override { return setting(h, 1); }
    FT_STATUS FT_SetTimeouts(FT_HANDLE h, ULONG, ULONG) override { return setting(h, 2); }
    FT_STATUS FT_SetDataCharacteristics(FT_HANDLE h, UCHAR, UCHAR, UCHAR) override { return setting(h, 3); }
    FT_STATUS FT_SetFlowControl(FT_HANDLE h, USHORT, UCHAR, UCHAR) override { return setting(h, 4); }
    FT_STATUS FT_SetLatencyTimer(FT_HANDLE h, UCHAR) override { return setting(h, 5); }
    FT_STATUS FT_Purge(FT_HANDLE h, ULONG mask) override;
    FT_STATUS FT_Write(FT_HANDLE h, const void *buffer, DWORD n, DWORD *done) override;
    FT_STATUS FT_Read(FT_HANDLE h, void *buffer, DWORD n, DWORD *got) override;
    FT_STATUS FT_ResetDevice(FT_HANDLE h) override;
    FT_STATUS FT_Close(FT_HANDLE h) override;

protected:
    // The link closed, nothing counted, no setting failing: for a new input.
    void restartLink();

    // Whether the device that text names by flags opens (FT_OK) or the
    // status of its failure. Called with opens already counted.
    virtual FT_STATUS openDevice(const char *text, DWORD flags) = 0;
    // A command written on the open link (writes already counted).
    virtual void commandWritten(const QByteArray &command) = 0;
    // What arrives for a read of n bytes into buffer, as the driver was
    // handed it; bytes past n are not read (reads already counted).
    virtual QByteArray arrive(const void *buffer, DWORD n) = 0;
    // The link's input is purged.
    virtual void purged() {}

private:
    void checkOpen(FT_HANDLE h, const char *what) const;
    FT_STATUS setting(FT_HANDLE h, int which);

    Clock &clock_;
};

} // namespace fuzz
