#pragma once
// The bench's backend as its maker hands it over: the driver (the USB
// bridges or the simulated bench) with what a device watcher is to do for
// it. The window, the check and the station take it whole and never ask
// which backend it is.
#include "platform/FtDriver.h"

#include <QByteArray>
#include <functional>
#include <memory>

struct Backend {
    // Told of a plug or unplug with the serial of the device that came or went.
    using PlugListener = std::function<void(const QByteArray &serial)>;

    std::unique_ptr<FtDriver> driver;
    // Runs on every plug and unplug before the bridges are listed again: a
    // backend that keeps a listing drops it. Empty: none is kept.
    std::function<void()> listingChanged;
    // Sets who hears of the plugs and unplugs the backend makes itself (the
    // simulated bench's), as udev tells of real ones; an empty listener
    // stops it. Empty: the backend makes none.
    std::function<void(PlugListener)> setPlugListener;
};
