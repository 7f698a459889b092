// Bit readers (MSB first and LSB first) and the MSB-first bit writer.
//
// The reader's cache holds whole bytes loaded from the buffer. MSB first it
// is left-aligned (the next bit is bit 31), LSB first right-aligned (the
// next bit is bit 0); bits outside the valid ones are kept zero. Buffer
// bounds are compared as offsets from the start, so an empty buffer (whose
// last byte lies before its start) has no byte to load, and no byte outside
// the buffer is ever read or written.
#include "common/bits.h"

#include <algorithm>
#include <bit>
#include <optional>

namespace zen {
namespace {

constexpr uint32_t kReadFailed = 0xFFFFFFFFu;

uintptr_t addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// Shifts that give 0 for a count of 32 or more.
uint32_t shl(uint32_t v, int n) { return n >= 32 ? 0 : v << n; }
uint32_t shr(uint32_t v, int n) { return n >= 32 ? 0 : v >> n; }
uint32_t low_mask(int n) { return n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1; }
uint32_t high_mask(int n) { return n <= 0 ? 0 : 0xFFFFFFFFu << (32 - std::min(n, 32)); }

// Bytes from start to the last byte inclusive, modulo the address space: an
// empty buffer gives 0 even at address 0.
uintptr_t capacity(const void* start, const void* last) { return addr(last) + 1 - addr(start); }

// The address of the last byte of a buffer of `size` bytes (one before the
// start when it is empty), computed without pointer arithmetic outside it.
template <class T>
T* last_of(T* buf, int32_t size) {
  const intptr_t n = (buf && size > 0) ? size : 0;
  return reinterpret_cast<T*>(addr(buf) + static_cast<uintptr_t>(n) - 1);
}

int clamp_bits(int n) { return std::clamp(n, 0, 32); }

int32_t call_refill(zen_bit_reader& r, int32_t nbytes) {
  const int32_t rc = r.refill ? r.refill(&r, nbytes) : scmn_bsr_flush(&r, nbytes);
  r.bits = clamp_bits(r.bits);  // a caller's refill may leave any count
  return rc;
}

// MSB first: takes n bits from the top of the cache. When the cache holds
// fewer, the missing bits are zeros and the cache ends empty.
uint32_t take_msb(zen_bit_reader& r, int n) {
  const uint32_t v = shr(r.cache, 32 - n);
  r.cache = shl(r.cache, n);
  r.bits = std::max(0, r.bits - n);
  if (r.bits == 0) r.cache = 0;
  return v;
}

uint32_t take_lsb(zen_bit_reader& r, int n) {
  const uint32_t v = r.cache & low_mask(n);
  r.cache = shr(r.cache, n);
  r.bits = std::max(0, r.bits - n);
  if (r.bits == 0) r.cache = 0;
  return v;
}

// Loads up to n (at most 4) bytes as the new cache; -1 when none is left.
int32_t load(zen_bit_reader& r, int32_t n, bool big_endian) {
  const size_t left = bytes_left(r);
  if (left == 0) {
    r.cache = 0;
    r.bits = 0;
    return -1;
  }
  const int k = static_cast<int>(std::min<size_t>(static_cast<size_t>(std::clamp(n, 0, 4)), left));
  uint32_t v = 0;
  for (int i = 0; i < k; ++i) {
    if (big_endian)
      v = (v << 8) | r.next[i];
    else
      v |= uint32_t{r.next[i]} << (8 * i);
  }
  r.cache = big_endian ? shl(v, 8 * (4 - k)) : v;
  r.bits = 8 * k;
  r.next += k;
  return 0;
}

std::optional<uint32_t> read_msb(zen_bit_reader& r, int n) {
  n = clamp_bits(n);
  if (n == 0) return 0;
  const int b = clamp_bits(r.bits);
  if (b >= n) return take_msb(r, n);
  const uint32_t old = r.cache & high_mask(b);
  if (call_refill(r, 4) != 0) return std::nullopt;
  return (old >> (32 - n)) | take_msb(r, n - b);
}

uint32_t peek_msb(zen_bit_reader& r, int n) {
  n = clamp_bits(n);
  if (n == 0) return 0;
  const int b = clamp_bits(r.bits);
  if (b < n && (32 - b) / 8 >= 1) {
    const uint32_t old = r.cache & high_mask(b);
    call_refill(r, (32 - b) / 8);
    const int loaded = std::min(r.bits, 32 - b);
    r.cache = (shr(r.cache, b) & high_mask(b + loaded)) | old;  // keeps the old bits when nothing loaded
    r.bits = b + loaded;
  }
  uint32_t v = shr(r.cache, 32 - n);
  const int missing = n - r.bits;
  if (missing > 0 && missing <= 8 && bytes_left(r) > 0) v |= uint32_t{r.next[0]} >> (8 - missing);
  return v;
}

// Skip: with too few bits in the cache, the cache is dropped, refilled, and
// the rest taken from the new one; when the refill fails nothing more is
// consumed.
bool skip_msb(zen_bit_reader& r, int n) {
  n = clamp_bits(n);
  const int b = clamp_bits(r.bits);
  if (b < n) {
    if (call_refill(r, 4) != 0) return false;
    n -= b;
  }
  take_msb(r, n);
  return true;
}

std::optional<uint32_t> read_lsb(zen_bit_reader& r, int n) {
  n = clamp_bits(n);
  if (n == 0) return 0;
  const int b = clamp_bits(r.bits);
  if (b >= n) return take_lsb(r, n);
  const uint32_t low = r.cache & low_mask(b);
  if (call_refill(r, 4) != 0) return std::nullopt;
  return (take_lsb(r, n - b) << b) | low;
}

bool writer_full(const zen_bit_writer& w) {
  return addr(w.cur) - addr(w.start) >= capacity(w.start, w.last);
}

// Shifts k bits (k <= free bits) into the current byte; a completed byte is
// announced and the writer moves on.
void append(zen_bit_writer& w, uint32_t bits, int k) {
  if (w.free_bits == 0 || w.free_bits > 8) w.free_bits = 8;
  *w.cur = static_cast<uint8_t>((uint32_t{*w.cur} << k) | bits);
  w.free_bits -= static_cast<uint32_t>(k);
  if (w.free_bits == 0) {
    if (w.byte_done) w.byte_done(&w, nullptr);
    w.free_bits = 8;
    ++w.cur;
  }
}

}  // namespace

size_t bytes_left(const zen_bit_reader& r) {
  const uintptr_t cap = capacity(r.start, r.last);
  const uintptr_t off = addr(r.next) - addr(r.start);
  return off < cap ? static_cast<size_t>(cap - off) : 0;
}

size_t bits_left(const zen_bit_reader& r) { return 8 * bytes_left(r) + static_cast<size_t>(clamp_bits(r.bits)); }

size_t bit_position(const zen_bit_reader& r) {
  const size_t loaded = 8 * static_cast<size_t>(addr(r.next) - addr(r.start));
  return loaded - std::min<size_t>(loaded, static_cast<size_t>(clamp_bits(r.bits)));
}

BitReader::BitReader(std::span<const uint8_t> data) {
  scmn_bsr_init(&st_, data.data(), static_cast<int32_t>(std::min<size_t>(data.size(), INT32_MAX)), nullptr);
}

// At the end of the buffer the bits that are left come first, then zeros.
uint32_t BitReader::read(int n) {
  n = clamp_bits(n);
  const size_t left = bits_left();
  if (static_cast<size_t>(n) <= left) return read_msb(st_, n).value_or(0);
  failed_ = true;
  const int have = static_cast<int>(left);  // < n <= 32
  return have ? shl(read_msb(st_, have).value_or(0), n - have) : 0;
}

uint32_t BitReader::peek(int n) { return peek_msb(st_, n); }

void BitReader::skip(size_t n) {
  if (n > bits_left()) failed_ = true;
  for (; n > 0 && bits_left() > 0;) {
    const int step = static_cast<int>(std::min<size_t>(n, 32));
    skip_msb(st_, step);
    n -= static_cast<size_t>(step);
  }
}

BitReaderLE::BitReaderLE(std::span<const uint8_t> data) {
  scmn_bsr_init(&st_, data.data(), static_cast<int32_t>(std::min<size_t>(data.size(), INT32_MAX)),
                scmn_bsr_le_flush);
}

uint32_t BitReaderLE::read(int n) {
  n = clamp_bits(n);
  const size_t left = bits_left();
  if (static_cast<size_t>(n) <= left) return read_lsb(st_, n).value_or(0);
  failed_ = true;
  const int have = static_cast<int>(left);
  return have ? read_lsb(st_, have).value_or(0) : 0;
}

void BitReaderLE::skip(size_t n) {
  if (n > bits_left()) failed_ = true;
  for (; n > 0 && bits_left() > 0;) {
    const int step = static_cast<int>(std::min<size_t>(n, 32));
    read_lsb(st_, step);
    n -= static_cast<size_t>(step);
  }
}

BitWriter::BitWriter(std::span<uint8_t> out, zen_bit_byte_done byte_done) {
  scmn_bsw_init(&st_, out.data(), static_cast<int32_t>(std::min<size_t>(out.size(), INT32_MAX)), byte_done);
}

size_t BitWriter::bytes_done() const { return static_cast<size_t>(addr(st_.cur) - addr(st_.start)); }

}  // namespace zen

