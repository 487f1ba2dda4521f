// The record reader and the page on any bytes, as `--report` takes a file:
// either no page, with one line saying why, and then no line of the input is
// an artifact of a record; or a whole HTML page whose every tag and attribute
// is one the page itself writes (nothing from the record is markup), that
// says the damage the input has (a line that is no JSON object: ЗАПИСЬ
// ПОВРЕЖДЕНА; no run end: incomplete), and shows green PASS only for a whole
// check with one PASS run end.
#include "FuzzSupport.h"
#include "report/Report.h"

#include <QByteArrayView>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QString>

namespace {

using fuzz::show;

const QSet<QByteArray> Tags{"html", "head", "meta", "title", "style", "body", "h1", "h2", "h3", "div", "span",
                            "table", "tr", "th", "td", "colgroup", "col", "figure", "figcaption", "svg", "rect",
                            "line", "text", "polyline", "circle", "section", "pre", "p", "ul", "li", "b", "br"};
const QSet<QByteArray> Attributes{"lang", "charset", "id", "class", "viewBox", "font-size", "font-family", "x", "y",
                                  "width", "height", "fill", "stroke", "fill-opacity", "stroke-opacity",
                                  "stroke-dasharray", "x1", "x2", "y1", "y2", "text-anchor", "stroke-width",
                                  "stroke-linejoin", "points", "cx", "cy", "r"};

bool isName(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// Every tag of the page is the page's own: a known name, known attributes, values in double quotes holding no
// markup; the style sheet is the page's constant one.
void checkMarkup(const QByteArray &html)
{
    FUZZ_CHECK(html.startsWith("<!DOCTYPE html>\n<html lang=\"ru\">"), show(html.left(80)));
    FUZZ_CHECK(html.endsWith("</body></html>\n"), show(html.right(80)));
    qsizetype at = html.indexOf('>') + 1;
    while ((at = html.indexOf('<', at)) >= 0) {
        qsizetype i = at + 1;
        if (i < html.size() && html[i] == '/')
            ++i;
        const qsizetype nameFrom = i;
        while (i < html.size() && isName(html[i]))
            ++i;
        const QByteArray name = html.mid(nameFrom, i - nameFrom);
        FUZZ_CHECK(Tags.contains(name), QStringLiteral("tag <%1> at %2").arg(show(name)).arg(at));
        for (;;) {
            while (i < html.size() && html[i] == ' ')
                ++i;
            if (i < html.size() && (html[i] == '>' || html[i] == '/'))
                break;
            const qsizetype attributeFrom = i;
            while (i < html.size() && isName(html[i]))
                ++i;
            const QByteArray attribute = html.mid(attributeFrom, i - attributeFrom);
            FUZZ_CHECK(Attributes.contains(attribute) && i + 1 < html.size() && html[i] == '=' && html[i + 1] == '"',
                       QStringLiteral("attribute '%1' of <%2> at %3").arg(show(attribute), show(name)).arg(at));
            const qsizetype end = html.indexOf('"', i + 2);
            FUZZ_CHECK(end > 0 && !html.mid(i + 2, end - i - 2).contains('<'), QStringLiteral("value at %1").arg(i));
            i = end + 1;
        }
        if (name == "style") {
            // The constant style sheet: no record text in it.
            const qsizetype end = html.indexOf("</style>", i);
            FUZZ_CHECK(end > 0 && !html.mid(i, end - i).contains('<') && html.mid(i, end - i).contains("@page { size: A4;"),
                       QStringLiteral("style sheet"));
            at = end + 1;
            continue;
        }
        at = i;
    }
}

struct Lines {
    bool anyArtifact = false;
    bool garbage = false; // a whole line that is no JSON object, or a line over 1 MiB
    int runEnds = 0, passEnds = 0;
    bool check = false;
};

// What the input's lines are, read here the plain way.
Lines linesOf(const QByteArray &input)
{
    Lines out;
    const QList<QByteArray> lines = input.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        const bool whole = i + 1 < lines.size();
        if (i == 0 && line.startsWith("\xEF\xBB\xBF"))
            line = line.mid(3);
        if (line.size() > (1 << 20)) {
            out.garbage = true;
            continue;
        }
        if (line.trimmed().isEmpty())
            continue;
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
        if (error.error != QJsonParseError::NoError || !doc.isObject()) {
            // A last line that does not parse is cut short, not garbage.
            out.garbage = out.garbage || whole || error.error == QJsonParseError::NoError;
            continue;
        }
        const QJsonObject o = doc.object();
        const QJsonValue run = o.value(QLatin1String("testRunArtifact"));
        if (!run.isObject() && !o.value(QLatin1String("testStepArtifact")).isObject()
            && !o.contains(QLatin1String("schemaVersion"))) {
            out.garbage = true;
            continue;
        }
        out.anyArtifact = true;
        const QJsonValue end = run.toObject().value(QLatin1String("testRunEnd"));
        if (end.isObject()) {
            ++out.runEnds;
            out.passEnds += end.toObject().value(QLatin1String("result")).toString() == QLatin1String("PASS");
        }
        const QJsonValue kind = run.toObject()
                                    .value(QLatin1String("testRunStart"))
                                    .toObject()
                                    .value(QLatin1String("parameters"))
                                    .toObject()
                                    .value(QLatin1String("kind"));
        out.check = out.check || kind.toString() == QLatin1String("check");
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // First, so that it ends last: it weighs what the input kept.
    const fuzz::InputScope scope;
    const QByteArray input(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    QString error;
    const auto page = report::render(input, &error);
    const Lines lines = linesOf(input);
    if (!page) {
        FUZZ_CHECK(!error.isEmpty() && !error.contains(QLatin1Char('\n')), error);
        FUZZ_CHECK(!lines.anyArtifact, QStringLiteral("refused, with an artifact in it: ") + error);
        return 0;
    }
    FUZZ_CHECK(lines.anyArtifact, QStringLiteral("a page of no artifact"));
    checkMarkup(page->html);
    // Valid UTF-8 throughout.
    FUZZ_CHECK(QByteArrayView(page->html).isValidUtf8(), QStringLiteral("not UTF-8"));
    const QString said = page->damage.join(QLatin1Char('\n'));
    for (const QString &line : page->damage)
        FUZZ_CHECK(!line.isEmpty() && !line.contains(QLatin1Char('\n')), said);
    if (lines.garbage)
        FUZZ_CHECK(said.contains(QLatin1String("damaged: ")) && page->html.contains("class=\"verdict damaged\""),
                   QStringLiteral("garbage not said: ") + said);
    if (lines.runEnds == 0)
        FUZZ_CHECK(page->damage.contains(QLatin1String("incomplete: no run end")), said);
    if (lines.runEnds > 1)
        FUZZ_CHECK(said.contains(QLatin1String("damaged: a second run end")), said);
    if (page->html.contains("class=\"verdict pass\""))
        FUZZ_CHECK(page->damage.isEmpty() && lines.runEnds == 1 && lines.passEnds == 1 && lines.check,
                   QStringLiteral("PASS over: ") + said);
    return 0;
}
