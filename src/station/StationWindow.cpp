#include "station/StationWindow.h"

#include "station/Supervisor.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>
#include <cmath>

namespace station {
namespace {

struct Looks {
    const char *background;
    const char *text;
    const char *verdict;
    int verdictPt;
};

Looks looksOf(UnitState::Phase phase)
{
    switch (phase) {
    case UnitState::Phase::Passed:
        return {"#2e7d32", "#ffffff", "ГОДЕН", 48};
    case UnitState::Phase::Failed:
        return {"#c62828", "#ffffff", "НЕ ГОДЕН", 48};
    case UnitState::Phase::CouldNotCheck:
        return {"#6b6b6b", "#ffffff", "НЕ ПРОВЕРЕН", 40};
    case UnitState::Phase::Checking:
        break;
    }
    return {"#f2f2f2", "#1e1e1e", "ИДЁТ ПРОВЕРКА", 22};
}

QLabel *label(QWidget *parent, int pointSize, bool bold)
{
    auto *l = new QLabel(parent);
    QFont f = l->font();
    f.setPointSize(pointSize);
    f.setBold(bold);
    l->setFont(f);
    l->setAlignment(Qt::AlignCenter);
    return l;
}

QString seconds(qint64 ms)
{
    return QString::number(std::llround(static_cast<double>(ms) / 1000.0));
}

} // namespace

UnitTile::UnitTile(QWidget *parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("unitTile"));
    setMinimumSize(380, 250);
    serial_ = label(this, 26, true);
    step_ = label(this, 14, false);
    step_->setWordWrap(true);
    progress_ = new QProgressBar(this);
    progress_->setRange(0, 100);
    progress_->setMinimumHeight(28);
    verdict_ = label(this, 22, true);
    detail_ = label(this, 13, false);
    detail_->setWordWrap(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->addWidget(serial_);
    layout->addWidget(step_);
    layout->addWidget(progress_);
    layout->addStretch(1);
    layout->addWidget(verdict_);
    layout->addWidget(detail_);
    layout->addStretch(1);
}

void UnitTile::showUnit(const UnitState &unit)
{
    bridge_ = unit.bridge;
    const Looks looks = looksOf(unit.phase);
    // Looks change with the phase only: a style sheet set again would cost a
    // restyle of the tile on every progress line.
    if (!phase_ || *phase_ != unit.phase) {
        phase_ = unit.phase;
        setStyleSheet(QStringLiteral("#unitTile { background: %1; border: 1px solid #9e9e9e; border-radius: 10px; } "
                                     "#unitTile QLabel { color: %2; }")
                          .arg(QLatin1String(looks.background), QLatin1String(looks.text)));
        QFont f = verdict_->font();
        f.setPointSize(looks.verdictPt);
        verdict_->setFont(f);
    }
    setAccessibleName(QStringLiteral("Прибор %1").arg(unit.shownSerial()));

    const QString serial = unit.shownSerial() +
                           (unit.attempt > 1 ? QStringLiteral(" (повторно)") : QString());
    serial_->setText(QStringLiteral("№ ") + serial);
    serial_->setAccessibleName(QStringLiteral("Серийный номер: ") + serial);

    const bool checking = unit.phase == UnitState::Phase::Checking;
    const QString step = checking ? (unit.step.isEmpty() ? QStringLiteral("Опознание прибора") : unit.step) : QString();
    step_->setText(step);
    step_->setAccessibleName(QStringLiteral("Шаг: ") + (checking ? step : QStringLiteral("проверка окончена")));

    const int percent = unit.expectedMs > 0
                            ? static_cast<int>(std::min<qint64>(100, unit.elapsedMs * 100 / unit.expectedMs))
                            : 0;
    progress_->setValue(checking ? percent : 100);
    progress_->setFormat(checking && unit.expectedMs > 0
                             ? QStringLiteral("%1 с из ~%2 с").arg(seconds(unit.elapsedMs), seconds(unit.expectedMs))
                             : QStringLiteral("%1 с").arg(seconds(unit.elapsedMs)));
    progress_->setVisible(checking);
    progress_->setAccessibleName(QStringLiteral("Ход проверки: %1 %").arg(progress_->value()));

    verdict_->setText(QString::fromUtf8(looks.verdict));
    const QString detail = windowDetail(unit);
    detail_->setText(detail);
    verdict_->setAccessibleName(QStringLiteral("Вердикт: ") + verdict_->text() +
                                (detail.isEmpty() ? QString() : QStringLiteral(": ") + detail));
}

StationWindow::StationWindow(Supervisor &supervisor, QWidget *parent) : QWidget(parent), supervisor_(supervisor)
{
    setWindowTitle(QStringLiteral("Станция проверки Kestrelon"));
    resize(1000, 660);
    auto *layout = new QVBoxLayout(this);
    auto *tiles = new QWidget(this);
    grid_ = new QGridLayout(tiles);
    grid_->setSpacing(12);
    empty_ = label(this, 20, false);
    empty_->setText(QStringLiteral("Подключите прибор к стенду: проверка начнётся сама"));
    foot_ = label(this, 13, false);
    foot_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    foot_->setWordWrap(true);
    layout->addWidget(tiles, 1);
    layout->addWidget(empty_, 1);
    layout->addWidget(foot_);
    connect(&supervisor_, &Supervisor::changed, this, &StationWindow::refresh);
    refresh();
}

void StationWindow::refresh()
{
    const std::vector<UnitState> &units = supervisor_.units();
    if (tiles_.size() != units.size()) {
        while (tiles_.size() < units.size())
            tiles_.push_back(new UnitTile(this));
        while (tiles_.size() > units.size()) {
            delete tiles_.back();
            tiles_.pop_back();
        }
        // As square as the tiles allow: 2 by 2 for four units.
        const int columns = std::max(1, static_cast<int>(std::ceil(std::sqrt(static_cast<double>(units.size())))));
        for (std::size_t i = 0; i < tiles_.size(); ++i)
            grid_->addWidget(tiles_[i], static_cast<int>(i) / columns, static_cast<int>(i) % columns);
    }
    for (std::size_t i = 0; i < units.size(); ++i)
        tiles_[i]->showUnit(units[i]);
    empty_->setVisible(units.empty());
    grid_->parentWidget()->setVisible(!units.empty());
    QString foot = windowCounts(supervisor_.counts());
    if (closing_)
        foot = QStringLiteral("Завершение проверок: осталось %1").arg(supervisor_.running());
    foot_->setText(foot);
    foot_->setAccessibleName(foot);
}

void StationWindow::closeWhenStopped()
{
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
        e->ignore();
        if (!closing_)
            closeWhenStopped();
        return;
    }
    QWidget::closeEvent(e);
}

} // namespace station
