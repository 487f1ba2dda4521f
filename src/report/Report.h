#pragma once
// A record (docs/records.md) as a printable page: `kestrelontest --report`.
#include <QByteArray>
#include <QString>
#include <optional>

namespace report {

// The record (its JSONL text) as one self-contained HTML page. Nullopt, with *error saying where (line number) and
// what, when the record cannot be read.
std::optional<QByteArray> renderHtml(const QByteArray &jsonl, QString *error);

} // namespace report
