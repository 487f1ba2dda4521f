#pragma once
// Holds back what would run another handler while a handler pauses: timer
// ticks, device-change notifications, posted work for the window and user
// input. Painting and the desktop's own traffic go on, so the window does not
// look hung. What was held is posted again, in arrival order and once each,
// after the handler has returned to the event loop; repeated ticks of one
// timer count once.
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <vector>

class QEvent;

class EventHold : public QObject {
    Q_OBJECT
public:
    explicit EventHold(QObject *parent = nullptr);
    ~EventHold() override;

    // Runs inner (typically a nested event loop) with the hold in place.
    // Timers that are children of the hold are its own and keep ticking.
    void runHeld(const std::function<void()> &inner);
    bool holding() const { return depth_ > 0; }
    std::size_t heldCount() const { return held_.size(); }

    // Events of this type are held as well (the device-change notification).
    static void holdEventType(int type);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void customEvent(QEvent *event) override;

private:
    bool shouldHold(QObject *watched, QEvent *event) const;
    void release();

    struct Held {
        QPointer<QObject> receiver;
        std::unique_ptr<QEvent> event;
    };
    std::vector<Held> held_;
    int depth_ = 0;
};
