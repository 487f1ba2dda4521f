// The yardstick for start-up: a bare Qt window of the tool's size, from
// main() until it is mapped and painted, then exit. Time it as a whole process
// beside `bench_startup --first-paint`; both print when their window was
// mapped and painted, timed alike. Painted offscreen unless QT_QPA_PLATFORM
// says otherwise (xcb, on an X server, for figures a user would see).
#include "StartupMarks.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <cstdio>

int main(int argc, char **argv)
{
    QElapsedTimer sinceMain;
    sinceMain.start();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Тест Kestrelon 1.0"));
    window.setFixedSize(789, 453);
    StartupMarks marks(window, sinceMain, true);
    window.show();
    QTimer::singleShot(10000, &app, &QCoreApplication::quit);
    app.exec();
    std::printf("mapped %lld ms, painted %lld ms after main(); CPU used by then %lld ms, %lld ms\n",
                static_cast<long long>(marks.mappedMs), static_cast<long long>(marks.paintedMs),
                static_cast<long long>(marks.mappedCpuMs), static_cast<long long>(marks.paintedCpuMs));
    return marks.paintedMs >= 0 ? 0 : 1;
}
