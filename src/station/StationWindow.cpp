/*
 * Draws the station window: one tile per place of the slot plan, in a grid sized by gridColumns,
 * each tile showing the unit mapped to its place. refresh runs on every Supervisor::changed, maps
 * units to places through SlotPlan::placeOf, which may add places, grows the tile list and gives
 * each tile its slot and unit. UnitTile caches its look and texts, so the frequent refreshes of a
 * running check redo the style sheet and the font fitting only when something changed. Closing
 * waits for running checks: the supervisor is stopped and the window closes on its stopped signal.
 */
#include "station/StationWindow.h"

#include "station/Supervisor.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QRegularExpression>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace station {
namespace {

constexpr int Gap = 10;          // between tiles
constexpr int SmallestPx = 10;   // no text on a tile is smaller
constexpr int RingGapMs = 180;   // between the rings of one verdict
// The widest verdict, its mark included: every verdict is sized to fit it,
// so all tiles read alike.
const char *const WidestVerdict = "? НЕ ПРОВЕРЕН";

// The three colours one look puts into the tile's style sheet.
struct Colours {
    const char *background;
    const char *text;
    const char *border;
};

// Plain text, so serials and step texts are never read as rich text.
QLabel *label(QWidget *parent, bool bold, bool wrap)
{
    auto *l = new QLabel(parent);
    QFont f = l->font();
    f.setBold(bold);
    l->setFont(f);
    l->setAlignment(Qt::AlignCenter);
    l->setWordWrap(wrap);
    l->setTextFormat(Qt::PlainText);
    return l;
}

// Skipping an unchanged size spares a font change on each round of fit's loop.
void setPixelSize(QWidget *w, int px)
{
    QFont f = w->font();
    if (f.pixelSize() == px)
        return;
    f.setPixelSize(px);
    w->setFont(f);
}

// Rounds half away from zero: 1499 ms gives "1", 1500 ms gives "2".
QString seconds(qint64 ms)
{
    return QString::number(std::llround(static_cast<double>(ms) / 1000.0));
}

// A text set only when it changed; true when it did.
bool setText(QLabel *l, const QString &text)
{
    if (l->text() == text)
        return false;
    l->setText(text);
    return true;
}

} // namespace

// Tries each column count from 1 to tiles and keeps the one with the largest 16:10 tile. Example,
// 4 tiles in 1280x720 with gap 10: one column scores 17.25, two 35.5, three 26.25, four 19.5, so
// the grid is 2x2.
int gridColumns(int tiles, const QSize &area, int gap)
{
    int best = 1;
    double bestScale = -1;
    for (int columns = 1; columns <= std::max(1, tiles); ++columns) {
        const int rows = (tiles + columns - 1) / columns;
        const double w = (area.width() - (columns - 1) * gap) / double(columns);
        // max(rows, 1) keeps zero tiles from dividing by zero.
        const double h = (area.height() - (std::max(rows, 1) - 1) * gap) / double(std::max(rows, 1));
        // The size of a 16:10 tile that fits the cell.
        const double scale = std::min(w / 16.0, h / 10.0);
        // The 1e-9 margin makes a tie keep the smaller column count.
        if (scale > bestScale + 1e-9) {
            bestScale = scale;
            best = columns;
        }
    }
    return best;
}

QString tidy(const QString &text)
{
    static const QRegularExpression dangling(QStringLiteral("[\\s:;,.–—-]+$"));
    static const QRegularExpression valueUnit(
        QStringLiteral("(\\d) (?=(V|В|mV|мВ|A|А|mA|мА|%|s|с|ms|мс|dBm|дБм|°C)(?!\\w))"),
        QRegularExpression::UseUnicodePropertiesOption);
    QString out = text.trimmed();
    // "…" is an ending of its own ("Завершение…"), not a separator.
    out.remove(dangling);
    // The look-ahead leaves the unit in place, and (?!\w) keeps "5 sec" or "5 Vin" from matching.
    out.replace(valueUnit, QStringLiteral("\\1\u00a0"));
    return out;
}

