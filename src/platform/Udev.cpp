/*
 * Each overload gives back the one reference a UdevPtr holds through libudev's unref call for that
 * handle type.
 */
#include "platform/Udev.h"

#include <libudev.h>

void UdevDeleter::operator()(udev *u) const
{
    udev_unref(u);
}

void UdevDeleter::operator()(udev_device *d) const
{
    udev_device_unref(d);
}

void UdevDeleter::operator()(udev_enumerate *e) const
{
    udev_enumerate_unref(e);
}

void UdevDeleter::operator()(udev_monitor *m) const
{
    udev_monitor_unref(m);
}
