// The reader when memory runs out: the object, the ring and the first block
// of seek points at create, and a later block of seek points.
#include <gtest/gtest.h>

#include <cstddef>
#include <new>
#include <vector>

#include "audio/mp3/mp3_reader.h"
#include "tests/support/failing_new.h"
#include "tests/support/mem_host.h"
#include "zendra/mp3.h"

namespace {

using zen::test::MemHost;

// MPEG-1 layer III, 128 kbit/s, 44100 Hz: 417-byte frames.
std::vector<uint8_t> frames(int n) {
  std::vector<uint8_t> out;
  for (int i = 0; i < n; ++i) {
    const uint8_t header[4] = {0xFF, 0xFB, 0x90, 0x00};
    out.insert(out.end(), header, header + 4);
    out.insert(out.end(), 417 - 4, uint8_t(i + 1));
  }
  return out;
}

TEST(Mp3Memory, CreateFailsCleanlyWhenAnAllocationFails) {
  // In order: the reader object, the ring, the first block of seek points.
  for (int nth : {1, 2, 3}) {
    MemHost host(frames(4));
    zen_mp3_info info{};
    info.duration = 77;
    int32_t err = 0;
    zen::test::fail_nothrow_after(nth - 1);
    void* h = smp123fd_create(host.io(), nullptr, &info, &err);
    zen::test::stop_failing_nothrow();
    EXPECT_EQ(h, nullptr) << nth;
    EXPECT_EQ(err, SMP123FD_ERR_NOMEM) << nth;
    EXPECT_EQ(host.open_handles(), 0) << nth;
    EXPECT_EQ(info.duration, 0) << nth;  // the record was cleared
    smp123fd_delete(h);
  }
}

TEST(Mp3Memory, AFullBlockOfSeekPointsThatCannotGrowDropsThePoint) {
  MemHost host(frames(4));
  void* h = smp123fd_create(host.io(), nullptr, nullptr, nullptr);
  ASSERT_NE(h, nullptr);
  const auto* r = static_cast<const zen::mp3::Reader*>(h);
  ASSERT_EQ(r->points.size(), 1);  // the start point
  for (int i = 1; i < zen::SeekPointList::kBlockPoints; ++i) {
    const int64_t time = int64_t{i} * 50'000'000, pos = 417;
    ASSERT_EQ(smp123fd_add_idx(h, &time, &pos), 0);
  }
  const int64_t next_before = r->points.next_time();
  const int64_t time = 9'000'000'000, pos = 834;
  zen::test::fail_nothrow_after(0);
  EXPECT_EQ(smp123fd_add_idx(h, &time, &pos), -1);
  zen::test::stop_failing_nothrow();
  EXPECT_EQ(r->points.size(), zen::SeekPointList::kBlockPoints);
  EXPECT_EQ(r->points.next_time(), next_before);
  // With memory back, the second block is linked.
  EXPECT_EQ(smp123fd_add_idx(h, &time, &pos), 0);
  EXPECT_EQ(r->points.size(), zen::SeekPointList::kBlockPoints + 1);
  EXPECT_EQ(r->points.next_time(), next_before + 50'000'000);
  smp123fd_delete(h);
  EXPECT_EQ(host.open_handles(), 0);
}

}  // namespace
