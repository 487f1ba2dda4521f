#include "check/Check.h"

#include "GsmSteps.h"
#include "Main.h"
#include "check/Progress.h"
#include "platform/FtDriver.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QJsonArray>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <cmath>

namespace {

// What the PIN status check writes when the SIM waits for its PIN.
const QString SimAsksPinLine = QStringLiteral("Ожидается ввод PIN-кода.");

QString phaseName(int number)
{
    return QStringLiteral("Входы и выходы, фаза %1").arg(number);
}

// A value as the step lines show it: volts to two decimals, counts whole.
QString figure(double v, const char *unit)
{
    return qstrcmp(unit, "V") == 0 ? QString::number(v, 'f', 2) : QString::number(v, 'g', 12);
}

QString shownValue(double v, const char *unit)
{
    return qstrcmp(unit, "V") == 0 ? figure(v, unit) + QStringLiteral(" V") : figure(v, unit);
}

// Limits as they were given.
QString shownLimits(const ChannelLimit &limit, const char *unit)
{
    const QString min = limit.min ? shownValue(*limit.min, "") : QStringLiteral("…");
    const QString max = limit.max ? shownValue(*limit.max, "") : QStringLiteral("…");
    return QStringLiteral("%1…%2%3").arg(min, max, qstrcmp(unit, "V") == 0 ? QStringLiteral(" V") : QString());
}

bool within(const ChannelLimit &limit, double v)
{
    return std::isfinite(v) && (!limit.min || v >= *limit.min) && (!limit.max || v <= *limit.max);
}

} // namespace

ProductionCheck::ProductionCheck(TKestrelontest &w, Platform &platform, CheckOptions options, RecordWriter::Now now,
                                 std::FILE *out, std::FILE *err, bool progress)
    : w_(w), platform_(platform), options_(std::move(options)), now_(std::move(now)), out_(out), err_(err),
      progress_(progress)
{
    w_.FRecord = this;
}

ProductionCheck::~ProductionCheck()
{
    w_.FRecord = nullptr;
    // A check cut short by an error of the program still ends its record.
    endRecord(QStringLiteral("the check ended before its verdict"), QStringLiteral("check-aborted"));
}

void ProductionCheck::endRecord(const QString &why, const QString &symptom)
{
    if (!writer_ || writer_->ended())
        return;
    if (phase_) {
        for (const Series &s : phase_->series)
            writer_->seriesEnd(phase_->stepId, s.id, s.count);
        writer_->stepEnd(phase_->stepId, "ERROR");
        phase_.reset();
    }
    writer_->runError(symptom, why);
    writer_->runEnd("ERROR", "NOT_APPLICABLE");
}

qint64 ProductionCheck::elapsedMs() const
{
    return platform_.clock.elapsedMs() - startMs_;
}

