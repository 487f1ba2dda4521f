#pragma once
// The desktop implementations of the platform services.
#include "platform/Platform.h"
#include "platform/ReaderThread.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QWidget>

#include <functional>

class DesktopClock : public Clock {
public:
    DesktopClock();
    std::int64_t elapsedMs() const override;
    void pause(int ms) override;
    void endPause() override;
    void block(const std::function<void()> &work) override;
    void wait(int ms) override;

private:
    QElapsedTimer started_;
    // The event loop of the pause in progress, if any.
    QEventLoop *pausing_ = nullptr;
    // Reads block there, so that the window's thread keeps painting.
    ReaderThread reader_;
};

class DesktopSound : public Sound {
public:
    void beep(int frequencyHz, int durationMs) override;
};

class DesktopShell : public Shell {
public:
    // title: the error box's title.
    explicit DesktopShell(QString title) : title_(std::move(title)) {}
    void openAddress(const QString &address) override;
    void showError(const QString &message) override;

private:
    QString title_;
};

// INI files in the user's configuration directory ($XDG_CONFIG_HOME, else ~/.config).
class IniSettings : public Settings {
public:
    // dir empty: the user's configuration directory.
    explicit IniSettings(QString dir = {});
    std::optional<QString> readString(const QString &file, const QString &section, const QString &key) override;
    bool writeString(const QString &file, const QString &section, const QString &key, const QString &value,
                     QString *error) override;
    QString pathOf(const QString &file) const;

private:
    QString dir_;
};
