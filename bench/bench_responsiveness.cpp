// The window while the input/output test polls the simulated unit in real
// time, built as the program builds itself (desktop clock, simulated driver):
//  - repaint: at random moments another thread asks for the window to be
//    painted again (as uncovering it does); time from the request to the
//    paint. Target: 95th percentile under 50 ms.
//  - click: at random moments a click on output 1's lamp; time from the click
//    to the first command on the wire with the new state. Target: at most one
//    tick (201 ms) + 20 ms, and no command with the old state once the click
//    has been handled.
//   bench_responsiveness [seconds]     default 30
#include "DesktopRig.h"
#include "Main.h"

#include <QApplication>
#include <QCheckBox>
#include <QMouseEvent>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

namespace {
using Steady = std::chrono::steady_clock;

double msBetween(Steady::time_point a, Steady::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// A request from the desktop's side, stamped when it was made.
class Request : public QEvent {
public:
    static QEvent::Type kind(bool click)
    {
        static const auto repaint = static_cast<QEvent::Type>(QEvent::registerEventType());
        static const auto clicking = static_cast<QEvent::Type>(QEvent::registerEventType());
        return click ? clicking : repaint;
    }
    explicit Request(bool click) : QEvent(kind(click)), at(Steady::now()) {}
    Steady::time_point at;
};

struct Percentiles {
    double p50, p95, max;
};
Percentiles percentiles(std::vector<double> v)
{
    if (v.empty())
        return {0, 0, 0};
    std::sort(v.begin(), v.end());
    const auto at = [&](double q) { return v[std::min(v.size() - 1, static_cast<std::size_t>(q * v.size()))]; };
    return {at(0.5), at(0.95), v.back()};
}

// Serves the requests on the window's thread and times what follows.
class Desktop : public QObject {
public:
    explicit Desktop(TKestrelontest &w) : w_(w) { w_.installEventFilter(this); }
    std::vector<double> repaintMs, clickMs;
    int staleAfterHandled = 0;

    void onWrite(const QByteArray &command)
    {
        if (!command.startsWith("DEVICE_TEST"))
            return;
        const bool on = command.startsWith("DEVICE_TEST,1,");
        if (qEnvironmentVariableIsSet("BENCH_DEBUG"))
            std::printf("%8.1f write %s pending=%d handled=%d\n", msBetween(start_, Steady::now()), command.constData(), clickPending_, handled_);
        if (clickPending_ && on == wanted_) {
            clickMs.push_back(msBetween(clickAt_, Steady::now()));
            clickPending_ = false;
        } else if (clickPending_ && handled_) {
            ++staleAfterHandled; // a whole tick with the old state after the click was served
        }
    }

protected:
    bool event(QEvent *e) override
    {
        if (e->type() == Request::kind(false)) {
            if (!paintPending_) {
                paintPending_ = true;
                paintAskedAt_ = static_cast<Request *>(e)->at;
                w_.update();
            }
            return true;
        }
        if (e->type() == Request::kind(true)) {
            if (!clickPending_) {
                clickPending_ = true;
                handled_ = false;
                wanted_ = !w_.OutBox->isChecked();
                clickAt_ = static_cast<Request *>(e)->at;
                if (qEnvironmentVariableIsSet("BENCH_DEBUG"))
                    std::printf("%8.1f click asked %.1f ago\n", msBetween(start_, Steady::now()), msBetween(clickAt_, Steady::now()));
                click(w_.OutShape);
            }
            return true;
        }
        return QObject::event(e);
    }
    bool eventFilter(QObject *watched, QEvent *e) override
    {
        if (watched == &w_ && e->type() == QEvent::Paint && paintPending_) {
            repaintMs.push_back(msBetween(paintAskedAt_, Steady::now()));
            paintPending_ = false;
        }
        return QObject::eventFilter(watched, e);
    }

private:
    // As the window system delivers a click: to the top-level window.
    void click(QWidget *target)
    {
        QWindow *window = w_.windowHandle();
        const QPointF local(target->rect().center());
        const QPointF inWindow(target->mapTo(&w_, local));
        const QPointF global(target->mapToGlobal(local));
        QCoreApplication::postEvent(window, new QMouseEvent(QEvent::MouseButtonPress, inWindow, inWindow, global,
                                                            Qt::LeftButton, Qt::LeftButton, {}));
        QCoreApplication::postEvent(window, new QMouseEvent(QEvent::MouseButtonRelease, inWindow, inWindow, global,
                                                            Qt::LeftButton, Qt::NoButton, {}));
        QObject::connect(w_.OutBox, &QCheckBox::toggled, this, [this] { handled_ = true; if (qEnvironmentVariableIsSet("BENCH_DEBUG")) std::printf("%8.1f handled\n", msBetween(start_, Steady::now())); },
                         Qt::SingleShotConnection);
    }

    TKestrelontest &w_;
    bool paintPending_ = false, clickPending_ = false, handled_ = false, wanted_ = false;
    Steady::time_point paintAskedAt_, clickAt_, start_ = Steady::now();
};
} // namespace

int main(int argc, char **argv)
{
    const int seconds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 30;
    DesktopEnvironment environment;
    QApplication app(argc, argv);
    DesktopRig rig;
    TKestrelontest window(rig.platform);
    Desktop desktop(window);
    rig.driver.setSink([&](const DriverCall &call) {
        if (call.name == "FT_Write")
            desktop.onWrite(call.data);
    });
    window.show();

    std::atomic<bool> stop{false};
    std::thread requests;
    // Detection runs first; the measurement starts with polling.
    QTimer::singleShot(1500, &window, [&] {
        if (!window.WorkBox->isChecked())
            window.WorkBox->click();
        requests = std::thread([&] {
            std::mt19937 random(12345);
            std::uniform_int_distribution<int> pauseMs(40, 160);
            int n = 0;
            while (!stop) {
                std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs(random)));
                // Every fourth request a click, the rest repaints.
                QCoreApplication::postEvent(&desktop, new Request(++n % 4 == 0));
            }
        });
    });
    QTimer::singleShot(1500 + seconds * 1000, &app, [&] {
        stop = true;
        window.close(); // as the user closes it: after the tick in progress
    });
    app.exec();
    if (requests.joinable())
        requests.join();

    const Percentiles paint = percentiles(desktop.repaintMs);
    const Percentiles click = percentiles(desktop.clickMs);
    const bool paintOk = !desktop.repaintMs.empty() && paint.p95 < 50.0;
    const bool clickOk = !desktop.clickMs.empty() && click.max <= 201.0 + 20.0 && desktop.staleAfterHandled == 0;
    std::printf("repaint while polling: %zu requests, median %.1f ms, 95th percentile %.1f ms, max %.1f ms "
                "(target: 95th percentile < 50 ms) %s\n",
                desktop.repaintMs.size(), paint.p50, paint.p95, paint.max, paintOk ? "ok" : "OVER");
    std::printf("click on output 1's lamp to the new state on the wire: %zu clicks, median %.1f ms, 95th percentile "
                "%.1f ms, max %.1f ms (target: max <= 221 ms); ticks with the old state after the click was "
                "handled: %d (target 0) %s\n",
                desktop.clickMs.size(), click.p50, click.p95, click.max, desktop.staleAfterHandled,
                clickOk ? "ok" : "OVER");
    return paintOk && clickOk ? 0 : 1;
}
