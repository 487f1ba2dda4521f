#pragma once
// The window's platform in virtual time over a target's own driver double,
// traced, as the targets that keep a window build it.
#include "../tests/Fixture.h"

namespace fuzz {

template <class Double>
struct WindowRig {
    VirtualClock clock;
    Double unit{clock};
    TracingDriver driver{unit, clock};
    FakeSound sound;
    FakeShell shell;
    MemorySettings settings;
    Platform platform{driver, clock, sound, shell, settings};
    TKestrelontest *window = nullptr;
};

} // namespace fuzz
