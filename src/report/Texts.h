#pragma once
// The page's texts: escaping, numbers, limits, captions,
// times. Internal to the report.
#include "report/RecordModel.h"

#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringView>

namespace report::detail {

using record::Bounds;
using record::boundsOf;
using record::holds;
using record::judge;

// Everything from the record goes through here: it is text, never markup.
QString esc(QStringView s);
QString orDash(const QString &s);
// A number as short as it goes; volts keep a decimal, as the window shows them ("9.0").
QString num(double v, const QString &unit = {});
QString valueText(const QJsonValue &v, const QString &unit = {});
QString unitText(const QString &unit);
QString limitsText(const QList<Validator> &validators, const QString &unit);
// The window's own captions for the channels.
QString channelCaption(const QString &name);
// The same as plain text ("Напряжение питания supply"), escaped, for a chart's label.
QString channelCaptionText(const QString &name);
QString verdictCell(Verdict v);
Verdict verdictOf(const QString &type);
// A diagnosis in a few words: its type, then the lamp it names or its message (a GSM step's message is the
// step's own name, already in the row), the verdict itself when neither says anything.
QString diagnosisText(const Diagnosis &d, const QString &stepName);
QString stepStatusText(const Step &s);
QString timeText(qint64 ms);
QString durationText(qint64 ms);

} // namespace report::detail