ProductionCheck::Exit ProductionCheck::run()
{
    startMs_ = platform_.clock.elapsedMs();
    // Detection as the window runs it at start-up.
    QCoreApplication::sendPostedEvents(&w_, DeviceChangeEvent::type());
    if (found_.size() > 1 && w_.FOnlyUnit.isEmpty()) {
        QStringList serials;
        for (const RecordedUnit &u : found_)
            serials << QString::fromLocal8Bit(u.bridgeSerial);
        std::fprintf(err_, "kestrelontest: %d Kestrelon units are plugged in (%s): name one with --unit\n",
                     int(found_.size()), serials.join(QStringLiteral(", ")).toLocal8Bit().constData());
        return CouldNotCheck;
    }
    if (found_.empty()) {
        if (lost_)
            std::fprintf(err_, "kestrelontest: a Kestrelon unit is plugged in but cannot be opened (%s)\n",
                         openFailureName(platform_.driver.lastOpenFailure()));
        else if (!w_.FOnlyUnit.isEmpty())
            std::fprintf(err_, "kestrelontest: no Kestrelon unit with serial %s is plugged in\n",
                         w_.FOnlyUnit.constData());
        else
            std::fprintf(err_, "kestrelontest: no Kestrelon unit is plugged in\n");
        return CouldNotCheck;
    }
    // The unit found is the one checked, whatever is plugged in later.
    unit_ = found_.back();
    w_.FOnlyUnit = unit_->bridgeSerial;
    lost_ = false;

    path_ = options_.recordPath.isEmpty() ? RecordWriter::defaultPath(unit_->serialNumber, now_(), QStringLiteral("check"))
                                          : options_.recordPath;
    QString error;
    writer_ = RecordWriter::create(path_, now_, &error);
    if (!writer_) {
        path_.clear();
        std::fprintf(err_, "kestrelontest: %s\n", error.toLocal8Bit().constData());
        return CouldNotCheck;
    }
    writer_->runStart(*unit_, options_.commandLine,
                      QJsonObject{{QStringLiteral("kind"), QStringLiteral("check")},
                                  {QStringLiteral("limits"), options_.limits.toJson()}});
    if (options_.progress)
        options_.progress->started(*unit_, expectedTotalMs(), path_);

    if (progress_) {
        progressTimer_ = new QTimer(&w_);
        progressTimer_->setInterval(250);
        QObject::connect(progressTimer_, &QTimer::timeout, progressTimer_, [this] { showProgress(); });
        progressTimer_->start();
    }

    for (std::size_t i = 0; i < options_.limits.phases.size() && !(failed_ && options_.limits.failFast) && !interrupted_;
         ++i) {
        runPhase(static_cast<int>(i) + 1, options_.limits.phases[i]);
        if (lost_)
            return abort(QStringLiteral("the unit stopped answering during %1").arg(phaseName(int(i) + 1)));
        if (interrupted_)
            break;
    }
    walk();
    if (lost_)
        return abort(QStringLiteral("the unit stopped answering during the GSM steps"));
    if (interrupted_)
        return abort(QStringLiteral("the check was interrupted"), QStringLiteral("interrupted"));

    clearProgress();
    delete progressTimer_;
    progressTimer_ = nullptr;
    writer_->runEnd("COMPLETE", failed_ ? "FAIL" : "PASS");
    if (options_.progress)
        options_.progress->ended(failed_ ? "FAIL" : "PASS", elapsedMs(), path_);
    const QString summary = failed_ ? QStringLiteral("%1 of %2 checks failed").arg(checksFailed_).arg(checks_)
                                    : QStringLiteral("%1 checks").arg(checks_);
    std::fprintf(out_, "%s %ld (%s): %s, %lld s, record %s\n", failed_ ? "FAIL" : "PASS", unit_->serialNumber,
                 unit_->firmware.toLocal8Bit().constData(), summary.toLocal8Bit().constData(),
                 static_cast<long long>(std::llround(elapsedMs() / 1000.0)),
                 path_ == QLatin1String("-") ? "on standard output" : path_.toLocal8Bit().constData());
    std::fflush(out_);
    if (!writer_->ok()) {
        std::fprintf(err_, "kestrelontest: the record could not be written: %s\n",
                     writer_->error().toLocal8Bit().constData());
        return CouldNotCheck;
    }
    return failed_ ? Fail : Pass;
}

void ProductionCheck::settle()
{
    // What waits for its turn at the window runs first: a control set now
    // would queue behind it. Ticks never wait here: the test is stopped.
    while (w_.FGate.pending())
        QCoreApplication::processEvents();
}

ProductionCheck::Exit ProductionCheck::abort(const QString &why, const QString &symptom)
{
    clearProgress();
    delete progressTimer_;
    progressTimer_ = nullptr;
    w_.WorkBox->setChecked(false);
    settle();
    endRecord(why, symptom);
    if (options_.progress)
        options_.progress->ended("ERROR", elapsedMs(), writer_ ? path_ : QString(), why, symptom);
    std::fprintf(err_, "kestrelontest: unit %ld: %s\n", unit_ ? unit_->serialNumber : 0L, why.toLocal8Bit().constData());
    std::fprintf(out_, "ERROR %ld (%s): could not be checked, %lld s%s%s\n", unit_ ? unit_->serialNumber : 0L,
                 unit_ ? unit_->firmware.toLocal8Bit().constData() : "",
                 static_cast<long long>(std::llround(elapsedMs() / 1000.0)), writer_ ? ", record " : "",
                 writer_ ? (path_ == QLatin1String("-") ? "on standard output" : path_.toLocal8Bit().constData()) : "");
    std::fflush(out_);
    return CouldNotCheck;
}

