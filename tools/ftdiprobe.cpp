// ftdiprobe: puts our libftdi1 backend through the exchanges the tool relies
// on, against a unit that answers on the bridge's serial line (on the bench a
// real unit; under an emulator the simulated firmware served by simserve with
// the staged replies of tests/qemu/unit.json). One PASS or FAIL line per case;
// the exit status is non-zero when any case failed.
//
//   ftdiprobe [--description TEXT] [--serial TEXT] [--count N] [--expect-denied | --not-a-unit]
//
// --expect-denied: the user may not open the device. Listing must still work
// and every open must fail as permission denied.
// --not-a-unit: the bridge is no unit's (another program's serial cable, say):
// the tool's choice of the bridge to open must pass it over untouched.
#include "platform/LibFtdiDriver.h"
#include "platform/TracingDriver.h"
#include "platform/Units.h"
#include "protocol/Command.h"
#include "protocol/Scan.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <unistd.h>
#include <vector>

namespace {

using SteadyClock = std::chrono::steady_clock;

// What the unit staged for this probe answers.
namespace staged {
// The case that reads the version passes only when the reply text equals this on its first
// attempt, and the purge case that sends a version request afterwards compares against it too.
const char *const Version = "KST 2.13";
// DEVICE_TEST: supply, in1, in2, ain1, ain2, counter1, counter2, backup, in34.
const std::int32_t Readings[9] = {521, 1, 0, 640, 0, 1234, 56789, 177, 11};
// The case scanning ADD_TEST compares these two numbers, element by element, with the two it scans
// after "ADD_TEST=".
const std::int32_t Counters[2] = {42, 7}; // ADD_TEST: counter3, counter4
// The case that sends this expects ShortReply back, which is fewer bytes than
// protocol::VersionLength, so its read can only end when the read time-out runs out.
const QByteArray ShortCommand = "STAGED_SHORT$";
const QByteArray ShortReply = "SHORT";
// Three cases send this. Its reply is longReply(), which is longer than one read of
// protocol::MaxReplyLength bytes takes.
const QByteArray LongCommand = "STAGED_LONG$";
// Nothing comes back for this command, so a read after it must return 0 bytes once the time-out
// has passed.
const QByteArray SilentCommand = "STAGED_SILENT$";
// 200 bytes: over four USB packets, each with its own status bytes.
QByteArray longReply()
{
    // Each pass adds 10 bytes: the index padded with zeros to three digits, then ":abcde,". For
    // example, i = 7 adds "007:abcde,". Twenty passes make 200 bytes, and the index is unique at
    // each 10-byte step, so a lost or reordered chunk shows.
    QByteArray r;
    for (int i = 0; i < 20; ++i)
        r += QByteArray::number(i).rightJustified(3, '0') + ":abcde,";
    return r;
}
} // namespace staged

// The tool's read time-out, and how late a read that waits it out may end on
// a busy emulator before it no longer counts as "about 100 ms".
constexpr DWORD ReadTimeoutMs = 100;
// The bound is exclusive: aboutTheTimeout accepts 100 ms up to, but not including, 300 ms.
constexpr double LateMs = 300;

// The defaults are used unless main overrides them from the command line. count is the number of
// devices the listing must report, and it is also the index one past the last listed device in the
// "gone" case.
struct Options {
    std::string description = "QEMU USB SERIAL";
    std::string serial = "31415";
    DWORD count = 1;
    bool expectDenied = false;
    bool notAUnit = false;
};

// detail is printed after PASS or FAIL and the case name. main strips its trailing newlines so
// each case stays on one line.
struct Result {
    bool pass;
    std::string detail;
};

std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// The text goes through vsnprintf into a 1024-byte buffer, so anything longer is cut short but
// still ends with a NUL.
std::string format(const char *fmt, ...)
{
    char text[1024];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    return text;
}

std::string escaped(const QByteArray &bytes)
{
    return TracingDriver::escape(bytes).toStdString();
}

double msSince(SteadyClock::time_point start)
{
    // A duration in double milliseconds keeps the fraction, so a read of 99.6 ms counts as early
    // and does not round up to 100.
    return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
}

bool aboutTheTimeout(double ms)
{
    // For example, 100.0 ms passes, 99.9 ms fails because the read ended before the time-out, and
    // 300.0 ms fails as too late.
    return ms >= ReadTimeoutMs && ms < LateMs;
}

// Runs fn with standard error going to a file and returns what it wrote; the
// text is passed on to standard error as well.
std::string captureStderr(const std::function<void()> &fn)
{
    // Flushing first sends anything still buffered for stderr to the real stream, not into the
    // capture.
    std::fflush(stderr);
    std::FILE *file = std::tmpfile();
    // With no temporary file, fn still runs so its effects happen. The placeholder text holds none
    // of the words refused() looks for, so a case that checks the text fails.
    if (file == nullptr) {
        fn();
        return "(standard error not captured)";
    }
    // The saved descriptor lets stderr be restored afterwards. Pointing descriptor 2 itself at the
    // file catches writes made straight to it, not only those made through stdio.
    const int saved = dup(2);
    dup2(fileno(file), 2);
    fn();
    // This flush must come before the restore, or text that fn left in stdio's buffer would reach
    // the real stderr instead of the file.
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string text;
    // Writing left the file position at the end, so it is rewound before the text is read back.
    std::rewind(file);
    char buffer[512];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        text.append(buffer, n);
    std::fclose(file);
    // Passing the text on means the run's output still shows the messages the cases inspected.
    std::fputs(text.c_str(), stderr);
    return text;
}

int lineCount(const std::string &text)
{
    // Only '\n' is counted, so a last line without a newline is not counted: "a\nb" gives 1.
    int n = 0;
    for (const char c : text)
        n += c == '\n';
    return n;
}

// One driver object serves every case in list order. The timed case relies on this, since it
// expects the earlier cases to have already done the listing and started libusb.
struct Bench {
    Options options;
    LibFtdiDriver ft;

