// The page of a long bench session: the worst case of polling, every
// analogue channel changing on every 200 ms tick (18000 elements a channel an
// hour), the discrete inputs and counters every 10 s, and a few GSM steps.
// The record is written to a file and the page made from the file, line by
// line, as `--report` does.
//   - one hour (17 MB): render time, median of 5 runs (target < 1 s), and the
//     peak resident memory while rendering (target < 100 MB);
//   - 1,000,000 lines: the peak resident memory while rendering, against the
//     record's size.
// bench_report --megabytes N   a record of about N MB instead of both: its
//                              render time, peak memory and their ratio.
// bench_report --keep DIR      leaves the records in DIR, to look at their pages.
#include "Resident.h"
#include "report/Files.h"
#include "report/Report.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Milliseconds since the session day's midnight; a session of many hours runs into the next days.
const qint64 Start = (9 * 3600 + 14 * 60 + 2) * 1000;

QByteArray stamp(qint64 ms)
{
    const qint64 s = ms / 1000;
    return QByteArray("2026-12-") + QByteArray::number(13 + s / 86400) + 'T'
           + QByteArray::number(s / 3600 % 24).rightJustified(2, '0') + ':'
           + QByteArray::number(s / 60 % 60).rightJustified(2, '0') + ':'
           + QByteArray::number(s % 60).rightJustified(2, '0') + '.'
           + QByteArray::number(ms % 1000).rightJustified(3, '0') + 'Z';
}

// Lines into a file, a few hundred kilobytes at a time.
class Writer {
public:
    explicit Writer(QFile &file) : file_(file) {}
    ~Writer() { flush(); }
    qint64 now = Start;
    qint64 lines = 0;

    void line(const QByteArray &body)
    {
        out_ += "{\"sequenceNumber\":" + QByteArray::number(lines++) + ",\"timestamp\":\"" + stamp(now) + "\","
                + body + "}\n";
        if (out_.size() > (256 << 10))
            flush();
    }
    void step(const QByteArray &id, const QByteArray &artifact)
    {
        line("\"testStepArtifact\":{\"testStepId\":\"" + id + "\"," + artifact + "}");
    }
    void flush()
    {
        file_.write(out_);
        out_.clear();
    }

private:
    QFile &file_;
    QByteArray out_;
};

void gsmStep(Writer &w, const QByteArray &id, const char *title, int button)
{
    w.step(id, QByteArray("\"testStepStart\":{\"name\":\"") + title + "\"}");
    w.step(id, "\"extension\":{\"name\":\"kestrelon.step\",\"content\":{\"kind\":\"gsm\",\"button\":"
                   + QByteArray::number(button) + ",\"judged\":true}}");
    for (const char *text : {"---------------------", title, ">AT+CREG?", "<\\n+CREG: 0,1\\n\\nOK\\n", "Готово"}) {
        w.now += 300;
        w.step(id, QByteArray("\"log\":{\"severity\":\"INFO\",\"message\":\"") + text + "\"}");
    }
    w.step(id, QByteArray("\"diagnosis\":{\"verdict\":\"lamp-green\",\"type\":\"PASS\",\"message\":\"") + title
                   + "\"}");
    w.step(id, "\"testStepEnd\":{\"status\":\"COMPLETE\"}");
}

// A bench session of `ticks` polling ticks, as the window records one. Lines written.
qint64 benchSession(QFile &file, qint64 ticks)
{
    Writer w(file);
    w.line("\"schemaVersion\":{\"major\":2,\"minor\":0}");
    w.line("\"testRunArtifact\":{\"testRunStart\":{\"name\":\"kestrelontest\",\"version\":\"1.0.0\",\"commandLine\":"
           "\"kestrelontest\",\"parameters\":{\"kind\":\"bench\"},\"dutInfo\":{\"dutInfoId\":\"00417\",\"name\":"
           "\"Kestrelon 00417\",\"hardwareInfos\":[{\"hardwareInfoId\":\"bridge\",\"name\":\"USB bridge\","
           "\"serialNumber\":\"KS3F0A1B\"}],\"softwareInfos\":[{\"softwareInfoId\":\"firmware\",\"name\":\"firmware\","
           "\"version\":\"KST 1.07\",\"softwareType\":\"FIRMWARE\"}]},\"metadata\":{\"station\":\"bench-03\"}}}");
    gsmStep(w, "1", "Включение модуля GSM", 1);
    gsmStep(w, "2", "Проверка регистрации в сети", 5);
    gsmStep(w, "3", "Подключение к серверу 192.0.2.10 порт 2225", 8);
    const QByteArray id = "4";
    w.step(id, "\"testStepStart\":{\"name\":\"Опрос входов и выходов\"}");
    w.step(id, "\"extension\":{\"name\":\"kestrelon.step\",\"content\":{\"kind\":\"polling\"}}");
    struct Channel {
        const char *name, *unit;
        bool analogue;
        qint64 count = 0;
    };
    std::vector<Channel> channels{{"supply", "V", true},  {"backup", "V", true},      {"ain1", "V", true},
                                  {"ain2", "V", true},    {"in1", "", false},         {"in2", "", false},
                                  {"in3", "", false},     {"in4", "", false},         {"counter1", "count", false},
                                  {"counter2", "count", false}, {"counter3", "count", false}, {"counter4", "count", false}};
    for (const Channel &c : channels)
        w.step(id, QByteArray("\"measurementSeriesStart\":{\"name\":\"") + c.name + "\",\"unit\":\"" + c.unit
                       + "\",\"measurementSeriesId\":\"4-" + c.name + "\"}");
    for (qint64 tick = 0; tick < ticks; ++tick) {
        w.now += 200;
        for (size_t i = 0; i < channels.size(); ++i) {
            Channel &c = channels[i];
            if (!c.analogue && tick % 50 != 0)
                continue;
            const double value = c.analogue ? std::round((12.0 / double(i + 1) + std::sin(double(tick) / 40.0 + double(i))
                                                          + double(tick % 7) * 0.01) * 100) / 100
                                            : double(tick / 500 % 2);
            w.step(id, "\"measurementSeriesElement\":{\"index\":" + QByteArray::number(c.count++) + ",\"value\":"
                           + QByteArray::number(value, 'g', 6) + ",\"timestamp\":\"" + stamp(w.now)
                           + "\",\"measurementSeriesId\":\"4-" + c.name + "\"}");
        }
    }
    for (const Channel &c : channels)
        w.step(id, QByteArray("\"measurementSeriesEnd\":{\"measurementSeriesId\":\"4-") + c.name
                       + "\",\"totalCount\":" + QByteArray::number(c.count) + "}");
    w.step(id, "\"testStepEnd\":{\"status\":\"COMPLETE\"}");
    w.line("\"testRunArtifact\":{\"testRunEnd\":{\"status\":\"COMPLETE\",\"result\":\"NOT_APPLICABLE\"}}");
    return w.lines;
}

