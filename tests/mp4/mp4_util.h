// Helpers of the MP4 tests: opening a file from memory, reading a track's
// frames, and building small files box by box.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/mem_host.h"
#include "zendra/mp4.h"

namespace zen::test::mp4 {

struct Frame {
  std::vector<uint8_t> data;
  int64_t pts = 0, next_pts = 0;
};

// A file object over bytes in memory, deleted with the fixture.
struct Opened {
  std::unique_ptr<MemHost> host;
  void* file = nullptr;
  smp4_info info{};
  int32_t err = 0;
  explicit Opened(std::vector<uint8_t> bytes) : host(std::make_unique<MemHost>(std::move(bytes))) {
    file = smp4fd_create(host->io(), nullptr, &info, &err);
  }
  ~Opened() { smp4fd_delete(file); }
  Opened(const Opened&) = delete;
  Opened& operator=(const Opened&) = delete;
};

// Every frame of an open stream from its position: size query, then a buffer
// of exactly that size. Stops at the end or an error (returned in *rc).
inline std::vector<Frame> read_all(void* stream, int32_t* rc_out = nullptr, size_t limit = 1000000) {
  std::vector<Frame> out;
  int32_t rc = 0;
  while (out.size() < limit) {
    Frame f;
    uint32_t size = 0;
    rc = smp4fds_get_frm(stream, nullptr, 0, &size, &f.pts, &f.next_pts);
    if (rc != 0) break;
    f.data.resize(size + 1);  // never NULL, even for an empty frame
    rc = smp4fds_get_frm(stream, f.data.data(), size, &size, &f.pts, &f.next_pts);
    if (rc != 0) break;
    f.data.resize(size);
    out.push_back(std::move(f));
  }
  if (rc_out) *rc_out = rc;
  return out;
}

// Box building.
inline void be32(std::vector<uint8_t>& v, uint32_t x) {
  for (int s = 24; s >= 0; s -= 8) v.push_back(static_cast<uint8_t>(x >> s));
}
inline void be16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(static_cast<uint8_t>(x >> 8));
  v.push_back(static_cast<uint8_t>(x));
}
inline std::vector<uint8_t> box(const char* type, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> b;
  be32(b, static_cast<uint32_t>(payload.size() + 8));
  b.insert(b.end(), type, type + 4);
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}
inline std::vector<uint8_t> full_box(const char* type, uint32_t version_flags, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> p;
  be32(p, version_flags);
  p.insert(p.end(), payload.begin(), payload.end());
  return box(type, p);
}
inline std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
inline std::vector<uint8_t> words(std::initializer_list<uint32_t> ws) {
  std::vector<uint8_t> out;
  for (uint32_t w : ws) be32(out, w);
  return out;
}

}  // namespace zen::test::mp4

namespace zen::test::mp4 {
inline uint32_t load32(const std::vector<uint8_t>& b, size_t p) {
  return uint32_t{b[p]} << 24 | uint32_t{b[p + 1]} << 16 | uint32_t{b[p + 2]} << 8 | b[p + 3];
}
}  // namespace zen::test::mp4

