#pragma once
// Writes the check's progress lines (progress/ProgressLine.h) as it goes.
#include "progress/ProgressLine.h"

#include <QString>
#include <QStringList>
#include <cstdio>
#include <functional>
#include <memory>

class Clock;
class QTimer;
struct RecordedUnit;

// Writes the check's progress lines as it reports, and a step line every
// second in between, so a watcher knows the check is alive.
class ProgressLines {
public:
    ProgressLines(std::FILE *out, const Clock &clock);
    ~ProgressLines();
    ProgressLines(const ProgressLines &) = delete;
    ProgressLines &operator=(const ProgressLines &) = delete;

    void started(const RecordedUnit &unit, qint64 expectedMs, const QString &record);
    void step(const QString &name, qint64 elapsedMs, qint64 expectedMs);
    void item(const char *verdict, const QString &name, qint64 ms, const QStringList &details);
    void identity(const QString &imei, const QString &iccid);
    void ended(const char *verdict, qint64 elapsedMs, const QString &record, const QString &reason = {},
               const QString &symptom = {});
    // Told once, with the reason, when a line cannot be written (its reader
    // went away); no line is written after.
    void setOnFailure(std::function<void(const QString &why)> onFailure) { onFailure_ = std::move(onFailure); }

private:
    void write(const progress::Event &event);
    void beat();

    std::FILE *out_;
    const Clock &clock_;
    std::unique_ptr<QTimer> heartbeat_;
    progress::Event step_;    // the step in progress
    qint64 stepStartClock_ = 0; // the clock's time when it began
    qint64 checkStartClock_ = 0;
    QString failed_;          // the first failed item
    std::function<void(const QString &)> onFailure_;
    bool broken_ = false;     // a line could not be written
};
