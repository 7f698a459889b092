/*
 * Converts between 100 ns times and frame numbers in single precision, truncating toward zero;
 * to_frame gives 0 on a byte clock, which has no fixed frame length.
 */
#include "avi/clock.h"

#include <cmath>
#include <limits>

#include "common/checked.h"

namespace zen::avi {

int64_t FrameClock::to_frame(int64_t t) const {
  if (!counts_frames || !(frame_duration > 0)) return 0;
  const float v = static_cast<float>(t) / frame_duration;
  // Casting a non-finite or out-of-range float to int64_t is undefined, so these give frame 0.
  if (!std::isfinite(v) || v >= 9.2e18f || v <= -9.2e18f) return 0;
  return static_cast<int64_t>(v);
}

int64_t FrameClock::to_time(int64_t frame) const { return scaled(frame, frame_duration); }

}  // namespace zen::avi
