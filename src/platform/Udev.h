#pragma once
// libudev handles that let go of their reference when they go out of scope.
#include <memory>

struct udev;
struct udev_device;
struct udev_enumerate;
struct udev_monitor;

struct UdevDeleter {
    void operator()(udev *u) const;
    void operator()(udev_device *d) const;
    void operator()(udev_enumerate *e) const;
    void operator()(udev_monitor *m) const;
};
template <class T> using UdevPtr = std::unique_ptr<T, UdevDeleter>;
