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

}  // namespace
}  // namespace zen::test::mp4
