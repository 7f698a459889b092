// Drives the RealMedia reader over arbitrary bytes: create, every track's
// queries and stream, all frames (size query, then exactly that size,
// sometimes one byte short), seeks in every mode on a schedule, key-frame
// tables, close and delete.
#include <cstdint>
#include <vector>

#include "tests/support/mem_host.h"
#include "zendra/rm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zen::test::MemHost host(std::vector<uint8_t>(data, data + size));
  if (size > 0) host.max_read = 64 + data[size - 1] % 32 * 509;
  zen_rm_info info{};
  int32_t err = 0;
  void* file = srmfd_create(host.io(), nullptr, &info, &err);
  if (!file) return 0;
  std::vector<uint8_t> buf;
  for (uint32_t t = 0; t < info.track_count; ++t) {
    const int32_t track = static_cast<int32_t>(t);
    uint32_t cfg = 0;
    srmfd_get_format(file, track, nullptr, &cfg);
    buf.assign(cfg, 0);
    srmfd_get_format(file, track, buf.data(), &cfg);
    zen_rm_video_info v;
    zen_rm_audio_info a;
    srmfd_get_info_vid(file, track, &v);
    srmfd_get_info_aud(file, track, &a);
    int32_t bytes = 0;
    uint32_t count = 0;
    if (srmfd_get_idx_table(file, track, nullptr, 0, &bytes, &count) == 0 && bytes > 0) {
      buf.assign(size_t(bytes), 0);
      srmfd_get_idx_table(file, track, buf.data(), bytes, &bytes, &count);
    }
    void* s = srmfds_open(file, track, &err);
    if (!s) continue;
    for (int i = 0; i < 5000; ++i) {
      uint32_t frame = 0;
      uint64_t start = 0, end = 0;
      const int32_t q = srmfds_get_frm(s, nullptr, 0, &frame, &start, &end);
      if (q == SRMFDS_END) break;
      if (q != 0) continue;  // a bad packet or block: the next call goes on
      buf.assign(frame, 0);
      const uint32_t give = (i % 7 == 3 && frame > 0) ? frame - 1 : frame;
      srmfds_get_frm(s, buf.data(), int32_t(give), &frame, &start, &end);
      if (i % 40 == 5) {
        int64_t target = int64_t(start / 2) + (i % 3) * 1000000, actual = 0;
        srmfds_seek(s, &target, &actual, i % 4);
        srmfds_seek(s, nullptr, &actual, 1 + (i & 1));
        srmfd_get_searchidx(s, target);
      }
    }
    srmfds_close(s);
  }
  srmfd_delete(file);
  return 0;
}