// The tiles in a grid that fills the area: equal columns, equal rows.
class TileArea : public QWidget {
public:
    // tiles_ refers to the window's own vector, so place() sees tiles added after construction.
    TileArea(const std::vector<UnitTile *> &tiles, QWidget *parent) : QWidget(parent), tiles_(tiles) {}
    void place()
    {
        const int n = static_cast<int>(tiles_.size());
        if (n == 0)
            return;
        const int columns = gridColumns(n, size(), Gap);
        const int rows = (n + columns - 1) / columns;
        // Integer division: leftover pixels stay at the right and bottom edges.
        const int w = (width() - (columns - 1) * Gap) / columns;
        const int h = (height() - (rows - 1) * Gap) / rows;
        for (int i = 0; i < n; ++i)
            tiles_[i]->setGeometry((i % columns) * (w + Gap), (i / columns) * (h + Gap), w, h);
    }
    // A zero minimum keeps the tile area from holding the window bigger than the screen gives.
    QSize minimumSizeHint() const override { return {0, 0}; }
    QSize sizeHint() const override { return {1280, 720}; }

protected:
    void resizeEvent(QResizeEvent *) override { place(); }

private:
    const std::vector<UnitTile *> &tiles_;
};

// Ignored horizontal policies keep long texts from widening the tile; the tile starts in the empty
// look.
UnitTile::UnitTile(QWidget *parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("unitTile"));
    slot_ = label(this, true, false);
    slot_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    port_ = label(this, false, false);
    port_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    serial_ = label(this, true, false);
    imei_ = label(this, false, false);
    step_ = label(this, false, true);
    progress_ = new QProgressBar(this);
    progress_->setRange(0, 100);
    // The time is said beside the bar: text over a bar's edge cannot be read.
    progress_->setTextVisible(false);
    time_ = label(this, false, false);
    verdict_ = label(this, true, false);
    detail_ = label(this, false, true);
    warning_ = label(this, true, true);
    action_ = label(this, true, true);
    for (QLabel *l : {slot_, port_, serial_, imei_, step_, time_, verdict_, detail_, warning_, action_})
        l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    progress_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);

    auto *head = new QHBoxLayout;
    head->addWidget(slot_, 1);
    head->addWidget(port_, 1);
    auto *layout = new QVBoxLayout(this);
    // Placed by the window, never held bigger than its place.
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    layout->addLayout(head);
    layout->addWidget(serial_);
    layout->addWidget(imei_);
    // The two stretches hold the step-to-warning block in the middle between the head and the
    // action.
    layout->addStretch(1);
    layout->addWidget(step_);
    layout->addWidget(progress_);
    layout->addWidget(time_);
    layout->addWidget(verdict_);
    layout->addWidget(detail_);
    layout->addWidget(warning_);
    layout->addStretch(1);
    layout->addWidget(action_);
    showEmpty();
}

// A port starting with '#' is the name refresh builds from a bridge's hex when a unit has no port,
// and gets no port text.
void UnitTile::showSlot(const Slot &slot)
{
    slotLabel_ = slot.label;
    setText(slot_, QStringLiteral("Место ") + slot.label);
    const bool isPort = !slot.port.startsWith(QLatin1Char('#'));
    setText(port_, isPort ? QStringLiteral("порт ") + slot.port : QString());
    slot_->setAccessibleName(QStringLiteral("Место: ") + slot.label +
                             (isPort ? QStringLiteral(", порт ") + slot.port : QString()));
}

void UnitTile::setLook(Look look)
{
    // A style sheet set again would restyle the tile on every progress line.
    if (look_ == look)
        return;
    look_ = look;
    // The default colours serve Checking and Stopping.
    Colours c{"#f2f2f2", "#1e1e1e", "#9e9e9e"};
    switch (look) {
    case Look::Empty: c = {"#fafafa", "#616161", "#bdbdbd"}; break;
    case Look::Checking:
    case Look::Stopping: break;
    case Look::Unplugged: c = {"#ffca28", "#1e1e1e", "#8d6e00"}; break;
    case Look::Passed: c = {"#2e7d32", "#ffffff", "#1b5e20"}; break;
    case Look::Failed: c = {"#c62828", "#ffffff", "#7f0000"}; break;
    case Look::NotChecked: c = {"#616161", "#ffffff", "#303030"}; break;
    }
    // An empty slot is drawn dashed: a place waiting, not a unit.
    const char *line = look == Look::Empty ? "dashed" : "solid";
    setStyleSheet(QStringLiteral("#unitTile { background: %1; border: 3px %4 %3; border-radius: 10px; } "
                                 "#unitTile QLabel { color: %2; background: transparent; }")
                      .arg(QLatin1String(c.background), QLatin1String(c.text), QLatin1String(c.border),
                           QLatin1String(line)));
    // The step, the bar and the time show only while a check is going on.
    const bool checking = look == Look::Checking || look == Look::Stopping;
    step_->setVisible(checking);
    progress_->setVisible(checking);
    time_->setVisible(checking);
}

