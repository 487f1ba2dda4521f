#pragma once
// The files of `--report`: the record it reads and the page it writes. The record is a regular file, read
// where it is; the page replaces a regular file, or none, and never a directory, device or named pipe.
#include <QByteArray>
#include <QString>
#include <cstdio>
#include <sys/types.h>

class QFile;

namespace report {

// "a named pipe": what a file that is no regular one is, in words.
QString fileKind(mode_t mode);
// A record opened for reading: a regular file of at most 2 GiB (opened without waiting, so that a named pipe
// with no writer does not hang). False, with *why, otherwise.
bool openRecord(const QString &path, QFile &file, QString *why);
// The same by the file name's bytes as the system gives them.
bool openRecord(const QByteArray &nativePath, QFile &file, QString *why);
// Whether the page may be written to path: nothing there yet, or a regular file (through a symbolic link too).
bool mayWrite(const QString &path, QString *why);
// The page into a temporary file beside path, renamed over it once whole.
bool writePage(const QString &path, const QByteArray &page, QString *why);
// Every byte of the page on the stream, or false with *why.
bool writePage(std::FILE *stream, const QByteArray &page, QString *why);

} // namespace report
