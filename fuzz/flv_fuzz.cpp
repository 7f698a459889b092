// Drives the FLV reader over arbitrary bytes: create (with and without a
// host duration), configuration data and information records of every
// track, every track opened and read to its end (size query, then a buffer
// of exactly that size, sometimes one byte short; or no query, with a large
// buffer or one a little above the last frame's size), seeks of every mode on a
// schedule, key-frame steps, index tables, the metadata step, close and delete.
#include <cstdint>
#include <vector>

#include "tests/support/mem_host.h"
#include "zendra/flv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zen::test::MemHost host(std::vector<uint8_t>(data, data + size));
  const int64_t duration = size > 0 && (data[size - 1] & 1) ? 30'000'000 : 0;
  zen_flv_info info{};
  int32_t err = 0;
  void* f = sflvd_create(host.io(), &duration, &info, &err);
  if (void* h = host.io()->open(host.io(), 0)) {
    zen_flv_meta m{};
    int64_t pos = 13, next = 0;
    sflvd_metadata_init(host.io(), h, &pos, &m, &next);
    sflvd_metadata_deinit(&m);
    host.io()->close(h);
  }
  if (!f) return 0;
  std::vector<uint8_t> buf;
  for (uint32_t t = 0; t < info.track_count; ++t) {
    const int32_t track = static_cast<int32_t>(t);
    uint32_t cfg = 0;
    if (sflvd_get_format(f, track, nullptr, &cfg) == 0) {
      buf.assign(static_cast<size_t>(cfg) + 1, 0);
      sflvd_get_format(f, track, buf.data(), &cfg);
    }
    zen_flv_video_info v{};
    zen_flv_audio_info a{};
    sflvd_get_info_vid(f, track, &v);
    sflvd_get_info_aud(f, track, &a);
    uint32_t bytes = 0, count = 0;
    if (sflvd_get_idx_table(f, track, nullptr, 0, &bytes, &count) == 0) {
      std::vector<zen_idx_entry> e(count);
      sflvd_get_idx_table(f, track, e.data(), bytes, &bytes, &count);
    }
  }
  for (uint32_t t = 0; t < info.track_count; ++t) {
    void* s = sflvds_open(f, static_cast<int32_t>(t), &err);
    if (!s) continue;
    int64_t last = 0;
    uint32_t prev = 0;
    for (int i = 0; i < 3000; ++i) {
      uint32_t frame = 0;
      int64_t pts = 0, next = 0;
      int32_t rc = 0;
      // As hosts call: a size query, then a buffer of exactly that size
      // (sometimes one byte short); or no query, with a large buffer or one
      // of the last frame's size and a little more.
      const int style = (i + (size > 0 ? data[0] : 0)) % 3;
      if (style == 0) {
        if (sflvds_get_frm(s, nullptr, 0, &frame, &pts, &next) != 0) break;
        if (frame > (1u << 26)) break;
        buf.assign(static_cast<size_t>(frame) + 1, 0);
        const int32_t give = (i % 7 == 3 && frame > 0) ? static_cast<int32_t>(frame) - 1 : static_cast<int32_t>(frame);
        rc = sflvds_get_frm(s, buf.data(), give, &frame, &pts, &next);
      } else {
        const uint32_t room = style == 1 ? (1u << 16) : prev + static_cast<uint32_t>(i % 41);
        buf.assign(room, 0);
        rc = sflvds_get_frm(s, buf.data(), static_cast<int32_t>(room), &frame, &pts, &next);
        if (rc == SFLVDS_ERR_BUF_SMALL && frame <= (1u << 26)) {
          buf.assign(frame, 0);
          rc = sflvds_get_frm(s, buf.data(), static_cast<int32_t>(frame), &frame, &pts, &next);
        }
      }
      if (rc != 0 && rc != SFLVDS_ERR_BUF_SMALL) break;
      prev = frame;
      last = pts;
      if (i % 40 == 20) {
        int64_t target = last / 2 + i, actual = 0;
        sflvds_seek(s, &target, &actual, static_cast<uint32_t>(i / 40) % 4);
        sflvds_seek(s, nullptr, &actual, i % 80 == 20 ? 1 : 2);
        if (i > 1000) break;
      }
    }
    uint32_t bytes = 0, count = 0;
    sflvds_get_idx_table(s, nullptr, 0, &bytes, &count);
    uint32_t cfg = 0;
    sflvds_get_format(s, nullptr, &cfg);
    sflvds_close(s);
  }
  sflvd_delete(f);
  return 0;
}
