// Drives the AVI reader over arbitrary bytes, in the open mode the last
// byte picks: create, records and configuration of every stream, the DRM
// header and the dumps, every stream opened and read to its end (size
// query, then a buffer of that size, sometimes one byte short), seeks of
// every mode, key-frame tables and intervals, close and delete.
#include <cstdint>
#include <vector>

#include "tests/support/mem_host.h"
#include "zendra/avi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zen::test::MemHost host(std::vector<uint8_t>(data, data + size));
  const uint32_t mode = size > 0 ? data[size - 1] % 3 : 0;
  zen_avi_info info{};
  int32_t err = 0;
  void* f = savid_create(host.io(), &mode, &info, &err);
  if (!f) return 0;
  std::vector<uint8_t> buf;
  uint32_t n = 0;
  if (savid_get_strd(f, nullptr, &n) == 0 && n < (1u << 24)) {
    buf.assign(n + 1, 0);
    savid_get_strd(f, buf.data(), &n);
  }
  if (savid_dump(f, nullptr, &n, 0) == 0 && n < (1u << 24)) {
    buf.assign(n, 0);
    savid_dump(f, buf.data(), &n, static_cast<int32_t>(n));
  }
  for (int32_t k = 0; k < info.stream_count; ++k) {
    if (savid_get_format(f, k, nullptr, &n) == 0 && n < (1u << 24)) {
      buf.assign(n + 1, 0);
      savid_get_format(f, k, buf.data(), &n);
    }
    zen_avi_video_info v{};
    zen_avi_audio_info a{};
    zen_avi_drm_info d{};
    savid_get_info_vid(f, k, &v);
    savid_get_info_aud(f, k, &a);
    savid_get_info_drm(f, k, &d);
    uint32_t bytes = 0, count = 0;
    if (savid_get_idx_table(f, k, nullptr, 0, &bytes, &count) == 0 && bytes < (1u << 24)) {
      buf.assign(bytes + 1, 0);
      savid_get_idx_table(f, k, buf.data(), bytes, &bytes, &count);
    }
    int64_t interval = 0;
    savid_get_keyfrm_avg_interval(f, k, &interval);
  }
  std::vector<void*> streams;
  for (int32_t k = 0; k < info.stream_count; ++k) {
    void* s = savids_open(f, k, &err);
    if (!s) continue;
    streams.push_back(s);
    for (int i = 0; i < 4000; ++i) {
      uint32_t frame = 0;
      int64_t pts = 0, end = 0;
      if (savids_get_frm(s, nullptr, 0, &frame, &pts, &end) != 0) break;
      buf.assign(static_cast<size_t>(frame) + 1, 0);
      const int32_t give = (i % 7 == 3 && frame > 0) ? static_cast<int32_t>(frame) - 1 : static_cast<int32_t>(frame);
      const int32_t rc = savids_get_frm(s, buf.data(), give, &frame, &pts, &end);
      if (rc != 0 && rc != SAVIDS_ERR_BUF_SMALL) break;
      if (i == 40 || i == 90) {
        int64_t target = pts / 2, actual = 0;
        savids_seek(s, &target, &actual, i == 40 ? SAVIDS_SEEK_AT_OR_BEFORE : SAVIDS_SEEK_NEAREST);
        savids_seek(s, nullptr, &actual, SAVIDS_SEEK_NEXT);
        savids_seek(s, &target, &actual, SAVIDS_SEEK_PREVIOUS);
      }
    }
    int64_t target = 10'000'000, actual = 0;
    savids_seek(s, &target, &actual, SAVIDS_SEEK_AT_OR_BEFORE);
    uint32_t bytes = 0, count = 0;
    savids_get_idx_table(s, nullptr, 0, &bytes, &count);
    int64_t interval = 0;
    savids_get_keyfrm_avg_interval(s, &interval);
    if (savids_dump(s, nullptr, &n, 0) == 0 && n < (1u << 24)) {
      buf.assign(n, 0);
      savids_dump(s, buf.data(), &n, static_cast<int32_t>(n));
    }
  }
  // Close some streams; delete closes the rest.
  for (size_t i = 0; i < streams.size(); i += 2) savids_close(streams[i]);
  savid_delete(f);
  return 0;
}
