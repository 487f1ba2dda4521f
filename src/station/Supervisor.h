#pragma once
// The station's checks: one `--check --unit SERIAL --progress=json` process
// per unit plugged in, several at once. It reads each one's progress lines,
// tells a crash (a signal, or an end without a verdict line) and a hang (no
// progress line for hangMs) of one check from the others, and keeps each
// unit's state until the unit is unplugged after its verdict. A unit plugged
// in again after its verdict is checked again; so is a unit whose check lost
// it, once a listing shows it back.
#include "station/UnitState.h"

#include <QObject>
#include <QMap>
#include <QStringList>
#include <map>
#include <memory>
#include <vector>

class QProcess;
class QTimer;

namespace station {

struct SupervisorOptions {
    QString program;            // the program that checks (kestrelontest itself)
    QStringList checkArguments; // given after --check --unit SERIAL --progress=json: --limits, --simulate
    // Longer than any single pause of a step (power on's 12 s): a check
    // writes a progress line every second, pauses included.
    int hangMs = 30000;
    // A check asked to stop (SIGTERM) ends its step in progress and switches
    // the modem off; after this it is killed.
    int stopGraceMs = 60000;
    // The verdict of a unit unplugged before its check ended stays this long.
    int keepGoneMs = 60000;
};

class Supervisor : public QObject {
    Q_OBJECT
public:
    explicit Supervisor(SupervisorOptions options, QObject *parent = nullptr);
    ~Supervisor() override;

    // The bridges of the units plugged in now, from a listing, and the USB
    // port of each (given to its check, which records it).
    void unitsPresent(const QList<QByteArray> &bridges, const QMap<QByteArray, QString> &ports = {});
    // Asks every check in progress to stop, as its own SIGTERM does, and
    // starts no more; stopped() when the last one has ended. Again: asked again.
    void stop();
    bool stopping() const { return stopping_; }
    int running() const;

    // The units shown, in the order they came.
    const std::vector<UnitState> &units() const { return units_; }
    // Today's counts of the checks that ended.
    counts::Tally counts() const { return counts_.today(); }
    const DayCounts &dayCounts() const { return counts_; }

signals:
    // A check began its record.
    void unitStarted(const station::UnitState &unit);
    void unitEnded(const station::UnitState &unit);
    // The list of units or one unit's state changed.
    void changed();
    void stopped();
    // Whether a unit is plugged in is in doubt (its check lost it): the bench
    // is to be listed again.
    void listingWanted();

private:
    struct Child;

    void start(const QByteArray &bridge, int attempt, const QString &port);
    void readLines(Child &child);
    void ended(const QByteArray &bridge);
    void forget(const QByteArray &bridge);
    void sayStopped();
    UnitState *unit(const QByteArray &bridge);

    SupervisorOptions options_;
    std::vector<UnitState> units_;
    std::map<QByteArray, std::unique_ptr<Child>> children_;
    std::map<QByteArray, int> attempts_; // checks of each unit so far
    DayCounts counts_;
    bool stopping_ = false;
    bool stoppedSaid_ = false;
};

} // namespace station
