/*
 * Tests a list that stores fixed-size elements in blocks with room for 4072 bytes of them, through
 * the smp4f_mblk functions and a macro-made copy with its own prefix. Keys must rise as elements
 * are added, since find returns the last element not above the target. An index with one entry per
 * block may be built, and lookups have to agree with it, without it and when it lags behind the
 * list. Construction comes before adding, and destruction leaves an empty list.
 */
#include "zendra/mblk.h"

#include "common/block_list.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

// A copy under another prefix and policy, as a family defines its own.
extern "C" {
ZEN_MBLK_DECLARE_CORE(ztest_mblk)
}
// The earlier extern "C" declarations give these definitions C linkage, so they have to come
// first.
ZEN_MBLK_DEFINE_CORE(ztest_mblk, zen::mblk::kAvi)

namespace {

struct Point {
  int64_t time;
  int64_t pos;
};

int64_t key(const void* e) { return static_cast<const Point*>(e)->time; }
// Negative means the element lies below the target. It compares instead of subtracting because a
// 64-bit difference may not fit the 32-bit result.
int32_t cmp(const void* e, int64_t target) {
  const int64_t t = key(e);
  return t < target ? -1 : t > target ? 1 : 0;
}

// A list of n points at times 10, 20, 30 ...
struct List {
  zen_mblk l{};
  explicit List(uint32_t n) {
    EXPECT_EQ(smp4f_mblk_ctor(&l, sizeof(Point)), 0);
    for (uint32_t i = 0; i < n; ++i) {
      const Point p{10 * (int64_t{i} + 1), 1000 + i};
      EXPECT_EQ(smp4f_mblk_elem_add(&l, &p), 0);
    }
  }
  ~List() { smp4f_mblk_dtor(&l); }
  // Returns -1 when nothing is at or below the target, which cannot be mistaken for a hit because
  // the times start at 10.
  int64_t found(int64_t target) const {
    const auto* p = static_cast<const Point*>(smp4f_mblk_elem_find(&l, target, cmp));
    return p ? p->time : -1;
  }
};

TEST(BlockList, FillsBlocksOf254SixteenByteElements) {
  List list(1000);
  EXPECT_EQ(smp4f_mblk_elem_cnt(&list.l), 1000u);
  EXPECT_EQ(list.l.block_count, 4u);  // 254 + 254 + 254 + 238
  // 4072 / 16 gives 254 whole elements per block. The positions tried include both sides of the
  // first block boundary, the last slot of the second block and the last element.
  for (uint32_t n : {0u, 253u, 254u, 507u, 999u}) {
    const auto* p = static_cast<const Point*>(smp4f_mblk_elem_nth(&list.l, n));
    ASSERT_NE(p, nullptr) << n;
    EXPECT_EQ(p->time, 10 * (int64_t{n} + 1));
    EXPECT_EQ(p->pos, 1000 + n);
  }
  EXPECT_EQ(smp4f_mblk_elem_nth(&list.l, 1000), nullptr);
  const auto* last = static_cast<const Point*>(smp4f_mblk_elem_nth(&list.l, 999));
  // The data end is one past the last element, not the end of its partly filled block.
  EXPECT_EQ(smp4f_mblk_data_end(&list.l), static_cast<const void*>(last + 1));
}

TEST(BlockList, FindsTheLastElementAtOrBelowTheTarget) {
  // One element, one exactly full block, one element more, and several blocks.
  for (uint32_t n : {1u, 254u, 255u, 1000u}) {
    List list(n);
    for (int pass = 0; pass < 2; ++pass) {  // without and with the block index
      SCOPED_TRACE(testing::Message() << n << " elements, pass " << pass);
      EXPECT_EQ(list.found(9), -1);
      EXPECT_EQ(list.found(10), 10);
      EXPECT_EQ(list.found(15), 10);
      EXPECT_EQ(list.found(10 * n), 10 * n);
      EXPECT_EQ(list.found(INT64_MAX), 10 * n);
      if (n > 254) {
        EXPECT_EQ(list.found(2540), 2540);  // last of the first block
        EXPECT_EQ(list.found(2549), 2540);
        EXPECT_EQ(list.found(2550), 2550);  // first of the second
      }
      ASSERT_EQ(smp4f_mblk_upd_meta(&list.l, key), 0);
      // A list that fits in one block gets no index, yet the call still succeeds.
      EXPECT_EQ(list.l.index_count, n > 254 ? list.l.block_count : 0u);
    }
  }
}

TEST(BlockList, ElementsAddedAfterTheIndexAreFound) {
  List list(600);
  ASSERT_EQ(smp4f_mblk_upd_meta(&list.l, key), 0);
  const uint32_t indexed = list.l.index_count;
  for (uint32_t i = 600; i < 900; ++i) {
    const Point p{10 * (int64_t{i} + 1), 0};
    ASSERT_EQ(smp4f_mblk_elem_add(&list.l, &p), 0);
  }
  ASSERT_EQ(smp4f_mblk_upd_meta(&list.l, key), 0);  // built once
  EXPECT_EQ(list.l.index_count, indexed);
  // 600 elements fill three blocks, which hold 762 at most. The element with time 8000 is number
  // 799 counted from zero, so it lies in a fourth block that the index does not cover.
  EXPECT_EQ(list.found(8005), 8000);
  EXPECT_EQ(list.found(9000), 9000);
}

TEST(BlockList, BadArgumentsAndEmptyLists) {
  zen_mblk l{};
  EXPECT_EQ(smp4f_mblk_ctor(&l, 0), ZEN_MBLK_ERR_ARG);
  // One byte above the largest element a block can hold.
  EXPECT_EQ(smp4f_mblk_ctor(&l, 4073), ZEN_MBLK_ERR_ARG);
  EXPECT_EQ(smp4f_mblk_ctor(nullptr, 16), ZEN_MBLK_ERR_ARG);
  const Point p{1, 2};
  EXPECT_EQ(smp4f_mblk_elem_add(&l, &p), ZEN_MBLK_ERR_ARG);  // never constructed
  EXPECT_EQ(smp4f_mblk_elem_add(nullptr, &p), ZEN_MBLK_ERR_ARG);
  ASSERT_EQ(smp4f_mblk_ctor(&l, 4072), 0);  // one element per block
  EXPECT_EQ(smp4f_mblk_elem_add(&l, nullptr), ZEN_MBLK_ERR_ARG);
  EXPECT_EQ(smp4f_mblk_elem_find(&l, 5, cmp), nullptr);
  EXPECT_EQ(smp4f_mblk_elem_nth(&l, 0), nullptr);
  EXPECT_EQ(smp4f_mblk_data_end(&l), nullptr);
  EXPECT_EQ(smp4f_mblk_upd_meta(&l, nullptr), ZEN_MBLK_ERR_ARG);
  unsigned char big[4072];
  std::memset(big, 7, sizeof big);
  ASSERT_EQ(smp4f_mblk_elem_add(&l, big), 0);
  ASSERT_EQ(smp4f_mblk_elem_add(&l, big), 0);
  EXPECT_EQ(l.block_count, 2u);
  smp4f_mblk_dtor(&l);
  EXPECT_EQ(smp4f_mblk_elem_cnt(&l), 0u);
  EXPECT_EQ(l.first, nullptr);
  smp4f_mblk_dtor(&l);  // twice is safe
  smp4f_mblk_dtor(nullptr);
  EXPECT_EQ(smp4f_mblk_elem_cnt(nullptr), 0u);
}

// The same list under another prefix, walked in order and serialised.
TEST(BlockList, AnotherFamilysCopyWalksAndDumps) {
  zen_mblk l{};
  ASSERT_EQ(ztest_mblk_ctor(&l, sizeof(Point)), 0);
  for (uint32_t i = 0; i < 300; ++i) {
    const Point p{int64_t{i}, 0};
    ASSERT_EQ(ztest_mblk_elem_add(&l, &p), 0);
  }
  uint32_t n = 0;
  // The walk needs just the current element's address to go on, also from element 253 to 254,
  // where the block changes.
  for (void* e = zen::mblk::first(&l); e; e = zen::mblk::next(&l, e)) {
    ASSERT_EQ(static_cast<Point*>(e)->time, int64_t{n});
    ++n;
  }
  EXPECT_EQ(n, 300u);
  uint64_t bytes = 0;
  // With no buffer, dump succeeds and reports the size needed.
  EXPECT_TRUE(zen::mblk::dump(&l, nullptr, 0, &bytes));
  // A 4-byte block count, then for each block a 4-byte element count and its elements: 254 and 46
  // make 300.
  EXPECT_EQ(bytes, 4u + (4 + 254 * 16) + (4 + 46 * 16));
  std::vector<uint8_t> buf(bytes);
  EXPECT_FALSE(zen::mblk::dump(&l, buf.data(), bytes - 1, &bytes));
  ASSERT_TRUE(zen::mblk::dump(&l, buf.data(), buf.size(), &bytes));
  uint32_t blocks = 0, first_count = 0;
  std::memcpy(&blocks, buf.data(), 4);
  std::memcpy(&first_count, buf.data() + 4, 4);
  EXPECT_EQ(blocks, 2u);
  EXPECT_EQ(first_count, 254u);
  Point last{};
  std::memcpy(&last, buf.data() + buf.size() - 16, 16);
  EXPECT_EQ(last.time, 299);
  EXPECT_EQ(static_cast<Point*>(ztest_mblk_elem_find(&l, 260, cmp))->time, 260);
  // The index follows the list as it grows.
  ASSERT_EQ(zen::mblk::rebuild_index(&l, key), 0);
  EXPECT_EQ(l.index_count, 2u);
  for (uint32_t i = 300; i < 600; ++i) {
    const Point p{int64_t{i}, 0};
    ASSERT_EQ(ztest_mblk_elem_add(&l, &p), 0);
  }
  ASSERT_EQ(zen::mblk::rebuild_index(&l, key), 0);
  EXPECT_EQ(l.index_count, 3u);
  // The third block starts at element 2 * 254 = 508, and in this test the key equals the position.
  EXPECT_EQ(l.index[2].first_key, 508);
  EXPECT_EQ(static_cast<Point*>(ztest_mblk_elem_find(&l, 599, cmp))->time, 599);
  ztest_mblk_dtor(&l);
  EXPECT_EQ(zen::mblk::first(&l), nullptr);
}

}  // namespace
