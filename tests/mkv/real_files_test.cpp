// Sample files made by ffmpeg and mkvmerge (tests/data/mkv/make.sh), read
// track by track and checked against ffprobe's packet lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "samples.h"
#include "tests/support/mem_host.h"
#include "zendra/media_types.h"
#include "zendra/mkv.h"

namespace zen {
namespace {

using test::MemHost;

struct Got {
  int64_t start, end;
  std::vector<uint8_t> data;
};

// Every frame of a track: size query first, then a buffer of exactly that size.
std::vector<Got> read_track(void* file, int track, int32_t* last_rc = nullptr) {
  std::vector<Got> out;
  int32_t err = -99;
  void* s = smkvds_open(file, track, &err);
  EXPECT_NE(s, nullptr);
  EXPECT_EQ(err, 0);
  if (!s) return out;
  int32_t rc = 0;
  for (int guard = 0; guard < 100000; ++guard) {
    int32_t size = -1;
    Got g{};
    rc = smkvds_get_frm(s, nullptr, 0, &size, &g.start, &g.end);
    if (rc != 0) break;
    g.data.resize(size + 1);  // never NULL, even for an empty frame
    int64_t s2 = 0, e2 = 0;
    rc = smkvds_get_frm(s, g.data.data(), size, &size, &s2, &e2);
    g.data.resize(size);
    if (rc != 0) break;
    EXPECT_EQ(s2, g.start);
    out.push_back(std::move(g));
  }
  if (last_rc) *last_rc = rc;
  smkvds_close(s);
  return out;
}

uint32_t be16(const std::vector<uint8_t>& b, size_t at) { return uint32_t(b.at(at)) << 8 | b.at(at + 1); }

void put_unit(std::vector<uint8_t>& out, const std::vector<uint8_t>& b, size_t at, size_t len) {
  out.insert(out.end(), {0, 0, 0, 1});
  out.insert(out.end(), b.begin() + at, b.begin() + at + len);
}

// The configuration the reader should hand out, from ffprobe's extradata
// (AVC/HEVC records become start-code parameter sets, FLAC carries its
// "fLaC" marker and block header in front); empty where they do not
// correspond.
std::vector<uint8_t> expected_config(uint32_t media_type, const std::vector<uint8_t>& x, std::vector<uint8_t>& ours) {
  std::vector<uint8_t> out;
  switch (media_type) {
    case MT_VID_H264: {  // the first SPS and the first PPS
      size_t at = 6;
      const uint32_t sps = x.at(5) & 31;
      for (uint32_t i = 0; i < sps; ++i, at += 2 + be16(x, at)) if (i == 0) put_unit(out, x, at + 2, be16(x, at));
      const uint32_t pps = x.at(at++);
      for (uint32_t i = 0; i < pps; ++i, at += 2 + be16(x, at)) if (i == 0) put_unit(out, x, at + 2, be16(x, at));
      return out;
    }
    case MT_VID_HEVC: {  // every unit of every array
      size_t at = 23;
      for (uint32_t a = 0, arrays = x.at(22); a < arrays; ++a) {
        const uint32_t units = be16(x, at + 1);
        at += 3;
        for (uint32_t u = 0; u < units; ++u, at += 2 + be16(x, at)) put_unit(out, x, at + 2, be16(x, at));
      }
      return out;
    }
    case MT_AUD_FLAC:
      if (ours.size() >= 8) ours.erase(ours.begin(), ours.begin() + 8);
      return x;
    case MT_AUD_AAC:  // built from the track: the two bytes of the plain configuration
      return {x.begin(), x.begin() + 2};
    default:
      return x;
  }
}

struct Sample {
  const char* file;
  uint32_t tracks;
  // Per track: media type, configuration size (-1: none, the size is left
  // as it was), then video width/height or
  // audio rate/channels.
  struct Track {
    uint32_t kind;
    uint32_t media_type;
    int32_t config;
    uint32_t a, b;
  } t[3];
  bool live = false;  // no duration, Segment and Clusters of unknown size
};

const Sample kSamples[] = {
    {"h264_aac.mkv", 2, {{1, MT_VID_H264, 35, 96, 64}, {2, MT_AUD_AAC, 2, 44100, 1}}},
    {"h264_aac_mkvmerge.mkv", 2, {{1, MT_VID_H264, 35, 96, 64}, {2, MT_AUD_AAC, 2, 44100, 1}}},
    {"vp8_vorbis.webm", 2, {{1, MT_VID_VP8, 0, 96, 64}, {2, MT_AUD_VORBIS, 3466, 44100, 1}}},
    {"vp9_opus.webm", 2, {{1, MT_VID_VP9, 0, 96, 64}, {2, MT_AUD_OPUS, 19, 48000, 1}}},
    {"mpeg4_mp3.mkv", 2, {{1, MT_VID_MPEG4, 30, 96, 64}, {2, MT_AUD_MP3, 12, 44100, 1}}},
    {"mpeg4_mp3_mkvmerge.mkv", 2, {{1, MT_VID_MPEG4, 30, 96, 64}, {2, MT_AUD_MP3, 12, 44100, 1}}},
    // 2411 bytes of hvcC: four arrays of one unit each, rewritten with start codes.
    {"hevc.mkv", 1, {{1, MT_VID_HEVC, 2411 - 23 - 4 * (3 + 2) + 4 * 4, 96, 64}}},
    {"flac.mka", 1, {{2, MT_AUD_FLAC, 42, 8000, 1}}},
    {"ac3.mka", 1, {{2, MT_AUD_AC3, 0, 44100, 1}}},
    {"ac3_mkvmerge.mka", 1, {{2, MT_AUD_AC3, 0, 44100, 1}}},
    {"header_removal.mkv", 2, {{1, MT_VID_MPEG4, 30, 96, 64}, {2, MT_AUD_MP3, 12, 44100, 1}}},
    // The zlib-compressed MP3 track is dropped; the video track stays.
    {"zlib_audio.mkv", 1, {{1, MT_VID_MPEG4, 30, 96, 64}}},
    // avcC of 37 bytes: one SPS and one PPS with start codes in place of
    // the 7 header bytes and the 2-byte lengths. SubRip has no configuration.
    {"subs.mkv", 3, {{1, MT_VID_H264, 37 - 7 - 2 * 2 + 2 * 4, 96, 64}, {17, MT_SUB_SRT, -1, 0, 0}, {17, MT_SUB_ASS, 584, 0, 0}}},
    {"live.webm", 2, {{1, MT_VID_VP8, 0, 96, 64}, {2, MT_AUD_OPUS, 19, 48000, 1}}, true},
};

class RealFile : public ::testing::TestWithParam<Sample> {};

TEST_P(RealFile, TracksAndFramesMatchFfprobe) {
  const Sample& sm = GetParam();
  const std::string path = test::data_path(std::string("mkv/") + sm.file);
  MemHost host(test::read_file(path));
  ASSERT_FALSE(host.data().empty()) << path;
  const auto ref = test::read_ref(path + ".ref");
  Aux aux = read_aux(path + ".aux.ref");
  zen_mkv_info info{};
  int32_t err = -99;
  const uint8_t opt = SMKVD_OPT_BLOCK_TIMES;
  void* f = smkvd_create(host.io(), &opt, &info, &err);
  ASSERT_NE(f, nullptr) << err;
  EXPECT_EQ(err, 0);
  ASSERT_EQ(info.track_count, sm.tracks);
  EXPECT_EQ(info.seekable, 1u);
  if (sm.live) {
    EXPECT_EQ(info.duration, 0);
  } else {
    EXPECT_GT(info.duration, 9'000'000);
    EXPECT_LT(info.duration, 11'000'000);
  }
  ASSERT_GE(info.region_count, 1u);
  EXPECT_EQ(info.regions[0].kind, ZEN_REGION_MEDIA);
  for (uint32_t i = 0; i < sm.tracks; ++i) {
    SCOPED_TRACE("track " + std::to_string(i));
    const auto& want = sm.t[i];
    EXPECT_EQ(info.kind[i], want.kind);
    int32_t cfg = -1;  // stays so when the track has no configuration
    ASSERT_EQ(smkvd_get_format(f, i, nullptr, &cfg), 0);
    EXPECT_EQ(cfg, want.config);
    if (aux.extradata.count(static_cast<int>(i)) && cfg > 0) {
      std::vector<uint8_t> ours(static_cast<size_t>(cfg));
      int32_t n = cfg;
      ASSERT_EQ(smkvd_get_format(f, i, ours.data(), &n), 0);
      ours.resize(static_cast<size_t>(n));
      const auto expected = expected_config(want.media_type, aux.extradata[static_cast<int>(i)], ours);
      EXPECT_EQ(ours, expected) << "configuration bytes";
    }
    int64_t delay = 0;  // ffprobe shifts times back by the codec delay, in whole ms
    const bool nal = want.media_type == MT_VID_H264 || want.media_type == MT_VID_HEVC;
    if (want.kind == 1) {
      zen_mkv_video_info v{};
      ASSERT_EQ(smkvd_get_info_vid(f, i, &v), 0);
      EXPECT_EQ(scmn_fcc2mt_vid(static_cast<int32_t>(v.codec_tag)), want.media_type);
      EXPECT_EQ(v.width, want.a);
      EXPECT_EQ(v.height, want.b);
    } else if (want.kind == 2) {
      zen_mkv_audio_info a{};
      ASSERT_EQ(smkvd_get_info_aud(f, i, &a), 0);
      EXPECT_EQ(a.media_type, want.media_type);
      EXPECT_EQ(a.sample_rate, want.a);
      EXPECT_EQ(a.channels, want.b);
      delay = static_cast<int64_t>((a.codec_delay + 500'000) / 1'000'000) * 10'000;
    } else {
      zen_mkv_text_info x{};
      ASSERT_EQ(smkvd_get_info_txt(f, i, &x), 0);
      EXPECT_EQ(x.media_type, want.media_type);
    }

    int32_t last = 0;
    std::vector<Got> frames = read_track(f, static_cast<int>(i), &last);
    EXPECT_EQ(last, SMKVDS_END);
    if (want.kind == 17) {
      // Empty frames keep a text track moving while other tracks' blocks pass.
      std::erase_if(frames, [](const Got& g) { return g.data.empty(); });
    }
    const auto rows = test::read_ref(path + ".ref", static_cast<int>(i));
    ASSERT_EQ(frames.size(), rows.size());
    const auto& pos = aux.block_pos[static_cast<int>(i)];
    ASSERT_EQ(pos.size(), rows.size());
    for (size_t k = 0; k < rows.size(); ++k) {
      SCOPED_TRACE("frame " + std::to_string(k));
      EXPECT_EQ(frames[k].data.size(), rows[k].size);
      EXPECT_EQ(test::md5_hex(nal ? to_length_prefixed(frames[k].data) : frames[k].data), rows[k].md5);
      // Laces after the first carry their block's time; ffprobe spreads
      // them over the block (its packets share the block's position). Times
      // before the first Cluster's start read 0. Subtitle blocks end after
      // their BlockDuration.
      if (want.kind == 17) {
        EXPECT_EQ(frames[k].end - frames[k].start, rows[k].duration);
      }
      const int64_t want_time = std::max<int64_t>(0, rows[k].pts + delay);
      const bool later_lace = k > 0 && pos[k] >= 0 && pos[k] == pos[k - 1];
      if (later_lace) {
        EXPECT_EQ(frames[k].start, frames[k - 1].start) << "a lace keeps its block's time";
      } else {
        EXPECT_EQ(frames[k].start, want_time);
      }
    }
  }
  smkvd_delete(f);
  EXPECT_EQ(host.open_handles(), 0);
}

INSTANTIATE_TEST_SUITE_P(Samples, RealFile, ::testing::ValuesIn(kSamples),
                         [](const auto& p) {
                           std::string n = p.param.file;
                           for (char& c : n) if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

}  // namespace
}  // namespace zen

namespace zen {
namespace {

TEST(RealFileFaults, ShortReadsGiveTheSameFramesAndReadErrorsEndCleanly) {
  const auto data = test::read_file(test::data_path("mkv/h264_aac_mkvmerge.mkv"));
  ASSERT_FALSE(data.empty());
  auto frames_of = [&](MemHost& host) {
    std::vector<std::vector<Got>> all;
    void* f = smkvd_create(host.io(), nullptr, nullptr, nullptr);
    if (!f) return all;
    for (int t = 0; t < 2; ++t) all.push_back(read_track(f, t));
    smkvd_delete(f);
    return all;
  };
  MemHost plain(data);
  const auto want = frames_of(plain);
  ASSERT_EQ(want.size(), 2u);
  MemHost trickle(data);
  trickle.max_read = 7;
  const auto got = frames_of(trickle);
  ASSERT_EQ(got.size(), 2u);
  for (int t = 0; t < 2; ++t) {
    ASSERT_EQ(got[t].size(), want[t].size());
    for (size_t i = 0; i < got[t].size(); ++i) EXPECT_EQ(got[t][i].data, want[t][i].data);
  }
  // Read errors from the middle of the clusters on: fewer frames, no fault.
  for (int64_t at : {int64_t{5000}, int64_t{12000}, static_cast<int64_t>(data.size()) - 10}) {
    MemHost broken(data);
    broken.read_error_at = at;
    void* f = smkvd_create(broken.io(), nullptr, nullptr, nullptr);
    if (!f) continue;
    for (int t = 0; t < 2; ++t) {
      void* s = smkvds_open(f, t, nullptr);
      if (!s) continue;
      std::vector<uint8_t> buf(1 << 16);
      int32_t size = 0;
      int64_t a = 0, b = 0;
      int n = 0;
      while (n < 10000 && smkvds_get_frm(s, buf.data(), static_cast<int32_t>(buf.size()), &size, &a, &b) == 0) ++n;
      EXPECT_LE(n, static_cast<int>(want[t].size()));
      smkvds_close(s);
    }
    smkvd_delete(f);
    EXPECT_EQ(broken.open_handles(), 0);
  }
  MemHost no_seek(data);
  no_seek.seek_fails = true;
  int32_t err = 0;
  EXPECT_EQ(smkvd_create(no_seek.io(), nullptr, nullptr, &err), nullptr);
  EXPECT_EQ(err, SMKVD_ERR_PARSE);
  EXPECT_EQ(no_seek.open_handles(), 0);
}

}  // namespace
}  // namespace zen
