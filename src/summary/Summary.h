#pragma once
// `kestrelontest --summary`: the check and bench records under the folders and files given, through the index
// (only new or changed records are read), summed up as a page or as a text.
#include "summary/Page.h"
#include "summary/Statistics.h"

#include <QString>
#include <QStringList>
#include <cstdio>

namespace summary {

struct SummaryOptions {
    QStringList inputs; // folders (searched for *.jsonl below them) and record files; empty: the records directory
    Period period;
    QString output;    // the page's file, "-" for the page on `out`; empty: the text on `out`
    QString indexPath; // the index's file
    ShowOptions show;  // targets, and whether every unit is listed
    QString identities; // the units' identities as CSV to this file, "-" for `out`; empty: none
};

// What a summary did: its exit status, and how many records it found and had to open.
struct SummaryRun {
    int exitCode = 0;
    qint64 records = 0; // record files found
    qint64 opened = 0;  // of them, opened and read (new, changed, or not in the index)
    bool indexed = false; // the index was read and written
};

// Writes the text or the page; says on `err`, a line each, which files were left out and why, and what became of
// the index. A failed write is said, exit status 2.
SummaryRun runSummary(const SummaryOptions &options, std::FILE *out, std::FILE *err);

} // namespace summary
