// The frame clock of an AVI stream: time advances by a fixed frame
// duration per chunk, or by the bytes of each chunk at the stream's byte
// rate. Each step is truncated to 100 ns, so times accumulate truncated
// steps as the stream's own timing does.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "common/checked.h"

namespace zen::avi {

struct StreamHeader;

struct FrameClock {
  int64_t bytes_per_sec = 0;
  float frame_duration = 0;  // 100 ns
  uint32_t counts_frames = 1;
  int64_t current = 0;  // start of the last frame passed
  int64_t next = 0;     // its end

  // One step: n frames (negative: backward) of a frame-counting clock, or a
  // chunk of `bytes` of a byte clock. pts and end (may be null) receive the
  // new current and next times.
  void update(int32_t n, int64_t bytes, int64_t* pts = nullptr, int64_t* end = nullptr);
  // Frame number of a time, and time of a frame number.
  int64_t to_frame(int64_t t) const;
  int64_t to_time(int64_t frame) const;
  void set(int64_t t) { current = next = t; }
};
static_assert(sizeof(FrameClock) == 32);

// trunc(n x d) with the product in single precision.
inline int64_t scaled(int64_t n, float d) {
  const float v = static_cast<float>(n) * d;
  if (!std::isfinite(v)) return 0;
  if (v >= 9.2e18f) return std::numeric_limits<int64_t>::max();
  if (v <= -9.2e18f) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);  // truncates toward zero
}

// Inline: every chunk of every stream passes through it.
inline void FrameClock::update(int32_t n, int64_t bytes, int64_t* pts, int64_t* end) {
  if (counts_frames) {
    const int64_t d = scaled(n, frame_duration);
    if (n >= 0) {
      current = next;
      next = sat_add(current, d);
    } else {
      next = current;
      current = sat_add(current, d);
    }
  } else {
    int64_t d = 0;
    if (bytes_per_sec >= 1) {
      const __int128 q = static_cast<__int128>(bytes) * 10'000'000 / bytes_per_sec;
      d = static_cast<int64_t>(q);
    }
    if (bytes >= 1) {
      current = next;
      next = sat_add(current, d);
    } else {
      next = current;
      current = sat_add(current, d);
    }
  }
  if (pts) *pts = current;
  if (end) *end = next;
}

}  // namespace zen::avi
