// Drives the Matroska reader over arbitrary bytes: create, configuration
// data and information records of every track, every track opened and read
// to its end (size query, then a buffer of exactly that size, sometimes one
// byte short), seeks on a schedule in every mode by cues and by crawling,
// key-frame tables, a key-frame wait, the cluster list, close and delete.
// Then a check: the frames of every track read in turns with a large buffer
// (the reader may read past a frame into the buffer's spare room) are the
// frames read track by track with buffers of exactly their size.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "mkv/clusters.h"
#include "tests/support/mem_host.h"
#include "zendra/mkv.h"

namespace {

struct Got {
  int32_t rc;
  int64_t start, end;
  std::vector<uint8_t> bytes;
  bool operator==(const Got&) const = default;
};

// Every track's frames up to its first non-zero result (a read failure of a
// frame whose size was asked first counts as the read failure it is).
std::vector<std::vector<Got>> frames_of(const uint8_t* data, size_t size, bool in_turns) {
  std::vector<std::vector<Got>> out;
  zen::test::MemHost host(std::vector<uint8_t>(data, data + size));
  const uint8_t options = size > 0 ? (data[size - 1] & 1) : 0;
  zen_mkv_info info{};
  void* f = smkvd_create(host.io(), &options, &info, nullptr);
  if (!f) return out;
  std::vector<void*> streams;
  for (uint32_t t = 0; t < info.track_count; ++t) streams.push_back(smkvds_open(f, static_cast<int32_t>(t), nullptr));
  out.resize(streams.size());
  std::vector<uint8_t> big(1 << 16);
  auto one = [&](size_t k) {
    Got g{};
    int32_t n = 0;
    if (in_turns) {
      g.rc = smkvds_get_frm(streams[k], big.data(), static_cast<int32_t>(big.size()), &n, &g.start, &g.end);
      if (g.rc == SMKVDS_ERR_BUF_SMALL && n > 0 && n < (1 << 24)) {
        big.resize(static_cast<size_t>(n) + 4096);
        g.rc = smkvds_get_frm(streams[k], big.data(), static_cast<int32_t>(big.size()), &n, &g.start, &g.end);
      }
      if (g.rc == 0) g.bytes.assign(big.begin(), big.begin() + n);
    } else {
      g.rc = smkvds_get_frm(streams[k], nullptr, 0, &n, &g.start, &g.end);
      if (g.rc == 0 && n < (1 << 24)) {
        g.bytes.resize(static_cast<size_t>(n) + 1);
        g.rc = smkvds_get_frm(streams[k], g.bytes.data(), n, &n, &g.start, &g.end);
        g.bytes.resize(g.rc == 0 ? static_cast<size_t>(n) : 0);
      } else if (g.rc == 0) {
        g.rc = -100;
      }
    }
    if (g.rc == SMKVDS_ERR_SHORT) g.rc = SMKVDS_ERR_READ;
    out[k].push_back(std::move(g));
    return out[k].back().rc == 0 && out[k].size() < 3000;
  };
  if (in_turns) {
    std::vector<bool> live(streams.size());
    size_t left = 0;
    for (size_t k = 0; k < streams.size(); ++k) left += (live[k] = streams[k] != nullptr);
    for (size_t k = 0; left > 0; k = (k + 1) % streams.size()) {
      if (live[k] && !one(k)) {
        live[k] = false;
        --left;
      }
    }
  } else {
    for (size_t k = 0; k < streams.size(); ++k)
      while (streams[k] && one(k)) {
      }
  }
  smkvd_delete(f);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (frames_of(data, size, true) != frames_of(data, size, false)) std::abort();
  zen::test::MemHost host(std::vector<uint8_t>(data, data + size));
  const uint8_t options = size > 0 ? (data[size - 1] & 1) : 0;
  zen_mkv_info info{};
  int32_t err = 0;
  void* f = smkvd_create(host.io(), &options, &info, &err);
  if (!f) return 0;
  std::vector<uint8_t> buf;
  for (uint32_t t = 0; t < info.track_count; ++t) {
    const int32_t track = static_cast<int32_t>(t);
    int32_t cfg = 0;
    if (smkvd_get_format(f, track, nullptr, &cfg) == 0 && cfg >= 0 && cfg < (1 << 24)) {
      buf.assign(static_cast<size_t>(cfg) + 1, 0);
      int32_t n = cfg;
      smkvd_get_format(f, track, buf.data(), &n);
    }
    zen_mkv_video_info v{};
    zen_mkv_audio_info a{};
    zen_mkv_text_info x{};
    smkvd_get_info_vid(f, track, &v);
    smkvd_get_info_aud(f, track, &a);
    smkvd_get_info_txt(f, track, &x);
    uint32_t bytes = 0, count = 0;
    if (smkvd_get_idx_table(f, track, nullptr, 0, &bytes, &count) == 0 && count < (1u << 20)) {
      std::vector<zen_idx_entry> idx(count);
      smkvd_get_idx_table(f, track, idx.data(), static_cast<int32_t>(bytes), &bytes, &count);
    }
  }
  std::vector<void*> streams;
  for (uint32_t t = 0; t < info.track_count; ++t) {
    void* s = smkvds_open(f, static_cast<int32_t>(t), &err);
    if (!s) continue;
    streams.push_back(s);
    for (int i = 0; i < 4000; ++i) {
      int32_t frame = 0;
      int64_t start = 0, end = 0;
      if (smkvds_get_frm(s, nullptr, 0, &frame, &start, &end) != 0) break;
      // Some buffers are larger than the frame: the reader may then read
      // what follows the frame in the same host call.
      const int32_t room = i % 5 == 2 ? 4200 : i % 5 == 4 ? i % 97 : 0;
      buf.assign(static_cast<size_t>(frame) + room + 1, 0);
      const int32_t give = (i % 7 == 3 && frame > 0) ? frame - 1 : frame + room;
      const int32_t rc = smkvds_get_frm(s, buf.data(), give, &frame, &start, &end);
      if (rc != 0 && rc != SMKVDS_ERR_BUF_SMALL) break;
      if (i % 40 == 5) {
        // Every mode, to targets before, at and after the current frame;
        // then a relative step from where the stream stands.
        int64_t target = start / 2 + (i % 3) * 10'000'000, actual = 0;
        smkvds_seek(s, &target, &actual, (i / 40) % 4);
        smkvds_seek(s, nullptr, &actual, 1 + ((i / 40) & 1));
        if (i % 80 == 45) static_cast<zen::mkv::Stream*>(s)->keyframe_wait = true;
      }
    }
    // Files with few frames still seek: to the start, past the end, and by
    // the crawl whatever the cues say; a few frames after each.
    int64_t target = 0, actual = 0;
    smkvds_seek(s, &target, &actual, SMKVDS_SEEK_AT_OR_BEFORE);
    target = INT64_MAX / 4;
    smkvds_seek(s, &target, &actual, SMKVDS_SEEK_NEAREST);
    for (int32_t mode = 0; mode < 4; ++mode) {
      target = (mode + 1) * 3'000'000;
      smkvds_seek_crawl(s, &target, &actual, mode);
      for (int i = 0; i < 3; ++i) {
        int32_t frame = 0;
        int64_t start = 0, end = 0;
        if (smkvds_get_frm(s, nullptr, 0, &frame, &start, &end) != 0) break;
        buf.assign(static_cast<size_t>(frame) + 1, 0);
        smkvds_get_frm(s, buf.data(), frame, &frame, &start, &end);
      }
    }
    uint32_t bytes = 0, count = 0;
    smkvds_get_idx_table(s, nullptr, 0, &bytes, &count);
    zen::mkv::make_cluster_list(*static_cast<zen::mkv::Stream*>(s));
  }
  // Every track again from the start, in turns, one call per frame with a
  // large buffer, as a player reads the streams of one file.
  for (void* s : streams) {
    int64_t target = 0, actual = 0;
    smkvds_seek(s, &target, &actual, SMKVDS_SEEK_AT_OR_BEFORE);
  }
  buf.assign(1 << 16, 0);
  std::vector<bool> done(streams.size(), false);
  for (int i = 0, live = static_cast<int>(streams.size()); i < 8000 && live > 0; ++i) {
    const size_t k = static_cast<size_t>(i) % streams.size();
    if (done[k]) continue;
    int32_t frame = 0;
    int64_t start = 0, end = 0;
    const int32_t rc = smkvds_get_frm(streams[k], buf.data(), static_cast<int32_t>(buf.size()), &frame, &start, &end);
    if (rc != 0 && rc != SMKVDS_ERR_BUF_SMALL) {
      done[k] = true;
      --live;
    } else if (rc == SMKVDS_ERR_BUF_SMALL && frame > 0 && frame < (1 << 24)) {
      buf.resize(static_cast<size_t>(frame) + 100);
    }
  }
  // Close some streams; delete closes the rest.
  for (size_t i = 0; i < streams.size(); i += 2) smkvds_close(streams[i]);
  smkvd_delete(f);
  return 0;
}
