/*
 * Checks the agreements the common helpers rest on: how time arithmetic rounds and saturates, how
 * an index table is handed to a caller, how seek points are stored and found, and how tagged
 * handles and exception codes behave. Each test builds its own objects and shares no state with
 * the others. Failure paths count as much as results: a refused call must leave the output buffer
 * or the list as it was.
 */
#include <gtest/gtest.h>

#include <vector>

#include "common/handle.h"
#include "common/idx_table.h"
#include "common/seek_points.h"
#include "common/time.h"

namespace zen {
namespace {

TEST(TimeArithmetic, MultipliesBeforeDividingAndTruncates) {
  struct Case {
    int64_t value, mul, div, want;
  } cases[] = {
      {1024, kUnitsPerSecond, 44100, 232199},          // one AAC frame at 44.1 kHz
      {44100 * 3600LL, kUnitsPerSecond, 44100, 36'000'000'000},
      {1, kUnitsPerSecond, 3, 3333333},
      {-7, 1, 2, -3},                                  // toward zero
      {5, 7, 0, 0},                                    // zero divisor
      {INT64_MAX / 2, kUnitsPerSecond, kUnitsPerSecond, INT64_MAX / 2},  // no intermediate overflow
      {INT64_MAX, 4, 1, INT64_MAX},                    // saturates
  };
  // First row traced: 1024 * 10,000,000 / 44100 = 232199.5, cut to 232199. Dividing first would
  // give 0.
  for (const Case& c : cases) EXPECT_EQ(muldiv(c.value, c.mul, c.div), c.want) << c.value << "*" << c.mul << "/" << c.div;
  EXPECT_EQ(byte_rate(123456, 0), 0);
  EXPECT_EQ(byte_rate(16000, kUnitsPerSecond), 16000);
  EXPECT_EQ(units_to_time(48000, 48000), kUnitsPerSecond);
  EXPECT_EQ(time_to_units(kUnitsPerSecond / 2, 90000), 45000);
}

TEST(IdxTable, SizeQueryThenFillOrTooSmall) {
  const std::vector<zen_idx_entry> table = {{0, 0}, {30, 10'000'000}, {60, 20'000'000}};
  // Two distinct codes show which failure was reported: the first for a buffer that is too small,
  // the second for an empty table.
  const IdxTableCodes codes{-7, -8};
  uint32_t bytes = 0, count = 0;
  EXPECT_EQ(deliver_idx_table(table, nullptr, 0, &bytes, &count, codes), 0);
  EXPECT_EQ(bytes, 48u);
  EXPECT_EQ(count, 3u);
  std::vector<zen_idx_entry> out(3, zen_idx_entry{99, 99});
  // Three entries of 16 bytes need 48, so 47 is one byte short.
  EXPECT_EQ(deliver_idx_table(table, out.data(), 47, &bytes, &count, codes), -7);
  EXPECT_EQ(out[0].number, 99u);  // nothing written
  EXPECT_EQ(deliver_idx_table(table, out.data(), 48, nullptr, nullptr, codes), 0);
  EXPECT_EQ(out[2].number, 60u);
  EXPECT_EQ(out[2].time, 20'000'000);
  EXPECT_EQ(deliver_idx_table({}, nullptr, 0, &bytes, &count, codes), -8);
}

SeekPointList::Block* no_memory() { return nullptr; }

TEST(SeekPointList, ChainsBlocksAndFindsTheLastPointAtOrBeforeTarget) {
  SeekPointList list;
  // The cases below put the block boundary at 128 points, so 300 points span three blocks: 128 +
  // 128 + 44.
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(list.add(i * SeekPointList::kInterval, i * 1000));
  EXPECT_EQ(list.size(), 300);
  EXPECT_EQ(list.next_time(), 300 * SeekPointList::kInterval);
  EXPECT_FALSE(list.find(-1).has_value());
  const struct {
    int64_t target, time, pos;
  } cases[] = {
      {0, 0, 0},
      {SeekPointList::kInterval - 1, 0, 0},
      {127 * SeekPointList::kInterval, 127 * SeekPointList::kInterval, 127000},  // last of block 1
      {128 * SeekPointList::kInterval + 5, 128 * SeekPointList::kInterval, 128000},  // first of block 2
      {INT64_MAX, 299 * SeekPointList::kInterval, 299000},
  };
  for (const auto& c : cases) {
    auto p = list.find(c.target);
    ASSERT_TRUE(p.has_value()) << c.target;
    EXPECT_EQ(p->time, c.time);
    EXPECT_EQ(p->pos, c.pos);
  }
}

TEST(SeekPointList, NotesPlaybackOnlyWhileBuildingAndDropsPointsWithoutMemory) {
  SeekPointList list;
  // Frames come every 26 ms and 50,000,000 / 260,000 is not whole, so a point has to come from a
  // frame past the 5 s mark, not from an exact hit.
  for (int64_t t = 0; t < 20 * kUnitsPerSecond; t += 260'000) list.note_frame(t, t / 100);
  EXPECT_EQ(list.size(), 4);  // one per 5 s
  list.set_building(false);
  // 30 s lies beyond the next due time, so only the switched-off building state keeps this frame
  // out.
  list.note_frame(30 * kUnitsPerSecond, 1);
  EXPECT_EQ(list.size(), 4);

  SeekPointList starved(&no_memory);
  EXPECT_FALSE(starved.add(0, 0));
  EXPECT_EQ(starved.next_time(), 0);  // unchanged when the point is dropped
  EXPECT_TRUE(starved.empty());
}

struct Obj {
  uint32_t tag;
  int payload;
};

TEST(Handles, WrongOrMissingTagIsRejected) {
  Obj* o = make_object<Obj>(ZEN_TAG_AMR);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->payload, 0);  // zero-filled
  EXPECT_EQ(from_handle<Obj>(o, ZEN_TAG_AMR), o);
  EXPECT_EQ(from_handle<Obj>(o, ZEN_TAG_MP3), nullptr);
  EXPECT_EQ(from_handle<Obj>(nullptr, ZEN_TAG_AMR), nullptr);
  destroy_object(o);
  destroy_object<Obj>(nullptr);
  // The first code answers std::bad_alloc, the second anything else, even a thrown int that has no
  // std::exception base.
  EXPECT_EQ(guard(-2, -9, []() -> int32_t { throw std::bad_alloc(); }), -2);
  EXPECT_EQ(guard(-2, -9, []() -> int32_t { throw 1; }), -9);
}

}  // namespace
}  // namespace zen
