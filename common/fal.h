// The file access layer: one ring-buffer design, four exported copies that
// differ only in the points of a FalPolicy.
#pragma once

#include <cstdint>

#include "zendra/fal.h"

namespace zen::fal {

enum class EndRule : uint8_t {
  kPastEndIsEnd,       // setpos beyond the size: empty, result 1
  kAtOrPastEndIsEnd,   // setpos at or beyond the size: empty, result 1
  kAtOrPastEndIsZero,  // setpos at or beyond the size: empty, result 0
};

struct FalPolicy {
  uint32_t open_mode;
  int32_t oom_code;
  bool short_first_read_sets_eof;
  bool lazy_refill;
  bool refill_after_skip;          // refill after an in-buffer or re-reading skip
  bool skip_fails_on_empty_reread;  // a re-reading skip that gets no bytes returns 1
  bool short_reread_sets_eof;      // a re-read block shorter than 4096 sets end of file
  EndRule setpos_end;
  bool setpos_always_clears_eof;
  bool checks_host_seek;
  bool read4_discards_short;
  bool getsize_returns_zero;
};

inline constexpr FalPolicy kAmr{0, -2, true, false, true, false, true, EndRule::kPastEndIsEnd,
                                false, false, true, false};
inline constexpr FalPolicy kMp3{0, -1, true, false, false, false, true, EndRule::kAtOrPastEndIsEnd,
                                true, false, true, false};
inline constexpr FalPolicy kAac{0, -1, false, false, true, true, false, EndRule::kPastEndIsEnd,
                                false, false, true, true};
inline constexpr FalPolicy kFlac{18, -2, true, true, false, false, true, EndRule::kAtOrPastEndIsZero,
                                 false, true, false, false};

inline constexpr uint32_t kBlock = 4096;

// The ring size for a hint: the smallest power of two >= 8192 and >= hint + 4096.
uint64_t ring_size_for(uint32_t hint);

int32_t create(zen_fal* f, const zen_host_io* io, uint32_t hint, const FalPolicy& p);
void destroy(zen_fal* f);
// The buffered bytes: from the read index up to the fill index, wrapping.
inline uint32_t available(const zen_fal* f) {
  if (!f || !f->ring || !f->size) return 0;
  return f->wr >= f->rd ? f->wr - f->rd : f->wr - f->rd + f->size;
}
uint32_t read4(zen_fal* f, const FalPolicy& p);
uint32_t read(zen_fal* f, void* dst, int32_t n, const FalPolicy& p);

// The operations readers call per byte or word of a frame header. Each runs
// the refill first (see fal.cpp); when that refill would not call the host
// and the bytes are buffered, the inline part below answers without a call.
namespace detail {
uint32_t peek1(zen_fal* f, int32_t off, const FalPolicy& p);
uint32_t peek4(zen_fal* f, uint32_t off, const FalPolicy& p);
uint32_t read1(zen_fal* f, const FalPolicy& p);
int32_t skip(zen_fal* f, int32_t n, const FalPolicy& p);
void refill(zen_fal* f, uint64_t need, const FalPolicy& p);

// True when the refill run for an operation needing `need` bytes would read
// nothing: at the end of the file, with the bytes buffered and (eager copies)
// no room for another block.
inline bool refill_idle(const zen_fal* f, uint32_t avail, uint32_t need, const FalPolicy& p) {
  if (f->eof) return true;
  if (!p.lazy_refill && f->size - avail > kBlock) return false;
  return avail >= need;
}
inline uint32_t buffered(const zen_fal* f) { return (f->wr - f->rd) & (f->size - 1); }
}  // namespace detail

inline uint32_t peek1(zen_fal* f, int32_t off, const FalPolicy& p) {
  if (f && f->ring && f->size && off >= 0) {
    const uint32_t avail = detail::buffered(f);
    if (detail::refill_idle(f, avail, 1, p) && avail > static_cast<uint32_t>(off))
      return f->ring[(f->rd + static_cast<uint32_t>(off)) & (f->size - 1)];
  }
  return detail::peek1(f, off, p);
}

inline uint32_t peek4(zen_fal* f, uint32_t off, const FalPolicy& p) {
  if (f && f->ring && f->size && off < f->size) {
    const uint32_t avail = detail::buffered(f);
    const uint32_t at = (f->rd + off) & (f->size - 1);
    if (detail::refill_idle(f, avail, 4, p) && avail >= off + 4 && at + 4 <= f->size) {
      const uint8_t* b = f->ring + at;
      return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
    }
  }
  return detail::peek4(f, off, p);
}

inline uint32_t read1(zen_fal* f, const FalPolicy& p) {
  if (f && f->ring && f->size) {
    const uint32_t avail = detail::buffered(f);
    if (detail::refill_idle(f, avail, 1, p) && avail > 0) {
      const uint32_t v = f->ring[f->rd];
      f->rd = (f->rd + 1) & (f->size - 1);
      return v;
    }
  }
  return detail::read1(f, p);
}

// A forward skip within the buffered bytes moves the read index inline (the
// copies that refill after it call the refill only when it would read);
// anything else goes through the full skip.
inline int32_t skip(zen_fal* f, int32_t n, const FalPolicy& p) {
  if (f && f->ring && f->size && n >= 0 && detail::buffered(f) > static_cast<uint32_t>(n)) {
    f->rd = (f->rd + static_cast<uint32_t>(n)) & (f->size - 1);
    if (p.refill_after_skip && !detail::refill_idle(f, detail::buffered(f), 1, p)) detail::refill(f, 1, p);
    return 0;
  }
  return detail::skip(f, n, p);
}
int32_t getpos(zen_fal* f, int64_t* pos);
int32_t setpos(zen_fal* f, const int64_t* pos, const FalPolicy& p);
int32_t getsize(zen_fal* f, int64_t* size, const FalPolicy& p);
int32_t check_str(zen_fal* f, const uint8_t* str, int32_t n, const FalPolicy& p);
uint32_t peek(zen_fal* f, void* dst, uint32_t n);
int32_t setpos_wo_align(zen_fal* f, const int64_t* pos, const FalPolicy& p);
uint32_t bytes_peek(zen_fal* f);
int32_t resize_buf(zen_fal* f, uint32_t n);

// True when nothing is buffered and the file has been read to its end.
inline bool at_end(const zen_fal* f) { return available(f) == 0 && f->eof != 0; }

}  // namespace zen::fal
