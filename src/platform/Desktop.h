#pragma once
// The desktop implementations of the platform services.
#include "platform/Platform.h"

#include <QAbstractEventDispatcher>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QWidget>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// One thread that serves every blocking read of the run, one job at a time:
// started by the first job, ended with its owner. A thread per read would
// cost its start and end on every read of every tick.
class ReaderThread {
public:
    ReaderThread() = default;
    ReaderThread(const ReaderThread &) = delete;
    ReaderThread &operator=(const ReaderThread &) = delete;
    ~ReaderThread();
    // Hands job to the thread, once the job before it is over. The job
    // catches what it throws: nothing is there to take it. When it is over,
    // the thread wakes done's event loop (nothing is allocated for it).
    void run(std::function<void()> job, QAbstractEventDispatcher *done = nullptr);
    // Whether the job handed last is over; when it is, everything it wrote
    // is seen by the caller.
    bool idle();
    // Returns once the job handed last is over.
    void waitIdle();

private:
    void serve();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::function<void()> job_;
    QAbstractEventDispatcher *done_ = nullptr;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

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