extern "C" {

ZEN_API void scmn_bsr_init(zen_bit_reader* r, const uint8_t* buf, int32_t size, zen_bit_refill refill) {
  if (!r) return;
  r->cache = 0;
  r->bits = 0;
  r->next = r->start = buf;
  r->last = zen::last_of(buf, size);
  r->size = size;
  r->refill = refill ? refill : scmn_bsr_flush;
}

ZEN_API int32_t scmn_bsr_flush(zen_bit_reader* r, int32_t n) { return r ? zen::load(*r, n, true) : -1; }

ZEN_API uint32_t scmn_bsr_read(zen_bit_reader* r, int32_t n) {
  return r ? zen::read_msb(*r, n).value_or(zen::kReadFailed) : zen::kReadFailed;
}

ZEN_API uint32_t scmn_bsr_read1(zen_bit_reader* r) { return scmn_bsr_read(r, 1); }

ZEN_API int32_t scmn_bsr_read1_value(zen_bit_reader* r, uint8_t* bit) {
  if (!r) return -1;
  const auto v = zen::read_msb(*r, 1);
  if (!v) return -1;
  if (bit) *bit = static_cast<uint8_t>(*v);
  return 0;
}

ZEN_API uint32_t scmn_bsr_peek(zen_bit_reader* r, uint32_t n) {
  return r ? zen::peek_msb(*r, static_cast<int>(std::min<uint32_t>(n, 32))) : 0;
}

ZEN_API void scmn_bsr_skip(zen_bit_reader* r, int32_t n) {
  if (r) zen::skip_msb(*r, n);
}

ZEN_API uint32_t scmn_bsr_skip_peek(zen_bit_reader* r, int32_t skip_n, uint32_t peek_n) {
  if (!r || !zen::skip_msb(*r, skip_n)) return 0;
  return zen::peek_msb(*r, static_cast<int>(std::min<uint32_t>(peek_n, 32)));
}

ZEN_API void scmn_bsr_skip_to_align8(zen_bit_reader* r) {
  if (!r) return;
  const int drop = zen::clamp_bits(r->bits) % 8;
  zen::take_msb(*r, drop);
}

ZEN_API uint32_t scmn_bsr_clz_in_code(uint32_t x) { return static_cast<uint32_t>(std::countl_zero(x)); }

ZEN_API int32_t scmn_bsr_le_flush(zen_bit_reader* r, int32_t n) { return r ? zen::load(*r, n, false) : -1; }

ZEN_API uint32_t scmn_bsr_le_read(zen_bit_reader* r, int32_t n) {
  return r ? zen::read_lsb(*r, n).value_or(zen::kReadFailed) : zen::kReadFailed;
}

ZEN_API void scmn_bsr_le_skip(zen_bit_reader* r, int32_t n) {
  if (r) zen::take_lsb(*r, std::clamp(n, 0, zen::clamp_bits(r->bits)));
}

ZEN_API void scmn_bsr_le_skip_to_align8(zen_bit_reader* r) {
  if (r) zen::take_lsb(*r, zen::clamp_bits(r->bits) % 8);
}

ZEN_API void scmn_bsw_init(zen_bit_writer* w, uint8_t* buf, int32_t size, zen_bit_byte_done byte_done) {
  if (!w) return;
  w->cur = w->start = buf;
  w->free_bits = 8;
  w->last = zen::last_of(buf, size);
  w->size = size;
  w->byte_done = byte_done;
}

ZEN_API int32_t scmn_bsw_write1(zen_bit_writer* w, uint32_t bit) {
  if (!w || zen::writer_full(*w)) return -1;
  zen::append(*w, bit & 1, 1);
  return 0;
}

ZEN_API int32_t scmn_bsw_write(zen_bit_writer* w, uint32_t value, int32_t n) {
  if (!w || zen::writer_full(*w)) return -1;
  if (n < 1) return 0;
  n = std::min(n, 32);
  uint32_t v = zen::shl(value, 32 - n);  // left-aligned
  while (n > 0) {
    if (zen::writer_full(*w)) return -1;  // stop at the last byte of the buffer
    const int k = std::min(n, static_cast<int>(w->free_bits == 0 || w->free_bits > 8 ? 8 : w->free_bits));
    zen::append(*w, v >> (32 - k), k);
    v = zen::shl(v, k);
    n -= k;
  }
  return 0;
}

}  // extern "C"
