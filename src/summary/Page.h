#pragma once
// A summary as people read it: one self-contained, printable HTML page (no script, nothing fetched), or a
// one-screen text for a terminal. Both in the window's language.
#include "summary/RecordFiles.h"
#include "summary/Statistics.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace summary {

// How the page and the text judge what they show.
struct ShowOptions {
    double capabilityTarget = DefaultCapabilityTarget; // --capability-target: Ppk, Cpk below it are marked
    double yieldTarget = -1; // --target: the first-pass yield's target in percent; negative: none given
    bool allUnits = false;   // --all-units: every unit in the units table, over a long period too
};

// Over a period longer than this, the units table lists only the units worth a look (UnitRow::remarkable).
constexpr qint64 LongPeriodDays = 31;

// `inputs` are the folders and files summed up, named on the page; links to the units' reports are made relative
// to `pageDirectory`, where the page is written. `leftOut`: the files not summed up, counted and listed.
QByteArray renderPage(const Summary &s, const std::vector<LeftOut> &leftOut, const QStringList &inputs,
                      const QString &pageDirectory, const ShowOptions &show = {});

// Counts, yields, bench sessions, the five most frequent failures, Ppk and Cpk of each measurement in a line, the
// files left out by reason; every line fit for a terminal (terminal::printable).
QByteArray renderText(const Summary &s, const std::vector<LeftOut> &leftOut, const ShowOptions &show = {});

// Each unit's identity for the server team, as CSV (RFC 4180, CRLF): a header line, then one row per unit in the
// units' order: serial,imei,iccid,imsi,model,revision,last_check; last_check is the start, in UTC (ISO 8601), of the
// check the identity was read at; fields are empty for a unit none of whose checks read them.
QByteArray identitiesCsv(const Summary &s);

// A failing item in words: "Входы и выходы, фаза 1: supply", or the step's name alone.
QString itemText(const FailedItem &item);

} // namespace summary