// refit is set only when a text actually changed, so a steady tile is not refitted on each
// refresh; empty detail or warning labels are hidden so they take no height.
void UnitTile::setTexts(const QString &verdict, const QString &detail, const QString &warning, const QString &action)
{
    bool refit = setText(verdict_, verdict);
    refit |= setText(detail_, tidy(detail));
    refit |= setText(warning_, warning.isEmpty() ? QString() : QStringLiteral("⚠ ") + tidy(warning));
    refit |= setText(action_, action);
    detail_->setVisible(!detail_->text().isEmpty());
    warning_->setVisible(!warning_->text().isEmpty());
    action_->setAccessibleName(QStringLiteral("Что делать: ") + action);
    if (refit)
        fit();
}

// slotLabel_ comes from showSlot, which refresh always calls first.
void UnitTile::showEmpty()
{
    setLook(Look::Empty);
    setAccessibleName(QStringLiteral("Место %1: свободно").arg(slotLabel_));
    setText(serial_, QString());
    serial_->setAccessibleName(QStringLiteral("Серийный номер: нет"));
    setText(imei_, QString());
    imei_->setAccessibleName(QString());
    verdict_->setAccessibleName(QStringLiteral("Вердикт: нет прибора"));
    setTexts(QStringLiteral("СВОБОДНО"), QString(), QString(), QStringLiteral("Подключите прибор: проверка начнётся сама"));
}

// An unplug during a check wins over stopping; a passed unit's windowDetail shows as a warning, a
// not-checked unit's as the detail.
void UnitTile::showUnit(const UnitState &unit, bool stopping)
{
    using Phase = UnitState::Phase;
    Look look = Look::Checking;
    QString verdict, spoken, detail, warning, action;
    switch (unit.phase) {
    case Phase::Checking:
        if (!unit.present) {
            look = Look::Unplugged;
            verdict = spoken = QStringLiteral("ОТКЛЮЧЁН");
            detail = QStringLiteral("Прибор отключён во время проверки");
            action = QStringLiteral("Подключите прибор снова для повторной проверки");
        } else if (stopping) {
            look = Look::Stopping;
            verdict = spoken = QStringLiteral("Завершение…");
            action = QStringLiteral("Не отключайте прибор: проверка завершается");
        } else {
            verdict = spoken = QStringLiteral("ИДЁТ ПРОВЕРКА");
            action = QStringLiteral("Не отключайте прибор до конца проверки");
        }
        break;
    case Phase::Passed:
        look = Look::Passed;
        spoken = QStringLiteral("ГОДЕН");
        verdict = QStringLiteral("✓ ") + spoken;
        warning = windowDetail(unit); // the steps that did not go as they should
        action = QStringLiteral("Отключите прибор");
        break;
    case Phase::Failed:
        look = Look::Failed;
        spoken = QStringLiteral("НЕ ГОДЕН");
        verdict = QStringLiteral("✗ ") + spoken;
        detail = unit.failed;
        action = QStringLiteral("Отложите в брак или подключите снова для повторной проверки");
        break;
    case Phase::CouldNotCheck:
        look = Look::NotChecked;
        spoken = QStringLiteral("НЕ ПРОВЕРЕН");
        verdict = QStringLiteral("? ") + spoken;
        detail = windowDetail(unit);
        action = unit.present ? QStringLiteral("Отключите и подключите прибор снова для повторной проверки")
                              : QStringLiteral("Подключите прибор снова для повторной проверки");
        break;
    }
    setLook(look);
    setAccessibleName(QStringLiteral("Прибор %1").arg(unit.shownSerial()));

    const QString serial = unit.shownSerial() + (unit.attempt > 1 ? QStringLiteral(" (повторно)") : QString());
    setText(serial_, QStringLiteral("№\u00a0") + serial);
    serial_->setAccessibleName(QStringLiteral("Серийный номер: ") + serial);
    setText(imei_, unit.imei.isEmpty() ? QString() : QStringLiteral("IMEI\u00a0") + unit.imei);
    imei_->setAccessibleName(unit.imei.isEmpty() ? QString() : QStringLiteral("IMEI: ") + unit.imei);

    const bool checking = look == Look::Checking || look == Look::Stopping;
    const QString step = checking ? (unit.step.isEmpty() ? QStringLiteral("Опознание прибора") : unit.step) : QString();
    const bool stepChanged = setText(step_, tidy(step));
    step_->setAccessibleName(QStringLiteral("Шаг: ") + (checking ? step : QStringLiteral("проверка окончена")));

    // Example: 45000 of 60000 ms gives 75; 90000 ms is capped at 100; no estimate gives 0. After
    // the check the bar shows 100.
    const int percent = unit.expectedMs > 0
                            ? static_cast<int>(std::min<qint64>(100, unit.elapsedMs * 100 / unit.expectedMs))
                            : 0;
    progress_->setValue(checking ? percent : 100);
    progress_->setAccessibleName(QStringLiteral("Ход проверки: %1 %").arg(progress_->value()));
    // "45 с из ~60 с" while checking with an estimate, otherwise the elapsed seconds alone.
    setText(time_, checking && unit.expectedMs > 0
                       ? QStringLiteral("%1\u00a0с из ~%2\u00a0с").arg(seconds(unit.elapsedMs), seconds(unit.expectedMs))
                       : QStringLiteral("%1\u00a0с").arg(seconds(unit.elapsedMs)));

    const QString said = tidy(detail);
    verdict_->setAccessibleName(QStringLiteral("Вердикт: ") + spoken +
                                (said.isEmpty() ? QString() : QStringLiteral(": ") + QString(said).replace(QChar(0xa0), QLatin1Char(' '))));
    setTexts(verdict, detail, warning, action);
    // A new step can change the height while setTexts saw no change, so the tile is fitted here
    // too.
    if (stepChanged)
        fit();
}

