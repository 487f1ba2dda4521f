// What of a record could not be taken as written (Damage.h).
#include "report/Damage.h"

#include "report/Texts.h"

namespace report::detail {
namespace {

// "5, 9, 12" and how many more there were.
QString numbers(const DamageSeen &d, const QString &more)
{
    QStringList shown;
    for (const qint64 line : d.lines)
        shown.append(QString::number(line));
    QString out = shown.join(QStringLiteral(", "));
    if (d.count > d.lines.size())
        out += more.arg(d.count - d.lines.size());
    return out;
}

// ru and en differ only in the words for the remainder.
QString ru(const DamageSeen &d)
{
    return numbers(d, QStringLiteral(" и ещё %1"));
}

QString en(const DamageSeen &d)
{
    return numbers(d, QStringLiteral(" and %1 more"));
}

// Only a count of exactly 1 takes the singular text; any other count takes the plural.
QString plural(const DamageSeen &d, const char *one, const char *many)
{
    return QString::fromUtf8(d.count == 1 ? one : many);
}

} // namespace

// One note per kind of damage with a nonzero count, in a fixed order; a record with none gives an
// empty list. The notes go into the page: only the results, taken from the record, pass through
// esc; the rest is fixed text and numbers.
QStringList damageNotes(const Record &r)
{
    QStringList out;
    const auto at = [&r](Damage kind) -> const DamageSeen & { return r.seen(kind); };
    if (const auto &d = at(Damage::NotJson); d.count)
        out.append(plural(d, "Строка ", "Строки ") + ru(d) + plural(d, " — не JSON, пропущена.", " — не JSON, пропущены."));
    if (const auto &d = at(Damage::NotArtifact); d.count)
        out.append(plural(d, "Строка ", "Строки ") + ru(d)
                   + plural(d, " — не артефакт записи, пропущена.", " — не артефакты записи, пропущены."));
    if (const auto &d = at(Damage::TooLong); d.count)
        out.append(plural(d, "Строка ", "Строки ") + ru(d)
                   + plural(d, " длиннее 1 МиБ, пропущена.", " длиннее 1 МиБ, пропущены."));
    if (const auto &d = at(Damage::Sequence); d.count)
        out.append(plural(d, "Порядковый номер (sequenceNumber) сбит в строке ", "Порядковые номера (sequenceNumber) сбиты в строках ") + ru(d) + QLatin1Char('.'));
    if (const auto &d = at(Damage::SecondStart); d.count)
        out.append(plural(d, "Лишнее начало прогона в строке ", "Лишнее начало прогона в строках ") + ru(d)
                   + QStringLiteral(": сведения о приборе взяты из первого."));
    if (const auto &d = at(Damage::SecondEnd); d.count)
        out.append(plural(d, "Лишний конец прогона в строке ", "Лишний конец прогона в строках ") + ru(d) + QStringLiteral("; итоги в записи: ")
                   + esc(r.results.join(QStringLiteral(", "))) + QLatin1Char('.'));
    if (const auto &d = at(Damage::AfterEnd); d.count)
        out.append(plural(d, "Запись после конца прогона: строка ", "Записи после конца прогона: строки ") + ru(d) + QLatin1Char('.'));
    // NoStart, NoEnd and OverSize are told by their count alone; they carry no line numbers.
    if (at(Damage::NoStart).count)
        out.append(QStringLiteral("В записи нет начала прогона: сведений о приборе нет."));
    if (const auto &d = at(Damage::Overflow); d.count)
        out.append(QStringLiteral("В записи больше, чем держит страница (%1 шагов, %2 серий, %3 оценок, измерений и "
                                  "ошибок): ")
                       .arg(MaxStepsKept)
                       .arg(MaxSeriesKept)
                       .arg(MaxItemsKept)
                   + plural(d, "строка ", "строки ") + ru(d)
                   + plural(d, " не показана и не оценена.", " не показаны и не оценены."));
    if (const auto &d = at(Damage::CutLine); d.count)
        out.append(QStringLiteral("Последняя строка ") + ru(d) + QStringLiteral(" оборвана на середине."));
    if (at(Damage::NoEnd).count)
        out.append(QStringLiteral("В записи нет конца прогона: она оборвана до итога."));
    if (const auto &d = at(Damage::StepsOpen); d.count)
        out.append(QStringLiteral("Шаги без конца (по порядку): ") + ru(d) + QLatin1Char('.'));
    if (at(Damage::OverSize).count)
        out.append(QStringLiteral("Прочитаны первые 2 ГиБ записи, дальше нет."));
    return out;
}

// The same kinds in the same order as damageNotes, one line each for standard error, marked
// damaged for lines skipped or out of place and incomplete for a record that stops short.
QStringList damageLines(const Record &r)
{
    QStringList out;
    const auto at = [&r](Damage kind) -> const DamageSeen & { return r.seen(kind); };
    // Prefixes "line" or "lines" by the count, then the English list of numbers.
    const auto lines = [](const DamageSeen &d) { return QString::fromLatin1(d.count == 1 ? "line " : "lines ") + en(d); };
    if (const auto &d = at(Damage::NotJson); d.count)
        out.append(QStringLiteral("damaged: %1: not JSON, skipped (line %2: %3)").arg(lines(d)).arg(d.lines.first()).arg(d.first));
    if (const auto &d = at(Damage::NotArtifact); d.count)
        out.append(QStringLiteral("damaged: %1: not an artifact of a record, skipped").arg(lines(d)));
    if (const auto &d = at(Damage::TooLong); d.count)
        out.append(QStringLiteral("damaged: %1: longer than 1 MiB, skipped").arg(lines(d)));
    if (const auto &d = at(Damage::Sequence); d.count)
        out.append(QStringLiteral("damaged: sequence numbers out of order at %1").arg(lines(d)));
    if (const auto &d = at(Damage::SecondStart); d.count)
        out.append(QStringLiteral("damaged: a second run start at %1").arg(lines(d)));
    if (const auto &d = at(Damage::SecondEnd); d.count)
        out.append(QStringLiteral("damaged: a second run end at %1 (results: %2)")
                       .arg(lines(d), r.results.join(QStringLiteral(", "))));
    if (const auto &d = at(Damage::AfterEnd); d.count)
        out.append(QStringLiteral("damaged: artifacts after the run end at %1").arg(lines(d)));
    if (at(Damage::NoStart).count)
        out.append(QStringLiteral("damaged: no run start"));
    if (const auto &d = at(Damage::Overflow); d.count)
        out.append(QStringLiteral("damaged: more steps, series or items than a page keeps (%1, %2, %3), not shown "
                                  "nor judged: %4")
                       .arg(MaxStepsKept)
                       .arg(MaxSeriesKept)
                       .arg(MaxItemsKept)
                       .arg(lines(d)));
    if (const auto &d = at(Damage::CutLine); d.count)
        out.append(QStringLiteral("incomplete: the last line (%1) is cut short (%2)").arg(en(d), d.first));
    if (at(Damage::NoEnd).count)
        out.append(QStringLiteral("incomplete: no run end"));
    if (const auto &d = at(Damage::StepsOpen); d.count)
        out.append(QStringLiteral("incomplete: steps without their end (%1)").arg(en(d)));
    if (at(Damage::OverSize).count)
        out.append(QStringLiteral("incomplete: read up to 2 GiB, not further"));
    return out;
}

} // namespace report::detail
