// Drives the APE reader over arbitrary bytes: create, every frame (size
// query through a too-small buffer, then a buffer of exactly that size),
// seeks on a schedule (inside, before and past the file), the tag and text
// steps, delete.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "tests/support/mem_host.h"
#include "zendra/ape.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zen::test::MemHost host(std::vector<uint8_t>(data, data + size));
  if (size > 0) host.max_read = 1 + data[size - 1] % 64 * 97;  // short reads of varying size
  zen_ape_info info{};
  int32_t err = 0;
  void* h = sapefd_create(host.io(), nullptr, &info, &err);
  if (!h) return 0;
  sapefd_parse_apetag(h);
  sapefd_parse_id3v1(h);
  std::vector<uint8_t> buf;
  const int64_t targets[] = {-1, 0, info.duration / 3, info.duration, INT64_MAX};
  int failures = 0;
  for (int i = 0; i < 200000 && failures < 1000; ++i) {
    uint32_t need = 0;
    uint8_t head[8];
    int32_t rc = sapefd_get_frm(h, reinterpret_cast<zen_ape_frame*>(head), 0, &need, nullptr, nullptr);
    if (rc == SAPEFD_END) break;
    if (rc == SAPEFD_ERR_SHORT) {
      buf.assign(need, 0);
      int64_t pts = 0, end = 0;
      rc = sapefd_get_frm(h, reinterpret_cast<zen_ape_frame*>(buf.data()), need, &need, &pts, &end);
    }
    if (rc < 0) ++failures;
    if (i % 37 == 5) {
      int64_t actual = 0;
      sapefd_seek(h, &targets[(i / 37) % 5], &actual);
    }
  }
  // The text helpers at whatever position the reader left.
  sapefd_seek(h, &targets[1], nullptr);
  get_str_len(h, 64, 701);
  zen_text t{};
  if (parse_enc_txt(h, size > 0 ? data[0] : 1, &t) > 0) std::free(t.data);
  sapefd_delete(h);
  return 0;
}
