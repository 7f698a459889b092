/*
 * Pins the edge results of the shared integer helpers: clamping on overflow, scaling through a
 * wide product, and packing four characters into a code.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "common/checked.h"
#include "common/cursor.h"
#include "common/time.h"

namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

TEST(Saturating, AddAndMultiplySaturateTowardTheOverflowsSign) {
  EXPECT_EQ(zen::sat_add(kMax, 1), kMax);
  EXPECT_EQ(zen::sat_add(kMin, -1), kMin);  // a negative overflow is not INT64_MAX
  EXPECT_EQ(zen::sat_add(-5, -kMax), kMin);
  EXPECT_EQ(zen::sat_add(kMin, kMax), -1);
  EXPECT_EQ(zen::sat_mul(kMax / 2, 3), kMax);
  EXPECT_EQ(zen::sat_mul(kMax / 2, -3), kMin);
  EXPECT_EQ(zen::sat_mul(-7, 6), -42);
  // The exact product is -2^64, below INT64_MIN, so it clamps.
  EXPECT_EQ(zen::sat_mul_u(-2, uint64_t{1} << 63), kMin);
  EXPECT_EQ(zen::sat_mul_u(3, UINT64_MAX), kMax);
}

TEST(Muldiv, ProductInOneHundredTwentyEightBits) {
  EXPECT_EQ(zen::muldiv(kMax / 3, 10'000'000, 10'000'000), kMax / 3);  // the product exceeds 64 bits
  // -70 / 3 is -23.33, where rounding down would give -24.
  EXPECT_EQ(zen::muldiv(-7, 10, 3), -23);  // truncates toward zero
  // A zero divisor yields 0 instead of trapping.
  EXPECT_EQ(zen::muldiv(5, 5, 0), 0);
  EXPECT_EQ(zen::muldiv(kMax, 2, 1), kMax);
  EXPECT_EQ(zen::muldiv(kMin, 2, 1), kMin);
}

TEST(Fourcc, BytesInMemorySpellTheCode) {
  // The first character is the lowest byte: 'a' is 0x61.
  static_assert(zen::fourcc("avc1") == 0x31637661);
  static_assert(zen::fourcc_chars("RV40xyz") == zen::fourcc("RV40"));
  const char not_terminated[4] = {'s', 'q', 'c', 'p'};
  EXPECT_EQ(zen::fourcc_chars(not_terminated), zen::fourcc("sqcp"));
}

}  // namespace
