/*
 * Writes one record as line-delimited JSON, one compact object a line, and feeds every line to a
 * RecordFollower so that says() reflects exactly what was written. The constructor writes the
 * schema-version line first; every later artifact passes through write() or writeStep(), or is
 * built by hand in seriesElement(), and takes the next value of the shared sequence_ counter.
 * writeLine() collects lines in batch_, and flushBatch() sends them to the device in one write, at
 * once unless a Batch is open. The first failed write sets failure_, after which ok() is false and
 * every later line is dropped.
 */
#include "record/RecordWriter.h"
#include "record/Diagnoses.h"
#include "files/UserDirs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSysInfo>
#include "protocol/Cp1251.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace diagnoses = record::diagnoses;

// The schema-version line takes sequence number 0 and is written before anything else; a failure
// here shows only as ok() being false, which create() checks.
RecordWriter::RecordWriter(std::unique_ptr<QIODevice> out, Now now) : out_(std::move(out)), now_(std::move(now))
{
    QJsonObject line{{QStringLiteral("schemaVersion"), QJsonObject{{QStringLiteral("major"), 2}, {QStringLiteral("minor"), 0}}},
                     {QStringLiteral("sequenceNumber"), sequence_++},
                     {QStringLiteral("timestamp"), QString::fromLatin1(timestamp())}};
    writeLine(QJsonDocument(line).toJson(QJsonDocument::Compact));
}

// Sends whatever is still held in batch_; it does not fsync, which only sync() does.
RecordWriter::~RecordWriter()
{
    flushBatch();
}

namespace {
// The n-th name for a record: the path itself, then "-2", "-3", ... before
// its ending.
QString nthName(const QString &path, int n)
{
    // n is 1 for the first try, so the path is returned unchanged; "a/b.jsonl" with n 3 gives
    // "a/b-3.jsonl", and "a/b" with n 2 gives "a/b-2".
    if (n == 1)
        return path;
    const QString ending = QStringLiteral(".jsonl");
    const QString base = path.endsWith(ending) ? path.chopped(ending.size()) : path;
    return base + QStringLiteral("-%1").arg(n) + (path.endsWith(ending) ? ending : QString());
}
} // namespace

std::unique_ptr<RecordWriter> RecordWriter::create(const QString &path, Now now, QString *error)
{
    auto file = std::make_unique<QFile>();
    QString taken = path;
    bool opened = false;
    // For "-", path_ stays "-", which sync() uses to skip fsync.
    if (path == QLatin1String("-")) {
        // The descriptor, not the C stream: nothing waits in a buffer, and a
        // reader that went away is a failed write at once.
        opened = file->open(STDOUT_FILENO, QIODevice::WriteOnly | QIODevice::Unbuffered);
    } else {
        const QFileInfo info(path);
        // mkpath also succeeds when the directory already exists; only a real failure returns null
        // here.
        if (!QDir().mkpath(info.absolutePath())) {
            if (error)
                *error = QStringLiteral("cannot make the directory %1").arg(info.absolutePath());
            return nullptr;
        }
        // Made, never opened over: two checks started in the same moment, or
        // two bridges that give one unit number, each get a file of their own.
        // Unbuffered: every artifact reaches the file as it is written.
        constexpr int MostNames = 1000;
        // NewOnly fails on a name that exists, so the next suffix is tried. A failure on a name
        // that does not exist has another cause (permissions, say) and ends the loop at once
        // rather than trying up to 1000 names. After the last name, opened is still false.
        for (int n = 1; n <= MostNames && !opened; ++n) {
            taken = nthName(path, n);
            file->setFileName(taken);
            opened = file->open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered);
            if (!opened && !QFileInfo::exists(taken))
                break;
        }
    }
    // The error names the last name tried and the device's reason.
    if (!opened) {
        if (error)
            *error = QStringLiteral("cannot create %1: %2").arg(taken, file->errorString());
        return nullptr;
    }
    // The constructor has already written the schema line, so a writer that is not ok() at this
    // point could not write its first artifact and is not handed out.
    auto writer = std::make_unique<RecordWriter>(std::move(file), std::move(now));
    writer->path_ = taken;
    if (!writer->ok()) {
        if (error)
            *error = QStringLiteral("cannot write %1: %2").arg(taken, writer->error());
        return nullptr;
    }
    return writer;
}

