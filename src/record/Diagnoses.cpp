// A diagnosis's words (Diagnoses.h).
#include "record/Diagnoses.h"

#include <QLatin1String>
#include <array>
#include <utility>

namespace record::diagnoses {
namespace {

// This table pairs each finding with the suffix its code ends in. channelCode and channelFinding
// both read it, so each one undoes the other.
constexpr std::array<std::pair<Finding, const char *>, 4> Suffixes{{
    {Finding::InRange, "-in-range"},
    {Finding::OutOfRange, "-out-of-range"},
    {Finding::NoReadings, "-no-readings"},
    {Finding::Interrupted, "-interrupted"},
}};

} // namespace

bool passes(const QString &type)
{
    return type == QLatin1String(Pass);
}

bool fails(const QString &type)
{
    return type == QLatin1String(Fail);
}

QString channelCode(const QString &channel, Finding finding)
{
    for (const auto &[f, suffix] : Suffixes)
        if (f == finding)
            return channel + QLatin1String(suffix);
    // This is reached only for a value outside the four findings in the table.
    return channel;
}

std::optional<ChannelFinding> channelFinding(const QString &code)
{
    for (const auto &[finding, suffix] : Suffixes) {
        const QLatin1String s(suffix);
        // The size check keeps a code that is only a suffix, such as "-in-range", from giving an
        // empty channel.
        if (code.endsWith(s) && code.size() > s.size())
            return ChannelFinding{code.chopped(s.size()), finding};
    }
    return std::nullopt;
}

QStringList channelsNamed(const QString &code)
{
    QStringList out;
    // A dash at index 0 is skipped, and "supply-in-range" gives "supply" and then "supply-in".
    for (qsizetype dash = code.indexOf(QLatin1Char('-')); dash > 0; dash = code.indexOf(QLatin1Char('-'), dash + 1))
        out << code.left(dash);
    return out;
}

} // namespace record::diagnoses
