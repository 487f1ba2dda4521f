#pragma once
// The narrow services the window uses besides the USB driver. Each has a
// desktop implementation (Desktop.h) and a test double.
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

class FtDriver;

class Clock {
public:
    virtual ~Clock() = default;
    // Milliseconds since the clock was made.
    virtual std::int64_t elapsedMs() const = 0;
    // A handler's pause. The window keeps painting meanwhile; what else may
    // run is the window's event gate's business, not the clock's.
    virtual void pause(int ms) = 0;
    // Ends the pause in progress before its time (a stop asked for during
    // it); nothing outside a pause.
    virtual void endPause() = 0;
    // Runs work that blocks until bytes come from the wire or its deadline
    // passes (a read), with the window painting meanwhile as in a pause.
    virtual void block(const std::function<void()> &work) = 0;
    // The simulated wire's own wait inside a read: blocks, serves nothing.
    virtual void wait(int ms) = 0;
};

class Sound {
public:
    virtual ~Sound() = default;
    virtual void beep(int frequencyHz, int durationMs) = 0;
};

class Shell {
public:
    virtual ~Shell() = default;
    // Opens an address (web or mailto) with the user's default handler.
    virtual void openAddress(const QString &address) = 0;
    // The standard error box.
    virtual void showError(const QString &message) = 0;
};

// INI-file access by bare file name, placed by the implementation.
class Settings {
public:
    virtual ~Settings() = default;
    virtual std::optional<QString> readString(const QString &file, const QString &section, const QString &key) = 0;
    // Returns false with a message such as "Unable to write to <path>" on failure.
    virtual bool writeString(const QString &file, const QString &section, const QString &key,
                             const QString &value, QString *error) = 0;
};

struct Platform {
    FtDriver &driver;
    Clock &clock;
    Sound &sound;
    Shell &shell;
    Settings &settings;
};
