#pragma once
// The station's window: a tile per slot of the bench, each in its place for
// the session (its unit's USB port), read from across the bench: the slot and
// the serial, the step in progress with its progress, then the verdict large
// with a mark that reads without colour (✓ ГОДЕН, ✗ НЕ ГОДЕН, ? НЕ ПРОВЕРЕН),
// what went wrong, and what to do next. The tiles fill the window whatever
// its size and however many there are, the day's counts at its foot. Closing
// it stops the checks in progress first, as their own SIGTERM does.
#include "station/Slots.h"
#include "station/UnitState.h"

#include <QFrame>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QProgressBar;

namespace station {

class Supervisor;

struct WindowOptions {
    SlotPlan slotPlan;          // --slots: the jig's slots; empty: each port as it comes
    bool fullscreen = false; // --fullscreen: a kiosk, no window frame
    // A verdict's sound: one ring for ГОДЕН, three for НЕ ГОДЕН and НЕ
    // ПРОВЕРЕН; empty (--quiet): none.
    std::function<void()> ring;
};

// The columns of a grid of `tiles` tiles that makes them largest in `area`,
// tiles of about 16:10 read best.
int gridColumns(int tiles, const QSize &area, int gap);

// Display text: no dangling separator at its end, a value kept with its unit
// ("6.96 V" does not break between the two).
QString tidy(const QString &text);

// One slot's tile. Its parts carry accessible names saying what they show:
// "Место: 3, порт 1-1.3", "Серийный номер: 12345", "Шаг: …", "Ход проверки:
// 40 %", "Вердикт: …", "Что делать: …". The tile is named "Прибор 12345",
// or "Место 3: свободно" while no unit is in it.
class UnitTile : public QFrame {
    Q_OBJECT
public:
    explicit UnitTile(QWidget *parent = nullptr);
    void showSlot(const Slot &slot);
    // stopping: the station is closing and the check is being ended.
    void showUnit(const UnitState &unit, bool stopping);
    void showEmpty();

protected:
    void resizeEvent(QResizeEvent *e) override;

private:
    enum class Look { Empty, Checking, Stopping, Unplugged, Passed, Failed, NotChecked };
    void setLook(Look look);
    void setTexts(const QString &verdict, const QString &detail, const QString &warning, const QString &action);
    // The largest texts that fit the tile, the verdict the largest of them.
    void fit();

    std::optional<Look> look_;
    QString slotLabel_;
    QLabel *slot_;
    QLabel *port_;
    QLabel *serial_;
    QLabel *imei_; // the modem's, once the check read it
    QLabel *step_;
    QProgressBar *progress_;
    QLabel *time_;
    QLabel *verdict_;
    QLabel *detail_;
    QLabel *warning_;
    QLabel *action_;
};

class StationWindow : public QWidget {
    Q_OBJECT
public:
    explicit StationWindow(Supervisor &supervisor, WindowOptions options = {}, QWidget *parent = nullptr);

    // Shown full screen, or maximised over the screen's free area (sized so
    // even where no window manager maximises it).
    void showAsAsked();
    // Closes once the checks in progress have ended (at once when none run).
    // Each call passes a stop on to the checks: a second one is a check's
    // second signal (stop at once, without power off).
    void closeWhenStopped();
    const std::vector<UnitTile *> &tiles() const { return tiles_; }

protected:
    void closeEvent(QCloseEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;

private:
    void refresh();
    void sound(const UnitState &unit);

    Supervisor &supervisor_;
    WindowOptions options_;
    QWidget *area_;
    QLabel *empty_;
    QLabel *foot_;
    std::vector<UnitTile *> tiles_; // by place
    bool closing_ = false;
};

} // namespace station
