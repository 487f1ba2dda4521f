#include "record/RecordWriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QSysInfo>
#include <cmath>
#include <cstdio>

RecordWriter::RecordWriter(std::unique_ptr<QIODevice> out, Now now) : out_(std::move(out)), now_(std::move(now))
{
    QJsonObject line{{QStringLiteral("schemaVersion"), QJsonObject{{QStringLiteral("major"), 2}, {QStringLiteral("minor"), 0}}},
                     {QStringLiteral("sequenceNumber"), sequence_++},
                     {QStringLiteral("timestamp"), QString::fromLatin1(timestamp())}};
    writeLine(QJsonDocument(line).toJson(QJsonDocument::Compact));
}

RecordWriter::~RecordWriter()
{
    flushBatch();
}

std::unique_ptr<RecordWriter> RecordWriter::create(const QString &path, Now now, QString *error)
{
    auto file = std::make_unique<QFile>();
    bool opened = false;
    if (path == QLatin1String("-")) {
        opened = file->open(stdout, QIODevice::WriteOnly | QIODevice::Unbuffered);
    } else {
        const QFileInfo info(path);
        if (!QDir().mkpath(info.absolutePath())) {
            if (error)
                *error = QStringLiteral("cannot make the directory %1").arg(info.absolutePath());
            return nullptr;
        }
        file->setFileName(path);
        // Unbuffered: every artifact reaches the file as it is written.
        opened = file->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered);
    }
    if (!opened) {
        if (error)
            *error = QStringLiteral("cannot create %1: %2").arg(path, file->errorString());
        return nullptr;
    }
    auto writer = std::make_unique<RecordWriter>(std::move(file), std::move(now));
    if (!writer->ok()) {
        if (error)
            *error = writer->error();
        return nullptr;
    }
    return writer;
}

