// Replaces the nothrow forms of operator new for the test program that links
// this file; every other allocation is the usual one.
#include "tests/support/failing_new.h"

#include <cstdint>
#include <new>

namespace zen::test {
namespace {

int g_successes_left = -1;  // negative: no failure planned
FailMode g_mode = FailMode::kOnce;
// No size is greater than SIZE_MAX, so this value switches the size limit off.
size_t g_limit = SIZE_MAX;
bool g_failed = false;

// With fail_nothrow_after(2) the count goes 2, 1, 0 and the third call fails. kOnce then sets it
// to -1, so the fourth succeeds; kFromThenOn leaves it at 0 and later calls keep failing. A
// request refused for its size does not use up a success.
bool should_fail(size_t n) {
  if (n > g_limit || g_successes_left == 0) {
    if (g_successes_left == 0 && g_mode == FailMode::kOnce) g_successes_left = -1;
    g_failed = true;
    return true;
  }
  if (g_successes_left > 0) --g_successes_left;
  return false;
}

// Alloc is a throwing form, so a real shortage arrives as an exception and must become null here:
// leaving a noexcept function by exception would end the program.
template <void* (*Alloc)(std::size_t)>
void* nothrow_alloc(std::size_t n) noexcept {
  if (should_fail(n)) return nullptr;
  try {
    return Alloc(n);
  } catch (...) {
    return nullptr;
  }
}

// These call the throwing forms, which are not replaced; calling a nothrow form here would recurse
// without end.
void* scalar(std::size_t n) { return ::operator new(n); }
void* array(std::size_t n) { return ::operator new[](n); }

}  // namespace

void fail_nothrow_after(int successes, FailMode mode) {
  g_successes_left = successes < 0 ? -1 : successes;
  g_mode = mode;
  g_failed = false;
}
void fail_nothrow_above(size_t bytes) {
  g_limit = bytes;
  g_failed = false;
}
// g_failed stays as it is, so nothrow_failed() can still be asked after the failures are switched
// off.
void stop_failing_nothrow() {
  g_successes_left = -1;
  g_limit = SIZE_MAX;
}
bool nothrow_failed() { return g_failed; }

}  // namespace zen::test

void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  return zen::test::nothrow_alloc<zen::test::scalar>(n);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  return zen::test::nothrow_alloc<zen::test::array>(n);
}
void operator delete(void* p, const std::nothrow_t&) noexcept { ::operator delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { ::operator delete[](p); }
