#include "platform/Desktop.h"

#include "files/IniFile.h"
#include "files/UserDirs.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QEventLoop>
#include <exception>
#include <utility>
#include <QMessageBox>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QThread>
#include <QTimer>
#include <QUrl>

namespace {
// Longer than a tick of the input/output test: worth a busy cursor.
constexpr int BusyCursorAfterMs = 200;
} // namespace

DesktopClock::DesktopClock()
{
    started_.start();
}

std::int64_t DesktopClock::elapsedMs() const
{
    return started_.elapsed();
}

void DesktopClock::pause(int ms)
{
    if (ms <= 0)
        return;
    const bool busy = ms > BusyCursorAfterMs;
    if (busy)
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    QEventLoop loop;
    QTimer done;
    done.setSingleShot(true);
    done.setTimerType(Qt::PreciseTimer);
    QObject::connect(&done, &QTimer::timeout, &loop, &QEventLoop::quit);
    done.start(ms);
    QEventLoop *const outer = std::exchange(pausing_, &loop);
    loop.exec();
    pausing_ = outer;
    if (busy)
        QGuiApplication::restoreOverrideCursor();
}

void DesktopClock::endPause()
{
    if (pausing_)
        pausing_->quit();
}

void DesktopClock::block(const std::function<void()> &work)
{
    std::exception_ptr failure;
    reader_.run(
        [&] {
            try {
                work();
            } catch (...) {
                failure = std::current_exception();
            }
        },
        QAbstractEventDispatcher::instance());
    // The window's thread serves its events until the reader wakes it, done.
    QEventLoop loop;
    while (!reader_.idle())
        loop.processEvents(QEventLoop::WaitForMoreEvents);
    if (failure)
        std::rethrow_exception(failure);
}

void DesktopClock::wait(int ms)
{
    if (ms > 0)
        QThread::msleep(static_cast<unsigned long>(ms));
}

void DesktopSound::beep(int, int)
{
    // A PC-speaker tone is out of a desktop program's reach: the system bell it is.
    QApplication::beep();
}

void DesktopShell::openAddress(const QString &address)
{
    QDesktopServices::openUrl(QUrl::fromUserInput(address));
}

void DesktopShell::showError(const QString &message)
{
    // The message may carry a path or a unit's text: shown as written, never
    // taken for markup.
    QMessageBox box(QMessageBox::Critical, title_, message, QMessageBox::Ok, QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

IniSettings::IniSettings(QString dir) : dir_(std::move(dir))
{
    if (dir_.isEmpty())
        dir_ = userdirs::configHome();
}

QString IniSettings::pathOf(const QString &file) const
{
    return QDir(dir_).filePath(file);
}

namespace {
// Far beyond any settings file; a bigger one is not read, nor rewritten.
constexpr qint64 MaxIniBytes = 64 * 1024 * 1024;

// The file's bytes; nullopt when it is not a readable file of sane size.
// A missing file reads as empty.
std::optional<QByteArray> readIni(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return QByteArray();
    if (!info.isFile() || info.size() > MaxIniBytes)
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}
} // namespace

std::optional<QString> IniSettings::readString(const QString &file, const QString &section, const QString &key)
{
    const auto text = readIni(pathOf(file));
    if (!text)
        return std::nullopt;
    const auto v = ini::value(*text, section.toUtf8(), key.toUtf8());
    return v ? std::optional<QString>(QString::fromUtf8(*v)) : std::nullopt;
}

bool IniSettings::writeString(const QString &file, const QString &section, const QString &key, const QString &value,
                              QString *error)
{
    const QString path = pathOf(file);
    const auto fail = [&] {
        if (error)
            *error = QStringLiteral("Unable to write to %1").arg(path);
        return false;
    };
    const QByteArray s = section.toUtf8(), k = key.toUtf8(), v = value.toUtf8();
    // A line break would make other lines of the file out of these.
    for (const QByteArray *part : {&s, &k, &v})
        if (part->contains('\n') || part->contains('\r'))
            return fail();
    const auto text = readIni(path);
    // What cannot be read cannot be kept: it is not overwritten either.
    if (!text)
        return fail();
    // Written even when nothing changed: a file that cannot take the setting
    // is reported at every exit, not only when the setting differs.
    const QByteArray updated = ini::withValue(*text, s, k, v);
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return fail();
    QSaveFile out(path);
    // In a directory the user may not create files in, an existing file
    // the user may write is written in place.
    out.setDirectWriteFallback(true);
    if (!out.open(QIODevice::WriteOnly) || out.write(updated) != updated.size() || !out.commit())
        return fail();
    return true;
}
