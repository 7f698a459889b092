// C entry points of the text reader. The byte operations see the file's
// bytes as the buffer holds them; read_num and read_num_f read characters.
#include <cstring>
#include <vector>

#include "common/host_io.h"
#include "subtitle/text.h"

using zen::sub::TextReader;

namespace {

// Makes at least n bytes available when the file has them.
bool have(zen_sub_text_buf& b, uint32_t n) {
  // A refill moves the unread bytes to the front, so a pointer taken from cursor before this call
  // may no longer fit.
  if (b.available >= n) return true;
  // False does not always mean the end of the file: the window can never hold more than capacity
  // bytes, and ssub_buf_skip seeks in that case.
  if (n > b.capacity) return false;
  zen::sub::buf_fill(b, b.capacity);
  return b.available >= n;
}

// The caller must have made n bytes available through have; nothing is checked here.
void consume(zen_sub_text_buf& b, uint32_t n) {
  b.cursor += n;
  b.available -= n;
  b.offset += n;
}

bool next_byte(zen_sub_text_buf& b, uint8_t& c) {
  if (!have(b, 1)) return false;
  c = *b.cursor;
  consume(b, 1);
  return true;
}

}  // namespace

extern "C" {

ZEN_API int32_t ssub_buf_init(const zen_host_io* io, void* host_handle, zen_sub_text_buf* buf, uint32_t size,
                              uint32_t encoding) {
  if (!buf) return SSUB_ERR_HANDLE;
  return zen::sub::buf_init(*buf, io, host_handle, size, encoding);
}

ZEN_API void ssub_buf_deinit(zen_sub_text_buf* buf) {
  if (buf) zen::sub::buf_deinit(*buf);
}

ZEN_API void ssub_buf_reset(zen_sub_text_buf* buf) {
  if (buf) zen::sub::buf_reset(*buf);
}

ZEN_API int32_t ssub_buf_fread(zen_sub_text_buf* buf, uint32_t n) {
  if (!buf) return 0;
  return static_cast<int32_t>(zen::sub::buf_fill(*buf, n));
}

ZEN_API int32_t ssub_buf_skip(zen_sub_text_buf* buf, uint32_t n) {
  if (!buf || !buf->data) return 0;
  if (have(*buf, n)) {
    consume(*buf, n);
    return 1;
  }
  // Further than the buffer reaches: reposition the file.
  const uint64_t target = uint64_t{buf->offset} + n;
  // Refused before the reset below, so a target past 32 bits leaves the buffer as it was.
  if (target > UINT32_MAX || !buf->io || !buf->io->seek) return 0;
  const int64_t pos = static_cast<int64_t>(target);
  zen::sub::buf_reset(*buf);
  if (buf->io->seek(buf->handle, &pos) != 0) return 0;
  buf->offset = static_cast<uint32_t>(target);
  // Needs at least one byte at the target: a seek that lands exactly on the end of the file
  // returns 0.
  return zen::sub::buf_fill(*buf, buf->capacity) > 0 ? 1 : 0;
}

// Returns 0 for success and 1 when the data has ended, the reverse of ssub_buf_skip.
ZEN_API int32_t ssub_buf_get_ch(zen_sub_text_buf* buf, uint8_t* c) {
  uint8_t v = 0;
  if (!buf || !next_byte(*buf, v)) return 1;
  // In UTF-16 a zero byte is taken for half of an ASCII unit and passed over. Big-endian 00 41
  // gives 0x41; with little-endian 41 00 42 00 the first call gives 0x41 and the second drops the
  // zero and gives 0x42.
  if (v == 0 && zen::sub::is_utf16(buf->encoding) && !next_byte(*buf, v)) return 1;
  if (c) *c = v;
  return 0;
}

// Shows the raw next byte, so a zero that ssub_buf_get_ch would pass over is visible here.
ZEN_API int32_t ssub_buf_peek_ch(zen_sub_text_buf* buf, uint8_t* c) {
  if (!buf || !have(*buf, 1)) return 1;
  if (c) *c = *buf->cursor;
  return 0;
}

// Returns the distance in bytes from the cursor to c, or -1, and consumes nothing.
ZEN_API int32_t ssub_buf_search(zen_sub_text_buf* buf, uint8_t c) {
  if (!buf || !buf->data) return -1;
  // The result does not matter: the call fills the window as far as the file allows, and whatever
  // arrived is searched.
  have(*buf, buf->capacity);
  if (const void* p = std::memchr(buf->cursor, c, buf->available))
    return static_cast<int32_t>(static_cast<const uint8_t*>(p) - buf->cursor);
  // Read ahead through the file, then go back to where the buffer ends.
  const zen_host_io* io = buf->io;
  if (!io || !io->read || !io->seek) return -1;
  // The next buf_fill appends at this file position, so it must be restored after reading ahead,
  // whether or not c was found.
  const int64_t resume = int64_t{buf->offset} + buf->available;
  std::vector<uint8_t> chunk(4096);
  int64_t found = -1;
  // Chunk hits count from the cursor: with 100 bytes in the window, index 5 of the first chunk
  // gives 105.
  uint64_t passed = buf->available;
  for (;;) {
    const size_t got = zen::read_full(*io, buf->handle, chunk.data(), chunk.size());
    if (got == 0) break;
    if (const void* p = std::memchr(chunk.data(), c, got)) {
      found = static_cast<int64_t>(passed + (static_cast<const uint8_t*>(p) - chunk.data()));
      break;
    }
    passed += got;
    // Distances are returned as int32_t, so a hit further on could not be reported.
    if (passed > INT32_MAX) break;
  }
  io->seek(buf->handle, &resume);
  return found >= 0 && found <= INT32_MAX ? static_cast<int32_t>(found) : -1;
}

// A stop of 0 and a limit of 0 switch both tests off, leaving an exact search to the end of the
// data.
ZEN_API int32_t ssub_buf_skip_ch(zen_sub_text_buf* buf, uint8_t c) {
  return ssub_buf_skip_ch_ex(buf, c, 0, 0, 1);
}

// Returns the bytes consumed including the match, 0 when stop or limit ended the search, and -1 at
// the end of the data. Bytes passed before a 0 or -1 stay consumed.
ZEN_API int32_t ssub_buf_skip_ch_ex(zen_sub_text_buf* buf, uint8_t c, uint8_t stop, int32_t limit, int32_t exact) {
  if (!buf) return -1;
  const uint8_t upper = (!exact && c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 32) : c;
  int32_t count = 0;
  for (;;) {
    if (!have(*buf, 1)) return -1;
    const uint8_t v = *buf->cursor;
    // The target wins when it equals stop. The stop byte itself is left unread.
    if (v != c && v != upper && stop != 0 && v == stop) return 0;
    if (limit > 0 && count >= limit) return 0;
    consume(*buf, 1);
    ++count;
    if (v == c || v == upper) return count;
  }
}

// Stops in front of c and leaves it unread, so 0 means c was already next, whereas
// ssub_buf_skip_ch would return 1 there.
ZEN_API int32_t ssub_buf_meet_ch(zen_sub_text_buf* buf, uint8_t c) {
  if (!buf) return -1;
  int32_t count = 0;
  for (;;) {
    if (!have(*buf, 1)) return -1;
    if (*buf->cursor == c) return count;
    consume(*buf, 1);
    ++count;
  }
}

// Searches only the bytes already in the window and does not refill. Without a match it returns 0
// and the cursor stays put.
ZEN_API int32_t ssub_buf_skip_str(zen_sub_text_buf* buf, const char* str) {
  if (!buf || !str || !buf->data) return 0;
  const size_t n = std::strlen(str);
  if (n == 0 || n > buf->available) return 0;
  for (size_t i = 0; i + n <= buf->available; ++i)
    if (std::memcmp(buf->cursor + i, str, n) == 0) {
      consume(*buf, static_cast<uint32_t>(i + n));
      return static_cast<int32_t>(i + n);
    }
  return 0;
}

// Returns 1 at the end of the data and 0 when the next character is no digit, so neither value
// proves that a number was read.
ZEN_API uint32_t read_num(zen_sub_text_buf* buf) {
  if (!buf || !buf->data) return 1;
  TextReader r(*buf);
  while (r.peek() == 0) r.get();
  if (r.at_end()) return 1;
  return r.number().value_or(0);
}

// Uses the same two fallback values. decimal takes nine characters by default, so "1234567.891"
// gives 1234567.8 and leaves "91" unread.
ZEN_API double read_num_f(zen_sub_text_buf* buf) {
  if (!buf || !buf->data) return 1.0;
  TextReader r(*buf);
  while (r.peek() == 0) r.get();
  if (r.at_end()) return 1.0;
  return r.decimal().value_or(0.0);
}

}  // extern "C"
