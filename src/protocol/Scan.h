#pragma once
// The scan rules for replies: the pattern is matched from the first character
// of the reply. "%d" skips white space and reads an optionally signed decimal
// integer; a line feed matches any run of white space, or none; every other
// pattern character must equal the next reply character exactly. Scanning
// stops at the first mismatch; the result is how many integers were read.
// A number outside the 32-bit range is a mismatch: it is not read.
#include <cstdint>

namespace protocol {

int scanReply(const char *reply, const char *pattern, std::int32_t *values, int maxValues);

} // namespace protocol