QString RecordWriter::defaultPath(long serialNumber, const QDateTime &startUtc, const QString &kind)
{
    // The start time uses hyphens in place of colons, with milliseconds and a trailing Z, so each
    // record of one serial gets its own sortable name in the serial's directory.
    return QStringLiteral("%1/%2/%3-%4.jsonl")
        .arg(userdirs::recordsDirectory())
        .arg(serialNumber)
        .arg(startUtc.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH-mm-ss.zzzZ")), kind);
}

bool RecordWriter::sync()
{
    // The batch is flushed first so that fsync also covers lines still held in it.
    flushBatch();
    auto *file = qobject_cast<QFile *>(out_.get());
    // Standard output, or a device that is not a QFile, has nothing to fsync and only reports the
    // current state.
    if (!ok() || file == nullptr || path_ == QLatin1String("-"))
        return ok();
    // A failed fsync sets failure_, so ok() turns false and nothing more is written.
    if (::fsync(file->handle()) != 0)
        failure_ = QString::fromLocal8Bit(std::strerror(errno));
    return ok();
}

QByteArray RecordWriter::timestamp()
{
    // Timestamps are formatted at most once per millisecond; artifacts made in the same
    // millisecond reuse the same bytes.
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
    // After a failure, or with no device, the line is neither followed nor kept.
    if (!ok() || !out_)
        return;
    // The follower reads the line before it is sent, so says() already counts a line that is still
    // waiting in an open batch.
    follower_.line(line);
    batch_ += line;
    batch_ += '\n';
    // With no Batch open, each line goes out as soon as it is made; otherwise it waits for the
    // last Batch to end.
    if (batching_ == 0)
        flushBatch();
}

void RecordWriter::flushBatch()
{
    if (batch_.isEmpty() || !ok() || !out_)
        return;
    // errno is cleared so that the reason reported belongs to this write and not to an earlier
    // call.
    errno = 0;
    // A short write counts as a failure. The batch is cleared either way, so it is never sent
    // again, and later writes stop at the ok() check.
    if (out_->write(batch_) != batch_.size()) {
        // The system's reason ("No space left on device", "Broken pipe");
        // the device's own text only where the system gave none.
        const int reason = errno;
        failure_ = reason != 0                     ? QString::fromLocal8Bit(std::strerror(reason))
                   : !out_->errorString().isEmpty() ? out_->errorString()
                                                    : QStringLiteral("the record could not be written");
    }
    batch_.clear();
}

// Every artifact gets the next sequence number and the current timestamp beside its one key.
void RecordWriter::write(const char *key, const QJsonObject &body)
{
    const QJsonObject line{{QLatin1String(key), body},
                           {QStringLiteral("sequenceNumber"), sequence_++},
                           {QStringLiteral("timestamp"), QString::fromLatin1(timestamp())}};
    writeLine(QJsonDocument(line).toJson(QJsonDocument::Compact));
}

void RecordWriter::writeStep(const QString &stepId, const char *key, const QJsonObject &body)
{
    // A step artifact is the body under its key, together with the step's id, wrapped as a
    // testStepArtifact.
    QJsonObject artifact{{QStringLiteral("testStepId"), stepId}, {QLatin1String(key), body}};
    write("testStepArtifact", artifact);
}

void RecordWriter::runStart(const RecordedUnit &unit, const QString &commandLine, const QJsonObject &parameters,
                            bool withModem)
{
    // The unit's number, as text, is both the dutInfoId and part of its name.
    const QString serial = QString::number(unit.serialNumber);
    QJsonArray hardware{QJsonObject{{QStringLiteral("hardwareInfoId"), QStringLiteral("bridge")},
                                    {QStringLiteral("name"), QStringLiteral("USB bridge")},
                                    {QStringLiteral("serialNumber"), cp1251::decode(unit.bridgeSerial)}}};
    QJsonArray software{QJsonObject{{QStringLiteral("softwareInfoId"), QStringLiteral("firmware")},
                                    {QStringLiteral("name"), QStringLiteral("firmware")},
                                    {QStringLiteral("version"), unit.firmware},
                                    {QStringLiteral("softwareType"), QStringLiteral("FIRMWARE")}}};
    // The modem and SIM entries carry no serial; componentValue() later links what is read to them
    // by ModemId and SimId.
    if (withModem) {
        // Their serials are not known yet: the modem is still off.
        hardware << QJsonObject{{QStringLiteral("hardwareInfoId"), QLatin1String(ModemId)},
                                {QStringLiteral("name"), QStringLiteral("Модем GSM")}}
                 << QJsonObject{{QStringLiteral("hardwareInfoId"), QLatin1String(SimId)},
                                {QStringLiteral("name"), QStringLiteral("SIM-карта")}};
        software << QJsonObject{{QStringLiteral("softwareInfoId"), QStringLiteral("modem-firmware")},
                                {QStringLiteral("name"), QStringLiteral("Прошивка модема")},
                                {QStringLiteral("softwareType"), QStringLiteral("FIRMWARE")}};
    }
    const QJsonObject dut{
        {QStringLiteral("dutInfoId"), serial},
        {QStringLiteral("name"), QStringLiteral("Kestrelon %1").arg(serial)},
        {QStringLiteral("hardwareInfos"), hardware},
        {QStringLiteral("softwareInfos"), software},
    };
    // The station's facts: which one, and in which of its USB ports the unit was.
    QJsonObject metadata{{QStringLiteral("station"), QSysInfo::machineHostName()}};
    // The port is written only when it is known.
    if (!unit.port.isEmpty())
        metadata.insert(QStringLiteral("port"), unit.port);
    const QJsonObject start{
        {QStringLiteral("name"), QCoreApplication::applicationName()},
        {QStringLiteral("version"), QCoreApplication::applicationVersion()},
        {QStringLiteral("commandLine"), commandLine},
        {QStringLiteral("parameters"), parameters},
        {QStringLiteral("dutInfo"), dut},
        {QStringLiteral("metadata"), metadata},
    };
    write("testRunArtifact", QJsonObject{{QStringLiteral("testRunStart"), start}});
}

QString RecordWriter::stepStart(const QString &name, const QJsonObject &kind)
{
    // Step ids are 0, 1, 2 and so on, counted per writer. Each start is followed at once by an
    // extension artifact that carries `kind`, and the returned id must be passed to every later
    // call for that step.
    const QString id = QString::number(steps_++);
    writeStep(id, "testStepStart", QJsonObject{{QStringLiteral("name"), name}});
    writeStep(id, "extension", QJsonObject{{QStringLiteral("name"), QStringLiteral("kestrelon.step")},
                                           {QStringLiteral("content"), kind}});
    return id;
}

QString RecordWriter::gsmStepStart(const StepInfo &step, bool judged)
{
    // The step's kind content is {"kind":"gsm","judged":judged}.
    return stepStart(step.title,
                     QJsonObject{{QStringLiteral("kind"), QStringLiteral("gsm")}, {QStringLiteral("judged"), judged}});
}

void RecordWriter::stepDiagnosis(const QString &stepId, const QString &title, StepVerdict verdict)
{
    // Passed writes a LampGreen verdict of type Pass, Failed a LampRed of type Fail, and Warning a
    // StepFailed of type Unknown. Done writes no diagnosis.
    switch (verdict) {
    case StepVerdict::Passed: diagnosis(stepId, QLatin1String(diagnoses::LampGreen), diagnoses::Pass, title); break;
    case StepVerdict::Failed: diagnosis(stepId, QLatin1String(diagnoses::LampRed), diagnoses::Fail, title); break;
    case StepVerdict::Warning:
        diagnosis(stepId, QLatin1String(diagnoses::StepFailed), diagnoses::Unknown, title);
        break;
    case StepVerdict::Done: break;
    }
}

QString RecordWriter::seriesId(const QString &stepId, const char *channel)
{
    // Step "3" with channel "x" gives "3-x".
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
    // An empty validator list leaves the key out, as rangeValidators() gives when neither bound is
    // set.
    if (!validators.isEmpty())
        start.insert(QStringLiteral("validators"), validators);
    writeStep(stepId, "measurementSeriesStart", start);
}

void RecordWriter::seriesElement(const QString &stepId, const QString &seriesId, qint64 index, double value)
{
    // Ids are digits and channel names: nothing in them needs escaping.
    const QByteArray stamp = timestamp();
    // Builds the same artifact shape that write() and writeStep() produce, without a QJsonObject.
    // One stamp serves both the element and the artifact, and the ids go in as Latin-1 bytes,
    // unescaped.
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
    // It takes from the same counter as write(), so sequence numbers stay in one order across both
    // paths.
    line += QByteArray::number(sequence_++);
    line += ",\"timestamp\":\"";
    line += stamp;
    line += "\"}";
    writeLine(line);
}

void RecordWriter::seriesEnd(const QString &stepId, const QString &seriesId, qint64 totalCount)
{
    // totalCount is written as the caller gives it; nothing here counts the elements.
    writeStep(stepId, "measurementSeriesEnd",
              QJsonObject{{QStringLiteral("measurementSeriesId"), seriesId}, {QStringLiteral("totalCount"), totalCount}});
}

void RecordWriter::measurement(const QString &stepId, const QJsonObject &measurement)
{
    writeStep(stepId, "measurement", measurement);
}

void RecordWriter::componentValue(const QString &stepId, const char *component, const char *name,
                                  const QString &value)
{
    measurement(stepId, QJsonObject{{QStringLiteral("name"), QLatin1String(name)},
                                    {QStringLiteral("value"), value},
                                    {QStringLiteral("hardwareInfoId"), QLatin1String(component)}});
}

void RecordWriter::diagnosis(const QString &stepId, const QString &verdict, const char *type, const QString &message,
                             const char *hardwareInfoId)
{
    QJsonObject d{{QStringLiteral("verdict"), verdict},
                  {QStringLiteral("type"), QLatin1String(type)},
                  {QStringLiteral("message"), message}};
    // With no hardwareInfoId, the key is left out of the diagnosis.
    if (hardwareInfoId)
        d.insert(QStringLiteral("hardwareInfoId"), QLatin1String(hardwareInfoId));
    writeStep(stepId, "diagnosis", d);
}

void RecordWriter::stepEnd(const QString &stepId, const char *status)
{
    writeStep(stepId, "testStepEnd", QJsonObject{{QStringLiteral("status"), QLatin1String(status)}});
}

void RecordWriter::stepError(const QString &stepId, const QString &symptom, const QString &message)
{
    writeStep(stepId, "error", QJsonObject{{QStringLiteral("symptom"), symptom}, {QStringLiteral("message"), message}});
}

void RecordWriter::runError(const QString &symptom, const QString &message)
{
    write("testRunArtifact", QJsonObject{{QStringLiteral("error"), QJsonObject{{QStringLiteral("symptom"), symptom},
                                                                               {QStringLiteral("message"), message}}}});
}

void RecordWriter::runEnd(const char *status, const char *result)
{
    // Only the first call writes a run end; later calls are ignored, and ended() reports it.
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
    // Each bound is optional: a min of 3.0 alone gives one GREATER_THAN_OR_EQUAL validator named
    // "min", and no bounds give an empty array.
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
