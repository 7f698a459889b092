// Size arithmetic on values that come from files: every sum and product is
// checked, so an offset + size or count * entry_size cannot wrap around.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <type_traits>

namespace zen {

template <class T, class A, class B>
constexpr std::optional<T> checked_add(A a, B b) {
  T r{};
  if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
  return r;
}

template <class T, class A, class B>
constexpr std::optional<T> checked_mul(A a, B b) {
  T r{};
  if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
  return r;
}

// True when [offset, offset + size) lies within [0, limit).
constexpr bool range_within(uint64_t offset, uint64_t size, uint64_t limit) {
  return offset <= limit && size <= limit - offset;
}

// a + b, saturating: a sum above INT64_MAX gives INT64_MAX and one below
// INT64_MIN gives INT64_MIN (an overflow takes the sign of b).
constexpr int64_t sat_add(int64_t a, int64_t b) {
  int64_t r = 0;
  if (__builtin_add_overflow(a, b, &r)) return b < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  return r;
}

// a - b, saturating: a difference above INT64_MAX gives INT64_MAX and one
// below INT64_MIN gives INT64_MIN.
constexpr int64_t sat_sub(int64_t a, int64_t b) {
  int64_t r = 0;
  if (__builtin_sub_overflow(a, b, &r)) return b > 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  return r;
}

// a * b, saturating at the int64 limits.
constexpr int64_t sat_mul(int64_t a, int64_t b) {
  int64_t r = 0;
  if (__builtin_mul_overflow(a, b, &r))
    return (a < 0) != (b < 0) ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  return r;
}

// a * b for an unsigned count b (a sample count, an entry count), saturating.
constexpr int64_t sat_mul_u(int64_t a, uint64_t b) {
  const __int128 r = static_cast<__int128>(a) * b;
  if (r > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
  if (r < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(r);
}

}  // namespace zen
