// The reader on real files made by ffmpeg (tests/data/mp4/make.sh), checked
// against ffprobe's view of them: tracks, configuration, parameters, and
// every frame's size, bytes and decoding time.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "mp4_util.h"
#include "zendra/media_types.h"

namespace zen::test::mp4 {
namespace {

struct RefStream {
  std::map<std::string, std::string> fields;
  std::string get(const std::string& k) const {
    auto it = fields.find(k);
    return it == fields.end() ? "" : it->second;
  }
  int num(const std::string& k) const { return std::stoi(get(k).empty() ? "0" : get(k)); }
};

std::vector<RefStream> ref_streams(const std::string& path) {
  std::vector<RefStream> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("# stream ", 0) != 0) continue;
    std::istringstream row(line.substr(9));
    int index = 0;
    row >> index;
    RefStream s;
    for (std::string kv; row >> kv;) {
      const auto eq = kv.find('=');
      if (eq != std::string::npos) s.fields[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    out.push_back(s);
  }
  return out;
}

// Expected configuration bytes per stream, as hex.
std::map<int, std::string> ref_configs(const std::string& path) {
  std::map<int, std::string> out;
  std::ifstream in(path);
  int index = 0;
  std::string hex;
  while (in >> index >> hex) out[index] = hex;
  return out;
}

std::string hex_of(const std::vector<uint8_t>& b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (uint8_t x : b) {
    s += d[x >> 4];
    s += d[x & 15];
  }
  return s;
}

// Start-code form back to 4-byte lengths, to compare with the stored sample:
// NAL units carry no 00 00 00 01 inside, so the start codes split them.
std::vector<uint8_t> to_length_prefixed(const std::vector<uint8_t>& f) {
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

struct Case {
  const char* file;
  // Tracks whose sample entry states another channel count than the coded
  // stream (ffmpeg writes 2 for MP3 in MP4); the reader reports the entry's.
  int entry_channels_track = -1;
  uint32_t entry_channels = 0;
};

const Case kCases[] = {
    {"h264_high_aac.mp4"}, {"h264_base_faststart.mp4"}, {"hevc_aac.mp4"},
    {"mpeg4_mp3.mp4", 1, 2}, {"h263_aac.3gp"},          {"h263_amr.3gp", 1, 2}, {"qt.mov"},
    {"two_audio.mp4"},     {"subtitle.mp4"},            {"audio_only.m4a"}, {"aac_pce.m4a"},
};

uint32_t expected_kind(const std::string& codec) {
  if (codec == "h264" || codec == "hevc" || codec == "mpeg4" || codec == "h263") return SMP4_KIND_VIDEO;
  if (codec == "mov_text") return SMP4_KIND_TEXT;
  return SMP4_KIND_AUDIO;
}

class RealFile : public ::testing::TestWithParam<Case> {};

TEST_P(RealFile, TracksAndFramesMatchFfprobe) {
  const Case& c = GetParam();
  const std::string path = data_path(std::string("mp4/") + c.file);
  Opened o(read_file(path));
  ASSERT_NE(o.file, nullptr) << c.file << " err " << o.err;
  const auto streams = ref_streams(path + ".ref");
  const auto configs = ref_configs(path + ".cfg");
  ASSERT_EQ(o.info.track_count, streams.size());
  EXPECT_EQ(o.info.seekable, 1u);
  EXPECT_GT(o.info.duration, 19'000'000);
  EXPECT_NE(o.info.tags, nullptr);  // the creation date
  for (uint32_t t = 0; t < o.info.track_count; ++t) {
    SCOPED_TRACE(std::string(c.file) + " track " + std::to_string(t));
    const RefStream& rs = streams[t];
    const std::string codec = rs.get("codec_name");
    ASSERT_EQ(o.info.kind[t], expected_kind(codec));

    uint32_t cfg_size = 0;
    ASSERT_EQ(smp4fd_get_format(o.file, static_cast<int32_t>(t), nullptr, &cfg_size), 0);
    std::vector<uint8_t> cfg(cfg_size);
    ASSERT_EQ(smp4fd_get_format(o.file, static_cast<int32_t>(t), cfg.data(), &cfg_size), 0);
    if (configs.count(static_cast<int>(t))) {
      EXPECT_EQ(hex_of(cfg), configs.at(static_cast<int>(t)));
    }

    if (o.info.kind[t] == SMP4_KIND_VIDEO) {
      smp4_info_vid v{};
      ASSERT_EQ(smp4fd_get_info_vid(o.file, static_cast<int32_t>(t), &v), 0);
      EXPECT_EQ(v.width, static_cast<uint32_t>(rs.num("width")));
      EXPECT_EQ(v.height, static_cast<uint32_t>(rs.num("height")));
      EXPECT_EQ(v.sample_count, static_cast<uint32_t>(rs.num("nb_frames")));
      EXPECT_EQ(v.has_key_table, 1u);
      EXPECT_NE(v.media_type, MT_VID_UNKNOWN);
    } else if (o.info.kind[t] == SMP4_KIND_AUDIO) {
      smp4_info_aud a{};
      ASSERT_EQ(smp4fd_get_info_aud(o.file, static_cast<int32_t>(t), &a), 0);
      EXPECT_EQ(a.sample_rate, static_cast<uint32_t>(rs.num("sample_rate")));
      EXPECT_EQ(a.channels, static_cast<int>(t) == c.entry_channels_track ? c.entry_channels
                                                                        : static_cast<uint32_t>(rs.num("channels")));
      EXPECT_EQ(a.one, 1u);
      if (codec == "aac") {
        EXPECT_EQ(a.aac_object_type, 2u);
      }
    } else {
      smp4_info_txt x{};
      ASSERT_EQ(smp4fd_get_info_txt(o.file, static_cast<int32_t>(t), &x), 0);
      EXPECT_EQ(x.media_type, MT_SUB_TX3G);
    }

    int32_t err = -99;
    void* s = smp4fds_open(o.file, static_cast<int32_t>(t), &err);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(err, 0);
    int32_t rc = 0;
    const auto frames = read_all(s, &rc);
    EXPECT_EQ(rc, SMP4_END);
    const auto ref = read_ref(path + ".ref", static_cast<int>(t));
    ASSERT_FALSE(ref.empty());
    // ffmpeg leaves out a text sample past the track's edit; the reader
    // delivers every sample its tables list.
    EXPECT_EQ(frames.size(), static_cast<size_t>(rs.num("nb_frames")));
    if (codec != "mov_text") {
      EXPECT_EQ(frames.size(), ref.size());
    }
    const bool nal = codec == "h264" || codec == "hevc";
    for (size_t i = 0; i < std::min(frames.size(), ref.size()); ++i) {
      SCOPED_TRACE("frame " + std::to_string(i));
      ASSERT_EQ(frames[i].data.size(), ref[i].size);
      EXPECT_EQ(md5_hex(nal ? to_length_prefixed(frames[i].data) : frames[i].data), ref[i].md5);
      // Decoding times from 0; each sample's duration is truncated on its own.
      EXPECT_NEAR(frames[i].pts, ref[i].dts - ref[0].dts, static_cast<double>(i + 1));
      if (i + 1 < frames.size()) {
        EXPECT_EQ(frames[i].next_pts, frames[i + 1].pts);
      }
    }
    smp4fds_close(s);
  }
  EXPECT_EQ(o.host->open_handles(), 0);
}

INSTANTIATE_TEST_SUITE_P(Files, RealFile, ::testing::ValuesIn(kCases),
                         [](const auto& info) {
                           std::string n = info.param.file;
                           for (char& ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

TEST(RealFileHost, ShortReadsDeliverTheSameFrames) {
  const auto bytes = read_file(data_path("mp4/hevc_aac.mp4"));
  Opened whole(bytes);
  Opened trickle(bytes);
  trickle.host->max_read = 3;
  ASSERT_NE(whole.file, nullptr);
  ASSERT_NE(trickle.file, nullptr);
  for (int32_t t = 0; t < 2; ++t) {
    void* a = smp4fds_open(whole.file, t, nullptr);
    void* b = smp4fds_open(trickle.file, t, nullptr);
    const auto fa = read_all(a), fb = read_all(b);
    ASSERT_EQ(fa.size(), fb.size());
    for (size_t i = 0; i < fa.size(); ++i) EXPECT_EQ(fa[i].data, fb[i].data);
    smp4fds_close(a);
    smp4fds_close(b);
  }
}

TEST(RealFileHost, ReadFailuresAnywhereLeaveNoHandleOpen) {
  const auto bytes = read_file(data_path("mp4/h264_high_aac.mp4"));
  for (int ok_reads = 0; ok_reads < 120; ok_reads += 3) {
    MemHost host(bytes);
    host.read_fail_after = ok_reads;
    smp4_info info{};
    int32_t err = 0;
    void* f = smp4fd_create(host.io(), nullptr, &info, &err);
    if (f) {
      for (uint32_t t = 0; t < info.track_count; ++t) {
        void* s = smp4fds_open(f, static_cast<int32_t>(t), nullptr);
        if (s) read_all(s);
        smp4fds_close(s);
      }
    } else {
      EXPECT_LT(err, 0);
    }
    smp4fd_delete(f);
    EXPECT_EQ(host.open_handles(), 0) << ok_reads;
  }
}

TEST(RealFileLayout, MediaDataRegionIsTheMdatBoxWhereverMoovIs) {
  for (const char* name : {"h264_high_aac.mp4", "h264_base_faststart.mp4"}) {
    SCOPED_TRACE(name);
    const auto bytes = read_file(data_path(std::string("mp4/") + name));
    Opened o(bytes);
    ASSERT_NE(o.file, nullptr);
    // Find the top-level mdat by hand.
    int64_t mdat = -1, mdat_size = 0;
    for (size_t p = 0; p + 8 <= bytes.size();) {
      const uint32_t size = load32(bytes, p);
      if (std::memcmp(&bytes[p + 4], "mdat", 4) == 0) {
        mdat = static_cast<int64_t>(p);
        mdat_size = size;
      }
      if (size < 8) break;
      p += size;
    }
    ASSERT_GE(mdat, 0);
    ASSERT_GE(o.info.region_count, 2u);
    const zen_region& media = o.info.regions[o.info.region_count - 1];
    EXPECT_EQ(media.kind, ZEN_REGION_MEDIA);
    EXPECT_EQ(media.offset, mdat);
    EXPECT_EQ(media.size, mdat_size);
    EXPECT_EQ(o.info.regions[0].kind, ZEN_REGION_INDEX);
  }
}

}  // namespace
}  // namespace zen::test::mp4

namespace zen::test::mp4 {
namespace {

// Where the boxes of a file end: moov's start, and the end of each of its trak boxes.
struct MoovLayout {
  size_t moov = 0;
  std::vector<size_t> trak_ends;
};
MoovLayout moov_layout(const std::vector<uint8_t>& f) {
  auto be32 = [&](size_t at) { return size_t{f[at]} << 24 | size_t{f[at + 1]} << 16 | size_t{f[at + 2]} << 8 | f[at + 3]; };
  MoovLayout l;
  for (size_t at = 0; at + 8 <= f.size(); at += be32(at)) {
    if (std::memcmp(&f[at + 4], "moov", 4) != 0) continue;
    l.moov = at;
    for (size_t in = at + 8; in + 8 <= at + be32(at); in += be32(in))
      if (std::memcmp(&f[in + 4], "trak", 4) == 0) l.trak_ends.push_back(in + be32(in));
  }
  return l;
}

TEST(RealFileCut, EveryCutOpensWithTheTracksItHoldsAndPlaysToItsEnd) {
  // Cut inside moov, the sample tables and mdat, whichever comes first: a
  // cut before moov is refused; otherwise the file opens with each trak box
  // that ends within the cut.
  for (const char* name : {"h264_high_aac.mp4", "h264_base_faststart.mp4", "qt.mov", "subtitle.mp4"}) {
    SCOPED_TRACE(name);
    const auto whole = read_file(data_path(std::string("mp4/") + name));
    const MoovLayout layout = moov_layout(whole);
    ASSERT_FALSE(layout.trak_ends.empty());
    for (size_t cut = 8; cut < whole.size(); cut += 173) {
      SCOPED_TRACE(cut);
      Opened o(std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<long>(cut)));
      ASSERT_EQ(o.file != nullptr, cut > layout.moov + 8);
      if (!o.file) {
        EXPECT_LT(o.err, 0);
        continue;
      }
      EXPECT_EQ(o.info.track_count, static_cast<uint32_t>(std::count_if(
                                        layout.trak_ends.begin(), layout.trak_ends.end(),
                                        [&](size_t end) { return end <= cut; })));
      for (uint32_t t = 0; t < o.info.track_count; ++t) {
        void* s = smp4fds_open(o.file, static_cast<int32_t>(t), nullptr);
        if (!s) continue;
        std::vector<uint8_t> buf(1 << 16);
        int32_t rc = 0;
        int frames = 0;
        for (; frames < 1000; ++frames) {
          uint32_t size = 0;
          int64_t pts = 0, next = 0;
          rc = smp4fds_get_frm(s, buf.data(), static_cast<uint32_t>(buf.size()), &size, &pts, &next);
          if (rc == SMP4_END) break;
          ASSERT_LE(size, buf.size());
        }
        EXPECT_EQ(rc, SMP4_END);
        int64_t target = o.info.duration / 2, actual = 0;
        for (int32_t mode = 0; mode < 4; ++mode) smp4fds_seek(s, &target, &actual, mode);
        smp4fds_close(s);
      }
      EXPECT_EQ(o.host->open_handles(), 0);
    }
  }
}

}  // namespace
}  // namespace zen::test::mp4
