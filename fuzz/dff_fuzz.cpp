// Drives the DFF reader over arbitrary bytes: create, every block (sometimes
// with a buffer one byte short), seeks on a schedule, the chunk steps, delete.
#include <cstdint>
#include <vector>

#include "tests/support/mem_host.h"
#include "zendra/dff.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zen::test::MemHost host(std::vector<uint8_t>(data, data + size));
  if (size > 0) host.max_read = 1 + data[size - 1] % 64 * 97;
  zen_dff_info info{};
  int32_t err = 0;
  int64_t hint = 0;
  void* h = sdfffd_create(host.io(), &hint, &info, &err);
  if (!h) return 0;
  std::vector<uint8_t> buf(2 * 4096);
  const int64_t targets[] = {-1, 0, info.duration / 2, info.duration, INT64_MAX};
  for (int i = 0; i < 100000; ++i) {
    int32_t got = 0;
    int64_t pts = 0, next = 0;
    const uint32_t give = i % 11 == 5 ? info.channels * 4096 - 1 : uint32_t(buf.size());
    const int32_t rc = sdfffd_get_frm(h, buf.data(), give, &got, &pts, &next);
    if (rc != 0 && rc != SDFFFD_ERR_BUF_SMALL) break;
    if (i % 23 == 7) {
      int64_t actual = 0;
      sdfffd_seek(h, &targets[(i / 23) % 5], &actual);
    }
  }
  // The steps re-read at the host position the reader left.
  sdfffd_parse_chunk_PROP(h);
  sdfffd_parse_chunk(h);
  sdfffd_delete(h);
  return 0;
}
