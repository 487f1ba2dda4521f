// Judging values by their validators (Validators.h).
#include "record/Validators.h"

#include <QJsonArray>
#include <algorithm>

namespace record {
namespace {

// Maps a validator's type text to its Check by exact, case-sensitive match; any other text, an
// empty one included, gives Other, which holds never judges.
Validator::Check checkOf(const QString &type)
{
    using Check = Validator::Check;
    static const std::pair<const char16_t *, Check> checks[] = {
        {u"EQUAL", Check::Equal},
        {u"NOT_EQUAL", Check::NotEqual},
        {u"IN_SET", Check::InSet},
        {u"NOT_IN_SET", Check::NotInSet},
        {u"LESS_THAN", Check::Less},
        {u"LESS_THAN_OR_EQUAL", Check::LessOrEqual},
        {u"GREATER_THAN", Check::Greater},
        {u"GREATER_THAN_OR_EQUAL", Check::GreaterOrEqual},
    };
    for (const auto &[name, check] : checks)
        if (type == name)
            return check;
    return Check::Other;
}

} // namespace

// check is read from the member type, already set because type is declared before check;
// reordering the fields would hand checkOf an unset string.
Validator::Validator(QString name_, QString type_, QJsonValue value_)
    : name(std::move(name_)), type(std::move(type_)), value(std::move(value_)), check(checkOf(type))
{
}

// Equality compares QJsonValues as they are, so the number 1 and the string "1" differ; the set
// checks need an array as the validator's value and give nullopt otherwise.
std::optional<bool> holds(const Validator &c, const QJsonValue &v)
{
    using Check = Validator::Check;
    switch (c.check) {
    case Check::Equal: return v == c.value;
    case Check::NotEqual: return v != c.value;
    case Check::InSet:
    case Check::NotInSet:
        if (!c.value.isArray())
            return std::nullopt;
        // The same test serves both set checks: NOT_IN_SET [1, 2] on 3 gives contains false,
        // compared with false, which is true.
        return c.value.toArray().contains(v) == (c.check == Check::InSet);
    case Check::Other: return std::nullopt;
    default: break;
    }
    // Ordering checks need numbers on both sides: a string value or limit gives nullopt, not a
    // failure.
    if (!v.isDouble() || !c.value.isDouble())
        return std::nullopt;
    const double a = v.toDouble(), b = c.value.toDouble();
    switch (c.check) {
    case Check::GreaterOrEqual: return a >= b;
    case Check::Greater: return a > b;
    case Check::LessOrEqual: return a <= b;
    case Check::Less: return a < b;
    default: return std::nullopt;
    }
}

// Any value failing any validator gives Fail at once, even after unknowns. Otherwise one undecided
// check gives Unknown. No validators with some values gives Pass. Example: GREATER_THAN 0 and a
// pattern check on [-1] gives Fail, and on [1] gives Unknown.
ItemVerdict judge(const QList<Validator> &validators, const QList<QJsonValue> &values)
{
    if (values.isEmpty())
        return ItemVerdict::Unknown;
    bool unknown = false;
    for (const QJsonValue &v : values)
        for (const Validator &c : validators) {
            const auto ok = holds(c, v);
            if (ok && !*ok)
                return ItemVerdict::Fail;
            unknown = unknown || !ok;
        }
    return unknown ? ItemVerdict::Unknown : ItemVerdict::Pass;
}

// Strict and non-strict limits count alike, and non-numeric limits are skipped. Example: >=1, >2
// and <=5 give lower 2 and upper 5. No limits leave both bounds infinite.
Bounds boundsOf(const QList<Validator> &validators)
{
    using Check = Validator::Check;
    Bounds b;
    for (const Validator &c : validators) {
        if (!c.value.isDouble())
            continue;
        const double v = c.value.toDouble();
        if (c.check == Check::GreaterOrEqual || c.check == Check::Greater)
            b.lower = std::max(b.lower, v);
        else if (c.check == Check::LessOrEqual || c.check == Check::Less)
            b.upper = std::min(b.upper, v);
    }
    return b;
}

} // namespace record
