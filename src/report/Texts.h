#pragma once
// The page's texts: values, limits, verdicts, diagnoses, times. Internal to
// the report; what the summary's page shares with it is report/Html.h.
#include "report/Html.h"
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

using html::channelCaption;
using html::channelCaptionText;
using html::esc;
using html::num;
using html::orDash;
using html::unitText;

QString valueText(const QJsonValue &v, const QString &unit = {});
QString limitsText(const QList<Validator> &validators, const QString &unit);
QString verdictCell(Verdict v);
// A diagnosis in a few words: its type, then the lamp it names or its message (a GSM step's message is the
// step's own name, already in the row), the verdict itself when neither says anything.
QString diagnosisText(const Diagnosis &d, const QString &stepName);
QString stepStatusText(const Step &s);
QString timeText(qint64 ms);
QString durationText(qint64 ms);

} // namespace report::detail