void ProductionCheck::runPhase(int number, const IoPhase &limits)
{
    Phase phase;
    phase.stepId = writer_->stepStart(
        phaseName(number), QJsonObject{{QStringLiteral("kind"), QStringLiteral("io")},
                                       {QStringLiteral("phase"), number},
                                       {QStringLiteral("seconds"), limits.seconds},
                                       {QStringLiteral("outputs"), QJsonArray{limits.out1, limits.out2}}});
    for (const Channel &c : channels) {
        Series s;
        s.id = RecordWriter::seriesId(phase.stepId, c.name);
        const auto limit = limits.limits.find(QLatin1String(c.name));
        QJsonArray validators;
        if (limit != limits.limits.end()) {
            s.limit = limit->second;
            validators = RecordWriter::rangeValidators(limit->second.min, limit->second.max);
        }
        writer_->seriesStart(phase.stepId, s.id, QLatin1String(c.name), QLatin1String(c.unit), validators);
        phase.series.push_back(s);
    }
    phase_ = std::move(phase);
    progressName_ = phaseName(number);
    progressStartMs_ = elapsedMs();
    if (options_.progress)
        options_.progress->step(progressName_, progressStartMs_, expectedTotalMs());

    // The outputs through their own controls, then the test runs for the
    // phase's time, tick by tick, as the switch runs it on the bench.
    settle();
    w_.OutBox->setChecked(limits.out1);
    w_.OutBox2->setChecked(limits.out2);
    w_.WorkBox->setChecked(true);
    platform_.clock.pause(static_cast<int>(std::lround(limits.seconds * 1000)));
    // The switch first: its handler runs before a tick that waits with it,
    // and that tick then finds the test stopped.
    w_.WorkBox->setChecked(false);
    settle();
    if (lost_)
        return;

    Phase done = std::move(*phase_);
    phase_.reset();
    QStringList failures;
    for (std::size_t i = 0; i < channels.size(); ++i) {
        const Series &s = done.series[i];
        writer_->seriesEnd(done.stepId, s.id, s.count);
        if (!s.limit)
            continue;
        const Channel &c = channels[i];
        const bool pass = s.count > 0 && !s.outside;
        QString message;
        if (s.count == 0)
            message = QStringLiteral("%1: no readings, limits %2").arg(QLatin1String(c.name), shownLimits(*s.limit, c.unit));
        else if (s.outside)
            message = QStringLiteral("%1 %2, limits %3")
                          .arg(QLatin1String(c.name), shownValue(*s.outside, c.unit), shownLimits(*s.limit, c.unit));
        else
            message = QStringLiteral("%1 %2…%3, limits %4")
                          .arg(QLatin1String(c.name), figure(s.min, c.unit), shownValue(s.max, c.unit),
                               shownLimits(*s.limit, c.unit));
        writer_->diagnosis(done.stepId,
                           QLatin1String(c.name) + (pass ? QStringLiteral("-in-range") : QStringLiteral("-out-of-range")),
                           pass, message);
        ++checks_;
        if (!pass) {
            ++checksFailed_;
            failures << message;
        }
    }
    const bool complete = done.incomplete == 0;
    writer_->measurement(done.stepId,
                         QJsonObject{{QStringLiteral("name"), QStringLiteral("incomplete replies")},
                                     {QStringLiteral("value"), done.incomplete},
                                     {QStringLiteral("unit"), QStringLiteral("count")},
                                     {QStringLiteral("validators"),
                                      QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("EQUAL")},
                                                             {QStringLiteral("value"), 0}}}}});
    ++checks_;
    if (!complete) {
        ++checksFailed_;
        failures << QStringLiteral("incomplete replies %1 of %2 ticks, limit 0").arg(done.incomplete).arg(done.ticks);
    }
    writer_->stepEnd(done.stepId);
    const bool pass = failures.isEmpty();
    failed_ = failed_ || !pass;
    said(pass ? "PASS" : "FAIL", phaseName(number), elapsedMs() - progressStartMs_, failures);
}

void ProductionCheck::setFields()
{
    const CheckFields &f = options_.limits.fields;
    const std::pair<const std::optional<QString> &, QLineEdit *> fields[] = {
        {f.pin, w_.PIN},     {f.apn, w_.apnapn}, {f.user, w_.apnusr},   {f.password, w_.apnpwd},
        {f.address, w_.ip},  {f.port, w_.Port},  {f.phone, w_.telnum},  {f.sms, w_.sms},
    };
    for (const auto &[text, field] : fields)
        if (text)
            field->setText(*text);
}

std::vector<ProductionCheck::Handler> ProductionCheck::plannedSteps() const
{
    using W = TKestrelontest;
    const CheckFields &f = options_.limits.fields;
    std::vector<Handler> plan{&W::Button1Click, &W::Button2Click};
    if (f.pin)
        plan.push_back(&W::Button3Click);
    plan.insert(plan.end(), {&W::Button4Click, &W::Button5Click, &W::Button6Click, &W::Button7Click});
    if (f.address && f.port)
        plan.insert(plan.end(), {&W::Button8Click, &W::Button9Click});
    if (f.phone)
        plan.push_back(&W::Button10Click);
    if (f.sms)
        plan.push_back(&W::Button11Click);
    return plan;
}

int ProductionCheck::expectedTotalMs() const
{
    double ms = 0;
    for (const IoPhase &p : options_.limits.phases)
        ms += p.seconds * 1000;
    for (const Handler handler : plannedSteps())
        ms += gsmStepOf(handler).pausesMs;
    if (simAsksPin_ && !options_.limits.fields.pin)
        ms += gsmStepOf(&TKestrelontest::Button3Click).pausesMs;
    ms += gsmStepOf(&TKestrelontest::Button13Click).pausesMs;
    return static_cast<int>(ms);
}

