#pragma once
// Watches udev for whole USB devices coming and going and posts one
// device-change notification to the window for each.
#include "platform/Backend.h"
#include "platform/Udev.h"

#include <QByteArray>
#include <QEvent>
#include <functional>
#include <memory>

class QObject;
class QSocketNotifier;

// The device-change notification, posted once by the window's constructor and
// once per plug and unplug by the device watcher. It names the device's USB
// serial when that is known for sure (a device plugged in); empty: any
// device may have come or gone.
class DeviceChangeEvent : public QEvent {
public:
    static QEvent::Type type();
    explicit DeviceChangeEvent(QByteArray serial = {}) : QEvent(type()), serial_(std::move(serial)) {}
    DeviceChangeEvent *clone() const override { return new DeviceChangeEvent(*this); }
    const QByteArray &serial() const { return serial_; }

private:
    QByteArray serial_;
};

class DeviceWatcher {
public:
    // Posts to target; onChange, when given, runs first, on each plug and
    // unplug as it is heard (a backend keeping a device listing drops it).
    explicit DeviceWatcher(QObject *target, std::function<void()> onChange = {});
    // Watches for the backend: its listingChanged runs first on each plug
    // and unplug, and the plugs and unplugs it makes itself are told as
    // udev's are, until the watcher is gone.
    DeviceWatcher(QObject *target, const Backend &backend);
    ~DeviceWatcher();
    DeviceWatcher(const DeviceWatcher &) = delete;
    DeviceWatcher &operator=(const DeviceWatcher &) = delete;
    bool active() const { return monitor_ != nullptr; }
    // A plug or unplug heard elsewhere (the simulated bench), told as one
    // heard from udev; serial: the device's, when known.
    void notify(const QByteArray &serial = {});

private:
    void readEvents();

    QObject *target_;
    std::function<void()> onChange_;
    std::function<void(Backend::PlugListener)> setPlugListener_; // cleared when the watcher goes
    UdevPtr<udev> udev_;
    UdevPtr<udev_monitor> monitor_;
    std::unique_ptr<QSocketNotifier> notifier_;
};
