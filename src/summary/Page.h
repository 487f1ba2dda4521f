#pragma once
// A summary as people read it: one self-contained, printable HTML page (no script, nothing fetched), or a
// one-screen text for a terminal. Both in the window's language.
#include "summary/Statistics.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace summary {

// `inputs` are the folders and files summed up, named on the page; links to the units' reports are made relative
// to `pageDirectory`, where the page is written.
QByteArray renderPage(const Summary &s, const QStringList &inputs, const QString &pageDirectory);

// Counts, yields, bench sessions, the five most frequent failures, the records skipped.
QByteArray renderText(const Summary &s);

// A failing item in words: "Входы и выходы, фаза 1: supply", or the step's name alone.
QString itemText(const FailedItem &item);

} // namespace summary
