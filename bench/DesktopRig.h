#pragma once
// The platform as the program builds it on the desktop (desktop clock, beep,
// shell and settings), with the built-in simulated unit behind the tracing
// driver, for the benchmarks that run in real time. Settings and records go to a
// temporary configuration directory; the window is painted offscreen unless
// QT_QPA_PLATFORM says otherwise. Construct it before the QApplication.
#include "platform/Desktop.h"
#include "platform/TracingDriver.h"
#include "sim/SimulatedDriver.h"

#include <QTemporaryDir>

struct DesktopEnvironment {
    QTemporaryDir config;
    DesktopEnvironment()
    {
        qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
        qputenv("XDG_DATA_HOME", config.path().toLocal8Bit());
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
    }
};

struct DesktopRig {
    DesktopClock clock;
    DesktopSound sound;
    DesktopShell shell{QStringLiteral("bench")};
    IniSettings settings;
    SimulatedDriver sim{SimProfile::builtIn(), clock};
    TracingDriver driver{sim, clock};
    Platform platform{driver, clock, sound, shell, settings};
};