    // The link as the tool's OpenLink sets it up; nullptr handle when it did
    // not open, with the reason.
    FT_HANDLE openLink(bool byIndex, std::string *why)
    {
        // By index the probe opens device 0; otherwise it opens the device whose serial number is
        // options.serial.
        FT_HANDLE h = nullptr;
        const FT_STATUS opened = byIndex ? ft.FT_Open(0, &h)
                                         : ft.FT_OpenEx(options.serial.c_str(), FT_OPEN_BY_SERIAL_NUMBER, &h);
        if (opened != FT_OK) {
            *why = format("open: %s, %s", ftStatusName(opened), ft.lastErrorText().c_str());
            return nullptr;
        }
        // In OpenLink's order; the first that fails ends it.
        const std::pair<const char *, std::function<FT_STATUS()>> settings[] = {
            {"FT_SetBaudRate 115200", [&] { return ft.FT_SetBaudRate(h, 115200); }},
            {"FT_SetTimeouts 100 100", [&] { return ft.FT_SetTimeouts(h, ReadTimeoutMs, 100); }},
            {"FT_SetDataCharacteristics 8 1 none",
             [&] { return ft.FT_SetDataCharacteristics(h, FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_NONE); }},
            {"FT_SetFlowControl none", [&] { return ft.FT_SetFlowControl(h, FT_FLOW_NONE, 0, 0); }},
            {"FT_SetLatencyTimer 1", [&] { return ft.FT_SetLatencyTimer(h, 1); }},
        };
        // The settings run in table order. The first one that fails records its name and status in
        // why, and the handle is reset and closed, so a failed setup never leaves a link open.
        for (const auto &[name, apply] : settings) {
            const FT_STATUS status = apply();
            if (status != FT_OK) {
                *why = format("%s: %s, %s", name, ftStatusName(status), ft.lastErrorText().c_str());
                closeLink(h);
                return nullptr;
            }
        }
        return h;
    }

    // The device is reset before the handle is closed, in that order.
    void closeLink(FT_HANDLE h)
    {
        ft.FT_ResetDevice(h);
        ft.FT_Close(h);
    }

    // SendCommand: purge, then the command's bytes and nothing else.
    DWORD sendCommand(FT_HANDLE h, const QByteArray &text)
    {
        // Purging both ways first keeps leftover bytes from an earlier reply from reaching the
        // reader ahead of this command's answer.
        ft.FT_Purge(h, FT_PURGE_RX | FT_PURGE_TX);
        DWORD written = 0;
        // FT_Write's status is not checked. Callers compare the returned count with the command's
        // size instead.
        ft.FT_Write(h, text.constData(), static_cast<DWORD>(text.size()), &written);
        return written;
    }

