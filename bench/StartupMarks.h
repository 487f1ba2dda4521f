#pragma once
// When a top-level window was mapped (its first expose: the window system
// shows it) and when it was painted whole (the event that painted it is over,
// every child drawn and the picture handed to the window system), in
// milliseconds since the clock given, and the CPU the whole process had used
// by then (less moved by other work on a busy machine). Shared by the
// start-up benchmark and its yardstick, so that both are timed alike.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <sys/resource.h>

class StartupMarks : public QObject {
public:
    // quitWhenPainted: the application quits once the window is painted.
    StartupMarks(QWidget &window, const QElapsedTimer &clock, bool quitWhenPainted)
        : window_(window), clock_(clock), quit_(quitWhenPainted)
    {
        // The window's handle does not exist before it is shown: its expose is
        // seen by the application.
        QCoreApplication::instance()->installEventFilter(this);
    }
    qint64 mappedMs = -1;
    qint64 paintedMs = -1;
    qint64 mappedCpuMs = -1;
    qint64 paintedCpuMs = -1;

    // The process's user and system time so far.
    static qint64 cpuMs()
    {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000 +
               (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *e) override
    {
        if (e->type() == QEvent::Expose && mappedMs < 0 && watched == window_.windowHandle() &&
            window_.windowHandle()->isExposed()) {
            mappedMs = clock_.elapsed();
            mappedCpuMs = cpuMs();
        }
        if (e->type() == QEvent::Paint && watched == &window_ && !painting_) {
            painting_ = true;
            // Runs once the paint in progress, children and flush included, is over.
            QTimer::singleShot(0, this, [this] {
                if (paintedMs < 0) {
                    paintedMs = clock_.elapsed();
                    paintedCpuMs = cpuMs();
                }
                if (quit_)
                    QCoreApplication::quit();
            });
        }
        return QObject::eventFilter(watched, e);
    }

private:
    QWidget &window_;
    const QElapsedTimer &clock_;
    bool quit_;
    bool painting_ = false;
};
