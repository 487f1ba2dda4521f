#pragma once
// A folder of check records as a line makes them, and a program run timed as a whole process: what the summary's
// and the store's benchmarks share. The records are made once into a folder by the project's RecordWriter, as the
// check writes them with its default limits: a phase of 5 s polled every 200 ms (12 channels, 25 ticks), then the
// GSM walk. They spread over ten days of a line with four stations, from 07:00 (a unit every 50 s with 10,000
// records); about 9 % of units fail their first check (a GSM lamp that stays red, replies short of a number, a
// backup battery over its limit, a supply dip under its limit) or cannot be checked (lost mid-check), and are
// checked again; the backup battery's volts drift towards their upper limit.
#include "MadeRecords.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>
#include <tuple>
#include <utility>
#include <vector>

namespace bench {

struct Child {
    double seconds = 0;
    long peakKb = 0;
    int status = -1;
    QByteArray out, err;
};

// A program as a user runs it, with these variables set, timed from fork to its exit; its standard output kept
// when asked (else thrown away), its standard error kept.
inline Child run(const std::vector<QByteArray> &argv, const std::vector<std::pair<QByteArray, QByteArray>> &env = {},
                 bool keepOut = false)
{
    Child c;
    int errFds[2], outFds[2];
    if (pipe(errFds) != 0 || pipe(outFds) != 0)
        return c;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(errFds[1], STDERR_FILENO);
        if (keepOut) {
            dup2(outFds[1], STDOUT_FILENO);
        } else {
            const int null = ::open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
        }
        for (int fd : {errFds[0], errFds[1], outFds[0], outFds[1]})
            close(fd);
        for (const auto &[name, value] : env)
            setenv(name.constData(), value.constData(), 1);
        std::vector<char *> args;
        for (const QByteArray &a : argv)
            args.push_back(const_cast<char *>(a.constData()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(errFds[1]);
    close(outFds[1]);
    // Both pipes drained as they fill: a child blocked on a full one would never end.
    char chunk[65536];
    bool errOpen = true, outOpen = true;
    while (errOpen || outOpen) {
        fd_set fds;
        FD_ZERO(&fds);
        if (errOpen)
            FD_SET(errFds[0], &fds);
        if (outOpen)
            FD_SET(outFds[0], &fds);
        if (select(std::max(errFds[0], outFds[0]) + 1, &fds, nullptr, nullptr, nullptr) < 0)
            break;
        for (auto [fd, open, into] : {std::tuple{errFds[0], &errOpen, &c.err}, std::tuple{outFds[0], &outOpen, &c.out}})
            if (*open && FD_ISSET(fd, &fds)) {
                const ssize_t n = read(fd, chunk, sizeof chunk);
                if (n <= 0)
                    *open = false;
                else
                    into->append(chunk, n);
            }
    }
    close(errFds[0]);
    close(outFds[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    c.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    c.peakKb = usage.ru_maxrss;
    c.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return c;
}

inline made::Check draw(std::mt19937 &random, long serial, const QDateTime &start)
{
    std::normal_distribution<double> unitMean(12.0, 0.15), noise(0.0, 0.02);
    static const char *const stations[] = {"bench-01", "bench-02", "bench-03", "bench-04"};
    made::Check c;
    c.serial = serial;
    c.station = QString::fromLatin1(stations[serial % 4]);
    c.start = start;
    c.supplyMin = 9.0;
    c.supplyMax = 16.0;
    const double mean = unitMean(random);
    // The backup battery's charge creeps up over the days, towards its upper limit of 4.5 V.
    const double days = double(start.toMSecsSinceEpoch() - QDateTime(QDate(2026, 12, 1), QTime(0, 0), QTimeZone::utc()).toMSecsSinceEpoch()) / 86400000;
    c.backup = std::round((4.0 + 0.03 * days + noise(random) * 2) * 1000) / 1000;
    c.supply.clear();
    for (int tick = 0; tick < 25; ++tick)
        c.supply.push_back(std::round((mean + noise(random)) * 1000) / 1000);
    return c;
}

// The unit's first check as it went, by a roll of the dice: most pass; true when it did not.
inline bool spoil(made::Check &c, double roll)
{
    if (roll < 0.05)
        c.redStep = QString::fromUtf8(made::GsmSteps[3]);
    else if (roll < 0.07)
        c.redStep = QString::fromUtf8(made::GsmSteps[5]);
    else if (roll < 0.08)
        c.incomplete = 1;
    else if (roll < 0.085)
        c.lost = true;
    else if (roll < 0.0875)
        c.backup = 4.62;
    else if (roll < 0.09)
        c.supply[12] = 8.6;
    else
        return false;
    return true;
}

// The folder's records, made unless a previous run left them.
inline bool makeRecords(const QString &folder, int count)
{
    const QString stamp = folder + QStringLiteral("/.made-%1").arg(count);
    if (QFileInfo::exists(stamp))
        return true;
    QDir(folder).removeRecursively();
    const auto start = std::chrono::steady_clock::now();
    std::mt19937 random(20261213);
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    const QDateTime first(QDate(2026, 12, 1), QTime(7, 0), QTimeZone::utc());
    // Ten days of checks, each day's over the same 14 hours: a unit every 50 s at a thousand a day.
    const int perDay = std::max(1, (count + 9) / 10);
    const qint64 apart = std::max<qint64>(1, 50000 / perDay);
    long serial = 10000;
    qint64 bytes = 0;
    const auto put = [&](const made::Check &c) {
        const QByteArray record = made::record(c);
        bytes += record.size();
        return made::write(made::pathFor(folder, c.serial, c.start, "check"), record);
    };
    for (int written = 0; written < count;) {
        const QDateTime at = first.addSecs(qint64(written / perDay) * 86400 + qint64(written % perDay) * apart);
        made::Check c = draw(random, ++serial, at);
        made::Check firstCheck = c;
        const bool again = spoil(firstCheck, chance(random));
        if (!put(firstCheck))
            return false;
        ++written;
        // A unit that failed, or could not be checked, is checked again half an hour later, and passes.
        if (again && written < count) {
            c.start = c.start.addSecs(1800);
            if (!put(c))
                return false;
            ++written;
        }
    }
    std::printf("made %d check records, %.0f MB, in %.1f s\n", count, double(bytes) / 1e6,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    QFile done(stamp);
    return done.open(QIODevice::WriteOnly);
}


} // namespace bench
