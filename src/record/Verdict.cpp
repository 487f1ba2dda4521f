// The record's verdict (Verdict.h).
#include "record/Verdict.h"

namespace record {

// Error is tested before Fail, so an ERROR run end with failed items is Error. Pass also needs
// COMPLETE, PASS and no item short of passing, so one UNKNOWN item leaves None.
Verdict verdictOf(const RecordSays &r)
{
    if (r.kind != u"check" || !r.whole || r.runEnds != 1)
        return Verdict::None;
    if (r.status == u"ERROR")
        return Verdict::Error;
    if (r.result == u"FAIL" || r.failed > 0)
        return Verdict::Fail;
    if (r.status == u"COMPLETE" && r.result == u"PASS" && r.notPassing == 0)
        return Verdict::Pass;
    return Verdict::None;
}

QString verdictName(Verdict v)
{
    switch (v) {
    case Verdict::Pass: return QStringLiteral("PASS");
    case Verdict::Fail: return QStringLiteral("FAIL");
    case Verdict::Error: return QStringLiteral("ERROR");
    case Verdict::None: break;
    }
    return {};
}

// The inverse of verdictName over the three verdicts; empty or any other text gives None.
Verdict verdictNamed(const QString &name)
{
    for (const Verdict v : {Verdict::Pass, Verdict::Fail, Verdict::Error})
        if (name == verdictName(v))
            return v;
    return Verdict::None;
}

} // namespace record
