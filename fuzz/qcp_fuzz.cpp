// Drives the QCP reader over arbitrary bytes: create, packets into buffers of
// varying size to the end, seeks on a schedule, the offsets step, delete.
#include <cstdint>
#include <vector>

#include "tests/support/mem_host.h"
#include "zendra/qcp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zen::test::MemHost host(std::vector<uint8_t>(data, data + size));
  if (size > 0) host.max_read = 1 + data[size - 1] % 64 * 97;
  zen_qcp_info info{};
  int32_t err = 0;
  void* h = sqcpfd_create(host.io(), nullptr, &info, &err);
  if (!h) return 0;
  std::vector<uint8_t> buf(400);
  const int64_t targets[] = {-1, 0, info.duration / 2, info.duration, INT64_MAX};
  for (int i = 0; i < 200000; ++i) {
    int32_t got = 0;
    int64_t pts = 0, end = 0;
    const int32_t want = 1 + (i * 37) % 400;
    const int32_t rc = sqcpfd_get_frm(h, buf.data(), want, &got, &pts, &end);
    if (rc != 0 && rc != SQCPFD_ERR_BUF_SMALL) break;
    if (i % 29 == 3) {
      int64_t actual = 0;
      sqcpfd_seek(h, &targets[(i / 29) % 5], &actual);
    }
  }
  sqcpfd_make_OFFS(h);
  sqcpfd_delete(h);
  return 0;
}
