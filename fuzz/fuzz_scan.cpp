// The pure protocol code on untrusted bytes: the scan rules, command
// composition, the reply tests, Windows-1251 and the wire trace's escaping.
//
// Input: a mode byte, then the mode's bytes.
//   mode 0: a pattern, 0x1E, a reply, scanned with room for (first byte % 12) values
//   mode 1: a reply scanned with the unit's three patterns
//   mode 2: nine 32-bit numbers printed the unit's way and scanned back
//   mode 3: a wait value (4 bytes) and a modem line, composed in every envelope
//   mode 4: any bytes through the reply tests, Windows-1251 and the trace escape
#include "FuzzSupport.h"
#include "platform/TracingDriver.h"
#include "protocol/Command.h"
#include "protocol/Cp1251.h"
#include "protocol/Scan.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

using fuzz::show;

// The rules read literally: at "%d" white space is skipped and an optionally
// signed decimal integer in 32 bits is read; a line feed matches any run of
// white space; any other character must equal the next reply character.
int referenceScan(const char *reply, const char *pattern, std::int32_t *values, int maxValues)
{
    int count = 0;
    const char *r = reply;
    for (const char *f = pattern; *f; ++f) {
        if (f[0] == '%' && f[1] == 'd') {
            if (count == maxValues)
                break;
            const char *start = r;
            while (*start == ' ' || (*start >= '\t' && *start <= '\r'))
                ++start;
            const char *digits = start + (*start == '+' || *start == '-');
            if (*digits < '0' || *digits > '9')
                break;
            errno = 0;
            char *end = nullptr;
            const long long v = std::strtoll(start, &end, 10);
            if (errno == ERANGE || v < INT32_MIN || v > INT32_MAX)
                break;
            values[count++] = static_cast<std::int32_t>(v);
            r = end;
            ++f;
        } else if (*f == '\n') {
            while (*r == ' ' || (*r >= '\t' && *r <= '\r'))
                ++r;
        } else {
            if (*r != *f)
                break;
            ++r;
        }
    }
    return count;
}

// Scans with an array of exactly maxValues numbers on the heap, so a write
// past it is caught, and compares with the literal reading of the rules.
void scanBoth(const QByteArray &reply, const QByteArray &pattern, int maxValues)
{
    std::vector<std::int32_t> got(static_cast<std::size_t>(maxValues));
    std::vector<std::int32_t> want(static_cast<std::size_t>(maxValues));
    const int n = protocol::scanReply(reply.constData(), pattern.constData(), got.data(), maxValues);
    const int m = referenceScan(reply.constData(), pattern.constData(), want.data(), maxValues);
    const QString detail = QStringLiteral("reply \"%1\" pattern \"%2\": %3 numbers, the rules give %4")
                               .arg(show(reply), show(pattern))
                               .arg(n)
                               .arg(m);
    FUZZ_CHECK(n >= 0 && n <= maxValues, detail);
    FUZZ_CHECK(n == m, detail);
    FUZZ_CHECK(std::equal(got.begin(), got.begin() + n, want.begin()), detail);
}

std::int32_t int32At(const QByteArray &bytes, int at)
{
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v = v << 8 | static_cast<std::uint8_t>(at + i < bytes.size() ? bytes[at + i] : 0);
    std::int32_t out;
    std::memcpy(&out, &v, sizeof out);
    return out;
}

void roundTrip(const QByteArray &bytes)
{
    std::int32_t sent[9];
    QByteArray reply;
    for (int i = 0; i < 9; ++i) {
        sent[i] = int32At(bytes, 4 * i);
        reply += QByteArray::number(sent[i]) + (i < 8 ? "," : "\r\n");
    }
    std::int32_t got[9] = {};
    const int n = protocol::scanReply(reply.constData(), "%d,%d,%d,%d,%d,%d,%d,%d,%d\n", got, 9);
    FUZZ_CHECK(n == 9 && std::equal(got, got + 9, sent), QStringLiteral("reply \"%1\"").arg(show(reply)));
}

// One envelope family: present exactly when the whole command fits in 127
// bytes, and then exactly head, wait value, comma, line and tail.
template <class Compose>
void checkEnvelope(Compose compose, int waitMs, const QByteArray &line, const char *tail)
{
    const QByteArray whole = "GSMCOMMAND=" + QByteArray::number(waitMs) + ',' + line + tail;
    const auto command = compose(waitMs, line);
    const QString detail = QStringLiteral("wait %1 line \"%2\"").arg(waitMs).arg(show(line));
    FUZZ_CHECK(command.has_value() == (whole.size() <= protocol::MaxCommandLength), detail);
    if (command)
        FUZZ_CHECK(*command == whole, detail);
}

