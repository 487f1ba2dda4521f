#pragma once
// One handler at a time. A handler that waits (a pause, or a read waiting on
// the wire) lets the event loop run so the window paints, but nothing else
// of ours runs meanwhile, whatever path its call comes by: a mouse or key
// event, an accessibility action, an animated click, a shortcut, a timer, a
// device change, a signal. Handlers take their turn through the gate; what
// arrives while one waits is served after it, each once, in arrival order,
// user input before the next tick, which counts once however often it fell
// due. User input and window closes are held as events (so a field takes no
// typing and a button does not go down during a wait); everything else is
// held where the handler starts.
#include <QObject>
#include <QPointer>
#include <deque>
#include <functional>
#include <memory>

class QEvent;

class EventGate : public QObject {
    Q_OBJECT
public:
    explicit EventGate(QObject *parent = nullptr);
    ~EventGate() override;

    // A handler's turn: while it is alive the handler runs. Empty (false)
    // when the call was queued to run later instead: the handler returns.
    class Turn {
    public:
        Turn() = default;
        explicit Turn(EventGate *gate) : gate_(gate) {}
        Turn(Turn &&other) noexcept : gate_(other.gate_) { other.gate_ = nullptr; }
        Turn &operator=(Turn &&) = delete;
        ~Turn();
        explicit operator bool() const { return gate_ != nullptr; }

    private:
        EventGate *gate_ = nullptr;
    };

    enum class Kind {
        Call, // served in arrival order
        Tick  // a timer's tick: once, after every other call and input
    };
    // Called where a handler starts: runs it now (a call from the event loop
    // with nothing waiting, or a call the running handler makes itself), or
    // queues again, to run later, the call that would have started it.
    [[nodiscard]] Turn take(std::function<void()> again, Kind kind = Kind::Call);

    // A wait of the running handler: inner lets the event loop run; while
    // it does, user input is held and handlers wait for their turn.
    void wait(const std::function<void()> &inner);

    bool waiting() const { return waits_ > 0; }
    bool busy() const { return waits_ > 0 || running_ > 0; }
    // Calls, input and ticks still waiting for their turn.
    bool pending() const { return !queue_.empty() || static_cast<bool>(tick_); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void customEvent(QEvent *event) override;

private:
    struct Item {
        std::function<void()> call;   // a handler's call, or
        QPointer<QObject> receiver;   // an input event held for its receiver
        std::unique_ptr<QEvent> event;
    };
    bool queueing() const;
    void ended();
    void schedule();
    void serve();
    bool holds(QObject *watched, QEvent *event) const;

    std::deque<Item> queue_;
    std::function<void()> tick_;
    int running_ = 0;
    int waits_ = 0;
    bool serving_ = false;    // a queued item is being served
    bool delivering_ = false; // a held event is being delivered
    bool scheduled_ = false;
};
