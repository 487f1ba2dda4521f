#include "protocol/Cp1251.h"

#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <stdexcept>
#include <string>

namespace cp1251 {

namespace {
class Converter {
public:
    Converter(const char *to, const char *from) : cd_(iconv_open(to, from))
    {
        if (!valid())
            problem_ = std::string("Windows-1251 texts cannot be converted: iconv_open(\"") + to + "\", \"" + from +
                       "\") failed (" + std::strerror(errno) +
                       "); the C library's character set modules (gconv) are missing: the installation is broken";
    }
    ~Converter()
    {
        if (valid())
            iconv_close(cd_);
    }
    Converter(const Converter &) = delete;
    Converter &operator=(const Converter &) = delete;
    bool valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    // Every text of the unit and the window crosses here: without the
    // converter nothing could be shown or sent as written, so it is an error,
    // never a guess at another code page.
    Converter &ready()
    {
        if (!valid())
            throw std::runtime_error(problem_);
        return *this;
    }
    const std::string &problem() const { return problem_; }
    // One step of iconv, going on from the shift state the last step left.
    size_t convert(char **in, size_t *inLeft, char **out, size_t *outLeft)
    {
        return iconv(cd_, in, inLeft, out, outLeft);
    }
    // Back to the initial shift state.
    void reset() { iconv(cd_, nullptr, nullptr, nullptr, nullptr); }

private:
    iconv_t cd_;
    std::string problem_; // empty when valid
};

Converter &decoder()
{
    static Converter c("UTF-8", "CP1251");
    return c;
}
Converter &encoder()
{
    static Converter c("CP1251", "UTF-8");
    return c;
}
} // namespace

std::string whyUnavailable()
{
    return decoder().valid() ? encoder().problem() : decoder().problem();
}

QString decode(const QByteArray &bytes)
{
    Converter &c = decoder().ready();
    c.reset();
    QByteArray utf8(bytes.size() * 3 + 3, Qt::Uninitialized);
    char *in = const_cast<char *>(bytes.constData());
    size_t inLeft = static_cast<size_t>(bytes.size());
    char *out = utf8.data();
    size_t outLeft = static_cast<size_t>(utf8.size());
    while (inLeft > 0) {
        if (c.convert(&in, &inLeft, &out, &outLeft) != static_cast<size_t>(-1))
            break;
        if (errno != EILSEQ && errno != EINVAL)
            break;
        // An unmapped byte: a replacement character in its place, then go on.
        static const char replacement[] = "\xEF\xBF\xBD";
        for (char ch : {replacement[0], replacement[1], replacement[2]}) {
            *out++ = ch;
            --outLeft;
        }
        ++in;
        --inLeft;
    }
    utf8.truncate(static_cast<int>(out - utf8.data()));
    return QString::fromUtf8(utf8);
}

std::optional<QByteArray> encode(const QString &text, QChar *badChar)
{
    Converter &c = encoder().ready();
    // Character by character, so the one that cannot be written can be named.
    QByteArray result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const bool pair = text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
        // Half a surrogate pair is no character: UTF-8 would carry it as "?".
        if (text[i].isSurrogate() && !pair) {
            if (badChar)
                *badChar = text[i];
            return std::nullopt;
        }
        QByteArray utf8 = text.mid(i, pair ? 2 : 1).toUtf8();
        char outBuf[4];
        char *in = utf8.data();
        size_t inLeft = static_cast<size_t>(utf8.size());
        char *out = outBuf;
        size_t outLeft = sizeof outBuf;
        c.reset();
        // One byte a character: the converter drops a few characters it
        // cannot write (the tag characters) without a word.
        if (c.convert(&in, &inLeft, &out, &outLeft) == static_cast<size_t>(-1) || inLeft != 0 || out - outBuf != 1) {
            if (badChar)
                *badChar = text[i];
            return std::nullopt;
        }
        result.append(outBuf, static_cast<int>(out - outBuf));
        if (pair)
            ++i;
    }
    return result;
}

} // namespace cp1251
