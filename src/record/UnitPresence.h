#pragma once
// Whether a unit stayed on the bench through a stretch of work, told by the
// bench's plug and unplug notifications. Its own bridge plugged in means it
// had gone, even when it is back at once; a notification that names no device
// (an unplug) is settled by the bridges listed, when asked between reads.
#include <QByteArray>
#include <QList>
#include <functional>
#include <optional>

class UnitPresence {
public:
    // The unit bridges' serials now, or nullopt when they cannot be listed.
    using Listing = std::function<std::optional<QList<QByteArray>>()>;
    explicit UnitPresence(Listing listing = {}) : listing_(std::move(listing)) {}

    // A new stretch for the unit on this bridge.
    void watch(const QByteArray &bridge);
    // A plug or unplug heard; serial: the device's, when known.
    void deviceChanged(const QByteArray &serial);
    // Known to have left, from the notifications alone.
    bool knownLeft() const { return left_; }
    // Whether the unit left during the stretch, an unsure notification
    // settled by the listing (a listing that fails settles nothing).
    bool left();

private:
    Listing listing_;
    QByteArray bridge_;
    bool left_ = false;
    bool unsure_ = false;
};
