// Out-of-memory injection for the tests of a reader: in a test program linked
// with zen_test_failing_new, the nothrow allocations (the ones the library
// makes) fail on request.
//
//   zen::test::fail_nothrow_after(2);   // two more succeed, the third fails (once)
//   void* h = create(...);
//   zen::test::stop_failing_nothrow();
#pragma once

#include <cstddef>

namespace zen::test {

enum class FailMode {
  kOnce,        // the one allocation fails, later ones succeed again
  kFromThenOn,  // it and every later one fail until stop_failing_nothrow()
};

// `successes` more nothrow allocations succeed, then the next fails (-1: none fails).
void fail_nothrow_after(int successes, FailMode mode = FailMode::kOnce);
// Every nothrow allocation larger than `bytes` fails.
void fail_nothrow_above(size_t bytes);
void stop_failing_nothrow();
// Whether an allocation failed since the last request.
bool nothrow_failed();

}  // namespace zen::test
