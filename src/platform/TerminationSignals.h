#pragma once
// SIGTERM, SIGINT and SIGHUP (a logout, a shutdown, Ctrl+C in the terminal
// that started the program) turned into a call on the event loop, so the
// program ends as closing its window ends instead of dying where it stands.
#include <QObject>
#include <functional>

class QSocketNotifier;

class TerminationSignals : public QObject {
    Q_OBJECT
public:
    // One instance at a time; the signals take their default action again
    // when it goes.
    explicit TerminationSignals(std::function<void(int signal)> onSignal, QObject *parent = nullptr);
    ~TerminationSignals() override;

private:
    void received();

    std::function<void(int)> onSignal_;
    QSocketNotifier *notifier_ = nullptr;
};
