/*
 * Builds the unit's command texts and reads its replies as bytes. composeCommand formats into a
 * fixed buffer and returns nullopt, rather than a cut command, when the text would exceed
 * MaxCommandLength. The envelope builders use it for the head and the wait, then append the modem
 * line as raw bytes and check the length again. The fixed commands are literals, and the reply
 * helpers compare bytes without decoding them.
 */
#include "protocol/Command.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace protocol {

namespace {
std::optional<QByteArray> vcompose(const char *format, va_list args)
{
    char buffer[ReplyBufferSize];
    // vsnprintf returns the length the whole text would have had, so an n above 127 means the
    // 128-byte buffer cut it, and the command is refused.
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    if (n < 0 || n > MaxCommandLength)
        return std::nullopt;
    return QByteArray(buffer, n);
}

std::optional<QByteArray> withLine(const char *head, int waitMs, const QByteArray &line, const char *tail)
{
    // The line may hold any byte, a zero included: join as bytes, not as %s.
    const auto prefix = composeCommand("%s%d,", head, waitMs);
    if (!prefix)
        return std::nullopt;
    // For a wait of 500 and the line AT, envelope gives GSMCOMMAND=500,AT\r;$.
    QByteArray text = *prefix + line + tail;
    if (text.size() > MaxCommandLength)
        return std::nullopt;
    return text;
}
} // namespace

std::optional<QByteArray> composeCommand(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    auto result = vcompose(format, args);
    va_end(args);
    return result;
}

std::optional<QByteArray> deviceTest(int output1, int output2)
{
    return composeCommand("DEVICE_TEST,%d,%d$", output1, output2);
}

QByteArray addTest() { return QByteArrayLiteral("ADD_TEST$"); }
QByteArray readVersion() { return QByteArrayLiteral("FL_READ_VERSION$"); }
QByteArray workGsm(int on) { return on ? QByteArrayLiteral("WORKGSM=1;$") : QByteArrayLiteral("WORKGSM=0;$"); }
QByteArray toggleButton() { return QByteArrayLiteral("TOGLEBUTTON;$"); }

std::optional<QByteArray> envelope(int waitMs, const QByteArray &modemLine)
{
    return withLine("GSMCOMMAND=", waitMs, modemLine, "\r;$");
}

QByteArray envelopeEscape(int waitMs)
{
    // Dereferenced without a check: the head, a decimal int and +++;$ come to at most 28 bytes,
    // well under the limit.
    return *composeCommand("GSMCOMMAND=%d,+++;$", waitMs);
}

std::optional<QByteArray> envelopeVoice(int waitMs, const QByteArray &modemLine)
{
    return withLine("GSMCOMMAND=", waitMs, modemLine, "\r;");
}

bool contains(const QByteArray &reply, const char *token)
{
    return reply.contains(token);
}

bool beginsWith(const QByteArray &reply, const char *token)
{
    return reply.startsWith(token);
}

QByteArray envelopeFallbackText(const QByteArray &reply)
{
    // Drops the first 11 bytes whether or not the reply starts with GSMCOMMAND=; a reply shorter
    // than that gives an empty array.
    return reply.mid(11);
}

QByteArray replyText(const char *buffer, int size)
{
    // Searches only within size; with no zero byte the whole size is taken.
    const void *end = std::memchr(buffer, '\0', static_cast<std::size_t>(size));
    return QByteArray(buffer, end ? static_cast<const char *>(end) - buffer : size);
}

} // namespace protocol