    struct Read {
        FT_STATUS status;
        DWORD count;
        double ms;
    };
    Read readReply(FT_HANDLE h, char *buffer, DWORD count)
    {
        // Only the FT_Read call is timed, so the time can be compared directly with ReadTimeoutMs.
        const auto start = SteadyClock::now();
        DWORD received = 0;
        const FT_STATUS status = ft.FT_Read(h, buffer, count, &received);
        return {status, received, msSince(start)};
    }

    // Opens the unit by its serial number, as the tool does once detection
    // has named it, runs the exchange and closes the link again.
    Result withLink(const std::function<Result(FT_HANDLE)> &exchange)
    {
        // If the open fails, the exchange never runs and the Result carries the reason from
        // openLink. Otherwise the link is closed after the exchange, whatever its outcome.
        std::string why;
        const FT_HANDLE h = openLink(false, &why);
        if (h == nullptr)
            return {false, why};
        const Result r = exchange(h);
        closeLink(h);
        return r;
    }

    Result listed(DWORD flags, const std::string &expected)
    {
        // The buffer is zeroed so that, if the call writes nothing, it compares as an empty
        // string.
        char buffer[64];
        std::memset(buffer, 0, sizeof buffer);
        // With FT_LIST_BY_INDEX, the first argument carries the index itself rather than a
        // pointer, so 0 asks about device 0.
        const FT_STATUS s =
            ft.FT_ListDevices(reinterpret_cast<void *>(0), buffer, FT_LIST_BY_INDEX | flags, sizeof buffer);
        return {s == FT_OK && expected == buffer, format("%s \"%s\"", ftStatusName(s), buffer)};
    }

    // An open that must fail with the cause, saying so in one line on
    // standard error that names the device.
    Result refused(bool byIndex, FtDriver::OpenFailure cause, const char *causeWords)
    {
        // The open runs while stderr is captured, so its message can be checked. If the open
        // succeeds, the handle is closed and the case fails.
        FT_HANDLE h = nullptr;
        FT_STATUS s = FT_OK;
        const std::string said = captureStderr([&] {
            s = byIndex ? ft.FT_Open(0, &h) : ft.FT_OpenEx(options.serial.c_str(), FT_OPEN_BY_SERIAL_NUMBER, &h);
        });
        if (s == FT_OK) {
            ft.FT_Close(h);
            return {false, "the open succeeded"};
        }
        // The message must name the bus, the address and the serial number in quotes. Even an open
        // by index is checked against options.serial, so device 0 must carry that serial.
        const bool named = said.find("bus ") != std::string::npos && said.find(" address ") != std::string::npos &&
                           said.find('"' + options.serial + '"') != std::string::npos;
        // Passing needs all of these at once: the right cause, exactly one line on stderr, the
        // device named in it, and the cause's words present.
        const bool pass = ft.lastOpenFailure() == cause && lineCount(said) == 1 && named &&
                          said.find(causeWords) != std::string::npos;
        return {pass, format("%s, %s: %s", ftStatusName(s), openFailureName(ft.lastOpenFailure()), said.c_str())};
    }
};

struct Case {
    const char *name;
    std::function<Result(Bench &)> run;
};

const Case DeviceCount{"FT_ListDevices counts the bridge", [](Bench &b) -> Result {
                           DWORD count = 0;
                           // FT_LIST_NUMBER_ONLY writes the device count into count. The case
                           // passes only when that count equals --count, which defaults to 1.
                           const FT_STATUS s = b.ft.FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY);
                           return {s == FT_OK && count == b.options.count, format("%s, %u", ftStatusName(s), count)};
                       }};
// DeviceCount, Description and SerialNumber are defined once because all three case lists begin
// with them.
const Case Description{"FT_ListDevices gives device 0's description", [](Bench &b) {
                           return b.listed(FT_OPEN_BY_DESCRIPTION, b.options.description);
                       }};
const Case SerialNumber{"FT_ListDevices gives device 0's serial number", [](Bench &b) {
                            return b.listed(FT_OPEN_BY_SERIAL_NUMBER, b.options.serial);
                        }};