void UnitTile::resizeEvent(QResizeEvent *e)
{
    QFrame::resizeEvent(e);
    fit();
}

// Measures the widest verdict at 100 px and starts v where it fills nine tenths of the width less
// 24 px, then shrinks v by a tenth until the layout fits the height or v reaches SmallestPx.
// Example: w = 424 and a 800 px wide verdict give v = 45, small text 14, middle 22, margins 11.
void UnitTile::fit()
{
    const int w = width(), h = height();
    if (w <= 0 || h <= 0)
        return;
    QFont probe = verdict_->font();
    probe.setPixelSize(100);
    const int widest = std::max(1, QFontMetrics(probe).horizontalAdvance(QString::fromUtf8(WidestVerdict)));
    // From the largest verdict the width allows down, until the tile's rows fit its height.
    int v = std::clamp(100 * (w - 24) * 9 / (10 * widest), SmallestPx, std::max(SmallestPx, h / 4));
    QLayout *layout = this->layout();
    for (;; v = v * 9 / 10) {
        const int small = std::max(SmallestPx, v * 32 / 100);
        const int middle = std::max(small, v * 50 / 100);
        const int margin = std::clamp(v / 4, 4, 16);
        layout->setContentsMargins(margin, margin / 2, margin, margin / 2);
        layout->setSpacing(std::max(2, v / 8));
        // The verdict stays at least one pixel above the middle text, so it is at least 11 px even
        // at the floor.
        setPixelSize(verdict_, std::max(v, middle + 1));
        for (QLabel *l : {slot_, serial_})
            setPixelSize(l, middle);
        for (QLabel *l : {port_, imei_, step_, time_, detail_, warning_, action_})
            setPixelSize(l, small);
        progress_->setFixedHeight(std::max(6, v * 30 / 100));
        layout->invalidate();
        // Word-wrapped labels make the height depend on the width, so heightForWidth is asked when
        // the layout has it.
        const int need = layout->hasHeightForWidth() ? layout->totalHeightForWidth(w) : layout->totalMinimumSize().height();
        if (need <= h || v <= SmallestPx)
            break;
    }
}

