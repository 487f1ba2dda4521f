#include "protocol/Cp1251.h"

#include <cerrno>
#include <iconv.h>

namespace cp1251 {

namespace {
class Converter {
public:
    Converter(const char *to, const char *from) : cd_(iconv_open(to, from)) {}
    ~Converter()
    {
        if (cd_ != reinterpret_cast<iconv_t>(-1))
            iconv_close(cd_);
    }
    Converter(const Converter &) = delete;
    Converter &operator=(const Converter &) = delete;
    bool valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    // One step of iconv; resets the shift state first.
    size_t convert(char **in, size_t *inLeft, char **out, size_t *outLeft)
    {
        return iconv(cd_, in, inLeft, out, outLeft);
    }
    void reset() { iconv(cd_, nullptr, nullptr, nullptr, nullptr); }

private:
    iconv_t cd_;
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

QString decode(const QByteArray &bytes)
{
    Converter &c = decoder();
    if (!c.valid())
        return QString::fromLatin1(bytes);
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
    Converter &c = encoder();
    if (!c.valid())
        return std::nullopt;
    // Character by character, so the one that cannot be written can be named.
    QByteArray result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const bool pair = text[i].isHighSurrogate() && i + 1 < text.size();
        QByteArray utf8 = text.mid(i, pair ? 2 : 1).toUtf8();
        char outBuf[4];
        char *in = utf8.data();
        size_t inLeft = static_cast<size_t>(utf8.size());
        char *out = outBuf;
        size_t outLeft = sizeof outBuf;
        c.reset();
        if (c.convert(&in, &inLeft, &out, &outLeft) == static_cast<size_t>(-1) || inLeft != 0) {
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
