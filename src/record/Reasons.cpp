// The operator's words for a record's codes (Reasons.h).
#include "record/Reasons.h"

#include "record/Diagnoses.h"

namespace record {
namespace {

// The part of a message after its first ": " (what the system said), or the whole.
QString detailOf(const QString &message)
{
    // The message is split at the first ": " only, so "write failed: disk: full" keeps "disk:
    // full".
    const qsizetype colon = message.indexOf(QLatin1String(": "));
    return colon < 0 ? message : message.mid(colon + 2);
}

} // namespace

// Each known symptom gets fixed Russian words and its message is dropped, except for record-failed
// and output-failed, which keep the system's detail after their own words.
QString reasonText(const QString &symptom, const QString &message)
{
    if (symptom == u"unit-lost")
        return QStringLiteral("Прибор отключён или перестал отвечать во время проверки");
    if (symptom == u"interrupted")
        return QStringLiteral("Проверка прервана");
    if (symptom == u"aborted")
        return QStringLiteral("Проверка остановлена сразу, без отключения модуля GSM");
    if (symptom == u"check-aborted")
        return QStringLiteral("Проверка оборвалась до итога");
    if (symptom == u"record-failed")
        return QStringLiteral("Протокол не записывается: ") + detailOf(message);
    if (symptom == u"output-failed")
        return QStringLiteral("Не удалось вывести итог: ") + detailOf(message);
    // With no symptom, the message is all there is to show.
    if (symptom.isEmpty())
        return message;
    // An unknown symptom is kept as "symptom: message", or on its own when the message is empty.
    return message.isEmpty() ? symptom : symptom + QStringLiteral(": ") + message;
}

// Only two step codes and two channel findings have words here. Every other verdict, including
// in-range and out-of-range findings, gives empty so that the caller shows the diagnosis's own
// message.
QString diagnosisReason(const QString &verdict)
{
    if (verdict == QLatin1String(diagnoses::NoFirmwareVersion))
        return QStringLiteral("Прибор не сообщил версию прошивки");
    if (verdict == QLatin1String(diagnoses::SignalUnknown))
        return QStringLiteral("Модем не определил уровень сигнала (rssi 99) ни в одном чтении");
    const auto channel = diagnoses::channelFinding(verdict);
    if (channel && channel->finding == diagnoses::Finding::Interrupted)
        return QStringLiteral("Фаза прервана: отсчёты не оценены");
    if (channel && channel->finding == diagnoses::Finding::NoReadings)
        return QStringLiteral("Нет отсчётов");
    return {};
}

} // namespace record