// The default list, run in this order against one Bench. The timed case counts on the cases before
// it.
const std::vector<Case> Exchanges = {
    DeviceCount,
    Description,
    SerialNumber,
    {"FT_Open by index 0",
     [](Bench &b) -> Result {
         FT_HANDLE h = nullptr;
         const FT_STATUS s = b.ft.FT_Open(0, &h);
         // The failure is read straight after the open, so it reflects this open and not the close
         // that follows.
         const auto failure = b.ft.lastOpenFailure();
         if (s == FT_OK)
             b.ft.FT_Close(h);
         return {s == FT_OK && failure == FtDriver::OpenFailure::None,
                 format("%s, last open failure %s", ftStatusName(s), openFailureName(failure))};
     }},
    {"FT_OpenEx by serial number",
     [](Bench &b) -> Result {
         FT_HANDLE h = nullptr;
         const FT_STATUS s = b.ft.FT_OpenEx(b.options.serial.c_str(), FT_OPEN_BY_SERIAL_NUMBER, &h);
         if (s == FT_OK)
             b.ft.FT_Close(h);
         return {s == FT_OK, ftStatusName(s)};
     }},
    {"the link's settings as OpenLink applies them",
     [](Bench &b) -> Result {
         std::string why;
         // This opens by index 0 and applies the same settings table that withLink uses after
         // opening by serial.
         const FT_HANDLE h = b.openLink(true, &why);
         if (h == nullptr)
             return {false, why};
         b.closeLink(h);
         return {true, "115200 8N1, no flow control, time-outs 100/100 ms, latency 1 ms"};
     }},
    {"a second open of the linked unit fails as busy",
     [](Bench &b) {
         // withLink keeps the unit open by serial number while refused tries index 0, the same
         // device, so that second open must fail as Busy and say "busy".
         return b.withLink([&](FT_HANDLE) { return b.refused(true, FtDriver::OpenFailure::Busy, "busy"); });
     }},
    {"a device not listed fails as gone; the next open clears it",
     [](Bench &b) -> Result {
         FT_HANDLE h = nullptr;
         FT_STATUS byIndex = FT_OK, bySerial = FT_OK;
         FtDriver::OpenFailure indexFailure{}, serialFailure{};
         const std::string said = captureStderr([&] {
             // Listed indices run from 0 to count - 1, so index count names no device. With the
             // default count of 1, index 1 is opened.
             byIndex = b.ft.FT_Open(static_cast<int>(b.options.count), &h);
             indexFailure = b.ft.lastOpenFailure();
             bySerial = b.ft.FT_OpenEx("no such unit", FT_OPEN_BY_SERIAL_NUMBER, &h);
             serialFailure = b.ft.lastOpenFailure();
         });
         // A later open that succeeds must reset the recorded failure to None, not keep the Gone
         // left by the failed opens.
         const FT_STATUS again = b.ft.FT_Open(0, &h);
         const auto cleared = b.ft.lastOpenFailure();
         if (again == FT_OK)
             b.ft.FT_Close(h);
         // Both failed opens must print exactly one stderr line each, two lines in all.
         const bool pass = byIndex == FT_DEVICE_NOT_FOUND && bySerial == FT_DEVICE_NOT_FOUND &&
                           indexFailure == FtDriver::OpenFailure::Gone &&
                           serialFailure == FtDriver::OpenFailure::Gone && lineCount(said) == 2 &&
                           again == FT_OK && cleared == FtDriver::OpenFailure::None;
         return {pass, format("%s %s / %s %s, then %s %s", ftStatusName(byIndex), openFailureName(indexFailure),
                              ftStatusName(bySerial), openFailureName(serialFailure), ftStatusName(again),
                              openFailureName(cleared))};
     }},
    {"opening by serial number, timed",
     [](Bench &b) -> Result {
         // What each poll of the unit pays before its first byte moves.
         constexpr int Opens = 50;
         int opened = 0;
         // Costs are compared before and after the loop, so only what the 50 opens added is
         // counted.
         const LibFtdiDriver::Costs before = b.ft.costs();
         const auto start = SteadyClock::now();
         for (int i = 0; i < Opens; ++i) {
             FT_HANDLE h = nullptr;
             // The loop stops at the first failed open. opened then falls short of Opens, and the
             // case fails.
             if (b.ft.FT_OpenEx(b.options.serial.c_str(), FT_OPEN_BY_SERIAL_NUMBER, &h) != FT_OK)
                 break;
             ++opened;
             b.ft.FT_Close(h);
         }
         // The total is divided by Opens even after an early stop, so the mean is only meaningful
         // when all the opens succeeded.
         const double mean = msSince(start) / Opens;
         // The cases before have listed the bridges and opened it: nothing is
         // listed or started again.
         const int listings = b.ft.costs().listings - before.listings;
         // Any listing or new libusb context during these opens fails the case, because each poll
         // is meant to reuse what earlier calls set up.
         const int contexts = b.ft.costs().usbContexts - before.usbContexts;
         return {opened == Opens && listings == 0 && contexts == 0,
                 format("%d of %d opens and closes, %.2f ms per open; %d listings, %d libusb contexts started",
                        opened, Opens, mean, listings, contexts)};
     }},
    {"version read as detection does it",
     [](Bench &b) {
         return b.withLink([&](FT_HANDLE h) -> Result {
             char buffer[64];
             std::memset(buffer, 0, sizeof buffer);
             // The loop retries up to 15 times, 400 ms apart, but the case passes only on attempt
             // 1. The retries only make the detail say when an answer finally came. If every read
             // waits 100 ms, the worst case takes about 7 s.
             int attempt = 1;
             for (;; ++attempt) {
                 b.sendCommand(h, protocol::readVersion());
                 if (b.readReply(h, buffer, protocol::VersionLength).count == protocol::VersionLength)
                     break;
                 if (attempt == 15)
                     return Result{false, "no 10-byte answer in 15 attempts"};
                 std::this_thread::sleep_for(std::chrono::milliseconds(400));
             }
             // Writing the terminator at index protocol::VersionLength needs that length to be
             // below the 64-byte buffer.
             buffer[protocol::VersionLength] = '\0';
             const QByteArray version = protocol::replyText(buffer, protocol::VersionLength);
             return Result{version == staged::Version && attempt == 1,
                           format("\"%s\" at attempt %d", escaped(version).c_str(), attempt)};
         });
     }},
    {"DEVICE_TEST and ADD_TEST replies scanned",
     [](Bench &b) {
         return b.withLink([&](FT_HANDLE h) -> Result {
             // The buffer is zeroed so that the zero bytes after the received ones end the string
             // strlen measures.
             char reply[protocol::ReplyBufferSize];
             std::memset(reply, 0, sizeof reply);
             const QByteArray command = *protocol::deviceTest(1, 0);
             const DWORD written = b.sendCommand(h, command);
             const auto testRead = b.readReply(h, reply, protocol::MaxReplyLength);
             std::int32_t v[9] = {};
             const int n = protocol::scanReply(reply, "%d,%d,%d,%d,%d,%d,%d,%d,%d\n", v, 9);
             // The count must tell what landed in the buffer, not only the scan.
             const bool readings =
                 testRead.count == std::strlen(reply) && n == 9 && std::equal(v, v + 9, staged::Readings);

             char counters[protocol::ReplyBufferSize];
             std::memset(counters, 0, sizeof counters);
             b.sendCommand(h, protocol::addTest());
             const auto addRead = b.readReply(h, counters, protocol::MaxReplyLength);
             std::int32_t c[2] = {};
             const int m = protocol::scanReply(counters, "ADD_TEST=%d,%d", c, 2);
             const bool counted =
                 addRead.count == std::strlen(counters) && m == 2 && std::equal(c, c + 2, staged::Counters);
             // Passing needs the whole command written and both replies read and scanned to the
             // staged numbers.
             return Result{written == static_cast<DWORD>(command.size()) && readings && counted,
                           format("wrote %u, \"%s\" -> %d numbers; \"%s\" -> %d numbers", written,
                                  escaped(QByteArray(reply, static_cast<int>(testRead.count))).c_str(), n,
                                  escaped(counters).c_str(), m)};
         });
     }},
    {"a reply shorter than asked comes whole when the 100 ms expire",
     [](Bench &b) {
         return b.withLink([&](FT_HANDLE h) -> Result {
             char buffer[32];
             // Filling with '#' makes it detectable if any byte past the reported count was
             // written.
             std::memset(buffer, '#', sizeof buffer);
             b.sendCommand(h, staged::ShortCommand);
             const auto r = b.readReply(h, buffer, protocol::VersionLength);
             const QByteArray got(buffer, static_cast<int>(r.count));
             // The part of the 32-byte buffer from r.count to its end must still be all '#'.
             const bool untouched = QByteArray(buffer + r.count, static_cast<int>(sizeof buffer - r.count)) ==
                                    QByteArray(static_cast<int>(sizeof buffer - r.count), '#');
             // For example, "SHORT" read as 5 bytes after 100 to 299.9 ms passes. The same bytes
             // after 20 ms fail, because the read did not wait out the time-out.
             return Result{r.status == FT_OK && got == staged::ShortReply && untouched && aboutTheTimeout(r.ms),
                           format("%u of %d bytes \"%s\" after %.1f ms", r.count, protocol::VersionLength,
                                  escaped(got).c_str(), r.ms)};
         });
     }},
    {"a reply longer than asked: the rest comes with the next read",
     [](Bench &b) {
         return b.withLink([&](FT_HANDLE h) -> Result {
             char first[protocol::ReplyBufferSize], rest[protocol::ReplyBufferSize];
             b.sendCommand(h, staged::LongCommand);
             // Asking for MaxReplyLength bytes of a 200-byte reply must fill the request before
             // the time-out. The second read asking for the same gets only the rest, so it must
             // wait out the 100 ms.
             const auto r1 = b.readReply(h, first, protocol::MaxReplyLength);
             const auto r2 = b.readReply(h, rest, protocol::MaxReplyLength);
             // Joined in order, the two reads must give exactly longReply(): no byte lost, doubled
             // or moved.
             const QByteArray whole = QByteArray(first, static_cast<int>(r1.count)) +
                                      QByteArray(rest, static_cast<int>(r2.count));
             const bool pass = r1.count == protocol::MaxReplyLength && r1.ms < ReadTimeoutMs &&
                               whole == staged::longReply() && aboutTheTimeout(r2.ms);
             return Result{pass, format("%u bytes after %.1f ms, then %u after %.1f ms, %s", r1.count, r1.ms,
                                        r2.count, r2.ms,
                                        whole == staged::longReply() ? "all 200 in order" : "bytes differ")};
         });
     }},
    {"no reply: count 0 after about 100 ms",
     [](Bench &b) {
         return b.withLink([&](FT_HANDLE h) -> Result {
             char buffer[protocol::ReplyBufferSize];
             std::memset(buffer, '#', sizeof buffer);
             b.sendCommand(h, staged::SilentCommand);
             const auto r = b.readReply(h, buffer, protocol::MaxReplyLength);
             // After a silent command the whole buffer must remain '#'.
             const bool untouched = QByteArray(buffer, sizeof buffer) == QByteArray(sizeof buffer, '#');
             return Result{r.status == FT_OK && r.count == 0 && untouched && aboutTheTimeout(r.ms),
                           format("%u bytes after %.1f ms", r.count, r.ms)};
         });
     }},
    {"purge drops a reply waiting in the chip",
     [](Bench &b) {
         return b.withLink([&](FT_HANDLE h) -> Result {
             char buffer[protocol::ReplyBufferSize];
             b.sendCommand(h, staged::LongCommand);
             // The 300 ms wait lets the long reply arrive before the purge, so the purge has
             // something to drop.
             std::this_thread::sleep_for(std::chrono::milliseconds(300));
             const FT_STATUS purged = b.ft.FT_Purge(h, FT_PURGE_RX | FT_PURGE_TX);
             const auto r = b.readReply(h, buffer, protocol::MaxReplyLength);
             return Result{purged == FT_OK && r.count == 0,
                           format("purge %s, then %u bytes after %.1f ms", ftStatusName(purged), r.count, r.ms)};
         });
     }},
    {"purge drops what a longer reply left; the next reply comes clean",
     [](Bench &b) {
         return b.withLink([&](FT_HANDLE h) -> Result {
             char buffer[protocol::ReplyBufferSize];
             b.sendCommand(h, staged::LongCommand);
             // Reading only protocol::VersionLength bytes leaves the rest of the 200-byte reply
             // waiting.
             const auto part = b.readReply(h, buffer, protocol::VersionLength);
             // Let the whole reply reach the host before the purge.
             std::this_thread::sleep_for(std::chrono::milliseconds(50));
             const FT_STATUS purged = b.ft.FT_Purge(h, FT_PURGE_RX | FT_PURGE_TX);
             // After the purge, nothing of the long reply may remain to be read.
             const auto left = b.readReply(h, buffer, protocol::MaxReplyLength);
             std::memset(buffer, 0, sizeof buffer);
             // This version exchange then shows that the next reply comes through whole and
             // matches staged::Version.
             b.sendCommand(h, protocol::readVersion());
             const auto next = b.readReply(h, buffer, protocol::VersionLength);
             const QByteArray version = protocol::replyText(buffer, protocol::VersionLength);
             return Result{part.count == protocol::VersionLength && purged == FT_OK && left.count == 0 &&
                               next.count == protocol::VersionLength && version == staged::Version,
                           format("read %u, purge %s, %u left, then \"%s\"", part.count, ftStatusName(purged),
                                  left.count, escaped(version).c_str())};
         });
     }},
};

