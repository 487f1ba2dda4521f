#pragma once
// The operator's words (Russian) for what a record says in codes: why a check
// ended without a verdict (a run error's symptom) and what a diagnosis found.
// The report's page and the station's tiles take them from here; the lines of
// the command line keep the record's own English.
#include <QString>

namespace record {

// Why a check could not be brought to its verdict, by its symptom ("unit-lost",
// "interrupted", …); the message is kept where it carries the system's own
// words (a write that failed) or the symptom is not one of ours.
QString reasonText(const QString &symptom, const QString &message);

// What a diagnosis found, by its verdict code ("no-firmware-version",
// "supply-interrupted", …); empty when its own message says it.
QString diagnosisReason(const QString &verdict);

} // namespace record
