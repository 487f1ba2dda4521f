#include "platform/DeviceWatcher.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cstring>
#include <libudev.h>

QEvent::Type DeviceChangeEvent::type()
{
    static const QEvent::Type t = static_cast<QEvent::Type>(QEvent::registerEventType());
    return t;
}

DeviceWatcher::DeviceWatcher(QObject *target) : QObject(target), target_(target)
{
    udev_ = udev_new();
    if (!udev_)
        return;
    monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
    if (!monitor_)
        return;
    // Whole devices only: a unit's interface and tty events would notify again.
    udev_monitor_filter_add_match_subsystem_devtype(monitor_, "usb", "usb_device");
    if (udev_monitor_enable_receiving(monitor_) < 0) {
        udev_monitor_unref(monitor_);
        monitor_ = nullptr;
        return;
    }
    notifier_ = new QSocketNotifier(udev_monitor_get_fd(monitor_), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &DeviceWatcher::readEvents);
}

DeviceWatcher::~DeviceWatcher()
{
    delete notifier_;
    if (monitor_)
        udev_monitor_unref(monitor_);
    if (udev_)
        udev_unref(udev_);
}

void DeviceWatcher::readEvents()
{
    while (udev_device *d = udev_monitor_receive_device(monitor_)) {
        const char *action = udev_device_get_action(d);
        const bool change = action && (std::strcmp(action, "add") == 0 || std::strcmp(action, "remove") == 0);
        udev_device_unref(d);
        if (change)
            QCoreApplication::postEvent(target_, new DeviceChangeEvent);
    }
}