namespace zen::test::mp4 {

// A sample entry with the fixed fields of a visual or sound description.
inline std::vector<uint8_t> video_entry(const char* type, uint16_t w, uint16_t h,
                                        const std::vector<uint8_t>& children = {}) {
  std::vector<uint8_t> p(78, 0);
  p[7] = 1;  // data reference index
  p[24] = static_cast<uint8_t>(w >> 8), p[25] = static_cast<uint8_t>(w);
  p[26] = static_cast<uint8_t>(h >> 8), p[27] = static_cast<uint8_t>(h);
  p[29] = 0x48, p[33] = 0x48;  // 72 dpi
  p[41] = 1;                   // frame count
  p[75] = 24;                  // depth
  p.insert(p.end(), children.begin(), children.end());
  return box(type, p);
}
inline std::vector<uint8_t> audio_entry(const char* type, uint16_t channels, uint32_t rate,
                                        const std::vector<uint8_t>& children = {}, uint16_t version = 0,
                                        size_t extra = 0) {
  std::vector<uint8_t> p(28, 0);
  p[7] = 1;
  p[8] = static_cast<uint8_t>(version >> 8), p[9] = static_cast<uint8_t>(version);
  p[16] = static_cast<uint8_t>(channels >> 8), p[17] = static_cast<uint8_t>(channels);
  p[19] = 16;
  p[24] = static_cast<uint8_t>(rate >> 8), p[25] = static_cast<uint8_t>(rate);  // 16.16
  p.insert(p.end(), extra, 0xEE);
  p.insert(p.end(), children.begin(), children.end());
  return box(type, p);
}

struct TrackPlan {
  std::string handler = "vide";
  std::vector<uint8_t> entry = video_entry("avc1", 64, 48);
  uint32_t timescale = 1000;
  uint32_t duration = 0;  // mdhd; 0 = the sum of the deltas
  std::vector<std::pair<uint32_t, uint32_t>> stts;  // {count, delta}; empty = one delta of 100 per sample
  std::vector<std::array<uint32_t, 3>> stsc;        // empty = one chunk holding every sample
  std::vector<uint64_t> chunk_offsets;              // empty = the track's data in mdat, one chunk
  bool co64 = false;
  uint32_t default_size = 0;
  std::vector<std::vector<uint8_t>> samples;
  std::vector<uint32_t> stss;  // 1-based; empty = no stss box
  std::array<uint32_t, 9> matrix{0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};
  std::string name = "Handler";
  std::vector<uint8_t> extra_stbl;  // more boxes at the end of stbl
};

inline std::vector<uint8_t> trak(const TrackPlan& t, uint32_t id, uint64_t data_at) {
  const uint32_t n = static_cast<uint32_t>(t.samples.size());
  std::vector<uint8_t> tkhd_p = words({0, 0, id, 0, 0, 0, 0, 0, 0});
  for (uint32_t m : t.matrix) be32(tkhd_p, m);
  be32(tkhd_p, 64u << 16);
  be32(tkhd_p, 48u << 16);
  uint64_t total = 0;
  std::vector<uint8_t> stts_p;
  auto runs = t.stts;
  if (runs.empty()) runs = {{n, 100}};
  be32(stts_p, static_cast<uint32_t>(runs.size()));
  for (auto [c, d] : runs) {
    be32(stts_p, c);
    be32(stts_p, d);
    total += uint64_t{c} * d;
  }
  std::vector<uint8_t> mdhd_p = words({0, 0, t.timescale, t.duration ? t.duration : static_cast<uint32_t>(total)});
  be16(mdhd_p, 0x55C4);  // "und"
  be16(mdhd_p, 0);
  std::vector<uint8_t> hdlr_p = words({0});
  hdlr_p.insert(hdlr_p.end(), t.handler.begin(), t.handler.end());
  for (int i = 0; i < 12; ++i) hdlr_p.push_back(0);
  hdlr_p.insert(hdlr_p.end(), t.name.begin(), t.name.end());
  hdlr_p.push_back(0);
  auto stsc = t.stsc;
  if (stsc.empty()) stsc = {{1, n, 1}};
  std::vector<uint8_t> stsc_p;
  be32(stsc_p, static_cast<uint32_t>(stsc.size()));
  for (auto& e : stsc)
    for (uint32_t w : e) be32(stsc_p, w);
  auto offsets = t.chunk_offsets;
  if (offsets.empty()) offsets = {data_at};
  std::vector<uint8_t> stco_p;
  be32(stco_p, static_cast<uint32_t>(offsets.size()));
  for (uint64_t o : offsets) {
    if (t.co64) be32(stco_p, static_cast<uint32_t>(o >> 32));
    be32(stco_p, static_cast<uint32_t>(o));
  }
  std::vector<uint8_t> stsz_p = words({t.default_size, n});
  if (!t.default_size)
    for (const auto& s : t.samples) be32(stsz_p, static_cast<uint32_t>(s.size()));
  std::vector<uint8_t> stbl_p = cat({full_box("stsd", 0, cat({words({1}), t.entry})), full_box("stts", 0, stts_p),
                                     full_box("stsc", 0, stsc_p), full_box(t.co64 ? "co64" : "stco", 0, stco_p),
                                     full_box("stsz", 0, stsz_p)});
  if (!t.stss.empty()) {
    std::vector<uint8_t> p;
    be32(p, static_cast<uint32_t>(t.stss.size()));
    for (uint32_t s : t.stss) be32(p, s);
    stbl_p = cat({stbl_p, full_box("stss", 0, p)});
  }
  stbl_p = cat({stbl_p, t.extra_stbl});
  return box("trak", cat({full_box("tkhd", 0, tkhd_p),
                          box("mdia", cat({full_box("mdhd", 0, mdhd_p), full_box("hdlr", 0, hdlr_p),
                                           box("minf", box("stbl", stbl_p))}))}));
}

// ftyp, moov (mvhd and the tracks), then mdat with each track's samples in
// turn; with moov_last the mdat comes first.
inline std::vector<uint8_t> movie(const std::vector<TrackPlan>& tracks, bool moov_last = false,
                                  const char* brand = "isom", const std::vector<uint8_t>& moov_extra = {}) {
  std::vector<uint8_t> ftyp_p(brand, brand + 4);
  be32(ftyp_p, 0x200);
  ftyp_p.insert(ftyp_p.end(), brand, brand + 4);
  const auto ftyp = box("ftyp", ftyp_p);
  std::vector<uint8_t> data;
  std::vector<uint64_t> starts;
  for (const auto& t : tracks) {
    starts.push_back(data.size());
    for (const auto& s : t.samples) data.insert(data.end(), s.begin(), s.end());
  }
  auto build_moov = [&](uint64_t data_base) {
    std::vector<uint8_t> p = full_box("mvhd", 0, cat({words({0, 0, 1000, 0, 0x00010000}), std::vector<uint8_t>(80, 0)}));
    for (size_t i = 0; i < tracks.size(); ++i) p = cat({p, trak(tracks[i], static_cast<uint32_t>(i + 1), data_base + starts[i])});
    return box("moov", cat({p, moov_extra}));
  };
  const size_t moov_size = build_moov(0).size();
  if (moov_last) return cat({ftyp, box("mdat", data), build_moov(ftyp.size() + 8)});
  return cat({ftyp, build_moov(ftyp.size() + moov_size + 8), box("mdat", data)});
}

inline std::vector<uint8_t> bytes_of(std::initializer_list<int> v) {
  std::vector<uint8_t> out;
  for (int x : v) out.push_back(static_cast<uint8_t>(x));
  return out;
}

}  // namespace zen::test::mp4

