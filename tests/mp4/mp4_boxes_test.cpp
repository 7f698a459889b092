#include <gtest/gtest.h>

#include "mp4_util.h"

namespace zen::test::mp4 {
namespace {

TEST(HandlerTable, HoldsSixtySevenBoxesSortedForBinarySearch) {
  const smp4fd_handler* t = smp4fd_handlers();
  ASSERT_EQ(smp4fd_handlers_cnt(), 67u);
  for (uint32_t i = 1; i < smp4fd_handlers_cnt(); ++i) EXPECT_LT(t[i - 1].fourcc, t[i].fourcc) << i;
  for (uint32_t i = 0; i < smp4fd_handlers_cnt(); ++i) {
    const void* found = smp4f_bsearch(t, smp4fd_handlers_cnt(), sizeof(smp4fd_handler), &t[i].fourcc,
                                      grammar_compare, nullptr);
    EXPECT_EQ(found, &t[i]);
  }
  ASSERT_EQ(smp4fd_handlers_containr_fcc_cnt(), 10u);
  EXPECT_EQ(smp4fd_search_fcc(0x766F6F6Du /* moov */, smp4fd_handlers_containr_fcc(), 10), 0);
  EXPECT_EQ(smp4fd_search_fcc(0x69686373u /* schi */, smp4fd_handlers_containr_fcc(), 10), 9);
  EXPECT_EQ(smp4fd_search_fcc(0x7461646Du /* mdat */, smp4fd_handlers_containr_fcc(), 10), -1);
}

TEST(Create, RefusesFilesWithoutAMovieAndReportsHostFailures) {
  // A file of zeros is one box running to the end of the file: nothing of a
  // movie in it.
  Opened zeros(std::vector<uint8_t>(3000, 0));
  EXPECT_EQ(zeros.file, nullptr);
  EXPECT_EQ(zeros.err, SMP4FD_ERR_WALK);
  EXPECT_EQ(zeros.host->open_handles(), 0);
  Opened text(std::vector<uint8_t>{'n', 'o', 't', ' ', 'a', ' ', 'm', 'o', 'v', 'i', 'e', ' ', 'a', 't', ' ', 'a', 'l', 'l'});
  EXPECT_EQ(text.file, nullptr);
  EXPECT_EQ(text.err, SMP4FD_ERR_WALK);
  MemHost host(read_file(data_path("mp4/h264_high_aac.mp4")));
  host.open_fail_after = 0;
  int32_t err = 0;
  EXPECT_EQ(smp4fd_create(host.io(), nullptr, nullptr, &err), nullptr);
  EXPECT_EQ(err, SMP4FD_ERR_OPEN);
}

}  // namespace
}  // namespace zen::test::mp4
