/*
 * Feeds the subtitle parsers from a host file through a sliding window of bytes. buf_fill moves
 * the unread bytes to the front and appends more, buf_read_at repositions the file first, and
 * TextReader takes one- or two-byte characters from the window, refilling it when peek needs more.
 * As characters are consumed, cursor, available and offset change together: offset is the file
 * position of the byte at cursor, and offset + available is where the host must continue reading.
 * buf_init has to succeed before reading, and buf_deinit releases the window.
 */
#include "subtitle/text.h"

#include "common/cursor.h"
#include "common/host_io.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

namespace zen::sub {

namespace {
constexpr uint32_t kMinBuffer = 16;
}

int32_t buf_init(zen_sub_text_buf& b, const zen_host_io* io, void* handle, uint32_t size, uint32_t encoding) {
  // Overwrites the old data pointer, so a buffer in use needs buf_deinit first. If malloc then
  // fails, data stays null and buf_fill reads nothing.
  b = zen_sub_text_buf{};
  const uint32_t cap = std::max(size, kMinBuffer);
  b.data = static_cast<uint8_t*>(std::malloc(cap));
  if (!b.data) return SSUB_ERR_NOMEM;
  b.capacity = cap;
  b.cursor = b.data;
  b.encoding = encoding;
  b.io = io;
  b.handle = handle;
  return SSUB_OK;
}

void buf_deinit(zen_sub_text_buf& b) {
  std::free(b.data);
  b.data = b.cursor = nullptr;
  b.capacity = b.available = 0;
}

// Leaves offset alone, so the caller has to reposition the file and set offset before the next
// fill, as buf_read_at does.
void buf_reset(zen_sub_text_buf& b) {
  b.cursor = b.data;
  b.available = 0;
}

uint32_t buf_fill(zen_sub_text_buf& b, uint32_t n) {
  if (!b.data || !b.io || !b.io->read || !b.handle) return 0;
  if (b.cursor != b.data) {
    if (b.available > 0) std::memmove(b.data, b.cursor, b.available);
    b.cursor = b.data;
  }
  uint64_t want = std::min<uint64_t>(n, b.capacity - b.available);
  const uint64_t end = uint64_t{b.offset} + b.available;
  // Keeps offset + available within 32 bits, so consuming the whole window cannot wrap offset. At
  // the limit want becomes 0 and readers see the end of the data.
  want = std::min<uint64_t>(want, std::numeric_limits<uint32_t>::max() - end);
  const uint32_t got = static_cast<uint32_t>(read_full(*b.io, b.handle, b.data + b.available, want));
  b.available += got;
  return got;
}

uint32_t buf_read_at(zen_sub_text_buf& b, uint64_t offset, uint32_t len) {
  buf_reset(b);
  if (!b.io || !b.io->seek || offset > std::numeric_limits<uint32_t>::max()) return 0;
  const int64_t pos = static_cast<int64_t>(offset);
  if (b.io->seek(b.handle, &pos) != 0) return 0;
  b.offset = static_cast<uint32_t>(offset);
  return buf_fill(b, len);
}

uint32_t TextReader::peek(size_t k) {
  const uint64_t need = (uint64_t{k} + 1) * width_;
  if (b_.available < need) {
    if (need > b_.capacity) return kEnd;
    // Asks for a full window; buf_fill cuts that to the free room. A lone last byte in a UTF-16
    // file stays below need and reads as kEnd.
    buf_fill(b_, b_.capacity);
    if (b_.available < need) return kEnd;
  }
  const Bytes window(b_.cursor, b_.available);
  const size_t at = k * width_;
  if (width_ == 1) return window[at];
  return big_endian_ ? load_be16(window, at) : load_le16(window, at);
}

uint32_t TextReader::get() {
  const uint32_t c = peek();
  if (c == kEnd) return kEnd;
  b_.cursor += width_;
  b_.available -= width_;
  b_.offset += width_;
  return c;
}

bool TextReader::looking_at(std::string_view s, bool icase) {
  for (size_t i = 0; i < s.size(); ++i) {
    const uint32_t c = peek(i);
    if (c == kEnd) return false;
    const uint32_t want = static_cast<uint8_t>(s[i]);
    if (icase ? ascii_upper(c) != ascii_upper(want) : c != want) return false;
  }
  return true;
}

bool TextReader::accept(std::string_view s, bool icase) {
  if (!looking_at(s, icase)) return false;
  skip(s.size());
  return true;
}

bool TextReader::skip_past(uint32_t c) {
  for (;;) {
    const uint32_t u = get();
    if (u == kEnd) return false;
    if (u == c) return true;
  }
}

bool TextReader::skip_past(std::string_view s, bool icase) {
  for (;;) {
    // accept consumes nothing on a partial match, so the search restarts one character on:
    // "DDialogue:" matches from its second D.
    if (accept(s, icase)) return true;
    if (get() == kEnd) return false;
  }
}

void TextReader::skip_set(std::string_view set) {
  for (;;) {
    const uint32_t c = peek();
    // The range test must precede the cast to char, which would turn the unit 0x0120 into a space.
    if (c > 0x7F || set.find(static_cast<char>(c)) == std::string_view::npos) return;
    get();
  }
}

std::optional<uint32_t> TextReader::number() {
  if (!is_digit(peek())) return std::nullopt;
  uint32_t v = 0;
  while (is_digit(peek())) v = v * 10 + (get() - '0');
  return v;
}

// Collects characters first and parses afterwards, so "1.2.3" is consumed whole but yields 1.2.
std::optional<double> TextReader::decimal(int max_chars) {
  char text[16];
  int n = 0;
  bool digit = false;
  while (n < max_chars && n < 15) {
    const uint32_t c = peek();
    if (!is_digit(c) && c != '.') break;
    digit |= is_digit(c);
    text[n++] = static_cast<char>(get());
  }
  if (!digit) return std::nullopt;
  size_t used = 0;
  return parse_decimal(std::string_view(text, static_cast<size_t>(n)), &used);
}

uint64_t TextReader::measure_block() {
  // The end includes the last text line's break: "Hi\nYo\n\n" from offset 0 gives 6.
  uint64_t end = offset();
  for (;;) {
    const uint32_t c = peek();
    if (c == kEnd || c == '\n' || (c == '\r' && peek(1) == '\n')) return end;
    skip_line();
    end = offset();
  }
}

uint64_t TextReader::measure_line() {
  uint64_t end = offset();
  for (;;) {
    const uint32_t c = get();
    if (c == kEnd || c == '\n') return end;
    // A CR moves the end only once another character follows it: "a\rb\r\n" gives 3.
    if (c != '\r') end = offset();
  }
}

}  // namespace zen::sub
