// Drives the AMR reader over arbitrary bytes: create, every frame (size
// query first, then a buffer of exactly that size, sometimes a short one),
// seek, delete.
#include <cstdint>
#include <vector>

#include "tests/support/mem_host.h"
#include "zendra/amr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zen::test::MemHost host(std::vector<uint8_t>(data, data + size));
  if (size > 0) host.max_read = 1 + data[0] % 64 * 97;  // short reads of varying size
  zen_amr_info info{};
  int32_t err = 0;
  void* h = samrfd_create(host.io(), nullptr, &info, &err);
  if (!h) return 0;
  std::vector<uint8_t> buf;
  for (int i = 0; i < 100000; ++i) {
    uint32_t frame = 0;
    int64_t pts = 0, next = 0;
    if (samrfd_get_frm(h, nullptr, 0, &frame, &pts, &next) != 0) break;
    buf.assign(frame, 0);
    const uint32_t give = (i % 7 == 3 && frame > 0) ? frame - 1 : frame;
    const int32_t rc = samrfd_get_frm(h, buf.data(), give, &frame, &pts, &next);
    if (rc != 0 && rc != SAMRFD_ERR_BUF_SMALL) break;
    if (i % 50 == 0) {
      samrfd_get_fmt(h, nullptr, nullptr);
      int64_t target = pts, actual = 0;
      samrfd_seek(h, &target, &actual);
    }
  }
  samrfd_delete(h);
  return 0;
}
