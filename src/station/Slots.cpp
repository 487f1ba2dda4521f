/*
 * Reads a slots file into a SlotPlan and grows that plan as ports outside the file turn up.
 * fromFile reads the file and hands its bytes to fromJson, which checks every entry, stops at the
 * first problem and leaves its text in error. placeOf then gives each unknown port a new slot
 * after the file's own, so the file's slots keep the first places and other ports follow in the
 * order they were first asked about.
 */
#include "station/Slots.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <algorithm>

namespace station {

std::optional<SlotPlan> SlotPlan::fromFile(const QString &path, QString *error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: %2").arg(path, f.errorString());
        return std::nullopt;
    }
    // Only the first 64 KiB of the file is parsed.
    auto plan = fromJson(f.read(64 * 1024), error);
    // The path is put before fromJson's text, e.g. "slots.json: no slots listed".
    if (!plan)
        *error = path + QStringLiteral(": ") + *error;
    return plan;
}

std::optional<SlotPlan> SlotPlan::fromJson(const QByteArray &json, QString *error)
{
    QJsonParseError parse;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parse);
    if (parse.error != QJsonParseError::NoError) {
        *error = QStringLiteral("not JSON: %1 at byte %2").arg(parse.errorString()).arg(parse.offset);
        return std::nullopt;
    }
    // On a document that is not an object, object() is empty, so list is undefined and the check
    // below rejects it as well.
    const QJsonValue list = doc.object().value(QLatin1String("slots"));
    if (!doc.isObject() || !list.isArray()) {
        *error = QStringLiteral("expected { \"slots\": [ { \"port\": \"1-1.2\", \"label\": \"1\" }, ... ] }");
        return std::nullopt;
    }
    SlotPlan plan;
    QSet<QString> ports, labels;
    int index = 0;
    for (const QJsonValue &v : list.toArray()) {
        const QString where = QStringLiteral("slots[%1]").arg(index++);
        // An entry that is not an object reads as an empty one, so its port and label are empty
        // and it is rejected below.
        const QJsonObject o = v.toObject();
        const QString port = o.value(QLatin1String("port")).toString().trimmed();
        // simplified() trims and folds inner runs of whitespace, so " A   1 " becomes "A 1";
        // duplicates are compared after this.
        const QString label = o.value(QLatin1String("label")).toString().simplified();
        if (port.isEmpty() || label.isEmpty()) {
            *error = where + QStringLiteral(": needs a \"port\" and a \"label\", both texts");
            return std::nullopt;
        }
        // The limit counts the UTF-16 code units of the simplified label.
        if (label.size() > 24) {
            *error = where + QStringLiteral(": the label \"%1\" is longer than 24 characters").arg(label);
            return std::nullopt;
        }
        // One repeated port or label rejects the whole file, not just that entry.
        if (ports.contains(port) || labels.contains(label)) {
            *error = where + QStringLiteral(": the port \"%1\" or the label \"%2\" is given twice").arg(port, label);
            return std::nullopt;
        }
        ports.insert(port);
        labels.insert(label);
        plan.slots_.append({port, label});
    }
    if (plan.slots_.isEmpty()) {
        *error = QStringLiteral("no slots listed");
        return std::nullopt;
    }
    return plan;
}

// Not const: an unknown port is appended for good. Example: three file slots labelled "1","2","3"
// give a new port "4"; slots labelled "3","x" start at 3, find it taken and give "4".
int SlotPlan::placeOf(const QString &port)
{
    for (int i = 0; i < slots_.size(); ++i)
        if (slots_[i].port == port)
            return i;
    // Labelled by its place, or the next number no slot of the file has.
    int number = static_cast<int>(slots_.size()) + 1;
    // Compares against every slot, including ports appended earlier.
    const auto taken = [&](const QString &label) {
        return std::any_of(slots_.cbegin(), slots_.cend(), [&](const Slot &s) { return s.label == label; });
    };
    while (taken(QString::number(number)))
        ++number;
    slots_.append({port, QString::number(number)});
    return static_cast<int>(slots_.size() - 1);
}

} // namespace station
