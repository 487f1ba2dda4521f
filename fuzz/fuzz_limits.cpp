// The check's limits file on any bytes: it is refused with one line that
// begins with the file and names the spot, or it loads into limits the check
// can run by (phases of sensible length, each limit a range, every number
// finite) that write back to a file loading to the very same limits.
// The bytes are read as the file's text (fromJson); that a file's refusal is
// its name, ": " and the text's refusal is checked once, at start: reading a
// file costs a 1 MiB buffer, five times the rest of an input.
#include "FuzzSupport.h"
#include "check/Limits.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <cmath>

namespace {

// "line 3, column 7: …", "top level: …", "phases[1].limits.in5: …",
// "gsm.server.port: …", a repeated key as ["key"]; every character shown.
bool namesTheSpot(const QString &message)
{
    static const QRegularExpression spot(QStringLiteral(
        R"(^(line \d+, column \d+|top level|[A-Za-z_]\w*|\["(?:\\.|[^"\\])*"\])(?:\[\d+\]|\.[A-Za-z_]\w*|\["(?:\\.|[^"\\])*"\])*: \S)"));
    return spot.match(message).hasMatch() &&
           std::all_of(message.begin(), message.end(), [](QChar c) { return c.isPrint(); });
}

bool finiteOrNone(const std::optional<double> &v)
{
    return !v || std::isfinite(*v);
}

void checkRunnable(const CheckLimits &limits)
{
    FUZZ_CHECK(!limits.phases.empty(), QStringLiteral("no phase"));
    for (const IoPhase &p : limits.phases) {
        FUZZ_CHECK(p.seconds > 0 && p.seconds <= 3600, QStringLiteral("seconds %1").arg(p.seconds));
        for (const auto &[channel, limit] : p.limits) {
            FUZZ_CHECK(limit.min || limit.max, channel + QStringLiteral(": no bound"));
            FUZZ_CHECK(finiteOrNone(limit.min) && finiteOrNone(limit.max), channel + QStringLiteral(": not finite"));
            FUZZ_CHECK(!limit.min || !limit.max || *limit.min <= *limit.max, channel + QStringLiteral(": min > max"));
        }
    }
}

void checkRefusal(const QString &error)
{
    FUZZ_CHECK(!error.contains(QLatin1Char('\n')), error);
    FUZZ_CHECK(namesTheSpot(error), error);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // A file's refusal: the file, then the text's own refusal of its bytes.
    QTemporaryFile file;
    const QByteArray bytes = "{\"phases\": [{\"seconds\": 0}]}";
    if (!file.open() || file.write(bytes) != bytes.size() || !file.flush())
        std::abort();
    QString fromFile, fromText;
    FUZZ_CHECK(!CheckLimits::fromFile(file.fileName(), &fromFile) && !CheckLimits::fromJson(bytes, &fromText),
               QStringLiteral("limits of 0 s loaded"));
    FUZZ_CHECK(fromFile == file.fileName() + QStringLiteral(": ") + fromText, fromFile);
    checkRefusal(fromText);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    QString error;
    const auto limits = CheckLimits::fromJson(bytes, &error);
    if (!limits) {
        checkRefusal(error);
        return 0;
    }
    checkRunnable(*limits);
    const QJsonObject written = limits->toJson();
    QString again;
    const auto reread = CheckLimits::fromJson(QJsonDocument(written).toJson(), &again);
    FUZZ_CHECK(reread.has_value(), QStringLiteral("written limits refused: ") + again);
    FUZZ_CHECK(reread->toJson() == written, QString::fromUtf8(QJsonDocument(written).toJson(QJsonDocument::Compact)));
    return 0;
}
