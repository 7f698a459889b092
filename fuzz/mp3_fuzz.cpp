// Drives the MPEG audio reader over arbitrary bytes: create, every frame
// (size query first, then a buffer of exactly that size, sometimes a short
// one), seeks inside and beyond the seek points, a second scan, delete.
#include <cstdint>
#include <vector>

#include "tests/support/mem_host.h"
#include "zendra/mp3.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zen::test::MemHost host(std::vector<uint8_t>(data, data + size));
  if (size > 0) host.max_read = 1 + data[0] % 64 * 97;  // short reads of varying size
  zen_mp3_info info{};
  int32_t err = 0;
  void* h = smp123fd_create(host.io(), nullptr, &info, &err);
  if (!h) return 0;
  std::vector<uint8_t> buf;
  for (int i = 0; i < 3000; ++i) {
    uint32_t frame = 0;
    int64_t pts = 0, next = 0;
    if (smp123fd_get_frm(h, nullptr, 0, &frame, &pts, &next) != 0) break;
    buf.assign(frame, 0);
    const uint32_t give = (i % 7 == 3 && frame > 0) ? frame - 1 : frame;
    const int32_t rc = smp123fd_get_frm(h, buf.data(), give, &frame, &pts, &next);
    if (rc != 0 && rc != SMP123FD_ERR_BUF_SMALL) break;
    if (i % 40 == 5) {
      const int64_t targets[] = {info.duration / 2, pts / 3, info.duration + 1, -5};
      int64_t actual = 0;
      smp123fd_seek(h, &targets[(i / 40) % 4], &actual);
    }
  }
  if (smp123fd_get_info(h, &info) == 0) {
    uint32_t frame = 0;
    int64_t pts = 0, next = 0;
    smp123fd_get_frm(h, nullptr, 0, &frame, &pts, &next);
  }
  smp123fd_delete(h);
  return 0;
}
