#include "platform/Desktop.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QEventLoop>
#include <QMessageBox>
#include <QSettings>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QUrl>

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
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    hold_.runHeld([&] {
        QEventLoop loop;
        QTimer done(&hold_);
        done.setSingleShot(true);
        done.setTimerType(Qt::PreciseTimer);
        QObject::connect(&done, &QTimer::timeout, &loop, &QEventLoop::quit);
        done.start(ms);
        loop.exec();
    });
    QGuiApplication::restoreOverrideCursor();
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
    QMessageBox::critical(QApplication::activeWindow(), title_, message);
}

IniSettings::IniSettings(QString dir) : dir_(std::move(dir))
{
    if (dir_.isEmpty())
        dir_ = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
}

QString IniSettings::pathOf(const QString &file) const
{
    return QDir(dir_).filePath(file);
}

std::optional<QString> IniSettings::readString(const QString &file, const QString &section, const QString &key)
{
    QSettings ini(pathOf(file), QSettings::IniFormat);
    const QVariant v = ini.value(section + QLatin1Char('/') + key);
    if (!v.isValid())
        return std::nullopt;
    // A value with commas reads back as a list; the file's text is what counts.
    if (v.typeId() == QMetaType::QStringList)
        return v.toStringList().join(QLatin1Char(','));
    return v.toString();
}

bool IniSettings::writeString(const QString &file, const QString &section, const QString &key, const QString &value,
                              QString *error)
{
    const QString path = pathOf(file);
    QSettings ini(path, QSettings::IniFormat);
    ini.setValue(section + QLatin1Char('/') + key, value);
    ini.sync();
    if (ini.status() == QSettings::NoError)
        return true;
    if (error)
        *error = QStringLiteral("Unable to write to %1").arg(path);
    return false;
}