// For a user who may not open the device: listing must still work, and both kinds of open must
// fail as PermissionDenied.
const std::vector<Case> Denied = {
    DeviceCount,
    Description,
    SerialNumber,
    {"FT_Open by index 0 fails as permission denied",
     [](Bench &b) { return b.refused(true, FtDriver::OpenFailure::PermissionDenied, "permission denied"); }},
    {"FT_OpenEx by serial number fails as permission denied",
     [](Bench &b) { return b.refused(false, FtDriver::OpenFailure::PermissionDenied, "permission denied"); }},
};

// The bridge is no unit's: the link, as the tool opens it before a unit is
// identified, finds no unit to open and so opens nothing.
const std::vector<Case> NotAUnit = {
    DeviceCount,
    Description,
    {"the tool finds no unit's bridge to open",
     [](Bench &b) {
         // The case passes only when no unit description is found among the listed bridges.
         const QByteArray unit = units::firstUnitDescription(b.ft);
         return Result{unit.isEmpty(), unit.isEmpty() ? std::string("none listed")
                                                      : format("would open \"%s\"", unit.constData())};
     }},
    {"a unit's description opens nothing here",
     [](Bench &b) {
         FT_HANDLE h = nullptr;
         // If this open unexpectedly succeeds, the link is closed, and the status check below then
         // fails the case.
         const FT_STATUS s = b.ft.FT_OpenEx("Kestrelon", FT_OPEN_BY_DESCRIPTION, &h);
         if (s == FT_OK)
             b.closeLink(h);
         return Result{s == FT_DEVICE_NOT_FOUND && b.ft.lastOpenFailure() == FtDriver::OpenFailure::Gone,
                       format("%s, %s", ftStatusName(s), b.ft.lastErrorText().c_str())};
     }},
};

