// Drives the MP4 reader over arbitrary bytes: create, every track's queries
// and stream, all frames (size query, then exactly that size, sometimes one
// byte short or room for any start-code form), seeks in every mode, key-frame tables, metadata, close and
// delete. Fragmented and tagged seeds reach the fragment and metadata paths.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "tests/support/mem_host.h"
#include "zendra/mp4.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zen::test::MemHost host(std::vector<uint8_t>(data, data + size));
  if (size > 0) host.max_read = 1 + data[size - 1] % 32 * 131;
  smp4_info info{};
  int32_t err = 0;
  void* file = smp4fd_create(host.io(), nullptr, &info, &err);
  if (!file) return 0;
  std::vector<uint8_t> buf;
  // Metadata: the kept udta payload and the recording parameters.
  int32_t udta = 0;
  if (smp4fd_get_udta(file, nullptr, &udta) == 0 && udta > 0) {
    buf.assign(static_cast<size_t>(udta), 0);
    smp4fd_get_udta(file, buf.data(), &udta);
  }
  smp4_vndtag vnd{};
  smp4fd_get_info_vndtag(file, &vnd);
  for (uint32_t t = 0; t < info.track_count; ++t) {
    const int32_t track = static_cast<int32_t>(t);
    uint32_t cfg = 0;
    smp4fd_get_format(file, track, nullptr, &cfg);
    buf.assign(cfg, 0);
    smp4fd_get_format(file, track, buf.data(), &cfg);
    smp4_info_vid v;
    smp4_info_aud a;
    smp4_info_txt x;
    smp4fd_get_info_vid(file, track, &v);
    smp4fd_get_info_aud(file, track, &a);
    smp4fd_get_info_txt(file, track, &x);
    int32_t bytes = 0;
    uint32_t count = 0;
    if (smp4fd_get_idx_table(file, track, nullptr, 0, &bytes, &count) == 0) {
      std::vector<zen_idx_entry> idx(count);
      smp4fd_get_idx_table(file, track, idx.data(), bytes, &bytes, &count);
    }
    void* s = smp4fds_open(file, track, &err);
    if (!s) continue;
    for (int i = 0; i < 5000; ++i) {
      uint32_t frame = 0;
      int64_t pts = 0, next = 0;
      if (smp4fds_get_frm(s, nullptr, 0, &frame, &pts, &next) != 0) break;
      if (frame > (1u << 22)) break;
      // Exactly the size, one byte short, or room for any start-code form;
      // the buffer is no larger than what is given, so a write past it shows.
      const uint32_t give = (i % 7 == 3 && frame > 0) ? frame - 1 : i % 5 == 1 ? frame * 4 + 16 : frame;
      buf.assign(std::max<uint32_t>(give, 1), 0);  // never NULL, even for an empty frame
      const int32_t rc = smp4fds_get_frm(s, buf.data(), give, &frame, &pts, &next);
      if (rc != 0 && rc != SMP4FDS_ERR_BUF_SMALL && rc != SMP4FDS_ERR_MALFORMED && rc != SMP4FDS_ERR_IO) break;
      if (i % 40 == 5) {
        int64_t target = pts / 2 + (i % 3) * 1000000, actual = 0;
        smp4fds_seek(s, &target, &actual, i % 4);
        smp4fds_seek(s, nullptr, &actual, 1 + (i & 1));
      }
    }
    smp4fds_close(s);
  }
  smp4fd_delete(file);
  return 0;
}
