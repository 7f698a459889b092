// Drives the AAC reader over arbitrary bytes: create (with a duration hint
// taken from the input), every frame (size query first, then a buffer of
// exactly that size, sometimes a short one), seeks and a time seek, delete.
#include <cstdint>
#include <vector>

#include "tests/support/mem_host.h"
#include "zendra/aac.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zen::test::MemHost host(std::vector<uint8_t>(data, data + size));
  const uint8_t knob = size > 0 ? data[size - 1] : 0;
  host.max_read = 1 + knob % 64 * 97;  // short reads of varying size
  const int64_t hints[4] = {0, -1, -2, 40'000'000};
  const int64_t hint = hints[knob >> 6];
  zen_aac_info info{};
  int32_t err = 0;
  void* h = saacfd_create(host.io(), &hint, &info, &err);
  if (!h) return 0;
  uint8_t asc[2];
  uint32_t asc_size = 0;
  saacfd_get_fmt(h, asc, sizeof asc, &asc_size);
  std::vector<uint8_t> buf;
  for (int i = 0; i < 20000; ++i) {
    uint32_t frame = 0;
    int64_t pts = 0, next = 0;
    if (saacfd_get_frm(h, nullptr, 0, &frame, &pts, &next) != 0) break;
    buf.assign(frame + 1, 0);
    const uint32_t give = (i % 7 == 3 && frame > 0) ? frame - 1 : frame;
    const int32_t rc = saacfd_get_frm(h, buf.data(), give, &frame, &pts, &next);
    if (rc != 0 && rc != SAACFD_ERR_BUF_SMALL && rc != SAACFD_ERR_NO_FRAME) break;
    if (i % 50 == 10) {
      int64_t target = pts * 3 + 1, actual = 0;
      saacfd_seek(h, &target, &actual);
      target = pts / 2;
      saacfd_seek(h, &target, &actual);
    }
    if (i == 5) {
      const int64_t t = 1000, pos = knob;
      saacfd_time_seek(h, &t, &pos);
    }
  }
  saacfd_get_info(h, &info);
  saacfd_delete(h);
  return 0;
}
