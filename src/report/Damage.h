#pragma once
// What of a record could not be taken as written, said on the page (in the page's words) and on standard error
// (one line per kind of damage). Internal to the report.
#include "report/RecordModel.h"

#include <QString>
#include <QStringList>

namespace report::detail {

// One list item's text a kind of damage the record has, for the page, in the order of Damage.
QStringList damageNotes(const Record &r);
// One line a kind of damage the record has, for standard error.
QStringList damageLines(const Record &r);

} // namespace report::detail
