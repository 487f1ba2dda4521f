#pragma once
// Watches udev for whole USB devices coming and going and posts one
// device-change notification to the window for each.
#include <QEvent>
#include <QObject>

class QSocketNotifier;

// The device-change notification, posted once by the window's constructor and
// once per plug and unplug by the device watcher.
class DeviceChangeEvent : public QEvent {
public:
    static QEvent::Type type();
    DeviceChangeEvent() : QEvent(type()) {}
    DeviceChangeEvent *clone() const override { return new DeviceChangeEvent(*this); }
};
struct udev;
struct udev_monitor;

class DeviceWatcher : public QObject {
    Q_OBJECT
public:
    explicit DeviceWatcher(QObject *target);
    ~DeviceWatcher() override;
    bool active() const { return monitor_ != nullptr; }

private:
    void readEvents();

    QObject *target_;
    udev *udev_ = nullptr;
    udev_monitor *monitor_ = nullptr;
    QSocketNotifier *notifier_ = nullptr;
};