namespace zen::test::mp4 {

// Start-code form back to 4-byte lengths, to compare with the stored sample:
// NAL units carry no 00 00 00 01 inside, so the start codes split them.
inline std::vector<uint8_t> to_length_prefixed(const std::vector<uint8_t>& f) {
  std::vector<size_t> starts;
  for (size_t i = 0; i + 4 <= f.size(); ++i)
    if (f[i] == 0 && f[i + 1] == 0 && f[i + 2] == 0 && f[i + 3] == 1) starts.push_back(i);
  std::vector<uint8_t> out;
  for (size_t k = 0; k < starts.size(); ++k) {
    const size_t begin = starts[k] + 4, end = k + 1 < starts.size() ? starts[k + 1] : f.size();
    be32(out, static_cast<uint32_t>(end - begin));
    out.insert(out.end(), f.begin() + static_cast<long>(begin), f.begin() + static_cast<long>(end));
  }
  return out;
}

}  // namespace zen::test::mp4

namespace zen::test::mp4 {

// Samples of NAL units behind lengths of `length_size` bytes (0: a plain
// audio sample), and the frames they must give.
struct NalSamples {
  std::vector<std::vector<uint8_t>> stored, frames;
};

inline NalSamples nal_samples(uint32_t length_size, const std::vector<uint32_t>& sizes) {
  NalSamples out;
  for (size_t i = 0; i < sizes.size(); ++i) {
    std::vector<uint8_t> stored, frame;
    uint32_t left = sizes[i];
    for (uint32_t unit = 0; left > 0; ++unit) {
      if (length_size == 0) {
        for (; left > 0; --left) stored.push_back(static_cast<uint8_t>(i + left));
        frame = stored;
        break;
      }
      // Units of at most 200 bytes (a 1-byte length holds them); the first
      // names the sample.
      const uint32_t max = length_size == 1 ? 200 : 5000;
      const uint32_t len = std::min({left, max, 2 + (unit * 53 + static_cast<uint32_t>(i)) % 400});
      for (uint32_t b = length_size; b-- > 0;) stored.push_back(static_cast<uint8_t>(len >> (8 * b)));
      frame.insert(frame.end(), {0, 0, 0, 1});
      for (uint32_t k = 0; k < len; ++k) {
        const uint8_t v = k == 0   ? 0x41
                          : k == 1 ? static_cast<uint8_t>(i)
                          : k == 2 ? static_cast<uint8_t>(i >> 8)
                                   : 0x5A;
        stored.push_back(v);
        frame.push_back(v);
      }
      left = left > len + length_size ? left - len - length_size : 0;
    }
    out.stored.push_back(stored);
    out.frames.push_back(frame);
  }
  return out;
}

}  // namespace zen::test::mp4
