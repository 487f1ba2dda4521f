#include "EventGate.h"

#include <QCoreApplication>
#include <QEvent>

namespace {
const QEvent::Type ServeEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

bool isUserInput(QEvent::Type t)
{
    switch (t) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::Shortcut:
    case QEvent::ShortcutOverride:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
        return true;
    default:
        return false;
    }
}

// Pointer motion carries no action; dropping it during a wait keeps hover
// state sane.
bool isMotion(QEvent::Type t)
{
    return t == QEvent::MouseMove || t == QEvent::TabletMove || t == QEvent::HoverMove;
}

// Sets a flag for a scope, whatever way the scope is left.
class Raised {
public:
    explicit Raised(bool &flag) : flag_(flag) { flag_ = true; }
    ~Raised() { flag_ = false; }
    Raised(const Raised &) = delete;
    Raised &operator=(const Raised &) = delete;

private:
    bool &flag_;
};
} // namespace

EventGate::EventGate(QObject *parent) : QObject(parent)
{
    QCoreApplication::instance()->installEventFilter(this);
}

EventGate::~EventGate()
{
    if (QCoreApplication *app = QCoreApplication::instance())
        app->removeEventFilter(this);
}

EventGate::Turn::~Turn()
{
    if (gate_ != nullptr && --gate_->running_ == 0)
        gate_->ended();
}

bool EventGate::queueing() const
{
    // A wait is in progress, or earlier arrivals still wait for their turn
    // and no handler is on the stack (a handler's own calls run at once).
    return waits_ > 0 || (running_ == 0 && !serving_ && pending());
}

EventGate::Turn EventGate::take(std::function<void()> again, Kind kind)
{
    if (!queueing()) {
        ++running_;
        return Turn(this);
    }
    if (kind == Kind::Tick) {
        if (!tick_)
            tick_ = std::move(again);
    } else {
        queue_.push_back(Item{std::move(again), {}, {}});
    }
    if (!busy())
        schedule();
    return Turn();
}

void EventGate::wait(const std::function<void()> &inner)
{
    ++waits_;
    struct Leave {
        EventGate *self;
        ~Leave()
        {
            if (--self->waits_ == 0)
                self->ended();
        }
    } leave{this};
    inner();
}

void EventGate::ended()
{
    if (!busy() && pending())
        schedule();
}

void EventGate::schedule()
{
    if (scheduled_)
        return;
    scheduled_ = true;
    QCoreApplication::postEvent(this, new QEvent(ServeEvent));
}

void EventGate::customEvent(QEvent *event)
{
    if (event->type() != ServeEvent)
        return;
    scheduled_ = false;
    // Inside a wait's event loop: the handler's end serves the queue.
    if (busy() || serving_)
        return;
    serve();
}

void EventGate::serve()
{
    // Whatever way an item ends (an error shown by the application too),
    // the rest keep their turn.
    struct Next {
        EventGate *self;
        ~Next()
        {
            if (self->pending())
                self->schedule();
        }
    } next{this};
    while (!busy() && pending()) {
        Raised serving(serving_);
        if (!queue_.empty()) {
            Item item = std::move(queue_.front());
            queue_.pop_front();
            if (item.call) {
                item.call();
            } else if (item.receiver) {
                Raised delivering(delivering_);
                QCoreApplication::sendEvent(item.receiver.data(), item.event.get());
            }
            continue;
        }
        // A tick ends the round: ticks come one after another while the test
        // runs, and the event loop gets its turn between them.
        const std::function<void()> tick = std::move(tick_);
        tick_ = nullptr;
        tick();
        return;
    }
}

bool EventGate::holds(QObject *watched, QEvent *event) const
{
    const QEvent::Type t = event->type();
    // Input is held where the window delivered it, at the widget: a mouse
    // event posted back to the window itself is not turned into a click.
    // Closing is held at the window, the one place that acts on it.
    if (t == QEvent::Close)
        return watched->isWindowType();
    // A key shortcut is delivered to the shortcut object, not to a widget.
    if (t == QEvent::Shortcut)
        return true;
    return watched->isWidgetType() && isUserInput(t);
}

bool EventGate::eventFilter(QObject *watched, QEvent *event)
{
    if (delivering_ || watched == this || !queueing())
        return false;
    if (waits_ > 0 && (watched->isWidgetType() || watched->isWindowType()) && isMotion(event->type()))
        return true;
    if (!holds(watched, event))
        return false;
    // A close held for later has not happened: whoever asked (closing every
    // window to quit, say) must not take the window for closed and ask again.
    if (event->type() == QEvent::Close)
        event->ignore();
    queue_.push_back(Item{{}, QPointer<QObject>(watched), std::unique_ptr<QEvent>(event->clone())});
    if (!busy())
        schedule();
    return true;
}
