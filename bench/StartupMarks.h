#pragma once
// When a top-level window was mapped (its first expose: the window system
// shows it) and when it was painted whole (the event that painted it is over,
// every child drawn and the picture handed to the window system), in
// milliseconds since the clock given. Shared by the start-up benchmark and
// its yardstick, so that both are timed alike.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>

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

protected:
    bool eventFilter(QObject *watched, QEvent *e) override
    {
        if (e->type() == QEvent::Expose && mappedMs < 0 && watched == window_.windowHandle() &&
            window_.windowHandle()->isExposed())
            mappedMs = clock_.elapsed();
        if (e->type() == QEvent::Paint && watched == &window_ && !painting_) {
            painting_ = true;
            // Runs once the paint in progress, children and flush included, is over.
            QTimer::singleShot(0, this, [this] {
                if (paintedMs < 0)
                    paintedMs = clock_.elapsed();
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
