#pragma once
// Watches udev for whole USB devices coming and going and posts one
// device-change notification to the window for each.
#include "platform/Udev.h"

#include <QEvent>
#include <functional>
#include <memory>

class QObject;
class QSocketNotifier;

// The device-change notification, posted once by the window's constructor and
// once per plug and unplug by the device watcher.
class DeviceChangeEvent : public QEvent {
public:
    static QEvent::Type type();
    DeviceChangeEvent() : QEvent(type()) {}
    DeviceChangeEvent *clone() const override { return new DeviceChangeEvent(*this); }
};

class DeviceWatcher {
public:
    // Posts to target; onChange, when given, runs first, on each plug and
    // unplug as it is heard (a backend keeping a device listing drops it).
    explicit DeviceWatcher(QObject *target, std::function<void()> onChange = {});
    ~DeviceWatcher();
    DeviceWatcher(const DeviceWatcher &) = delete;
    DeviceWatcher &operator=(const DeviceWatcher &) = delete;
    bool active() const { return monitor_ != nullptr; }
    // A plug or unplug heard elsewhere (the simulated bench), told as one
    // heard from udev.
    void notify();

private:
    void readEvents();

    QObject *target_;
    std::function<void()> onChange_;
    UdevPtr<udev> udev_;
    UdevPtr<udev_monitor> monitor_;
    std::unique_ptr<QSocketNotifier> notifier_;
};
