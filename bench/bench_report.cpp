// The page of a one-hour bench session: the worst case of polling, every
// analogue channel changing on every 200 ms tick (18000 elements a channel),
// the discrete inputs and counters every 10 s, and a few GSM steps.
// Target: renderHtml under 1 s (median of a few runs).
// bench_report FILE also writes the record to FILE, to look at its page.
#include "report/Report.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

// Milliseconds since midnight of the session's day; an hour from 09:14 stays within it.
const qint64 Start = (9 * 3600 + 14 * 60 + 2) * 1000;

QByteArray stamp(qint64 ms)
{
    const qint64 s = ms / 1000;
    return QByteArray("2026-12-13T") + QByteArray::number(s / 3600).rightJustified(2, '0') + ':'
           + QByteArray::number(s / 60 % 60).rightJustified(2, '0') + ':'
           + QByteArray::number(s % 60).rightJustified(2, '0') + '.'
           + QByteArray::number(ms % 1000).rightJustified(3, '0') + 'Z';
}

class Writer {
public:
    QByteArray out;
    qint64 now = Start;

    void line(const QByteArray &body)
    {
        out += "{\"sequenceNumber\":" + QByteArray::number(sequence_++) + ",\"timestamp\":\"" + stamp(now) + "\","
               + body + "}\n";
    }
    void step(const QByteArray &id, const QByteArray &artifact)
    {
        line("\"testStepArtifact\":{\"testStepId\":\"" + id + "\"," + artifact + "}");
    }

private:
    qint64 sequence_ = 0;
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

QByteArray oneHourBench()
{
    Writer w;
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
    const int ticks = 3600 * 5;
    for (int tick = 0; tick < ticks; ++tick) {
        w.now += 200;
        for (size_t i = 0; i < channels.size(); ++i) {
            Channel &c = channels[i];
            if (!c.analogue && tick % 50 != 0)
                continue;
            const double value = c.analogue ? std::round((12.0 / double(i + 1) + std::sin(tick / 40.0 + double(i))
                                                          + (tick % 7) * 0.01) * 100) / 100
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
    w.line("\"testRunArtifact\":{\"testRunEnd\":{\"status\":\"COMPLETE\",\"result\":\"PASS\"}}");
    return w.out;
}

} // namespace

int main(int argc, char **argv)
{
    const QByteArray record = oneHourBench();
    if (argc > 1) {
        QFile file(QString::fromLocal8Bit(argv[1]));
        if (!file.open(QIODevice::WriteOnly) || file.write(record) != record.size()) {
            std::printf("cannot write %s\n", argv[1]);
            return 1;
        }
    }
    std::printf("one-hour bench record: %lld bytes, %lld lines\n", static_cast<long long>(record.size()),
                static_cast<long long>(record.count('\n')));
    std::vector<double> runs;
    qsizetype pageSize = 0;
    for (int i = 0; i < 5; ++i) {
        QString error;
        const auto start = std::chrono::steady_clock::now();
        const auto page = report::renderHtml(record, &error);
        runs.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!page) {
            std::printf("the record was not read: %s\n", qPrintable(error));
            return 1;
        }
        pageSize = page->size();
    }
    std::sort(runs.begin(), runs.end());
    const double median = runs[runs.size() / 2];
    std::printf("page: %lld bytes; renderHtml median of %zu runs: %.3f s (target < 1 s) %s\n",
                static_cast<long long>(pageSize), runs.size(), median, median < 1.0 ? "OK" : "SLOW");
    return median < 1.0 ? 0 : 1;
}
