#pragma once
// The station's window: a tile per unit plugged in, read from across the
// bench (the serial, the step in progress with its progress, then the verdict
// large: green "ГОДЕН", red "НЕ ГОДЕН" with the first failed item, grey "НЕ
// ПРОВЕРЕН" with the reason), and the day's counts at its foot. Closing it
// stops the checks in progress first, as their own SIGTERM does.
#include "station/UnitState.h"

#include <QFrame>
#include <QWidget>
#include <optional>
#include <vector>

class QGridLayout;
class QLabel;
class QProgressBar;

namespace station {

class Supervisor;

// One unit's tile. Its parts carry accessible names saying what they show:
// "Серийный номер: 12345", "Шаг: …", "Ход проверки: 40 %", "Вердикт: …".
class UnitTile : public QFrame {
    Q_OBJECT
public:
    explicit UnitTile(QWidget *parent = nullptr);
    void showUnit(const UnitState &unit);
    const QByteArray &bridge() const { return bridge_; }

private:
    QByteArray bridge_;
    std::optional<UnitState::Phase> phase_; // the looks last set
    QLabel *serial_;
    QLabel *step_;
    QProgressBar *progress_;
    QLabel *verdict_;
    QLabel *detail_;
};

class StationWindow : public QWidget {
    Q_OBJECT
public:
    explicit StationWindow(Supervisor &supervisor, QWidget *parent = nullptr);

    // Closes once the checks in progress have ended (at once when none run).
    // Each call passes a stop on to the checks: a second one is a check's
    // second signal (stop at once, without power off).
    void closeWhenStopped();

protected:
    void closeEvent(QCloseEvent *e) override;

private:
    void refresh();

    Supervisor &supervisor_;
    QGridLayout *grid_;
    QLabel *empty_;
    QLabel *foot_;
    std::vector<UnitTile *> tiles_;
    bool closing_ = false;
};

} // namespace station
