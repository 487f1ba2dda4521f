#include "files/IniFile.h"

#include <vector>

namespace ini {
namespace {

struct Line {
    qsizetype begin; // first byte
    qsizetype end;   // past the last byte before the line break ("\n" or "\r\n")
    qsizetype next;  // first byte of the next line
};

// Windows Notepad starts a UTF-8 file with a byte-order mark: it belongs to
// no line, and an update leaves it where it is.
qsizetype bodyStart(const QByteArray &text)
{
    return text.startsWith("\xEF\xBB\xBF") ? 3 : 0;
}

std::vector<Line> linesOf(const QByteArray &text)
{
    std::vector<Line> out;
    qsizetype pos = bodyStart(text);
    while (pos < text.size()) {
        const qsizetype nl = text.indexOf('\n', pos);
        const qsizetype next = nl < 0 ? text.size() : nl + 1;
        qsizetype end = nl < 0 ? text.size() : nl;
        if (end > pos && text[end - 1] == '\r')
            --end;
        out.push_back({pos, end, next});
        pos = next;
    }
    return out;
}

bool sameName(const QByteArray &a, const QByteArray &b)
{
    return a.trimmed().toLower() == b.trimmed().toLower();
}

QByteArray content(const QByteArray &text, const Line &line)
{
    return text.mid(line.begin, line.end - line.begin);
}

// The name of a section header line, or nullopt for any other line.
std::optional<QByteArray> sectionName(const QByteArray &line)
{
    const QByteArray t = line.trimmed();
    if (!t.startsWith('['))
        return std::nullopt;
    const qsizetype close = t.indexOf(']');
    return (close < 0 ? t.mid(1) : t.mid(1, close - 1)).trimmed();
}

// Where the '=' of a key line is, or -1 for comments and other lines.
qsizetype equalsOf(const QByteArray &line)
{
    const QByteArray t = line.trimmed();
    if (t.isEmpty() || t.startsWith(';') || t.startsWith('['))
        return -1;
    const qsizetype eq = line.indexOf('=');
    return eq > 0 && !line.left(eq).trimmed().isEmpty() ? eq : -1;
}

// The line index of the first header of section, or -1.
int findSection(const QByteArray &text, const std::vector<Line> &lines, const QByteArray &section)
{
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto name = sectionName(content(text, lines[i]));
        if (name && sameName(*name, section))
            return static_cast<int>(i);
    }
    return -1;
}

QByteArray lineBreakOf(const QByteArray &text)
{
    return text.contains("\r\n") ? QByteArrayLiteral("\r\n") : QByteArrayLiteral("\n");
}

// What ends the text's last line before more is added after it: nothing
// when it has no line or ends with a line break, the "\n" that a lone "\r"
// lacks, or a whole line break.
QByteArray ending(const QByteArray &text, const QByteArray &lineBreak)
{
    if (text.size() == bodyStart(text) || text.endsWith('\n'))
        return {};
    return text.endsWith('\r') ? QByteArrayLiteral("\n") : lineBreak;
}

} // namespace

std::optional<QByteArray> value(const QByteArray &text, const QByteArray &section, const QByteArray &key)
{
    const std::vector<Line> lines = linesOf(text);
    const int header = findSection(text, lines, section);
    if (header < 0)
        return std::nullopt;
    for (std::size_t i = static_cast<std::size_t>(header) + 1; i < lines.size(); ++i) {
        const QByteArray line = content(text, lines[i]);
        if (sectionName(line))
            break;
        const qsizetype eq = equalsOf(line);
        if (eq > 0 && sameName(line.left(eq), key))
            return line.mid(eq + 1).trimmed();
    }
    return std::nullopt;
}

QByteArray withValue(const QByteArray &text, const QByteArray &section, const QByteArray &key,
                     const QByteArray &value)
{
    const std::vector<Line> lines = linesOf(text);
    const QByteArray lineBreak = lineBreakOf(text);
    const QByteArray keyLine = key + '=' + value;
    const int header = findSection(text, lines, section);
    if (header < 0)
        return text + ending(text, lineBreak) + '[' + section + ']' + lineBreak + keyLine + lineBreak;
    // The last line of the section that holds something: a new key goes
    // after it, before any blank lines that part it from the next section.
    std::size_t last = static_cast<std::size_t>(header);
    for (std::size_t i = last + 1; i < lines.size(); ++i) {
        const QByteArray line = content(text, lines[i]);
        if (sectionName(line))
            break;
        const qsizetype eq = equalsOf(line);
        if (eq > 0 && sameName(line.left(eq), key)) {
            QByteArray out = text;
            return out.replace(lines[i].begin, lines[i].end - lines[i].begin, line.left(eq) + '=' + value);
        }
        if (!line.trimmed().isEmpty())
            last = i;
    }
    const Line &after = lines[last];
    QByteArray out = text;
    if (after.next == text.size() && !text.endsWith('\n')) // the last line, without a line break
        return out + ending(text, lineBreak) + keyLine;
    return out.insert(after.next, keyLine + lineBreak);
}

} // namespace ini