void compose(const QByteArray &bytes)
{
    const int waitMs = int32At(bytes, 0);
    const QByteArray line = bytes.mid(4);
    checkEnvelope(protocol::envelope, waitMs, line, "\r;$");
    checkEnvelope(protocol::envelopeVoice, waitMs, line, "\r;");
    const QByteArray escape = protocol::envelopeEscape(waitMs);
    FUZZ_CHECK(escape == "GSMCOMMAND=" + QByteArray::number(waitMs) + ",+++;$", show(escape));
    const auto test = protocol::deviceTest(waitMs, int32At(bytes, 4));
    FUZZ_CHECK(test && test->startsWith("DEVICE_TEST,") && test->endsWith('$'), QString::number(waitMs));
    // "%s" stops at the line's first zero byte, as C text does.
    const QByteArray text(line.constData());
    const auto plain = protocol::composeCommand("%s", text.constData());
    FUZZ_CHECK(plain.has_value() == (text.size() <= protocol::MaxCommandLength), show(text));
    if (plain)
        FUZZ_CHECK(*plain == text, show(text));
}

QByteArray unescape(const QByteArray &escaped)
{
    QByteArray out;
    for (qsizetype i = 0; i < escaped.size(); ++i) {
        if (escaped[i] != '\\' || i + 1 == escaped.size()) {
            out += escaped[i];
            continue;
        }
        const char c = escaped[++i];
        if (c == 'r')
            out += '\r';
        else if (c == 'n')
            out += '\n';
        else if (c == 'x') {
            out += static_cast<char>(escaped.mid(i + 1, 2).toInt(nullptr, 16));
            i += 2;
        } else
            out += c;
    }
    return out;
}

void replyBytes(const QByteArray &bytes)
{
    // The text of a zeroed 128-byte buffer holding at most 127 reply bytes.
    char buffer[protocol::ReplyBufferSize] = {};
    const QByteArray read = bytes.left(protocol::MaxReplyLength);
    std::memcpy(buffer, read.constData(), static_cast<std::size_t>(read.size()));
    const QByteArray reply = protocol::replyText(buffer, protocol::ReplyBufferSize);
    FUZZ_CHECK(reply == QByteArray(read.constData()), show(read));
    FUZZ_CHECK(reply.size() <= protocol::MaxReplyLength && !reply.contains('\0'), show(reply));
    // The version read: ten bytes, shown up to the first zero.
    const QByteArray version = protocol::replyText(bytes.constData(), static_cast<int>(std::min<qsizetype>(bytes.size(), 10)));
    FUZZ_CHECK(version.size() <= 10 && !version.contains('\0'), show(version));

    FUZZ_CHECK(protocol::envelopeFallbackText(reply) == reply.mid(11), show(reply));
    for (const char *token : {"OK", "READY", "GSMCOMMAND=", "+CGREG: 0,1", "CONNECT", "TOGLEBUTTON"}) {
        const bool found = std::search(reply.begin(), reply.end(), token, token + std::strlen(token)) != reply.end();
        FUZZ_CHECK(protocol::contains(reply, token) == found, show(reply) + QLatin1Char(' ') + QLatin1String(token));
        const bool begins = reply.size() >= qsizetype(std::strlen(token)) &&
                            std::memcmp(reply.constData(), token, std::strlen(token)) == 0;
        FUZZ_CHECK(protocol::beginsWith(reply, token) == begins, show(reply) + QLatin1Char(' ') + QLatin1String(token));
    }

    // Windows-1251: one character per byte; every byte but 0x98 comes back.
    const QString decoded = cp1251::decode(bytes);
    FUZZ_CHECK(decoded.size() == bytes.size(), show(bytes));
    if (!bytes.contains('\x98')) {
        const auto encoded = cp1251::encode(decoded);
        FUZZ_CHECK(encoded && *encoded == bytes, show(bytes));
    }
    // Any text: refused, or encoded so that it decodes to itself.
    const QString typed = QString::fromUtf8(bytes);
    QChar bad;
    if (const auto encoded = cp1251::encode(typed, &bad))
        FUZZ_CHECK(cp1251::decode(*encoded) == typed, show(bytes));
    else
        FUZZ_CHECK(typed.contains(bad), show(bytes));

    // The wire trace keeps each call on one printable line and loses no byte.
    const QByteArray escaped = TracingDriver::escape(bytes);
    FUZZ_CHECK(std::all_of(escaped.begin(), escaped.end(), [](char c) { return c >= 0x20 && c < 0x7f; }), show(escaped));
    FUZZ_CHECK(unescape(escaped) == bytes, show(bytes));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::Input in(data, size);
    const int mode = in.byte() % 5;
    switch (mode) {
    case 0: {
        const int maxValues = in.byte() % 12;
        const QByteArray rest = in.rest();
        const qsizetype cut = rest.indexOf('\x1e');
        const QByteArray pattern = cut < 0 ? rest : rest.left(cut);
        const QByteArray reply = cut < 0 ? QByteArray() : rest.mid(cut + 1);
        scanBoth(reply, pattern, maxValues);
        break;
    }
    case 1: {
        const QByteArray reply = in.rest();
        scanBoth(reply, "%d,%d,%d,%d,%d,%d,%d,%d,%d\n", 9);
        scanBoth(reply, "ADD_TEST=%d,%d", 2);
        scanBoth(reply, "WORKGSM=%d", 1);
        break;
    }
    case 2: roundTrip(in.rest()); break;
    case 3: compose(in.rest()); break;
    default: replyBytes(in.rest()); break;
    }
    return 0;
}
