#pragma once
// The one rule that turns what a record says into a unit's verdict. The
// report's banner, the summary's figures and the station's tile all take it,
// so no two of them can tell a record's verdict apart.
#include <QString>

namespace record {

enum class Verdict {
    Pass,  // a whole check that ended once, PASS, and nothing judged in it that did not pass
    Fail,  // a check that judged the unit not good: its run end, or any item that failed
    Error, // a check that could not go on (its run end's status ERROR)
    None,  // no verdict: not a check, not whole, or something judged neither passed nor failed
};

// What a record says, as far as its verdict goes.
struct RecordSays {
    QString kind;           // the run's parameters.kind: only "check" judges the unit
    bool whole = false;     // read whole: run start and end there, no line skipped or out of place, no step open
    int runEnds = 0;        // how many run ends it has
    QString status, result; // of its (first) run end
    qint64 failed = 0;      // judged items that failed
    qint64 notPassing = 0;  // judged items that did not pass: failed, or judged neither way (UNKNOWN)
};

Verdict verdictOf(const RecordSays &record);

// "PASS", "FAIL", "ERROR", or empty for no verdict; and back.
QString verdictName(Verdict v);
Verdict verdictNamed(const QString &name);

} // namespace record
