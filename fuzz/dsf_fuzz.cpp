// Drives the DSF reader over arbitrary bytes: create, pieces of varying
// size to the end, seeks on a schedule (inside, before and past the data),
// the ID3v2 step, delete.
#include <cstdint>
#include <vector>

#include "tests/support/mem_host.h"
#include "zendra/dsf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zen::test::MemHost host(std::vector<uint8_t>(data, data + size));
  if (size > 0) host.max_read = 1 + data[size - 1] % 64 * 97;
  zen_dsf_info info{};
  int32_t err = 0;
  void* h = sdsffd_create(host.io(), nullptr, &info, &err);
  if (!h) return 0;
  sdsffd_parse_id3v2(h);
  std::vector<uint8_t> buf(9000);
  const int64_t targets[] = {-1, 0, info.duration / 2, info.duration, INT64_MAX};
  for (int i = 0; i < 100000; ++i) {
    int32_t got = 0;
    int64_t pts = 0, next = 0;
    const int32_t want = 1 + (i * 977) % 9000;
    const int32_t rc = sdsffd_get_frm(h, buf.data(), want, &got, &pts, &next);
    if (rc != 0) break;
    if (i % 23 == 7) {
      int64_t actual = 0;
      sdsffd_seek(h, &targets[(i / 23) % 5], &actual);
    }
  }
  sdsffd_msb(buf.data(), 64);
  sdsffd_delete(h);
  return 0;
}
