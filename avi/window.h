// Bytes of a stream's own chunks held in memory, the frames served from them:
// - through an index: the header of the chunk the index points at (which
//   must be checked against the entry) and, for small chunks, the payload
//   with it and the chunks of the same stream that follow it directly in the
//   file. One host read then serves a run of small chunks and never reads a
//   byte of another stream; large payloads go from the host straight into
//   the caller's buffer.
// - while scanning: the bytes of a chunk that the key-frame rule looks at,
//   so that they are read once for the rule and the frame.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "common/host_handle.h"

namespace zen::avi {

// The bytes at pos: those the read-ahead block does not hold come in one
// host read of exactly their size. The number of bytes that arrived; the
// position then stands after them.
inline size_t read_at(HostFile& h, int64_t pos, void* dst, size_t n) {
  if (!h.seek(pos)) return 0;
  h.reader().read_direct(dst, n);
  return static_cast<size_t>(h.reader().pos() - static_cast<uint64_t>(pos));
}

class ChunkWindow {
 public:
  // Room for a run of small chunks.
  static constexpr uint32_t kBytes = 32768;
  // Payloads up to this size are read with their header and copied out;
  // larger ones are read straight into the caller's buffer.
  static constexpr uint32_t kSmallPayload = 8192;

  // Whether the n bytes at pos are held.
  bool holds(int64_t pos, uint64_t n) const {
    return len_ && pos >= start_ && static_cast<uint64_t>(pos - start_) <= len_ && n <= len_ - static_cast<uint64_t>(pos - start_);
  }
  // The bytes held from pos on (0 when pos is not held).
  uint32_t held_from(int64_t pos) const {
    if (!len_ || pos < start_ || pos - start_ >= int64_t{len_}) return 0;
    return len_ - static_cast<uint32_t>(pos - start_);
  }
  const uint8_t* at(int64_t pos) const { return buf_.get() + (pos - start_); }

  // Reads the n bytes at pos (n at most kBytes) in one host read of exactly
  // that size; keeps what the file held of them. False when not even the
  // first 8 arrived or the storage could not be had.
  bool fill(HostFile& h, int64_t pos, uint32_t n) {
    len_ = 0;
    if (!room(std::min(n, kBytes))) return false;
    const size_t got = read_at(h, pos, buf_.get(), std::min(n, kBytes));
    start_ = pos;
    len_ = static_cast<uint32_t>(got);
    return got >= 8;
  }
  // Reads the n bytes at pos through the stream file's shared reader (the
  // bytes it read ahead serve first), the storage growing to n when needed
  // and kept; the bytes of a scanned chunk that the key-frame rule looks at
  // are so read once for the rule and the frame. False when they are not
  // all there.
  bool load(HostFile& h, int64_t pos, uint32_t n) {
    len_ = 0;
    if (!room(n) || !h.seek(pos) || !h.read(buf_.get(), n)) return false;
    start_ = pos;
    len_ = n;
    return true;
  }
  void clear() { len_ = 0; }
  // Gives the storage back (a stream that is closed).
  void release() {
    buf_.reset();
    cap_ = 0;
    len_ = 0;
  }

  // The bytes one read takes from the chunk header at pos (payload size
  // `size`): the header in any case; the whole chunk when it is small; then
  // the same for each following chunk of the stream that next(at, size)
  // yields, as long as it starts right where the last one ends (so that no
  // byte of another stream is read), the run fits in the window and stays
  // before end.
  template <class Next>
  static uint32_t run_bytes(int64_t pos, uint32_t size, int64_t end, Next&& next) {
    int64_t span = 8;
    for (;;) {
      const int64_t whole = (int64_t{size} + 1) & ~int64_t{1};
      if (size > kSmallPayload || span + whole > kBytes || pos + span + whole > end) break;
      span += whole;
      int64_t at = 0;
      uint32_t n = 0;
      if (span + 8 > kBytes || pos + span + 8 > end || !next(at, n) || at != pos + span) break;
      span += 8;
      size = n;
    }
    return static_cast<uint32_t>(span);
  }

 private:
  // Storage for n bytes: kBytes at first, more only for a larger chunk.
  bool room(uint32_t n) {
    if (buf_ && n <= cap_) return true;
    const uint32_t want = std::max(n, kBytes);
    buf_.reset(new (std::nothrow) uint8_t[want]);
    cap_ = buf_ ? want : 0;
    return buf_ != nullptr;
  }

  std::unique_ptr<uint8_t[]> buf_;
  uint32_t cap_ = 0;
  int64_t start_ = 0;
  uint32_t len_ = 0;
};

}  // namespace zen::avi