void ProductionCheck::runStep(Handler handler)
{
    const GsmStep &step = gsmStepOf(handler);
    progressName_ = step.titleIn(w_);
    progressStartMs_ = elapsedMs();
    if (options_.progress)
        options_.progress->step(progressName_, progressStartMs_, expectedTotalMs());
    settle();
    step.buttonIn(w_)->click();
}

void ProductionCheck::walk()
{
    setFields();
    const bool pinGiven = options_.limits.fields.pin.has_value();
    for (const Handler handler : plannedSteps()) {
        if (lost_ || interrupted_ || (failed_ && options_.limits.failFast))
            break;
        pinFollows_ = handler == &TKestrelontest::Button2Click && pinGiven;
        runStep(handler);
        pinFollows_ = false;
        // A SIM that asks for its PIN gets the page's PIN, as on the bench.
        if (handler == &TKestrelontest::Button2Click && simAsksPin_ && !pinGiven && !lost_)
            runStep(&TKestrelontest::Button3Click);
    }
    // Power off always ends the walk, whatever went before.
    if (!lost_)
        runStep(&TKestrelontest::Button13Click);
}

void ProductionCheck::unitIdentified(const RecordedUnit &unit)
{
    if (!unit_)
        found_.push_back(unit);
}

void ProductionCheck::linkFailed()
{
    lost_ = true;
}

void ProductionCheck::stepStarted(const GsmStep &step, const QString &title)
{
    if (!writer_)
        return;
    bool judged = step.judged && steps_.empty();
    if (step.handler == &TKestrelontest::Button2Click && pinFollows_)
        judged = false;
    steps_.push_back({writer_->gsmStepStart(title, judged), &step, judged, {}, elapsedMs()});
}

void ProductionCheck::stepLine(const QString &line)
{
    if (!writer_ || steps_.empty())
        return;
    writer_->log(steps_.back().id, line);
    steps_.back().lines << line;
}

void ProductionCheck::stepEnded(const GsmStep &step, bool green)
{
    if (!writer_ || steps_.empty())
        return;
    OpenStep open = std::move(steps_.back());
    steps_.pop_back();
    // A SIM waiting for its PIN is no failure of the unit: PIN entry follows.
    if (open.judged && !green && step.handler == &TKestrelontest::Button2Click &&
        open.lines.contains(SimAsksPinLine)) {
        open.judged = false;
        simAsksPin_ = true;
    }
    if (open.judged) {
        writer_->lampDiagnosis(open.id, QString::fromUtf8(step.title), green);
        ++checks_;
        if (!green) {
            ++checksFailed_;
            failed_ = true;
        }
    }
    writer_->stepEnd(open.id, lost_ ? "ERROR" : "COMPLETE");
    if (steps_.empty()) {
        QStringList details;
        if (open.judged && !green && !open.lines.isEmpty())
            details << open.lines.constLast();
        said(open.judged ? (green ? "PASS" : "FAIL") : "DONE", open.lines.value(1, QString::fromUtf8(step.title)),
             elapsedMs() - open.startedMs, details);
    }
}

void ProductionCheck::tick(const ChannelValues &values, bool complete)
{
    if (!phase_)
        return;
    Phase &p = *phase_;
    ++p.ticks;
    if (!complete)
        ++p.incomplete;
    const RecordWriter::Batch moment(*writer_);
    for (std::size_t i = 0; i < channels.size(); ++i) {
        Series &s = p.series[i];
        const double v = values[i];
        writer_->seriesElement(p.stepId, s.id, s.count, v);
        s.min = s.count == 0 ? v : std::min(s.min, v);
        s.max = s.count == 0 ? v : std::max(s.max, v);
        ++s.count;
        if (s.limit && !s.outside && !within(*s.limit, v))
            s.outside = v;
    }
}

void ProductionCheck::said(const char *verdict, const QString &name, qint64 ms, const QStringList &details)
{
    clearProgress();
    if (options_.progress)
        options_.progress->item(verdict, name, ms, details);
    std::fprintf(out_, "%-4s  %s  %.1f s\n", verdict, name.toLocal8Bit().constData(), ms / 1000.0);
    for (const QString &d : details)
        std::fprintf(out_, "      %s\n", d.simplified().toLocal8Bit().constData());
    std::fflush(out_);
}

void ProductionCheck::showProgress()
{
    if (!progress_ || progressName_.isEmpty())
        return;
    std::fprintf(out_, "\r\033[K… %s  %.0f s   (%.0f of ~%.0f s)", progressName_.toLocal8Bit().constData(),
                 (elapsedMs() - progressStartMs_) / 1000.0, elapsedMs() / 1000.0, expectedTotalMs() / 1000.0);
    std::fflush(out_);
}

void ProductionCheck::clearProgress()
{
    if (!progress_)
        return;
    std::fprintf(out_, "\r\033[K");
    std::fflush(out_);
}
