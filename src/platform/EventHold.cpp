#include "platform/EventHold.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QTimerEvent>
#include <algorithm>
#include <set>

namespace {
const QEvent::Type ReleaseEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

std::set<int> &extraHeldTypes()
{
    static std::set<int> types;
    return types;
}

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

// Pointer motion carries no action; dropping it keeps hover state sane.
bool isMotion(QEvent::Type t)
{
    return t == QEvent::MouseMove || t == QEvent::TabletMove || t == QEvent::HoverMove;
}
} // namespace

EventHold::EventHold(QObject *parent) : QObject(parent) {}

EventHold::~EventHold()
{
    if (depth_ > 0)
        QCoreApplication::instance()->removeEventFilter(this);
}

void EventHold::holdEventType(int type)
{
    extraHeldTypes().insert(type);
}

void EventHold::runHeld(const std::function<void()> &inner)
{
    if (depth_++ == 0)
        QCoreApplication::instance()->installEventFilter(this);
    struct Leave {
        EventHold *self;
        ~Leave()
        {
            if (--self->depth_ == 0) {
                QCoreApplication::instance()->removeEventFilter(self);
                // Served once the handler is back in the event loop; a later
                // pause of the same handler finds it and leaves it waiting.
                QCoreApplication::postEvent(self, new QEvent(ReleaseEvent));
            }
        }
    } leave{this};
    inner();
}

bool EventHold::shouldHold(QObject *watched, QEvent *event) const
{
    const QEvent::Type t = event->type();
    if (t == QEvent::Timer)
        return watched->parent() != this && qobject_cast<QTimer *>(watched) != nullptr;
    if (extraHeldTypes().count(t))
        return true;
    // Input is held where the window has delivered it, at the widget: a
    // mouse event posted back to the window itself is not turned into a
    // click. Closing is held at the window, the one place that acts on it.
    if (t == QEvent::Close)
        return watched->isWindowType();
    return watched->isWidgetType() && isUserInput(t);
}

bool EventHold::eventFilter(QObject *watched, QEvent *event)
{
    if (depth_ == 0 || watched == this)
        return false;
    if ((watched->isWidgetType() || watched->isWindowType()) && isMotion(event->type()))
        return true;
    if (!shouldHold(watched, event))
        return false;
    if (event->type() == QEvent::Timer) {
        // A timer that fell due several times runs once.
        const bool already = std::any_of(held_.begin(), held_.end(), [&](const Held &h) {
            return h.receiver == watched && h.event->type() == QEvent::Timer;
        });
        if (already)
            return true;
    }
    held_.push_back({QPointer<QObject>(watched), std::unique_ptr<QEvent>(event->clone())});
    return true;
}

void EventHold::customEvent(QEvent *event)
{
    if (event->type() == ReleaseEvent && depth_ == 0)
        release();
}

void EventHold::release()
{
    std::vector<Held> pending;
    pending.swap(held_);
    for (Held &h : pending) {
        if (!h.receiver)
            continue;
        if (h.event->type() == QEvent::Timer) {
            // Post the tick under the timer's current id: a timer stopped
            // meanwhile does not tick.
            auto *timer = qobject_cast<QTimer *>(h.receiver.data());
            if (timer == nullptr || !timer->isActive())
                continue;
            QCoreApplication::postEvent(timer, new QTimerEvent(timer->timerId()));
            continue;
        }
        QCoreApplication::postEvent(h.receiver.data(), h.event.release());
    }
}
