// Drives the FLAC reader over arbitrary bytes: create, every frame (size
// query first, then a buffer of that size, sometimes a short one), seeks,
// delete.
#include <cstdint>
#include <vector>

#include "tests/support/mem_host.h"
#include "zendra/flac.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zen::test::MemHost host(std::vector<uint8_t>(data, data + size));
  // Now and then short reads of varying size (the layer takes a short read as the end of the file).
  if (size > 0 && data[size - 1] % 4 == 0) host.max_read = 1 + data[size - 1] % 64 * 97;
  zen_flac_info info{};
  int32_t err = 0;
  void* h = sflacfd_create(host.io(), nullptr, &info, &err);
  if (!h) return 0;
  uint32_t cfg_size = 0;
  uint8_t cfg[SFLACFD_CONFIG_SIZE];
  sflacfd_get_fmt(h, nullptr, &cfg_size);
  sflacfd_get_fmt(h, cfg, &cfg_size);
  std::vector<uint8_t> buf;
  int seeks = 0;
  for (int i = 0; i < 20000; ++i) {
    uint32_t frame = 0;
    int64_t pts = 0, next = 0;
    if (sflacfd_get_frm(h, nullptr, 0, &frame, &pts, &next) != 0) break;
    if (frame > (1u << 25)) break;
    buf.assign(frame, 0);
    const uint32_t give = (i % 7 == 3 && frame > 0) ? frame - 1 : frame;
    const int32_t rc = sflacfd_get_frm(h, buf.data(), give, &frame, &pts, &next);
    if (rc != 0 && rc != SFLACFD_ERR_BUF_SMALL && rc != SFLACFD_ERR_FRAME_SIZE) break;
    if (i % 40 == 5 && seeks < 4) {
      ++seeks;
      int64_t target = info.duration / (1 + i % 3), actual = 0;
      sflacfd_seek(h, &target, &actual);
    }
  }
  // Seeks on every file, also those with too few frames for the loop's seeks.
  for (const int64_t target : {info.duration / 2, int64_t{0}, info.duration}) {
    int64_t actual = 0, pts = 0, next = 0;
    uint32_t frame = 0;
    if (sflacfd_seek(h, &target, &actual) != 0) break;
    if (sflacfd_get_frm(h, nullptr, 0, &frame, &pts, &next) != 0 || frame > (1u << 25)) continue;
    buf.assign(frame, 0);
    sflacfd_get_frm(h, buf.data(), frame, &frame, &pts, &next);
  }
  sflacfd_delete(h);
  return 0;
}
