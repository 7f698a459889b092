#include "common/fal.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "common/host_io.h"

namespace zen::fal {
namespace {

// The largest ring the layer will allocate (1 GiB).
constexpr uint64_t kMaxRing = uint64_t{1} << 30;

uint32_t mask(const zen_fal* f) { return f->size - 1; }

int64_t host_tell(const zen_fal* f) {
  int64_t pos = 0;
  if (f->io.tell && f->handle) f->io.tell(f->handle, &pos);
  return pos;
}

int32_t host_seek(const zen_fal* f, int64_t pos) {
  if (!f->io.seek || !f->handle) return -1;
  return f->io.seek(f->handle, &pos);
}

// One block read into the ring at `at`; the count is taken as 0 at end of
// file or on error, and never exceeds what was asked. The layer takes a short
// block as the end of the file, so the read goes on until the block is whole
// or the host has nothing more.
uint32_t host_read(const zen_fal* f, uint32_t at, uint32_t n) {
  if (n == 0 || !f->handle) return 0;
  return static_cast<uint32_t>(read_full(f->io, f->handle, f->ring + at, n));
}

void make_empty(zen_fal* f) { f->rd = f->wr = 0; }

// One refill read at the fill index: a whole block when the buffered bytes
// wrap, otherwise up to the next multiple of 4096. It never crosses the end of
// the ring and always leaves one byte free, so it cannot overwrite unread bytes.
void refill_once(zen_fal* f) {
  const uint32_t free_bytes = f->size - available(f);
  uint32_t count = f->rd > f->wr ? kBlock : ((f->size - f->wr + kBlock - 1) % kBlock) + 1;
  count = std::min({count, f->size - f->wr, free_bytes - 1});
  if (count == 0) return;
  const uint32_t got = host_read(f, f->wr, count);
  if (got == 0) f->eof = 1;
  f->wr = (f->wr + got) & mask(f);
}

}  // namespace

// The refill run at the start of each operation; `need` is the number of
// bytes the operation wants. The lazy copy reads only when fewer are
// buffered. A read stops at the end of the ring, so when a short host read
// has left the fill index off a block boundary one read may deliver only the
// bytes up to the ring's end: the refill then reads again rather than report
// "no bytes" for a value that straddles the end of the ring.
void detail::refill(zen_fal* f, uint64_t need, const FalPolicy& p) {
  if (f->eof) return;
  uint32_t avail = buffered(f);
  if (!p.lazy_refill) {
    if (f->size - avail > kBlock) {
      refill_once(f);
      avail = buffered(f);
    }
    need = std::min<uint64_t>(need, 4);  // larger reads loop over refills themselves
  }
  while (!f->eof && avail < need) {
    const uint32_t before = avail;
    refill_once(f);
    avail = buffered(f);
    if (avail == before) break;  // the ring is full
  }
}

namespace {

uint8_t byte_at(const zen_fal* f, uint32_t off) { return f->ring[(f->rd + off) & mask(f)]; }

// The buffered bytes [off, off + n) as at most two contiguous pieces of the
// ring; the caller has checked that they are buffered.
struct Pieces {
  const uint8_t* first;
  uint32_t first_size;
  const uint8_t* second;  // the ring's start when the bytes wrap
  uint32_t second_size;
};
Pieces pieces(const zen_fal* f, uint32_t off, uint32_t n) {
  const uint32_t start = (f->rd + off) & mask(f);
  const uint32_t first = std::min(n, f->size - start);
  return {f->ring + start, first, f->ring, n - first};
}

// The big-endian u32 of the 4 buffered bytes at off.
uint32_t be32_at(const zen_fal* f, uint32_t off) {
  const Pieces p = pieces(f, off, 4);
  if (p.second_size == 0) {
    const uint8_t* b = p.first;
    return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
  }
  uint32_t v = 0;
  for (uint32_t i = 0; i < 4; ++i) v = (v << 8) | byte_at(f, off + i);
  return v;
}

// Re-reads the block holding file position `pos` into the start of the ring.
// Returns the number of bytes the host delivered.
uint32_t reread_block(zen_fal* f, int64_t pos) {
  host_seek(f, pos & ~int64_t{kBlock - 1});
  f->rd = static_cast<uint32_t>(pos % kBlock);
  f->wr = host_read(f, 0, kBlock);
  return f->wr;
}

int64_t file_size(const zen_fal* f) {
  int64_t size = 0;
  if (!f->io.get_size || !f->handle || f->io.get_size(f->handle, &size) != 0)
    return std::numeric_limits<int64_t>::max();  // unknown: no end check
  return size;
}

bool usable(const zen_fal* f) { return f && f->ring && f->size; }

}  // namespace

uint64_t ring_size_for(uint32_t hint) {
  uint64_t size = 8192;
  while (size < uint64_t{hint} + kBlock) size *= 2;
  return size;
}

int32_t create(zen_fal* f, const zen_host_io* io, uint32_t hint, const FalPolicy& p) {
  if (!f) return -4;
  std::memset(f, 0, sizeof *f);
  if (!io || !io->open) return -4;
  f->io = *io;
  f->handle = f->io.open(&f->io, p.open_mode);
  if (!f->handle) return -4;
  const uint64_t size = ring_size_for(hint);
  if (size <= kMaxRing) f->ring = new (std::nothrow) uint8_t[size];
  if (!f->ring) {
    if (f->io.close) f->io.close(f->handle);
    f->handle = nullptr;
    return p.oom_code;
  }
  f->size = static_cast<uint32_t>(size);
  f->wr = host_read(f, 0, kBlock);
  if (f->wr < kBlock && p.short_first_read_sets_eof) f->eof = 1;
  return f->wr == 0 ? 1 : 0;
}

void destroy(zen_fal* f) {
  if (!f) return;
  delete[] f->ring;
  f->ring = nullptr;
  if (f->handle && f->io.close) f->io.close(f->handle);
  f->handle = nullptr;
  f->rd = f->wr = f->size = 0;
}

namespace detail {
uint32_t peek1(zen_fal* f, int32_t off, const FalPolicy& p) {
  if (!usable(f) || off < 0) return 0;
  detail::refill(f, 1, p);
  if (available(f) < static_cast<uint32_t>(off) + 1u) return 0;
  return byte_at(f, static_cast<uint32_t>(off));
}
}  // namespace detail

namespace detail {
uint32_t peek4(zen_fal* f, uint32_t off, const FalPolicy& p) {
  if (!usable(f)) return 0;
  detail::refill(f, 4, p);
  if (uint64_t{available(f)} < uint64_t{off} + 4) return 0;
  return be32_at(f, off);
}
}  // namespace detail

namespace detail {
uint32_t read1(zen_fal* f, const FalPolicy& p) {
  if (!usable(f)) return 0;
  detail::refill(f, 1, p);
  if (available(f) == 0) return 0;
  const uint32_t v = byte_at(f, 0);
  f->rd = (f->rd + 1) & mask(f);
  return v;
}
}  // namespace detail

uint32_t read4(zen_fal* f, const FalPolicy& p) {
  if (!usable(f)) return 0;
  detail::refill(f, 4, p);
  if (available(f) < 4) {
    if (p.read4_discards_short) f->rd = f->wr;
    return 0;
  }
  const uint32_t v = be32_at(f, 0);
  f->rd = (f->rd + 4) & mask(f);
  return v;
}

uint32_t read(zen_fal* f, void* dst, int32_t n, const FalPolicy& p) {
  if (!usable(f) || !dst || n <= 0) return 0;
  auto* out = static_cast<uint8_t*>(dst);
  uint32_t left = static_cast<uint32_t>(n);
  uint32_t copied = 0;
  while (left > 0) {
    detail::refill(f, left, p);
    if (available(f) == 0) break;  // only at end of file: a refill of an empty ring reads
    const uint32_t contiguous = f->wr >= f->rd ? f->wr - f->rd : f->size - f->rd;
    const uint32_t chunk = std::min(left, contiguous);
    std::memcpy(out + copied, f->ring + f->rd, chunk);
    f->rd = (f->rd + chunk) & mask(f);
    copied += chunk;
    left -= chunk;
  }
  return copied;
}

namespace detail {
int32_t skip(zen_fal* f, int32_t n, const FalPolicy& p) {
  if (!usable(f)) return 1;
  if (n < 0) {  // backwards: reposition instead of stepping into stale ring bytes
    int64_t pos = 0;
    getpos(f, &pos);
    pos = std::max<int64_t>(0, pos + n);
    return setpos(f, &pos, p);
  }
  const uint32_t avail = available(f);
  if (avail > static_cast<uint32_t>(n)) {
    f->rd = (f->rd + static_cast<uint32_t>(n)) & mask(f);
    if (p.refill_after_skip) detail::refill(f, 1, p);
    return 0;
  }
  if (f->eof) {
    make_empty(f);
    return 1;
  }
  const int64_t target = host_tell(f) - avail + n;
  const uint32_t got = reread_block(f, target);
  if (p.skip_fails_on_empty_reread && got == 0) {
    make_empty(f);
    f->eof = 1;
    return 1;
  }
  if (!p.skip_fails_on_empty_reread && got < kBlock) f->eof = 1;
  if (got <= f->rd) {  // the target lies past the end of the file
    make_empty(f);
    f->eof = 1;
    return p.skip_fails_on_empty_reread ? 1 : 0;
  }
  if (p.refill_after_skip) detail::refill(f, 1, p);
  return 0;
}
}  // namespace detail

int32_t getpos(zen_fal* f, int64_t* pos) {
  if (!f || !pos) return 0;
  *pos = host_tell(f) - available(f);
  return 0;
}

namespace {

// Steps shared by setpos and setpos_wo_align: the end-of-file rule and the
// move within the buffered bytes. Returns true when the position is settled,
// with the result in *result.
bool settle_without_reading(zen_fal* f, int64_t pos, const FalPolicy& p, int32_t* result) {
  if (p.setpos_always_clears_eof) f->eof = 0;
  const int64_t size = file_size(f);
  const bool at_end = p.setpos_end == EndRule::kPastEndIsEnd ? pos > size : pos >= size;
  if (at_end) {
    host_seek(f, size);
    make_empty(f);
    *result = p.setpos_end == EndRule::kAtOrPastEndIsZero ? 0 : 1;
    return true;
  }
  f->eof = 0;
  const uint32_t avail = available(f);
  const int64_t base = host_tell(f) - avail;
  if (pos >= base && pos < base + avail) {
    f->rd = (f->rd + static_cast<uint32_t>(pos - base)) & mask(f);
    *result = 0;
    return true;
  }
  return false;
}

}  // namespace

int32_t setpos(zen_fal* f, const int64_t* pos, const FalPolicy& p) {
  if (!usable(f) || !pos || *pos < 0) return 1;
  int32_t result = 0;
  if (settle_without_reading(f, *pos, p, &result)) return result;
  if (host_seek(f, *pos & ~int64_t{kBlock - 1}) != 0 && p.checks_host_seek) {
    make_empty(f);
    return -4;
  }
  f->rd = static_cast<uint32_t>(*pos % kBlock);
  f->wr = host_read(f, 0, kBlock);
  const uint32_t got = f->wr;
  if (got < kBlock && p.short_reread_sets_eof) f->eof = 1;
  if (got == 0) {
    make_empty(f);
    return 1;
  }
  if (got <= f->rd) make_empty(f);  // exactly at (or, with a wrong size, past) the end
  return 0;
}

int32_t setpos_wo_align(zen_fal* f, const int64_t* pos, const FalPolicy& p) {
  if (!usable(f) || !pos || *pos < 0) return 1;
  int32_t result = 0;
  if (settle_without_reading(f, *pos, p, &result)) return result;
  host_seek(f, *pos);
  f->rd = 0;
  f->wr = host_read(f, 0, kBlock - static_cast<uint32_t>(*pos % kBlock));
  if (f->wr == 0) {
    make_empty(f);
    return 1;
  }
  return 0;
}

int32_t getsize(zen_fal* f, int64_t* size, const FalPolicy& p) {
  if (!f || !size) return p.getsize_returns_zero ? 0 : -1;
  int32_t r = -1;
  if (f->io.get_size && f->handle) r = f->io.get_size(f->handle, size);
  return p.getsize_returns_zero ? 0 : r;
}

int32_t check_str(zen_fal* f, const uint8_t* str, int32_t n, const FalPolicy& p) {
  if (n < 1) return 0;
  if (!usable(f) || !str) return -1;
  detail::refill(f, static_cast<uint32_t>(n), p);
  if (available(f) < static_cast<uint32_t>(n)) return -1;
  const Pieces in = pieces(f, 0, static_cast<uint32_t>(n));
  if (std::memcmp(in.first, str, in.first_size) != 0) return -1;
  return std::memcmp(in.second, str + in.first_size, in.second_size) == 0 ? 0 : -1;
}

uint32_t peek(zen_fal* f, void* dst, uint32_t n) {
  if (!usable(f) || !dst) return 0;
  const uint32_t count = std::min(n, available(f));
  const Pieces in = pieces(f, 0, count);
  auto* out = static_cast<uint8_t*>(dst);
  std::memcpy(out, in.first, in.first_size);
  std::memcpy(out + in.first_size, in.second, in.second_size);
  return count;
}

uint32_t bytes_peek(zen_fal* f) {
  if (!usable(f)) return 0;
  const uint32_t reads = (f->size - available(f) - 1) / kBlock;
  for (uint32_t i = 0; i < reads; ++i) {
    const uint32_t free_bytes = f->size - available(f);
    const uint32_t count = std::min({kBlock, f->size - f->wr, free_bytes - 1});
    if (count == 0) break;
    const uint32_t got = host_read(f, f->wr, count);
    if (got == 0) {
      f->eof = 1;
      break;
    }
    f->wr = (f->wr + got) & mask(f);
  }
  return available(f);
}

int32_t resize_buf(zen_fal* f, uint32_t n) {
  if (!usable(f)) return -2;
  const uint64_t size = ring_size_for(n);
  if (size <= f->size) return 0;
  uint8_t* ring = size <= kMaxRing ? new (std::nothrow) uint8_t[size] : nullptr;
  if (!ring) return -2;
  if (f->rd > f->wr) {
    // Rotate so that the old fill index becomes index 0; the bytes keep their order.
    std::memcpy(ring, f->ring + f->wr, f->size - f->wr);
    std::memcpy(ring + (f->size - f->wr), f->ring, f->wr);
    f->rd -= f->wr;
    f->wr = f->size;
  } else {
    std::memcpy(ring, f->ring, f->size);
  }
  delete[] f->ring;
  f->ring = ring;
  f->size = static_cast<uint32_t>(size);
  return 0;
}

}  // namespace zen::fal

