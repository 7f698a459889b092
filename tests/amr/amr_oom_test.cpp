// Out of memory at create: the object or the ring cannot be allocated. The
// nothrow allocations of this test program fail on request.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include "tests/support/mem_host.h"
#include "zendra/amr.h"

namespace {

// The number of nothrow allocations that succeed before one fails (-1: none fails).
int g_allocs_before_failure = -1;

bool should_fail() {
  if (g_allocs_before_failure == 0) {
    g_allocs_before_failure = -1;
    return true;
  }
  if (g_allocs_before_failure > 0) --g_allocs_before_failure;
  return false;
}

template <void* (*Alloc)(std::size_t)>
void* nothrow_alloc(std::size_t n) noexcept {
  if (should_fail()) return nullptr;
  try {
    return Alloc(n);
  } catch (...) {
    return nullptr;
  }
}

void* scalar(std::size_t n) { return ::operator new(n); }
void* array(std::size_t n) { return ::operator new[](n); }

}  // namespace

void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return nothrow_alloc<scalar>(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return nothrow_alloc<array>(n); }
void operator delete(void* p, const std::nothrow_t&) noexcept { ::operator delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { ::operator delete[](p); }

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
    g_allocs_before_failure = fail_at;
    void* h = samrfd_create(host.io(), nullptr, &info, &err);
    g_allocs_before_failure = -1;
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
