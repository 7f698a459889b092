// Out of memory at create: the object or the ring cannot be allocated.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/failing_new.h"
#include "tests/support/mem_host.h"
#include "zendra/amr.h"

namespace zen {
namespace {

TEST(AmrOutOfMemory, ObjectOrRingAllocationFailsTheCreate) {
  // 0: the reader object; 1: the ring of the file access layer.
  for (int fail_at : {0, 1}) {
    SCOPED_TRACE(fail_at);
    test::MemHost host(std::string("#!AMR\n\x3c") + std::string(31, 'x'));
    zen_amr_info info{};
    info.duration = 77;
    int32_t err = 0;
    test::fail_nothrow_after(fail_at);
    void* h = samrfd_create(host.io(), nullptr, &info, &err);
    test::stop_failing_nothrow();
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(err, SAMRFD_ERR_NOMEM);
    EXPECT_EQ(info.duration, 0);  // the record is zeroed
    EXPECT_EQ(host.opens, fail_at);
    EXPECT_EQ(host.open_handles(), 0);
  }
  // With memory the same file opens.
  test::MemHost host(std::string("#!AMR\n\x3c") + std::string(31, 'x'));
  zen_amr_info info{};
  int32_t err = 1;
  void* h = samrfd_create(host.io(), nullptr, &info, &err);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(info.duration, 200000);
  samrfd_delete(h);
  EXPECT_EQ(host.open_handles(), 0);
}

}  // namespace
}  // namespace zen
