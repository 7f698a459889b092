// Drives the RealMedia reader over arbitrary bytes: create, every track's
// queries, every stream open at once and read in turn (size query, then
// exactly that size, sometimes one byte short; or a buffer of a size from
// the input, grown when too small), seeks in every mode on a schedule,
// key-frame tables, close and delete.
#include <algorithm>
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
  }
  // Every stream open at once, read in turn as a player does; frames by a
  // size query and exactly that size (sometimes one byte short), or into a
  // buffer of a size from the input, grown to the size a too-small result
  // reports.
  std::vector<void*> streams;
  for (uint32_t t = 0; t < info.track_count; ++t) {
    if (void* s = srmfds_open(file, static_cast<int32_t>(t), &err)) streams.push_back(s);
  }
  std::vector<bool> ended(streams.size(), false);
  const uint32_t given = size > 1 ? 1 + uint32_t(data[size - 2]) * 97 : 4096;
  const bool query_first = size > 2 && (data[size - 3] & 1);
  for (int i = 0; i < 5000 * int(streams.size()); ++i) {
    const size_t k = size_t(i) % streams.size();
    if (ended[k]) {
      if (std::find(ended.begin(), ended.end(), false) == ended.end()) break;
      continue;
    }
    void* s = streams[k];
    uint32_t frame = 0;
    uint64_t start = 0, end = 0;
    if (query_first || i % 5 == 4) {
      const int32_t q = srmfds_get_frm(s, nullptr, 0, &frame, &start, &end);
      if (q == SRMFDS_END) ended[k] = true;
      if (q != 0) continue;  // a bad packet or block: the next call goes on
      buf.assign(frame, 0);
      const uint32_t give = (i % 7 == 3 && frame > 0) ? frame - 1 : frame;
      srmfds_get_frm(s, buf.data(), int32_t(give), &frame, &start, &end);
    } else {
      buf.assign(given, 0);
      int32_t rc = srmfds_get_frm(s, buf.data(), int32_t(given), &frame, &start, &end);
      if (rc == SRMFDS_ERR_BUF_SMALL) {
        buf.assign(frame, 0);
        rc = srmfds_get_frm(s, buf.data(), int32_t(frame), &frame, &start, &end);
      }
      if (rc == SRMFDS_END) ended[k] = true;
    }
    if (i % 40 == 5) {
      int64_t target = int64_t(start / 2) + (i % 3) * 1000000, actual = 0;
      srmfds_seek(s, &target, &actual, i % 4);
      srmfds_seek(s, nullptr, &actual, 1 + (i & 1));
      srmfd_get_searchidx(s, target);
    }
  }
  for (void* s : streams) srmfds_close(s);
  srmfd_delete(file);
  return 0;
}
