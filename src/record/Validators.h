#pragma once
// Judging a record's values by their validators: a measurement's, or each
// element of a series. The report and the summary judge alike.
#include <QJsonValue>
#include <QList>
#include <QString>
#include <limits>
#include <optional>

namespace record {

struct Validator {
    enum class Check { Equal, NotEqual, InSet, NotInSet, Less, LessOrEqual, Greater, GreaterOrEqual, Other };
    QString name, type;
    QJsonValue value;
    Check check = Check::Other; // the type, read once

    Validator() = default;
    Validator(QString name, QString type, QJsonValue value);
};

// A judged item's verdict.
enum class ItemVerdict { Pass, Fail, Unknown };

// Whether a value meets a validator; nullopt for a check not made here (patterns, mismatched types).
std::optional<bool> holds(const Validator &c, const QJsonValue &v);
ItemVerdict judge(const QList<Validator> &validators, const QList<QJsonValue> &values);

// The band a series' limits allow: the tightest numeric lower and upper bounds.
struct Bounds {
    double lower = -std::numeric_limits<double>::infinity();
    double upper = std::numeric_limits<double>::infinity();
};
Bounds boundsOf(const QList<Validator> &validators);

} // namespace record