int usage()
{
    // The usage error exits with 2, which keeps it apart from exit status 1 for failed cases.
    std::fprintf(stderr, "usage: ftdiprobe [--description TEXT] [--serial TEXT] [--count N] [--expect-denied | "
                         "--not-a-unit]\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    Bench bench;
    Options &o = bench.options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        // An option that takes a value is accepted only when a value follows it. Otherwise the
        // argument drops through to usage().
        if (arg == "--description" && hasValue)
            o.description = argv[++i];
        else if (arg == "--serial" && hasValue)
            o.serial = argv[++i];
        else if (arg == "--count" && hasValue)
            o.count = static_cast<DWORD>(std::strtoul(argv[++i], nullptr, 10));
        else if (arg == "--expect-denied")
            o.expectDenied = true;
        else if (arg == "--not-a-unit")
            o.notAUnit = true;
        else
            return usage();
    }
    // If both flags are given, the Denied list wins.
    const std::vector<Case> &cases = o.expectDenied ? Denied : o.notAUnit ? NotAUnit : Exchanges;
    std::printf("ftdiprobe: %zu cases, uid %d, bridge \"%s\" serial \"%s\"\n", cases.size(), static_cast<int>(getuid()),
                o.description.c_str(), o.serial.c_str());
    int passed = 0, failed = 0;
    for (const Case &c : cases) {
        // Flushing stdout before each case keeps earlier result lines ahead of any stderr text the
        // case passes on.
        std::fflush(stdout);
        const Result r = c.run(bench);
        std::string detail = r.detail;
        // Captured stderr text ends in newlines, so stripping them keeps each result on one line.
        while (!detail.empty() && detail.back() == '\n')
            detail.pop_back();
        std::printf("%s %s: %s\n", r.pass ? "PASS" : "FAIL", c.name, detail.c_str());
        ++(r.pass ? passed : failed);
    }
    if (failed == 0)
        std::printf("ftdiprobe: all %d cases passed\n", passed);
    else
        std::printf("ftdiprobe: %d of %d cases failed\n", failed, passed + failed);
    // The exit status is 0 only when every case in the chosen list passed.
    return failed == 0 ? 0 : 1;
}
