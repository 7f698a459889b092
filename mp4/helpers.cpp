// Small shared helpers of the MP4 family: byte-order converters, time and
// date conversion, binary search, the read buffer and the container stack.
#include <algorithm>
#include <cstring>
#include <ctime>
#include <new>

#include "common/time.h"
#include "mp4/file.h"
#include "common/host_handle.h"
#include "zendra/mp4.h"

namespace {

void reverse(void* p, size_t n) {
  auto* b = static_cast<uint8_t*>(p);
  std::reverse(b, b + n);
}

// Seconds from 1904-01-01, where MP4 times begin, to 1970-01-01: 24,107 days of 86,400 seconds
// each.
constexpr uint64_t kSeconds1904To1970 = 2'082'844'800;

}  // namespace

namespace zen::mp4 {

// Rescales value from timescale ticks per second to kUnitsPerSecond, rounding down: 3000 ticks at
// 90000 give a thirtieth of kUnitsPerSecond. A timescale of zero leaves the product undivided.
uint64_t conv_time(uint64_t value, uint64_t timescale) {
  // Unsigned 64-bit arithmetic as the format's times are; the product is
  // formed without wrapping, and a quotient beyond 64 bits saturates.
  const unsigned __int128 product = static_cast<unsigned __int128>(value) * zen::kUnitsPerSecond;
  const unsigned __int128 q = timescale ? product / timescale : product;
  return q > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(q);
}

// out must have room for 32 bytes, which are all cleared first, so a date that gmtime_r cannot
// convert leaves an empty string. The text itself takes 20 characters and a terminator.
void conv_date(uint64_t seconds_1904, char out[32]) {
  std::memset(out, 0, 32);
  // The subtraction wraps for dates before 1970, and the signed cast turns it back into a negative
  // time: 0 becomes -2,082,844,800, printed as 19040101T000000.000Z.
  const std::time_t t = static_cast<std::time_t>(static_cast<int64_t>(seconds_1904 - kSeconds1904To1970));
  std::tm tm{};
  if (!gmtime_r(&t, &tm)) return;
  std::strftime(out, 32, "%Y%m%dT%H%M%S.000Z", &tm);
}

uint64_t conv_date_1970(uint64_t seconds_1904) {
  return seconds_1904 <= kSeconds1904To1970 ? 0 : seconds_1904 * 1000 - kSeconds1904To1970 * 1000;
}

}  // namespace zen::mp4

extern "C" {

ZEN_API void smp4f_conv_u16(void* p) { reverse(p, 2); }
ZEN_API void smp4f_conv_u32(void* p) { reverse(p, 4); }
ZEN_API void smp4f_conv_u64(void* p) { reverse(p, 8); }
// Takes the width at run time: 2 and 4 are reversed whole, 3 swaps the outer bytes around the
// middle one, and other widths leave the data untouched.
ZEN_API void smp4f_conv_u32_with_i(void* p, int32_t n) {
  if (n == 4 || n == 2) reverse(p, static_cast<size_t>(n));
  if (n == 3) std::swap(static_cast<uint8_t*>(p)[0], static_cast<uint8_t*>(p)[2]);
}
ZEN_API void smp4f_conv_buf_u16(void* p, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) reverse(static_cast<uint8_t*>(p) + 2 * size_t{i}, 2);
}
ZEN_API void smp4f_conv_buf_u32(void* p, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) reverse(static_cast<uint8_t*>(p) + 4 * size_t{i}, 4);
}
ZEN_API void smp4f_conv_buf_u64(void* p, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) reverse(static_cast<uint8_t*>(p) + 8 * size_t{i}, 8);
}

ZEN_API uint64_t smp4f_conv_time(uint64_t value, uint64_t timescale) {
  return zen::mp4::conv_time(value, timescale);
}

ZEN_API void smp4f_conv_date(uint64_t seconds_1904, char out[32]) { zen::mp4::conv_date(seconds_1904, out); }

ZEN_API void smp4f_conv_date_1970utc(uint64_t seconds_1904, uint64_t* out) {
  if (out) *out = zen::mp4::conv_date_1970(seconds_1904);
}