QString RecordWriter::defaultPath(long serialNumber, const QDateTime &startUtc, const QString &kind)
{
    // Writable locations name the application; records are the maker's, kept
    // under one name whatever the program is called.
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return QStringLiteral("%1/kestrelon/records/%2/%3-%4.jsonl")
        .arg(base)
        .arg(serialNumber)
        .arg(startUtc.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH-mm-ssZ")), kind);
}

QByteArray RecordWriter::timestamp()
{
    const QDateTime now = now_().toUTC();
    const qint64 ms = now.toMSecsSinceEpoch();
    if (ms != stampMs_) {
        stampMs_ = ms;
        stamp_ = now.toString(Qt::ISODateWithMs).toLatin1();
    }
    return stamp_;
}

void RecordWriter::writeLine(const QByteArray &line)
{
    if (!ok() || !out_)
        return;
    batch_ += line;
    batch_ += '\n';
    if (batching_ == 0)
        flushBatch();
}

void RecordWriter::flushBatch()
{
    if (batch_.isEmpty() || !ok() || !out_)
        return;
    if (out_->write(batch_) != batch_.size())
        failure_ = out_->errorString().isEmpty() ? QStringLiteral("the record could not be written")
                                                 : out_->errorString();
    batch_.clear();
}

void RecordWriter::write(const char *key, const QJsonObject &body)
{
    const QJsonObject line{{QLatin1String(key), body},
                           {QStringLiteral("sequenceNumber"), sequence_++},
                           {QStringLiteral("timestamp"), QString::fromLatin1(timestamp())}};
    writeLine(QJsonDocument(line).toJson(QJsonDocument::Compact));
}

void RecordWriter::writeStep(const QString &stepId, const char *key, const QJsonObject &body)
{
    QJsonObject artifact{{QStringLiteral("testStepId"), stepId}, {QLatin1String(key), body}};
    write("testStepArtifact", artifact);
}

void RecordWriter::runStart(const RecordedUnit &unit, const QString &commandLine, const QJsonObject &parameters)
{
    const QString serial = QString::number(unit.serialNumber);
    const QJsonObject dut{
        {QStringLiteral("dutInfoId"), serial},
        {QStringLiteral("name"), QStringLiteral("Kestrelon %1").arg(serial)},
        {QStringLiteral("hardwareInfos"),
         QJsonArray{QJsonObject{{QStringLiteral("hardwareInfoId"), QStringLiteral("bridge")},
                                {QStringLiteral("name"), QStringLiteral("USB bridge")},
                                {QStringLiteral("serialNumber"), QString::fromLatin1(unit.bridgeSerial)}}}},
        {QStringLiteral("softwareInfos"),
         QJsonArray{QJsonObject{{QStringLiteral("softwareInfoId"), QStringLiteral("firmware")},
                                {QStringLiteral("name"), QStringLiteral("firmware")},
                                {QStringLiteral("version"), unit.firmware},
                                {QStringLiteral("softwareType"), QStringLiteral("FIRMWARE")}}}},
    };
    const QJsonObject start{
        {QStringLiteral("name"), QCoreApplication::applicationName()},
        {QStringLiteral("version"), QCoreApplication::applicationVersion()},
        {QStringLiteral("commandLine"), commandLine},
        {QStringLiteral("parameters"), parameters},
        {QStringLiteral("dutInfo"), dut},
        {QStringLiteral("metadata"), QJsonObject{{QStringLiteral("station"), QSysInfo::machineHostName()}}},
    };
    write("testRunArtifact", QJsonObject{{QStringLiteral("testRunStart"), start}});
}

QString RecordWriter::stepStart(const QString &name, const QJsonObject &kind)
{
    const QString id = QString::number(steps_++);
    writeStep(id, "testStepStart", QJsonObject{{QStringLiteral("name"), name}});
    writeStep(id, "extension", QJsonObject{{QStringLiteral("name"), QStringLiteral("kestrelon.step")},
                                           {QStringLiteral("content"), kind}});
    return id;
}

QString RecordWriter::gsmStepStart(const QString &title, bool judged)
{
    return stepStart(title, QJsonObject{{QStringLiteral("kind"), QStringLiteral("gsm")}, {QStringLiteral("judged"), judged}});
}

void RecordWriter::lampDiagnosis(const QString &stepId, const QString &stepName, bool green)
{
    diagnosis(stepId, green ? QStringLiteral("lamp-green") : QStringLiteral("lamp-red"), green, stepName);
}

QString RecordWriter::seriesId(const QString &stepId, const char *channel)
{
    return stepId + QLatin1Char('-') + QLatin1String(channel);
}

void RecordWriter::log(const QString &stepId, const QString &message, const char *severity)
{
    writeStep(stepId, "log",
              QJsonObject{{QStringLiteral("severity"), QLatin1String(severity)}, {QStringLiteral("message"), message}});
}

void RecordWriter::seriesStart(const QString &stepId, const QString &seriesId, const QString &name,
                               const QString &unit, const QJsonArray &validators)
{
    QJsonObject start{{QStringLiteral("measurementSeriesId"), seriesId},
                      {QStringLiteral("name"), name},
                      {QStringLiteral("unit"), unit}};
    if (!validators.isEmpty())
        start.insert(QStringLiteral("validators"), validators);
    writeStep(stepId, "measurementSeriesStart", start);
}

void RecordWriter::seriesElement(const QString &stepId, const QString &seriesId, qint64 index, double value)
{
    // Ids are digits and channel names: nothing in them needs escaping.
    const QByteArray stamp = timestamp();
    QByteArray line;
    line.reserve(192);
    line += "{\"testStepArtifact\":{\"measurementSeriesElement\":{\"index\":";
    line += QByteArray::number(index);
    line += ",\"measurementSeriesId\":\"";
    line += seriesId.toLatin1();
    line += "\",\"timestamp\":\"";
    line += stamp;
    line += "\",\"value\":";
    // JSON has no number for a value that is none; the format takes a string.
    line += std::isfinite(value) ? QByteArray::number(value, 'g', QLocale::FloatingPointShortest) : QByteArray("\"NaN\"");
    line += "},\"testStepId\":\"";
    line += stepId.toLatin1();
    line += "\"},\"sequenceNumber\":";
    line += QByteArray::number(sequence_++);
    line += ",\"timestamp\":\"";
    line += stamp;
    line += "\"}";
    writeLine(line);
}

void RecordWriter::seriesEnd(const QString &stepId, const QString &seriesId, qint64 totalCount)
{
    writeStep(stepId, "measurementSeriesEnd",
              QJsonObject{{QStringLiteral("measurementSeriesId"), seriesId}, {QStringLiteral("totalCount"), totalCount}});
}

void RecordWriter::measurement(const QString &stepId, const QJsonObject &measurement)
{
    writeStep(stepId, "measurement", measurement);
}

void RecordWriter::diagnosis(const QString &stepId, const QString &verdict, bool pass, const QString &message)
{
    writeStep(stepId, "diagnosis",
              QJsonObject{{QStringLiteral("verdict"), verdict},
                          {QStringLiteral("type"), pass ? QStringLiteral("PASS") : QStringLiteral("FAIL")},
                          {QStringLiteral("message"), message}});
}

void RecordWriter::stepEnd(const QString &stepId, const char *status)
{
    writeStep(stepId, "testStepEnd", QJsonObject{{QStringLiteral("status"), QLatin1String(status)}});
}

void RecordWriter::runError(const QString &symptom, const QString &message)
{
    write("testRunArtifact", QJsonObject{{QStringLiteral("error"), QJsonObject{{QStringLiteral("symptom"), symptom},
                                                                               {QStringLiteral("message"), message}}}});
}

void RecordWriter::runEnd(const char *status, const char *result)
{
    if (ended_)
        return;
    ended_ = true;
    write("testRunArtifact",
          QJsonObject{{QStringLiteral("testRunEnd"), QJsonObject{{QStringLiteral("status"), QLatin1String(status)},
                                                                 {QStringLiteral("result"), QLatin1String(result)}}}});
}

QJsonArray RecordWriter::rangeValidators(std::optional<double> min, std::optional<double> max)
{
    QJsonArray out;
    if (min)
        out << QJsonObject{{QStringLiteral("name"), QStringLiteral("min")},
                           {QStringLiteral("type"), QStringLiteral("GREATER_THAN_OR_EQUAL")},
                           {QStringLiteral("value"), *min}};
    if (max)
        out << QJsonObject{{QStringLiteral("name"), QStringLiteral("max")},
                           {QStringLiteral("type"), QStringLiteral("LESS_THAN_OR_EQUAL")},
                           {QStringLiteral("value"), *max}};
    return out;
}
