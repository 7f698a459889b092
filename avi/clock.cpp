#include "avi/clock.h"

#include <cmath>
#include <limits>

namespace zen::avi {

int64_t scaled(int64_t n, float d) {
  const float v = static_cast<float>(n) * d;
  if (!std::isfinite(v)) return 0;
  if (v >= 9.2e18f) return std::numeric_limits<int64_t>::max();
  if (v <= -9.2e18f) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);  // truncates toward zero
}

void FrameClock::update(int32_t n, int64_t bytes, int64_t* pts, int64_t* end) {
  if (counts_frames) {
    const int64_t d = scaled(n, frame_duration);
    if (n >= 0) {
      current = next;
      next = current + d;
    } else {
      next = current;
      current = current + d;
    }
  } else {
    int64_t d = 0;
    if (bytes_per_sec >= 1) {
      __int128 q = static_cast<__int128>(bytes) * 10'000'000 / bytes_per_sec;
      d = static_cast<int64_t>(q);
    }
    if (bytes >= 1) {
      current = next;
      next = current + d;
    } else {
      next = current;
      current = current + d;
    }
  }
  if (pts) *pts = current;
  if (end) *end = next;
}

int64_t FrameClock::to_frame(int64_t t) const {
  if (!counts_frames || !(frame_duration > 0)) return 0;
  const float v = static_cast<float>(t) / frame_duration;
  if (!std::isfinite(v) || v >= 9.2e18f || v <= -9.2e18f) return 0;
  return static_cast<int64_t>(v);
}

int64_t FrameClock::to_time(int64_t frame) const { return scaled(frame, frame_duration); }

}  // namespace zen::avi
