#pragma once
// A summary as people read it: one self-contained, printable HTML page (no script, nothing fetched), or a
// one-screen text for a terminal. Both in the window's language.
#include "summary/RecordFiles.h"
#include "summary/Statistics.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace summary {

// `inputs` are the folders and files summed up, named on the page; links to the units' reports are made relative
// to `pageDirectory`, where the page is written. `leftOut`: the files not summed up, counted and listed.
QByteArray renderPage(const Summary &s, const std::vector<LeftOut> &leftOut, const QStringList &inputs,
                      const QString &pageDirectory);

// Counts, yields, bench sessions, the five most frequent failures, the files left out by reason; every line fit for
// a terminal (terminal::printable).
QByteArray renderText(const Summary &s, const std::vector<LeftOut> &leftOut);

// A failing item in words: "Входы и выходы, фаза 1: supply", or the step's name alone.
QString itemText(const FailedItem &item);

} // namespace summary