// table must be sorted the way compare orders it, with key as the first argument and the entry as
// the second. Among equal entries the one probed first is returned, which need not be the first in
// the table.
ZEN_API const void* smp4f_bsearch(const void* table, uint32_t count, uint32_t entry_size, const void* key,
                                  smp4f_compare_fn compare, void* context) {
  if (!table || !compare || entry_size == 0) return nullptr;
  const auto* base = static_cast<const uint8_t*>(table);
  uint32_t lo = 0, hi = count;
  while (lo < hi) {
    // Half the remaining distance is added to lo because lo + hi could overflow 32 bits. With five
    // entries and a match at index 3, the probes are 2, 4 and 3.
    const uint32_t mid = lo + (hi - lo) / 2;
    const void* e = base + size_t{mid} * entry_size;
    const int32_t c = compare(key, e, context);
    if (c == 0) return e;
    if (c < 0)
      hi = mid;
    else
      lo = mid + 1;
  }
  return nullptr;
}

ZEN_API int32_t grammar_compare(const void* a, const void* b, void*) {
  uint32_t x = 0, y = 0;
  std::memcpy(&x, a, 4);
  std::memcpy(&y, b, 4);
  return static_cast<int32_t>(x - y);
}

ZEN_API int32_t smp4fd_search_fcc(uint32_t fourcc, const uint32_t* list, uint32_t count) {
  if (!list) return -1;
  for (uint32_t i = 0; i < count; ++i)
    if (list[i] == fourcc) return static_cast<int32_t>(i);
  return -1;
}

// ---- read buffer ----------------------------------------------------------

static uint8_t* rdbuf_storage(smp4fd_rdbuf* rb, uint32_t size) {
  // heap is set to null first, so that the delete[] in deinit does nothing when the local array is
  // used. In that case cur and end point into rb itself, so a filled buffer must not be copied as
  // a struct.
  rb->heap = nullptr;
  if (size <= sizeof rb->local) return rb->local;
  rb->heap = new (std::nothrow) uint8_t[size];
  return rb->heap;
}

ZEN_API int32_t smp4fd_rdbuf_init(smp4fd_rdbuf* rb, uint32_t size, const zen_host_io* io, void* handle,
                                  int32_t fresh) {
  if (!rb || !io) return -1;
  // A nonzero fresh says that rb holds no earlier state, so its heap pointer must not be freed.
  // With zero, rb must have been initialised before.
  if (!fresh) smp4fd_rdbuf_deinit(rb);
  rb->bit_pos = 0;
  uint8_t* p = rdbuf_storage(rb, size);
  if (!p) {
    rb->cur = rb->end = nullptr;
    return -5;
  }
  // With cur and end equal the buffer counts as empty, so a failed read returns 1 without exposing
  // unread bytes. A heap block stays with rb until deinit.
  rb->cur = p;
  rb->end = p;
  zen::HostHandle f(io, handle);
  if (size > 0 && !f.read(p, size)) return 1;
  rb->end = p + size;
  return 0;
}

// Copies the bytes, so the caller may drop them afterwards. An earlier heap block is not freed
// here, so a used rb has to go through deinit first.
ZEN_API int32_t smp4fd_rdbuf_meminit(smp4fd_rdbuf* rb, uint32_t size, const void* bytes) {
  if (!rb || (!bytes && size)) return -1;
  rb->bit_pos = 0;
  uint8_t* p = rdbuf_storage(rb, size);
  if (!p) {
    rb->cur = rb->end = nullptr;
    return -5;
  }
  if (size) std::memcpy(p, bytes, size);
  rb->cur = p;
  rb->end = p + size;
  return 0;
}

static bool rdbuf_take(smp4fd_rdbuf* rb, uint32_t n, uint32_t* out) {
  // The length is tested before anything moves, so a failed take leaves cur, bit_pos and out as
  // they were.
  if (!rb || !rb->cur || static_cast<size_t>(rb->end - rb->cur) < n) return false;
  uint32_t v = 0;
  for (uint32_t i = 0; i < n; ++i) v = v << 8 | *rb->cur++;
  rb->bit_pos = 0;
  *out = v;
  return true;
}

