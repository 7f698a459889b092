// Out of memory anywhere in create, open and frame delivery: each nothrow
// allocation of this test program fails in turn. Every call fails cleanly
// (out-of-memory codes, or a track without a key-frame table or a
// configuration) and closes every host handle it opened.
#include <gtest/gtest.h>

#include <string>

#include "flv_util.h"
#include "tests/support/failing_new.h"
#include "tests/support/mem_host.h"
#include "zendra/flv.h"

namespace zen {
namespace {

TEST(FlvOutOfMemory, EveryAllocationFailingInTurnFailsCleanly) {
  for (const char* name : {"h264_aac_index.flv", "flv1_mp3.flv"}) {
    const auto bytes = test::read_file(test::data_path(std::string("flv/") + name));
    ASSERT_FALSE(bytes.empty());
    for (int k = 0;; ++k) {
      SCOPED_TRACE(std::string(name) + " allocation " + std::to_string(k));
      test::MemHost host(bytes);
      test::fail_nothrow_after(k);
      zen_flv_info info{};
      const int64_t d = 0;
      int32_t err = 99;
      void* f = sflvd_create(host.io(), &d, &info, &err);
      if (!f) {
        EXPECT_EQ(err, SFLVD_ERR_NOMEM) << name << " allocation " << k;
      } else {
        for (uint32_t t = 0; t < info.track_count; ++t) {
          int32_t serr = 99;
          void* s = sflvds_open(f, static_cast<int32_t>(t), &serr);
          if (!s) {
            EXPECT_EQ(serr, SFLVDS_ERR_NOMEM);
            continue;
          }
          test::read_all(s, nullptr, 500);
          int64_t target = 10'000'000, actual = 0;
          sflvds_seek(s, &target, &actual, SFLVDS_SEEK_BEFORE);
          sflvds_close(s);
        }
        sflvd_delete(f);
      }
      EXPECT_EQ(host.open_handles(), 0);
      test::stop_failing_nothrow();
      if (!test::nothrow_failed()) break;  // every allocation has failed once
    }
  }
}

}  // namespace
}  // namespace zen
