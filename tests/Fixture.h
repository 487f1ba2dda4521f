#pragma once
// Test doubles of the platform and a bench that builds the window on the
// simulated unit in virtual time, recording every driver call.
#include "GsmSteps.h"
#include "Main.h"
#include "platform/TracingDriver.h"
#include "sim/SimulatedDriver.h"

#include <QCoreApplication>
#include <QMap>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QWindow>
#include <functional>
#include <memory>
#include <vector>

class VirtualClock : public Clock {
public:
    std::int64_t now = 0;
    std::vector<int> pauses;
    std::vector<int> waits;
    std::function<void(int)> onPause; // runs inside each pause
    std::function<void()> onBlock;    // runs inside each read's wait, before the read
    std::function<void()> afterBlock; // runs inside each read's wait, after the read
    // When set, a pause while this timer runs lets it time out as virtual
    // time passes, as the event loop of a real pause would.
    QTimer *ticks = nullptr;

    std::int64_t elapsedMs() const override { return now; }
    void pause(int ms) override
    {
        pauses.push_back(ms);
        ended_ = false;
        if (onPause)
            onPause(ms);
        const std::int64_t end = now + ms;
        // Timeouts fall due an interval apart; one that falls due during a
        // tick runs right after it, several count once.
        for (std::int64_t due = now + (ticks ? ticks->interval() : 0);
             ticks != nullptr && ticks->isActive() && !ticking_ && !ended_ && due <= end; due += ticks->interval()) {
            if (due < now)
                continue;
            now = due;
            ticking_ = true;
            QTimerEvent timeout(ticks->timerId());
            QCoreApplication::sendEvent(ticks, &timeout);
            QCoreApplication::processEvents();
            ticking_ = false;
            due = std::max(due, now - ticks->interval());
        }
        // A pause ended early stops where it was ended.
        if (!ended_)
            now = std::max(now, end);
        ended_ = false;
    }
    void endPause() override { ended_ = true; }
    void block(const std::function<void()> &work) override
    {
        if (onBlock)
            onBlock();
        work();
        if (afterBlock)
            afterBlock();
    }
    void wait(int ms) override
    {
        waits.push_back(ms);
        now += ms;
    }

private:
    bool ticking_ = false;
    bool ended_ = false;
};

class FakeSound : public Sound {
public:
    std::vector<std::pair<int, int>> beeps;
    void beep(int frequencyHz, int durationMs) override { beeps.emplace_back(frequencyHz, durationMs); }
};

class FakeShell : public Shell {
public:
    QStringList opened;
    QStringList errors;
    void openAddress(const QString &address) override { opened << address; }
    void showError(const QString &message) override { errors << message; }
};

class MemorySettings : public Settings {
public:
    QMap<QString, QString> values; // "file/section/key" -> value
    bool writable = true;

    std::optional<QString> readString(const QString &file, const QString &section, const QString &key) override
    {
        const auto it = values.constFind(file + '/' + section + '/' + key);
        return it == values.constEnd() ? std::nullopt : std::optional<QString>(*it);
    }
    bool writeString(const QString &file, const QString &section, const QString &key, const QString &value,
                     QString *error) override
    {
        if (!writable) {
            if (error)
                *error = QStringLiteral("Unable to write to /unwritable/%1").arg(file);
            return false;
        }
        values[file + '/' + section + '/' + key] = value;
        return true;
    }
};

struct Bench {
    explicit Bench(const SimProfile &profile = SimProfile::builtIn())
        : sim(profile, clock), driver(sim, clock), platform{driver, clock, sound, shell, settings}
    {
        LastReadings = {};
        driver.setSink([this](const DriverCall &c) { calls.push_back(c); });
    }
    // The window, built and shown as the program does; start-up detection
    // stays queued until the test lets events run.
    TKestrelontest &window()
    {
        if (!win) {
            win = std::make_unique<TKestrelontest>(platform);
            win->show();
        }
        return *win;
    }
    // The names of the recorded calls, in order.
    QByteArrayList names() const
    {
        QByteArrayList out;
        for (const DriverCall &c : calls)
            out << c.name;
        return out;
    }
    // "name args" of each call, in order.
    QByteArrayList callLines() const
    {
        QByteArrayList out;
        for (const DriverCall &c : calls)
            out << c.name + ' ' + c.args;
        return out;
    }
    QByteArrayList written() const
    {
        QByteArrayList out;
        for (const DriverCall &c : calls)
            if (c.name == "FT_Write")
                out << c.data;
        return out;
    }

    VirtualClock clock;
    SimulatedDriver sim;
    TracingDriver driver;
    FakeSound sound;
    FakeShell shell;
    MemorySettings settings;
    Platform platform;
    std::vector<DriverCall> calls;
    std::unique_ptr<TKestrelontest> win;
};

inline SimProfile profileWith(const std::function<void(SimDeviceProfile &)> &edit)
{
    SimProfile p = SimProfile::builtIn();
    edit(p.devices[0]);
    return p;
}

// A left click queued for the event loop, delivered to the top-level window
// as the window system delivers one, which then passes it to the widget.
inline void clickLater(QWidget *w)
{
    QWindow *window = w->window()->windowHandle();
    const QPointF local(w->rect().center());
    const QPointF inWindow(w->mapTo(w->window(), local));
    const QPointF global(w->mapToGlobal(local));
    QCoreApplication::postEvent(window, new QMouseEvent(QEvent::MouseButtonPress, inWindow, inWindow, global,
                                                        Qt::LeftButton, Qt::LeftButton, {}));
    QCoreApplication::postEvent(window, new QMouseEvent(QEvent::MouseButtonRelease, inWindow, inWindow, global,
                                                        Qt::LeftButton, Qt::NoButton, {}));
}

// The looks of a GSM status lamp.
inline bool isGreen(const ShapeWidget *lamp)
{
    return lamp->brushColor() == QColor(0, 128, 0) && lamp->brushStyle() == Qt::DiagCrossPattern;
}

inline bool isRed(const ShapeWidget *lamp)
{
    return lamp->brushColor() == QColor(255, 0, 0) && lamp->brushStyle() == Qt::SolidPattern;
}

// The button of GSM step N ("ButtonN" on the form).
inline QPushButton *stepButton(const TKestrelontest &w, int button)
{
    auto *found = w.findChild<QPushButton *>(QStringLiteral("Button%1").arg(button));
    if (found == nullptr)
        qFatal("no step button %d", button);
    return found;
}

// The lamps of the GSM page, and the ones a step (by its button's number)
// turns red as it starts, the ones it may turn green; power off (13) gives
// all of them their red look.
inline QList<ShapeWidget *> allLamps(const TKestrelontest &w)
{
    return {w.Mode1, w.Mode2, w.Mode3, w.Mode4, w.Mode5, w.Mode6, w.Mode7, w.Mode8, w.Mode10, w.Mode11};
}

inline QList<ShapeWidget *> lampsOf(const TKestrelontest &w, int button)
{
    for (const GsmStep &step : gsmSteps())
        if (step.buttonIn(w) == stepButton(w, button))
            return step.lampsIn(w);
    qFatal("no step button %d", button);
}