// The four exported copies: one-line forwards with each copy's policy.
#define ZEN_FAL_EXPORT_COMMON(prefix, policy)                                                     \
  extern "C" {                                                                                    \
  ZEN_API int32_t prefix##_create(zen_fal* f, const zen_host_io* io, uint32_t hint) {            \
    return zen::fal::create(f, io, hint, policy);                                                 \
  }                                                                                               \
  ZEN_API void prefix##_delete(zen_fal* f) { zen::fal::destroy(f); }                              \
  ZEN_API uint32_t prefix##_peek1(zen_fal* f, int32_t off) { return zen::fal::peek1(f, off, policy); } \
  ZEN_API uint32_t prefix##_peek4(zen_fal* f, uint32_t off) { return zen::fal::peek4(f, off, policy); } \
  ZEN_API uint32_t prefix##_read1(zen_fal* f) { return zen::fal::read1(f, policy); }              \
  ZEN_API uint32_t prefix##_read4(zen_fal* f) { return zen::fal::read4(f, policy); }              \
  ZEN_API uint32_t prefix##_read(zen_fal* f, void* dst, int32_t n) {                             \
    return zen::fal::read(f, dst, n, policy);                                                     \
  }                                                                                               \
  ZEN_API int32_t prefix##_skip(zen_fal* f, int32_t n) { return zen::fal::skip(f, n, policy); }   \
  ZEN_API int32_t prefix##_getpos(zen_fal* f, int64_t* pos) { return zen::fal::getpos(f, pos); }  \
  ZEN_API int32_t prefix##_setpos(zen_fal* f, const int64_t* pos) {                              \
    return zen::fal::setpos(f, pos, policy);                                                      \
  }                                                                                               \
  ZEN_API int32_t prefix##_getsize(zen_fal* f, int64_t* size) {                                  \
    return zen::fal::getsize(f, size, policy);                                                    \
  }                                                                                               \
  }

ZEN_FAL_EXPORT_COMMON(samrf_fal, zen::fal::kAmr)
ZEN_FAL_EXPORT_COMMON(smp123f_fal, zen::fal::kMp3)
ZEN_FAL_EXPORT_COMMON(saacf_fal, zen::fal::kAac)
ZEN_FAL_EXPORT_COMMON(sflacf_fal, zen::fal::kFlac)

extern "C" {
ZEN_API int32_t samrf_fal_check_str(zen_fal* f, const uint8_t* str, int32_t n) {
  return zen::fal::check_str(f, str, n, zen::fal::kAmr);
}
ZEN_API uint32_t saacf_fal_peek(zen_fal* f, void* dst, uint32_t n) { return zen::fal::peek(f, dst, n); }
ZEN_API int32_t saacf_fal_setpos_wo_align(zen_fal* f, const int64_t* pos) {
  return zen::fal::setpos_wo_align(f, pos, zen::fal::kAac);
}
ZEN_API uint32_t sflacf_fal_bytes_peek(zen_fal* f) { return zen::fal::bytes_peek(f); }
ZEN_API int32_t sflacf_fal_resize_buf(zen_fal* f, uint32_t n) { return zen::fal::resize_buf(f, n); }
}
