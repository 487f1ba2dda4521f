#include "FuzzSupport.h"

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>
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
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
} // namespace

InputScope::InputScope() : start_(heapInUse())
{
    if (heapTotals.inputs == 0)
        std::atexit(printHeapKept);
}

InputScope::~InputScope()
{
    serveEvents();
    if (++heapTotals.inputs <= WarmUpInputs)
        return;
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
    static QTemporaryDir runtime;
    if (QCoreApplication::instance())
        return;
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Qt wants the runtime directory private to the user.
    QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    setenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit().constData(), 1);
    static int argc = 1;
    static char name[] = "kestrelon-fuzz";
    static char *argv[] = {name, nullptr};
    new QApplication(argc, argv); // lives as long as the process
}

} // namespace fuzz
