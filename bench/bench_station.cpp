// Four units (or --units N) checked at once by the station on the simulated
// bench, against one unit's check alone, all as whole processes in real time:
//   - wall time of the four (first start to last verdict) within 1.1 x one check
//   - the station's own CPU while they run under 2 % of a core
//   - the station's and each check's peak memory (VmHWM of /proc/PID/status)
// Usage: bench_station [--window] [--units N] [PROGRAM]   (default: the kestrelontest beside
// it; --window: the station's window, painted offscreen, instead of its lines)
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <cstdio>
#include <map>
#include <unistd.h>

namespace {

// A field of /proc/PID/status in kB, or -1.
long statusKb(qint64 pid, const char *field)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLong();
    return -1;
}

// User and system CPU of a process so far, in seconds.
double cpuSeconds(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stat = f.readAll();
    // Fields after the command's closing parenthesis; utime and stime are 14 and 15.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The processes whose parent is pid.
QList<qint64> childrenOf(qint64 pid)
{
    QList<qint64> out;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 candidate = entry.toLongLong(&number);
        if (!number)
            continue;
        QFile f(QStringLiteral("/proc/%1/stat").arg(candidate));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray stat = f.readAll();
        if (stat.mid(stat.lastIndexOf(')') + 2).split(' ').value(1).toLongLong() == pid)
            out << candidate;
    }
    return out;
}

QByteArray profile(int units)
{
    QByteArray devices;
    for (int i = 0; i < units; ++i)
        devices += (i ? ", " : "") + QByteArray("{ \"serial\": \"") + QByteArray::number(41001 + i) + "\" }";
    return "{ \"devices\": [ " + devices + " ] }";
}

// Records ended under a data directory: the verdicts given, window or not.
int recordsEnded(const QString &dataHome)
{
    int ended = 0;
    QDir records(dataHome + QStringLiteral("/kestrelon/records"));
    for (const QString &serial : records.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        for (const QFileInfo &file : QDir(records.filePath(serial)).entryInfoList({QStringLiteral("*.jsonl")})) {
            QFile f(file.filePath());
            ended += f.open(QIODevice::ReadOnly) && f.readAll().contains("\"testRunEnd\"");
        }
    return ended;
}

QProcessEnvironment environment(const QTemporaryDir &dir, const QString &data)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(data));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
    env.remove(QStringLiteral("KESTRELON_SIM_START"));
    return env;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments().mid(1);
    const bool window = args.removeAll(QStringLiteral("--window")) > 0;
    int unitCount = 4;
    if (const qsizetype at = args.indexOf(QStringLiteral("--units")); at >= 0) {
        unitCount = args.value(at + 1).toInt();
        args.remove(at, std::min<qsizetype>(2, args.size() - at));
        if (unitCount < 1 || unitCount > 99)
            return std::fprintf(stderr, "--units takes 1 to 99\n"), 2;
    }
    const QString program =
        !args.isEmpty() ? args.constFirst() : QCoreApplication::applicationDirPath() + QStringLiteral("/../kestrelontest");
    QTemporaryDir dir;
    const QString one = dir.filePath(QStringLiteral("one.json")), four = dir.filePath(QStringLiteral("four.json"));
    for (const auto &[path, units] : {std::pair{one, 1}, std::pair{four, unitCount}}) {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(profile(units)) < 0)
            return 2;
    }

    // One unit's check alone, as `kestrelontest --check` runs it.
    QProcess single;
    single.setProcessEnvironment(environment(dir, QStringLiteral("single")));
    single.setStandardOutputFile(QProcess::nullDevice());
    single.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer wall;
    wall.start();
    single.start(program, {QStringLiteral("--check"), QStringLiteral("--simulate=") + one});
    if (!single.waitForStarted())
        return std::fprintf(stderr, "cannot start %s\n", qPrintable(program)), 2;
    long singleKb = -1;
    while (!single.waitForFinished(100))
        singleKb = std::max(singleKb, statusKb(single.processId(), "VmHWM:"));
    const double singleMs = static_cast<double>(wall.nsecsElapsed()) / 1e6;
    if (single.exitCode() != 0)
        return std::fprintf(stderr, "the single check did not pass (exit %d)\n", single.exitCode()), 2;

    // The station with four units plugged in from the start.
    QProcess station;
    const QString data = dir.filePath(QStringLiteral("station"));
    station.setProcessEnvironment(environment(dir, QStringLiteral("station")));
    station.setStandardErrorFile(QProcess::nullDevice());
    wall.restart();
    QStringList arguments{QStringLiteral("--station"), QStringLiteral("--simulate=") + four};
    if (!window)
        arguments << QStringLiteral("--no-window");
    station.start(program, arguments);
    if (!station.waitForStarted())
        return 2;
    const qint64 pid = station.processId();
    std::map<qint64, long> childKb;
    double cpuAtFirst = -1, msAtFirst = 0;
    while (recordsEnded(data) < unitCount && wall.elapsed() < 180000) {
        station.waitForFinished(100);
        const QList<qint64> children = childrenOf(pid);
        // From the first check started: what the station does while they run.
        if (cpuAtFirst < 0 && !children.isEmpty()) {
            cpuAtFirst = cpuSeconds(pid);
            msAtFirst = static_cast<double>(wall.nsecsElapsed()) / 1e6;
        }
        for (const qint64 child : children)
            childKb[child] = std::max(childKb[child], statusKb(child, "VmHWM:"));
    }
    const double stationMs = static_cast<double>(wall.nsecsElapsed()) / 1e6;
    const double cpu = cpuSeconds(pid) - cpuAtFirst;
    const long stationKb = statusKb(pid, "VmHWM:");
    ::kill(static_cast<pid_t>(pid), SIGTERM);
    station.waitForFinished(60000);
    const QByteArray out = station.readAllStandardOutput();

    const double ratio = stationMs / singleMs;
    const double cpuShare = 100.0 * cpu * 1000.0 / (stationMs - msAtFirst);
    int passed = 0;
    for (const QString &serial : QDir(data + QStringLiteral("/kestrelon/records")).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        for (const QFileInfo &file : QDir(data + QStringLiteral("/kestrelon/records/") + serial).entryInfoList({QStringLiteral("*.jsonl")})) {
            QFile f(file.filePath());
            passed += f.open(QIODevice::ReadOnly) && f.readAll().contains("\"result\":\"PASS\"");
        }
    std::printf("one unit's check alone: %.1f s, peak memory %ld kB\n", singleMs / 1000, singleKb);
    std::printf("%d units at once by the station (%s): %.1f s to the last verdict, %.2f x one check (target <= 1.1) %s; "
                "%d passed\n",
                unitCount, window ? "window offscreen" : "lines", stationMs / 1000, ratio, ratio <= 1.1 ? "ok" : "OVER", passed);
    std::printf("the station's own CPU while they ran: %.2f s of %.1f s, %.2f %% of a core (target < 2 %%) %s\n", cpu,
                (stationMs - msAtFirst) / 1000, cpuShare, cpuShare < 2.0 ? "ok" : "OVER");
    std::printf("peak memory: station %ld kB", stationKb);
    for (const auto &[child, kb] : childKb)
        std::printf(", check %lld %ld kB", static_cast<long long>(child), kb);
    std::printf("\n");
    std::fflush(stdout);
    return ratio <= 1.1 && cpuShare < 2.0 && passed == unitCount && int(childKb.size()) == unitCount ? 0 : 1;
}
