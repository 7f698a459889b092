// Drives the ASF reader over arbitrary bytes: create, every stream's queries
// and frames (size query, then exactly that size, sometimes one byte short;
// or one large buffer without a query, sometimes a small one),
// seeks in every mode on a schedule, the crawl steps, key-frame tables,
// close and delete.
#include <cstdint>
#include <vector>

#include "tests/support/mem_host.h"
#include "zendra/asf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zen::test::MemHost host(std::vector<uint8_t>(data, data + size));
  if (size > 0) host.max_read = 64 + data[size - 1] % 32 * 509;
  zen_asf_info info{};
  int32_t err = 0;
  void* file = swmfd_create(host.io(), nullptr, &info, &err);
  if (!file) return 0;
  std::vector<uint8_t> buf;
  for (int32_t track = 0; track < info.stream_count; ++track) {
    uint32_t cfg = 0;
    swmfd_get_format(file, track, nullptr, &cfg);
    buf.assign(cfg, 0);
    swmfd_get_format(file, track, buf.data(), &cfg);
    zen_asf_video_info v;
    zen_asf_audio_info a;
    swmfd_get_info_vid(file, track, &v);
    swmfd_get_info_aud(file, track, &a);
    uint32_t bytes = 0, count = 0;
    if (swmfd_get_idx_table(file, track, nullptr, 0, &bytes, &count) == 0) {
      std::vector<zen_idx_entry> idx(count);
      swmfd_get_idx_table(file, track, reinterpret_cast<uint8_t*>(idx.data()), bytes, &bytes, &count);
    }
    void* s = swmfds_open(file, track, &err);
    if (!s) continue;
    zen_asf_fragments frags;
    // Odd streams are read as most hosts do: one buffer, no size query,
    // sometimes a small one.
    const bool direct = track % 2 == 1 || (size > 1 && data[size - 2] & 1);
    std::vector<uint8_t> large(direct ? 1 << 16 : 0);
    for (int i = 0; i < 5000; ++i) {
      uint32_t frame = 0;
      int64_t pts = 0, end = 0;
      if (direct) {
        const int32_t cap = i % 5 == 2 ? 64 : int32_t(large.size());
        const int32_t r = swmfds_get_frm(s, large.data(), cap, &frame, &pts, &end, &frags);
        if (r == SWMFDS_END) break;
        if (r == SWMFDS_ERR_BUF_SMALL) {
          buf.assign(frame, 0);
          swmfds_get_frm(s, buf.data(), int32_t(frame), &frame, &pts, &end, &frags);
        }
      } else {
        const int32_t q = swmfds_get_frm(s, nullptr, 0, &frame, &pts, &end, nullptr);
        if (q == SWMFDS_END) break;
        if (q != 0) continue;  // a corrupt packet is passed over: the next call goes on
        buf.assign(frame, 0);
        const uint32_t give = (i % 7 == 3 && frame > 0) ? frame - 1 : frame;
        swmfds_get_frm(s, buf.data(), int32_t(give), &frame, &pts, &end, &frags);
      }
      if (i % 40 == 5) {
        int64_t target = pts / 2 + (i % 3) * 1000000, actual = 0;
        swmfds_seek(s, &target, &actual, uint32_t(i % 4));
        swmfds_seek(s, nullptr, &actual, 1 + uint32_t(i & 1));
        int64_t t = 0;
        swmfd_crawl_get_ts(s, pts, &t);
        swmfd_index_search_timestamp(s, target);
      }
      if (i % 97 == 50) {
        int64_t target = pts, actual = 0;
        swmfd_seek_crawl(s, &target, &actual);
        swmfd_seek_crawl_next(s, &target, &actual);
      }
    }
    if (track == 0) continue;  // left open: the file object closes it
    swmfds_close(s);
  }
  swmfd_delete(file);
  return 0;
}
