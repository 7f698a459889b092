// Time arithmetic in 100 ns units: multiply before dividing, divide in
// integers truncating toward zero, and a zero divisor gives 0.
#pragma once

#include <cstdint>
#include <limits>

namespace zen {

inline constexpr int64_t kUnitsPerSecond = 10'000'000;

// value * mul / div, the product formed in 128 bits so it cannot overflow,
// truncating toward zero; a zero divisor gives 0 and a result outside int64
// saturates. The one multiply-divide of the library.
constexpr int64_t muldiv(int64_t value, int64_t mul, int64_t div) {
  if (div == 0) return 0;
  __int128 r = static_cast<__int128>(value) * mul / div;
  if (r > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
  if (r < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(r);
}

// A count of units at a rate (samples at a sample rate, ticks at a timescale)
// as 100 ns time.
constexpr int64_t units_to_time(int64_t count, int64_t rate) { return muldiv(count, kUnitsPerSecond, rate); }

// The inverse: how many units of the rate a time covers.
constexpr int64_t time_to_units(int64_t time, int64_t rate) { return muldiv(time, rate, kUnitsPerSecond); }

// Average byte rate of a file: bytes * 10,000,000 / duration (bytes per second).
constexpr int64_t byte_rate(int64_t bytes, int64_t duration) { return muldiv(bytes, kUnitsPerSecond, duration); }

}  // namespace zen