// Lines a tick adds: four analogue channels, and the eight others every 50th.
constexpr double LinesPerTick = 4 + 8.0 / 50;

long peakResidentKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

// The peak so far set back to what is resident now.
void resetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

struct Rendered {
    double seconds = 0;
    qsizetype pageBytes = 0;
    long peakKb = 0;
};

// The page of the record in `path`, as --report makes it: opened, read line by line, rendered.
Rendered render(const QString &path)
{
    resetPeak();
    const auto start = std::chrono::steady_clock::now();
    QFile in;
    QString why;
    if (!report::openRecord(path, in, &why)) {
        std::printf("cannot read %s: %s\n", qPrintable(path), qPrintable(why));
        std::exit(1);
    }
    const auto page = report::render(in, &why);
    Rendered r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!page) {
        std::printf("the record was not read: %s\n", qPrintable(why));
        std::exit(1);
    }
    r.pageBytes = page->html.size();
    r.peakKb = peakResidentKb();
    return r;
}

QString makeRecord(const QString &dir, const char *name, qint64 ticks, qint64 *bytes)
{
    const QString path = dir + QLatin1Char('/') + QLatin1String(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::printf("cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
    const qint64 lines = benchSession(file, ticks);
    file.close();
    *bytes = QFile(path).size();
    std::printf("%s: %.1f MB, %lld lines\n", name, double(*bytes) / 1e6, static_cast<long long>(lines));
    return path;
}

} // namespace

int main(int argc, char **argv)
{
    QString keep;
    double megabytes = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--keep") == 0)
            keep = QString::fromLocal8Bit(argv[i + 1]);
        else if (std::strcmp(argv[i], "--megabytes") == 0)
            megabytes = std::atof(argv[i + 1]);
    }
    QTemporaryDir tmp;
    const QString dir = keep.isEmpty() ? tmp.path() : keep;
    QDir().mkpath(dir);
    std::printf("resident before any record: %.1f MB\n", double(residentKb()) / 1024);

    if (megabytes > 0) {
        // About 230 bytes a line in these records.
        const auto ticks = qint64(megabytes * 1e6 / 230.4 / LinesPerTick);
        qint64 bytes = 0;
        const QString path = makeRecord(dir, "sized.jsonl", ticks, &bytes);
        const Rendered r = render(path);
        std::printf("page: %lld bytes in %.2f s; peak resident %.1f MB = %.3f of the record's %.1f MB\n",
                    static_cast<long long>(r.pageBytes), r.seconds, double(r.peakKb) / 1024,
                    double(r.peakKb) * 1024 / double(bytes), double(bytes) / 1e6);
        return 0;
    }

    qint64 hourBytes = 0;
    const QString hour = makeRecord(dir, "one-hour.jsonl", 3600 * 5, &hourBytes);
    std::vector<double> runs;
    long hourPeakKb = 0;
    qsizetype pageSize = 0;
    for (int i = 0; i < 5; ++i) {
        const Rendered r = render(hour);
        runs.push_back(r.seconds);
        hourPeakKb = std::max(hourPeakKb, r.peakKb);
        pageSize = r.pageBytes;
    }
    std::sort(runs.begin(), runs.end());
    const double median = runs[runs.size() / 2];
    const bool fast = median < 1.0, small = hourPeakKb < 100 * 1024;
    std::printf("one hour: page %lld bytes; median of %zu runs %.3f s (target < 1 s) %s; peak resident %.1f MB "
                "(target < 100 MB) %s\n",
                static_cast<long long>(pageSize), runs.size(), median, fast ? "OK" : "SLOW",
                double(hourPeakKb) / 1024, small ? "OK" : "TOO MUCH");
    if (keep.isEmpty())
        QFile::remove(hour);

    qint64 millionBytes = 0;
    const QString million = makeRecord(dir, "million-lines.jsonl", qint64(1e6 / LinesPerTick), &millionBytes);
    const Rendered m = render(million);
    std::printf("1,000,000 lines: page %lld bytes in %.2f s; peak resident %.1f MB = %.3f of the record's %.1f MB\n",
                static_cast<long long>(m.pageBytes), m.seconds, double(m.peakKb) / 1024,
                double(m.peakKb) * 1024 / double(millionBytes), double(millionBytes) / 1e6);
    if (keep.isEmpty())
        QFile::remove(million);
    return fast && small ? 0 : 1;
}
