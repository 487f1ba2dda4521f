/*
 * Support shared by the fuzz targets. InputScope brackets one input: it reads AddressSanitizer's
 * live heap at construction, serves posted events and deferred deletes at destruction, and after a
 * warm-up adds the difference to one process-wide total that aborts the run once it exceeds its
 * bound. startApplication makes one offscreen QApplication with a private runtime directory.
 * OneLinkDouble answers the driver calls on one fixed handle. It checks that each call is made on
 * the open link, counts the calls, and hands opening, writing, reading and purging to a subclass's
 * hooks.
 */
#include "FuzzSupport.h"

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>
#include <cstring>
#include <sanitizer/allocator_interface.h>

namespace fuzz {

namespace {
// Bytes the program has allocated and not freed; the targets always run
// under AddressSanitizer, whose allocator counts them exactly (freed blocks
// waiting in its quarantine are not counted).
long heapInUse()
{
    return static_cast<long>(__sanitizer_get_current_allocated_bytes());
}

struct HeapTotals {
    long inputs = 0;
    long keptBytes = 0; // by the inputs after the warm-up
};
// One total for the whole process, shared by every InputScope.
HeapTotals heapTotals;

void printHeapKept()
{
    std::fprintf(stderr, "heap kept by inputs: %+ld bytes over %ld inputs after the first %ld (bound %ld bytes)\n",
                 heapTotals.keptBytes, std::max(0L, heapTotals.inputs - InputScope::WarmUpInputs),
                 InputScope::WarmUpInputs, InputScope::BoundBytes);
}

void serveEvents()
{
    QCoreApplication::sendPostedEvents();
    // A plain sendPostedEvents leaves DeferredDelete events queued, so they are asked for by type,
    // after the posted events whose handlers may schedule them.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
} // namespace

InputScope::InputScope() : start_(heapInUse())
{
    // The inputs count only grows in the destructor, so the exit report is registered once, on the
    // first input.
    if (heapTotals.inputs == 0)
        std::atexit(printHeapKept);
}

InputScope::~InputScope()
{
    serveEvents();
    // The first WarmUpInputs inputs are counted but not weighed: input number 1001 is the first
    // whose difference is added.
    if (++heapTotals.inputs <= WarmUpInputs)
        return;
    // The difference is negative when an input frees memory kept earlier, so the total can also
    // shrink.
    heapTotals.keptBytes += heapInUse() - start_;
    if (heapTotals.keptBytes > BoundBytes)
        fail("heap kept by inputs within its bound", __FILE__, __LINE__,
             QStringLiteral("%1 bytes stay allocated after %2 inputs past the first %3, more than %4: the target or "
                            "the window keeps memory per input (posted events or deferred deletes not served, "
                            "objects never freed, a record that only grows). This input is only where the bound "
                            "was passed.")
                 .arg(heapTotals.keptBytes)
                 .arg(heapTotals.inputs - WarmUpInputs)
                 .arg(WarmUpInputs)
                 .arg(BoundBytes));
}

void startApplication()
{
    // Static so the directory outlives every call; it is removed only at process exit.
    static QTemporaryDir runtime;
    if (QCoreApplication::instance())
        return;
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Qt wants the runtime directory private to the user.
    QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    setenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit().constData(), 1);
    // QApplication keeps references to argc and argv for its lifetime, so they must not live on
    // this stack.
    static int argc = 1;
    static char name[] = "kestrelon-fuzz";
    static char *argv[] = {name, nullptr};
    new QApplication(argc, argv); // lives as long as the process
}

namespace {
// Every call on the link is compared with this one handle in checkOpen.
const FT_HANDLE LinkHandle = reinterpret_cast<FT_HANDLE>(0x11c);
}

FT_STATUS OneLinkDouble::FT_Open(int, FT_HANDLE *)
{
    fail("FT_Open", __FILE__, __LINE__, QStringLiteral("the link opens a bridge by its serial number or description"));
}

FT_STATUS OneLinkDouble::FT_OpenEx(const char *text, DWORD flags, FT_HANDLE *handle)
{
    // An open on an already open link ends the run; opens is counted before openDevice, so a
    // failing open also counts.
    FUZZ_CHECK(!open, QStringLiteral("open while the link is open"));
    ++opens;
    const FT_STATUS status = openDevice(text, flags);
    if (status == FT_OK) {
        open = true;
        *handle = LinkHandle;
    }
    return status;
}

FT_STATUS OneLinkDouble::FT_Purge(FT_HANDLE h, ULONG)
{
    checkOpen(h, "purge");
    purged();
    return FT_OK;
}

FT_STATUS OneLinkDouble::FT_Write(FT_HANDLE h, const void *buffer, DWORD n, DWORD *done)
{
    checkOpen(h, "write");
    ++writes;
    commandWritten(QByteArray(static_cast<const char *>(buffer), static_cast<qsizetype>(n)));
    *done = n;
    return FT_OK;
}

FT_STATUS OneLinkDouble::FT_Read(FT_HANDLE h, void *buffer, DWORD n, DWORD *got)
{
    checkOpen(h, "read");
    ++reads;
    // The hook's bytes are cut to n, so the copy never writes past the caller's buffer.
    const QByteArray arrived = arrive(buffer, n).left(static_cast<qsizetype>(n));
    std::memcpy(buffer, arrived.constData(), static_cast<std::size_t>(arrived.size()));
    *got = static_cast<DWORD>(arrived.size());
    // A short read costs the driver's read time-out on the clock, for example asking 10 bytes and
    // getting 4 advances it by 100.
    if (arrived.size() < qsizetype(n))
        clock_.wait(100); // the read time-out
    return FT_OK;
}

FT_STATUS OneLinkDouble::FT_ResetDevice(FT_HANDLE h)
{
    checkOpen(h, "reset");
    return FT_OK;
}

FT_STATUS OneLinkDouble::FT_Close(FT_HANDLE h)
{
    checkOpen(h, "close");
    open = false;
    ++closes;
    return FT_OK;
}

void OneLinkDouble::restartLink()
{
    failingSetting = 0;
    opens = closes = writes = reads = 0;
    open = false;
}

void OneLinkDouble::checkOpen(FT_HANDLE h, const char *what) const
{
    FUZZ_CHECK(open && h == LinkHandle, QStringLiteral("%1 on a link that is not open").arg(QLatin1String(what)));
}

FT_STATUS OneLinkDouble::setting(FT_HANDLE h, int which)
{
    checkOpen(h, "setting");
    // The settings pass 1 to 5, so failingSetting 0 refuses none; failingSetting 3 makes only
    // FT_SetDataCharacteristics return FT_IO_ERROR.
    return failingSetting == which ? FT_IO_ERROR : FT_OK;
}

} // namespace fuzz
