#pragma once
// A record (docs/records.md) as a printable page: `kestrelontest --report`.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

class QIODevice;

namespace report {

struct Page {
    QByteArray html;    // one self-contained HTML page
    QStringList damage; // one line a kind of damage the record has (lines skipped, no run end...), for standard error
};

// The record read line by line from `record`, as a page of everything that could be read, saying what could not.
// Nullopt, with *error saying why, when no line of it is an artifact of a record.
std::optional<Page> render(QIODevice &record, QString *error);
// The same, of a record in memory.
std::optional<Page> render(const QByteArray &jsonl, QString *error);

} // namespace report
