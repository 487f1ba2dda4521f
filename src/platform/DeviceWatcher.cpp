/*
 * Listens on udev's netlink monitor for whole USB devices being added or removed, and turns each
 * into a DeviceChangeEvent posted to the target after running onChange. The constructor builds the
 * udev context, the monitor with its filter, and a socket notifier on the monitor's descriptor.
 * Any failed step leaves monitor_ null, so active() is false and udev is never heard. A backend's
 * own plugs reach the same notify through the listener set in the second constructor and withdrawn
 * in the destructor.
 */
#include "platform/DeviceWatcher.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cstring>
#include <libudev.h>

QEvent::Type DeviceChangeEvent::type()
{
    // Registered once, on the first call. Every event then shares this one type id.
    static const QEvent::Type t = static_cast<QEvent::Type>(QEvent::registerEventType());
    return t;
}

DeviceWatcher::DeviceWatcher(QObject *target, std::function<void()> onChange)
    : target_(target), onChange_(std::move(onChange)), udev_(udev_new())
{
    if (!udev_)
        return;
    UdevPtr<udev_monitor> monitor(udev_monitor_new_from_netlink(udev_.get(), "udev"));
    if (!monitor)
        return;
    // Whole devices only: a unit's interface and tty events would notify again.
    udev_monitor_filter_add_match_subsystem_devtype(monitor.get(), "usb", "usb_device");
    if (udev_monitor_enable_receiving(monitor.get()) < 0)
        return;
    monitor_ = std::move(monitor);
    notifier_ = std::make_unique<QSocketNotifier>(udev_monitor_get_fd(monitor_.get()), QSocketNotifier::Read);
    // Each time the socket turns readable, readEvents drains every queued device.
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { readEvents(); });
}

DeviceWatcher::DeviceWatcher(QObject *target, const Backend &backend)
    : DeviceWatcher(target, backend.listingChanged)
{
    setPlugListener_ = backend.setPlugListener;
    // The listener captures this, which is why the destructor hands the backend an empty one.
    if (setPlugListener_)
        setPlugListener_([this](const QByteArray &serial) { notify(serial); });
}

DeviceWatcher::~DeviceWatcher()
{
    if (setPlugListener_)
        setPlugListener_({});
}

void DeviceWatcher::readEvents()
{
    // The loop ends when no device is left in the queue.
    while (UdevPtr<udev_device> d{udev_monitor_receive_device(monitor_.get())}) {
        const char *action = udev_device_get_action(d.get());
        if (!action || (std::strcmp(action, "add") != 0 && std::strcmp(action, "remove") != 0))
            continue;
        // A device plugged in still has its attributes; one pulled out has
        // none to read (udev's copies of them may be altered), so it is
        // named by no serial.
        const bool added = std::strcmp(action, "add") == 0;
        const char *serial = added ? udev_device_get_sysattr_value(d.get(), "serial") : nullptr;
        notify(serial ? QByteArray(serial) : QByteArray());
    }
}

void DeviceWatcher::notify(const QByteArray &serial)
{
    if (onChange_)
        onChange_();
    // onChange runs first, so a backend's listing is dropped before the target handles the event.
    // Qt owns the posted event.
    QCoreApplication::postEvent(target_, new DeviceChangeEvent(serial));
}
