/*
 * Tracks one bridge per stretch: watch clears both flags, deviceChanged marks the unit gone or a
 * notice unsure, and left settles an unsure notice at most once by the listing.
 */
#include "record/UnitPresence.h"

void UnitPresence::watch(const QByteArray &bridge)
{
    bridge_ = bridge;
    left_ = unsure_ = false;
}

void UnitPresence::deviceChanged(const QByteArray &serial)
{
    if (bridge_.isEmpty())
        return;
    if (serial.isEmpty())
        unsure_ = true;
    else if (serial == bridge_)
        left_ = true;
}

bool UnitPresence::left()
{
    if (unsure_ && !left_ && listing_) {
        unsure_ = false;
        const auto bridges = listing_();
        left_ = bridges && !bridges->contains(bridge_);
    }
    return left_;
}
