// Text encodings of subtitle files: byte order marks, the UTF-8 check, and
// the UTF-16 to UTF-8 conversion of delivered text.
#pragma once

#include <cstdint>
#include <string>

#include "common/cursor.h"

namespace zen::sub {

// 1 when the bytes are UTF-8: one to four byte sequences (lead bytes 00-7F,
// C0-DF, E0-EF, F0-F4). A sequence cut by the end of the bytes counts as
// valid (the window of a file may end inside a character).
bool is_utf8(Bytes data);

// ZEN_TEXT_* of a file from its first bytes: the byte order mark, else the
// UTF-8 check over the bytes from a tenth of the window to 5 bytes before
// its end (continuation bytes at the start of that range belong to a
// character begun before it), else single-byte text.
uint32_t detect_encoding(Bytes head);

// The length of the byte order mark the encoding starts with, when present.
size_t bom_length(Bytes head, uint32_t encoding);

// UTF-16 units (bytes / 2 of them, in the given byte order) as UTF-8,
// appended to out (the common converter: unpaired surrogates become U+FFFD,
// one unit never gives more than 3 bytes).
void utf16_to_utf8(Bytes units, bool big_endian, std::string& out);
// The most bytes utf16_to_utf8 gives for n bytes of UTF-16.
constexpr uint64_t utf16_to_utf8_bound(uint64_t n) { return n / 2 * 3; }

}  // namespace zen::sub