ZEN_API int32_t smp4fd_rdbuf_byte(smp4fd_rdbuf* rb, uint8_t* out) {
  uint32_t v = 0;
  if (!rdbuf_take(rb, 1, &v)) return -1;
  if (out) *out = static_cast<uint8_t>(v);
  return 0;
}
ZEN_API int32_t smp4fd_rdbuf_int16(smp4fd_rdbuf* rb, uint16_t* out) {
  uint32_t v = 0;
  if (!rdbuf_take(rb, 2, &v)) return -1;
  if (out) *out = static_cast<uint16_t>(v);
  return 0;
}
ZEN_API int32_t smp4fd_rdbuf_int24(smp4fd_rdbuf* rb, uint32_t* out) {
  uint32_t v = 0;
  if (!rdbuf_take(rb, 3, &v)) return -1;
  if (out) *out = v;
  return 0;
}
ZEN_API int32_t smp4fd_rdbuf_int32(smp4fd_rdbuf* rb, uint32_t* out) {
  uint32_t v = 0;
  if (!rdbuf_take(rb, 4, &v)) return -1;
  if (out) *out = v;
  return 0;
}
ZEN_API int32_t smp4fd_rdbuf_read(smp4fd_rdbuf* rb, void* dst, uint32_t n) {
  if (!rb || !rb->cur || static_cast<size_t>(rb->end - rb->cur) < n) return -1;
  if (dst && n) std::memcpy(dst, rb->cur, n);
  rb->cur += n;
  rb->bit_pos = 0;
  return 0;
}
ZEN_API int32_t smp4fd_rdbuf_eob(const smp4fd_rdbuf* rb) { return !rb || !rb->cur || rb->cur >= rb->end; }

// Takes bits from the top of each byte down. The first three bits of 0xB4 give 5, with bit_pos at
// 3 and cur unmoved; cur advances once the eighth bit is taken.
ZEN_API int32_t smp4fd_rdbuf_bits(smp4fd_rdbuf* rb, uint32_t n, uint32_t* out) {
  if (!rb || !rb->cur || n > 32) return -1;
  const uint64_t have = static_cast<uint64_t>(rb->end - rb->cur) * 8 - rb->bit_pos;
  if (have < n) return -1;
  uint32_t v = 0;
  for (uint32_t i = 0; i < n; ++i) {
    v = v << 1 | ((*rb->cur >> (7 - rb->bit_pos)) & 1u);
    if (++rb->bit_pos == 8) {
      rb->bit_pos = 0;
      ++rb->cur;
    }
  }
  if (out) *out = v;
  return 0;
}

ZEN_API void smp4fd_rdbuf_deinit(smp4fd_rdbuf* rb) {
  if (!rb) return;
  delete[] rb->heap;
  rb->heap = nullptr;
  rb->cur = rb->end = nullptr;
  rb->bit_pos = 0;
}

// ---- container stack ------------------------------------------------------

ZEN_API void smp4fd_cstack_init(smp4fd_cstack* s) {
  if (s) s->top = nullptr;
}
ZEN_API int32_t smp4fd_cstack_push(smp4fd_cstack* s, int64_t end) {
  if (!s) return -1;
  auto* n = new (std::nothrow) smp4fd_cnode{s->top, end};
  if (!n) return -1;
  s->top = n;
  return 0;
}
ZEN_API const smp4fd_cnode* smp4fd_cstack_top(const smp4fd_cstack* s) { return s ? s->top : nullptr; }
ZEN_API void smp4fd_cstack_pop(smp4fd_cstack* s) {
  if (!s || !s->top) return;
  smp4fd_cnode* n = s->top;
  s->top = n->next;
  delete n;
}
ZEN_API void smp4fd_cstack_deinit(smp4fd_cstack* s) {
  while (s && s->top) smp4fd_cstack_pop(s);
}
// Pops the containers that end at or before the handle's position and stops at the first one still
// open, so inner containers must be pushed after those that enclose them. With an end of 60 on top
// of 100 and position 60, one entry goes.
ZEN_API int32_t smp4fd_parse_containr_end(const zen_host_io* io, void* handle, smp4fd_cstack* s) {
  if (!io || !s) return -1;
  int64_t pos = 0;
  if (!zen::HostHandle(io, handle).tell(pos)) return -1;
  while (s->top && s->top->end <= pos) smp4fd_cstack_pop(s);
  return 0;
}

}  // extern "C"
