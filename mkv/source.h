// The read path's access to a stream's host handle: a position of its own,
// a window of bytes read ahead whose length the caller sets for the reads
// to come, and frame reads that go straight into the caller's buffer and
// take the bytes that follow the frame along in the same host call.
//
// Block headers are a few bytes each and lie between frames, so a fixed
// read-ahead after every skip reads bytes of other tracks that are never
// used. Here the read path asks for what it expects to need: a block header
// (with the frame, when the track's frames are small), or, after a frame,
// the header of the element that follows it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

#include "common/host_reader.h"

namespace zen::mkv {

class Source {
 public:
  static constexpr size_t kWindow = 16384;     // the most bytes read ahead
  static constexpr size_t kDefaultAhead = 4096;

  Source() = default;
  // A source over a handle someone else owns. With read-ahead 0 every read
  // goes to the host as asked and the handle stands right after it.
  Source(const zen_host_io* io, void* handle, size_t ahead) { reset(io, handle, ahead); }
  void reset(const zen_host_io* io, void* handle, size_t ahead);

  const zen_host_io* io() const { return host_.io(); }
  void* handle() const { return host_.handle(); }

  uint64_t pos() const { return pos_; }
  void seek(uint64_t pos) { pos_ = pos; }
  // Moves forward; false when the position would wrap around.
  bool skip(uint64_t n) {
    if (n > UINT64_MAX - pos_) return false;
    pos_ += n;
    return true;
  }
  // Exactly n bytes, or false (the position then stands after what was
  // read). Bytes in the window are copied inline, without a call.
  bool read(void* dst, size_t n) {
    const uint64_t off = pos_ - win_start_;
    if (pos_ >= win_start_ && off < win_len_ && n <= win_len_ - off && dst) {
      // Header fields are a few bytes: a loop costs less than a call.
      if (n <= 8) {
        for (size_t i = 0; i < n; ++i) static_cast<uint8_t*>(dst)[i] = win_[off + i];
      } else {
        std::memcpy(dst, win_.get() + off, n);
      }
      pos_ += n;
      return true;
    }
    return read_more(dst, n);
  }
  bool read_u8(uint8_t& b) { return read(&b, 1); }

  // Bytes read ahead when a read misses the window (at least the bytes
  // asked for; at most kWindow; 0 when the source was made without one).
  size_t ahead() const { return ahead_; }
  void set_ahead(size_t n) { ahead_ = win_ ? (n < kWindow ? n : kWindow) : 0; }
  // When the window does not hold the position, fills it from there as a
  // read would; then the window's bytes from the position on.
  std::span<const uint8_t> fill_window() {
    if (win_ && ahead_ && (pos_ < win_start_ || pos_ - win_start_ >= win_len_)) refill();
    return window();
  }
  // The window's bytes from the position on (empty when it is outside).
  std::span<const uint8_t> window() const {
    if (pos_ < win_start_ || pos_ - win_start_ >= win_len_) return {};
    const size_t off = static_cast<size_t>(pos_ - win_start_);
    return {win_.get() + off, win_len_ - off};
  }

  // Exactly n bytes into dst, like read; when the host has to be asked, up
  // to `tail` bytes that follow them (never more than `room`, the bytes of
  // dst free past n) come in the same call and become the window. The
  // bytes past n in dst are then overwritten.
  bool read_frame(uint8_t* dst, size_t n, size_t room, size_t tail);

  // The file's size from the host, asked once; UINT64_MAX when it cannot tell.
  uint64_t file_size() { return host_.file_size(); }
  // Bytes from the position to the file's end (UINT64_MAX - pos when unknown).
  uint64_t left_in_file() {
    const uint64_t size = file_size();
    if (size == UINT64_MAX) return UINT64_MAX - pos_;
    return pos_ < size ? size - pos_ : 0;
  }

 private:
  bool read_more(void* dst, size_t n);
  // The window read again from the position: the read-ahead, cut at the
  // file's end, at least n bytes.
  void refill(size_t n = 1);
  // Copies the window's bytes at the position into dst (at most n); their count.
  size_t take_from_window(uint8_t* dst, size_t n);
  // Up to n bytes at the position from the host into dst, fewer at the
  // file's end; the count. The position does not move.
  size_t host_read(uint8_t* dst, size_t n);

  HostReader host_;  // unbuffered: lazy seeks and exact reads
  std::unique_ptr<uint8_t[]> win_;
  uint64_t win_start_ = 0;
  size_t win_len_ = 0;
  uint64_t pos_ = 0;
  size_t ahead_ = 0;
};

// Sets a source's read-ahead for a scope and puts the old one back.
class AheadScope {
 public:
  AheadScope(Source& s, size_t n) : s_(s), old_(s.ahead()) { s.set_ahead(n); }
  ~AheadScope() { s_.set_ahead(old_); }
  AheadScope(const AheadScope&) = delete;
  AheadScope& operator=(const AheadScope&) = delete;

 private:
  Source& s_;
  size_t old_;
};

}  // namespace zen::mkv
