// Size arithmetic on values that come from files: every sum and product is
// checked, so an offset + size or count * entry_size cannot wrap around.
#pragma once

#include <cstdint>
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

}  // namespace zen
