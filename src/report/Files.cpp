// The files of --report (Files.h).
#include "report/Files.h"

#include "report/RecordModel.h"

#include <QFile>
#include <QSaveFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace report {
namespace {

// Stores the reason when one is asked for and always returns false, so callers return fail(...)
// directly.
bool fail(QString *why, const QString &reason)
{
    if (why)
        *why = reason;
    return false;
}

// Reads errno as it is now; the caller must take it before any other call that may change errno.
QString lastError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

// Names a file's type for messages; any type not listed, a regular file among them, gives
// "something".
QString fileKind(mode_t mode)
{
    return S_ISDIR(mode)    ? QStringLiteral("a directory")
           : S_ISFIFO(mode) ? QStringLiteral("a named pipe")
           : S_ISCHR(mode)  ? QStringLiteral("a character device")
           : S_ISBLK(mode)  ? QStringLiteral("a block device")
           : S_ISSOCK(mode) ? QStringLiteral("a socket")
                            : QStringLiteral("something");
}

bool openRecord(const QString &path, QFile &file, QString *why)
{
    return openRecord(QFile::encodeName(path), file, why);
}

bool openRecord(const QByteArray &nativePath, QFile &file, QString *why)
{
    // O_NONBLOCK keeps the open of a named pipe with no writer from waiting; the type check then
    // refuses it.
    const int fd = ::open(nativePath.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return fail(why, lastError());
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // The reason is taken before close, which may change errno.
        const QString reason = lastError();
        ::close(fd);
        return fail(why, reason);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail(why, fileKind(st.st_mode) + QStringLiteral(", not a regular file"));
    }
    if (st.st_size > record::MaxRecordBytes) {
        ::close(fd);
        return fail(why, QStringLiteral("larger than the 2 GiB a record may have"));
    }
    // Reads of a regular file do not wait: the flag that kept a named pipe from blocking the open goes.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // With AutoCloseHandle, file owns the descriptor once open succeeds; on failure it is closed
    // here, and no path leaks it.
    if (!file.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return fail(why, file.errorString());
    }
    return true;
}

// A path that does not exist yet may be written. A path that stat cannot read for any other reason
// is refused, and so is one naming anything but a regular file.
bool mayWrite(const QString &path, QString *why)
{
    struct stat st {};
    // stat follows a symbolic link: what counts is what the link names.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        if (errno == ENOENT)
            return true;
        return fail(why, lastError());
    }
    if (!S_ISREG(st.st_mode))
        return fail(why, fileKind(st.st_mode) + QStringLiteral(", not a regular file"));
    return true;
}

bool writePage(const QString &path, const QByteArray &page, QString *why)
{
    if (!mayWrite(path, why))
        return false;
    // QSaveFile writes to a temporary and replaces the target only on commit, so a failed write
    // leaves an earlier page in place.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(page) != page.size() || !out.commit())
        return fail(why, out.errorString());
    return true;
}

// Flushes the stream's buffer first, so output buffered earlier comes before the page. It then
// writes the descriptor directly, retrying on EINTR and carrying on after partial writes. A write
// of zero bytes counts as failure, so the loop cannot spin.
bool writePage(std::FILE *stream, const QByteArray &page, QString *why)
{
    if (std::fflush(stream) != 0)
        return fail(why, lastError());
    const int fd = fileno(stream);
    const char *at = page.constData();
    qsizetype left = page.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, at, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail(why, n < 0 ? lastError() : QStringLiteral("nothing written"));
        at += n;
        left -= n;
    }
    return true;
}

} // namespace report
