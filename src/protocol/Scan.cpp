/*
 * Matches a reply against a pattern from the reply's first character and fills values with each
 * "%d" it reads, returning how many it read. readInt reads one integer, and isSpace and isDigit
 * test only ASCII characters, so the result does not depend on the locale.
 */
#include "protocol/Scan.h"

namespace protocol {

namespace {
bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Reads one "%d" at p; advances p past it. False on no number or overflow.
bool readInt(const char *&p, std::int32_t &out)
{
    const char *q = p;
    while (isSpace(*q))
        ++q;
    bool negative = false;
    if (*q == '+' || *q == '-') {
        negative = *q == '-';
        ++q;
    }
    if (!isDigit(*q))
        return false;
    // Accumulate as a negative magnitude so that INT32_MIN fits.
    std::int64_t value = 0;
    for (; isDigit(*q); ++q) {
        value = value * 10 + (*q - '0');
        // The run stops at 2147483648, the magnitude of INT32_MIN, so a longer run of digits fails
        // before the int64 could overflow.
        if (value > std::int64_t(INT32_MAX) + 1)
            return false;
    }
    // Only a negative number may reach the magnitude 2147483648, so "+2147483648" is refused here.
    if (!negative && value > INT32_MAX)
        return false;
    out = static_cast<std::int32_t>(negative ? -value : value);
    // p moves only on success, so a failed read leaves the reply position at the start of the
    // number.
    p = q;
    return true;
}
} // namespace

int scanReply(const char *reply, const char *pattern, std::int32_t *values, int maxValues)
{
    int count = 0;
    const char *r = reply;
    for (const char *f = pattern; *f != '\0'; ++f) {
        if (f[0] == '%' && f[1] == 'd') {
            // A pattern with more "%d" than maxValues stops at the first extra one. For example,
            // "+CSQ: 17,99" scanned with "+CSQ: %d,%d" matches each literal character and reads 17
            // and then 99, which gives 2.
            if (count >= maxValues || !readInt(r, values[count]))
                break;
            ++count;
            ++f;
        } else if (*f == '\n') {
            while (isSpace(*r))
                ++r;
        } else {
            // The reply's terminating zero equals no pattern character, so a reply shorter than
            // the pattern ends the scan here.
            if (*r != *f)
                break;
            ++r;
        }
    }
    return count;
}

} // namespace protocol