StationWindow::StationWindow(Supervisor &supervisor, WindowOptions options, QWidget *parent)
    : QWidget(parent), supervisor_(supervisor), options_(std::move(options))
{
    setWindowTitle(QStringLiteral("Станция проверки Kestrelon"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(Gap, Gap, Gap, Gap / 2);
    area_ = new TileArea(tiles_, this);
    empty_ = label(this, false, true);
    QFont f = empty_->font();
    f.setPointSize(20);
    empty_->setFont(f);
    empty_->setText(QStringLiteral("Подключите прибор к стенду: проверка начнётся сама"));
    empty_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    foot_ = label(this, false, true);
    foot_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    foot_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(area_, 1);
    layout->addWidget(empty_, 1);
    layout->addWidget(foot_);
    connect(&supervisor_, &Supervisor::changed, this, &StationWindow::refresh);
    connect(&supervisor_, &Supervisor::unitEnded, this, &StationWindow::sound);
    // Fills the window from the supervisor's current state at once.
    refresh();
}

void StationWindow::resizeEvent(QResizeEvent *e)
{
    // The counts read from the bench as the tiles do: larger on a larger screen.
    setPixelSize(foot_, std::clamp(height() / 40, 14, 30));
    QWidget::resizeEvent(e);
}

void StationWindow::showAsAsked()
{
    // The screen's available area is set before showing, so the tiles are laid out for it.
    if (const QScreen *s = screen())
        setGeometry(s->availableGeometry());
    if (options_.fullscreen)
        showFullScreen();
    else
        showMaximized();
}

void StationWindow::refresh()
{
    const std::vector<UnitState> &units = supervisor_.units();
    // Each unit's place: its port's, kept for the session. A unit in a place
    // shows there, one still plugged in before a verdict kept of one gone.
    std::vector<const UnitState *> shown;
    for (const UnitState &u : units) {
        // A unit without a port is placed by "#" and its bridge's hex.
        const int place =
            options_.slotPlan.placeOf(u.port.isEmpty() ? QStringLiteral("#") + QString::fromLatin1(u.bridge.toHex()) : u.port);
        if (static_cast<int>(shown.size()) <= place)
            shown.resize(static_cast<std::size_t>(place) + 1, nullptr);
        const UnitState *&there = shown[static_cast<std::size_t>(place)];
        // A later unit takes a place unless it is unplugged and the one there is present: A
        // present then B unplugged keeps A; both unplugged keeps B.
        if (!there || u.present || !there->present)
            there = &u;
    }
    const QList<Slot> &places = options_.slotPlan.places();
    // places never shrink, so the tiles only grow; the grid is redone only when their count
    // changes or the area is resized.
    if (tiles_.size() != static_cast<std::size_t>(places.size())) {
        while (tiles_.size() < static_cast<std::size_t>(places.size())) {
            tiles_.push_back(new UnitTile(area_));
            tiles_.back()->show();
        }
        static_cast<TileArea *>(area_)->place();
    }
    // Places with no unit stay null and show empty.
    shown.resize(tiles_.size(), nullptr);
    for (std::size_t i = 0; i < tiles_.size(); ++i) {
        tiles_[i]->showSlot(places[static_cast<qsizetype>(i)]);
        if (shown[i])
            tiles_[i]->showUnit(*shown[i], supervisor_.stopping());
        else
            tiles_[i]->showEmpty();
    }
    empty_->setVisible(tiles_.empty());
    area_->setVisible(!tiles_.empty());
    QString foot = windowCounts(supervisor_.counts());
    // While closing, the foot first says how many checks are still running.
    if (closing_)
        foot = QStringLiteral("Завершение проверок: осталось %1").arg(supervisor_.running()) + QLatin1Char('\n') + foot;
    foot_->setText(foot);
    foot_->setAccessibleName(foot);
}

void StationWindow::sound(const UnitState &unit)
{
    // No ring function, or an end while still Checking, stays silent.
    if (!options_.ring || unit.phase == UnitState::Phase::Checking)
        return;
    // One ring for a good unit; three, a moment apart, for one to look at.
    const int rings = unit.phase == UnitState::Phase::Passed ? 1 : 3;
    options_.ring();
    for (int i = 1; i < rings; ++i)
        QTimer::singleShot(i * RingGapMs, this, [this] { options_.ring(); });
}

void StationWindow::closeWhenStopped()
{
    // The close connection is made only once; stop and refresh run on every call.
    if (!closing_) {
        closing_ = true;
        connect(&supervisor_, &Supervisor::stopped, this, &QWidget::close);
    }
    supervisor_.stop();
    refresh();
}

void StationWindow::closeEvent(QCloseEvent *e)
{
    // The checks in progress end first: their step, power off, their record.
    // Pressed again meanwhile, the close button changes nothing: a second
    // signal would stop the checks without power off.
    if (supervisor_.running() > 0) {
        // Ignored, the window stays open and closes later through the stopped connection.
        e->ignore();
        if (!closing_)
            closeWhenStopped();
        return;
    }
    QWidget::closeEvent(e);
}

} // namespace station
