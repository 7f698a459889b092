// Sample files made by ffmpeg (tests/data/flv/make.sh), read track by track
// and checked against ffprobe's packet lists; seeks with and without the
// key-frame table land on key frames with the time they report.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "flv_util.h"
#include "tests/support/mem_host.h"
#include "zendra/flv.h"

namespace zen {
namespace {

using test::MemHost;

struct Track {
  uint32_t kind;  // tag type
  const char* codec;
  int ref_stream;     // ffprobe's stream index
  uint32_t config;    // configuration bytes
  uint32_t a, b;      // width/height or rate/channels
};

struct Sample {
  const char* file;
  uint32_t count;
  Track t[2];
  bool index;  // onMetaData carries a key-frame table
};

constexpr uint32_t kAac = 255, kMp3 = 85;
uint32_t tag_of(const char* c) {
  if (std::string(c) == "aac") {
    return kAac;
  }
  if (std::string(c) == "mp3") {
    return kMp3;
  }
  return uint32_t(uint8_t(c[0])) | uint32_t(uint8_t(c[1])) << 8 | uint32_t(uint8_t(c[2])) << 16 |
         uint32_t(uint8_t(c[3])) << 24;
}

const Sample kSamples[] = {
    // AAC: the configuration stays empty; rate and channels come from the
    // AudioSpecificConfig. H.264: 00 00 00 01 + 21-byte SPS + 00 00 00 01 + 4-byte PPS.
    {"h264_aac.flv", 2, {{8, "aac", 1, 0, 44100, 1}, {9, "h264", 0, 33, 64, 48}}, false},
    {"h264_aac_index.flv", 2, {{8, "aac", 1, 0, 44100, 1}, {9, "h264", 0, 33, 64, 48}}, true},
    {"h264_bframes.flv", 1, {{9, "h264", 0, 35, 64, 48}}, false},
    // MP3: the first frame becomes the configuration.
    {"flv1_mp3.flv", 2, {{8, "mp3", 0, 104, 44100, 1}, {9, "FLV1", 1, 0, 64, 48}}, true},
    {"mp3.flv", 1, {{8, "mp3", 0, 104, 22050, 1}}, false},
    {"long_flv1.flv", 1, {{9, "FLV1", 0, 0, 16, 16}}, true},
};

void PrintTo(const Sample& s, std::ostream* os) { *os << s.file; }

class RealFile : public ::testing::TestWithParam<Sample> {
 protected:
  void SetUp() override {
    path_ = test::data_path(std::string("flv/") + GetParam().file);
    host_ = std::make_unique<MemHost>(test::read_file(path_));
    ASSERT_FALSE(host_->data().empty()) << path_;
    const int64_t no_duration = 0;
    int32_t err = -99;
    file_ = sflvd_create(host_->io(), &no_duration, &info_, &err);
    ASSERT_NE(file_, nullptr) << err;
    EXPECT_EQ(err, 0);
  }
  void TearDown() override {
    sflvd_delete(file_);
    if (host_) {
      EXPECT_EQ(host_->open_handles(), 0);
    }
  }
  std::string path_;
  std::unique_ptr<MemHost> host_;
  zen_flv_info info_{};
  void* file_ = nullptr;
};

TEST_P(RealFile, TracksAndFramesMatchFfprobe) {
  const Sample& sm = GetParam();
  ASSERT_EQ(info_.track_count, sm.count);
  EXPECT_EQ(info_.seekable, 1u);
  EXPECT_EQ(info_.region_count, 1u);
  EXPECT_EQ(info_.regions[0].offset + info_.regions[0].size, static_cast<int64_t>(host_->data().size()));
  for (uint32_t i = 0; i < sm.count; ++i) {
    SCOPED_TRACE("track " + std::to_string(i));
    const Track& want = sm.t[i];
    EXPECT_EQ(info_.kind[i], want.kind);
    EXPECT_EQ(info_.codec_tag[i], tag_of(want.codec));
    uint32_t cfg = 0;
    ASSERT_EQ(sflvd_get_format(file_, i, nullptr, &cfg), 0);
    EXPECT_EQ(cfg, want.config);
    if (want.kind == SFLV_TAG_VIDEO) {
      zen_flv_video_info v{};
      ASSERT_EQ(sflvd_get_info_vid(file_, i, &v), 0);
      EXPECT_EQ(v.track_index, i);
      EXPECT_EQ(v.width, want.a);
      EXPECT_EQ(v.height, want.b);
      EXPECT_EQ(v.max_frame_size, want.a * want.b * 3 / 2);
    } else {
      zen_flv_audio_info a{};
      ASSERT_EQ(sflvd_get_info_aud(file_, i, &a), 0);
      EXPECT_EQ(a.sample_rate, want.a);
      EXPECT_EQ(a.channels, want.b);
    }
    if (std::string(want.codec) == "h264") {
      std::vector<uint8_t> c(cfg);
      ASSERT_EQ(sflvd_get_format(file_, i, c.data(), &cfg), 0);
      ASSERT_GE(c.size(), 5u);
      EXPECT_EQ(std::vector<uint8_t>(c.begin(), c.begin() + 5), (std::vector<uint8_t>{0, 0, 0, 1, 0x67}));
    }

    int32_t err = -99;
    void* s = sflvds_open(file_, static_cast<int32_t>(i), &err);
    ASSERT_NE(s, nullptr) << err;
    int32_t last = 0;
    const auto frames = test::read_all(s, &last);
    EXPECT_EQ(last, SFLV_END);
    EXPECT_EQ(sflvds_get_frm(s, nullptr, 0, &cfg, nullptr, nullptr), SFLV_END);  // stays at the end
    sflvds_close(s);

    const auto rows = test::read_ref(path_ + ".ref", want.ref_stream);
    ASSERT_EQ(frames.size(), rows.size());
    const bool nal = std::string(want.codec) == "h264";
    for (size_t k = 0; k < rows.size(); ++k) {
      SCOPED_TRACE("frame " + std::to_string(k));
      EXPECT_EQ(frames[k].data.size(), rows[k].size);
      EXPECT_EQ(test::md5_hex(nal ? test::to_length_prefixed(frames[k].data) : frames[k].data), rows[k].md5);
      EXPECT_EQ(frames[k].pts, rows[k].dts);
      EXPECT_EQ(frames[k].next, k + 1 < rows.size() ? rows[k + 1].dts : rows[k].dts);
    }
  }
}

// Seeks of every mode to targets across the file: each lands on a key frame
// at the time it reports, on the right side of the target.
TEST_P(RealFile, SeeksLandOnKeyFramesAtTheReportedTime) {
  const Sample& sm = GetParam();
  for (uint32_t i = 0; i < sm.count; ++i) {
    const Track& want = sm.t[i];
    // The table points at video tags: an audio stream with it starts at the
    // next audio tag after the video key frame.
    if (want.kind == SFLV_TAG_AUDIO && sm.index) continue;
    SCOPED_TRACE("track " + std::to_string(i));
    const auto rows = test::read_ref(path_ + ".ref", want.ref_stream);
    // Where seeks land: the key frames. What they decide by: the key-frame
    // table's times when the file has one (ffmpeg writes them apart from the
    // tags' times), else the key frames' times.
    std::vector<int64_t> land, decide;
    for (const auto& r : rows)
      if (r.key) land.push_back(r.dts);
    decide = land;
    if (sm.index && want.kind == SFLV_TAG_VIDEO) {
      uint32_t bytes = 0, count = 0;
      ASSERT_EQ(sflvd_get_idx_table(file_, static_cast<int32_t>(i), nullptr, 0, &bytes, &count), 0);
      std::vector<zen_idx_entry> e(count);
      ASSERT_EQ(sflvd_get_idx_table(file_, static_cast<int32_t>(i), e.data(), bytes, &bytes, &count), 0);
      ASSERT_EQ(e.size(), land.size());
      for (size_t k = 0; k < e.size(); ++k) decide[k] = e[k].time;
    }
    void* s = sflvds_open(file_, static_cast<int32_t>(i), nullptr);
    ASSERT_NE(s, nullptr);
    const int64_t end = rows.back().dts;
    for (int step = 1; step <= 40; ++step) {
      const int64_t target = end * step / 41 + 1234;
      for (uint32_t mode : {SFLVDS_SEEK_BEFORE, SFLVDS_SEEK_AFTER, SFLVDS_SEEK_NEAREST}) {
        SCOPED_TRACE("target " + std::to_string(target) + " mode " + std::to_string(mode));
        int64_t actual = -1;
        const int32_t rc = sflvds_seek(s, &target, &actual, mode);
        const size_t before = std::upper_bound(decide.begin(), decide.end(), target) - decide.begin() - 1;
        size_t want_k = before;
        if (mode == SFLVDS_SEEK_AFTER) {
          want_k = std::lower_bound(decide.begin(), decide.end(), target + 1) - decide.begin();
          if (want_k == decide.size()) {
            EXPECT_NE(rc, 0);
            continue;
          }
        }
        if (mode == SFLVDS_SEEK_NEAREST && before + 1 < decide.size() &&
            decide[before + 1] - target < target - decide[before])
          want_k = before + 1;
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(actual, land[want_k]);
        uint32_t size = 0;
        int64_t pts = -1, next = -1;
        ASSERT_EQ(sflvds_get_frm(s, nullptr, 0, &size, &pts, &next), 0);
        EXPECT_EQ(pts, actual);
      }
    }
    int64_t zero = 0, actual = -1;
    ASSERT_EQ(sflvds_seek(s, &zero, &actual, SFLVDS_SEEK_BEFORE), 0);
    EXPECT_EQ(actual, 0);
    const auto again = test::read_all(s);
    EXPECT_EQ(again.size(), rows.size());
    sflvds_close(s);
  }
}

TEST_P(RealFile, KeyFrameTableListsTheIndexedKeyFrames) {
  const Sample& sm = GetParam();
  for (uint32_t i = 0; i < sm.count; ++i) {
    uint32_t bytes = 0, count = 0;
    const int32_t rc = sflvd_get_idx_table(file_, static_cast<int32_t>(i), nullptr, 0, &bytes, &count);
    if (sm.t[i].kind == SFLV_TAG_AUDIO || !sm.index) {
      EXPECT_EQ(rc, SFLVD_ERR_NO_IDX);  // no table, or an audio track
      continue;
    }
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(bytes, count * 16);
    std::vector<zen_idx_entry> e(count);
    EXPECT_EQ(sflvd_get_idx_table(file_, static_cast<int32_t>(i), e.data(), bytes - 1, &bytes, &count),
              SFLVDS_ERR_BUF_SMALL);
    ASSERT_EQ(sflvd_get_idx_table(file_, static_cast<int32_t>(i), e.data(), bytes, &bytes, &count), 0);
    std::vector<int64_t> want;
    for (const auto& r : test::read_ref(path_ + ".ref", sm.t[i].ref_stream))
      if (r.key) want.push_back(r.dts);
    // The table's times are ffmpeg's, a little before the tags' own times.
    ASSERT_EQ(e.size(), want.size());
    for (size_t k = 0; k < e.size(); ++k) {
      EXPECT_EQ(e[k].number, 0u);
      EXPECT_LE(e[k].time, want[k]);
      EXPECT_GE(e[k].time, want[k] - 3'000'000);
    }
  }
}

// A host that asks no size first (one large buffer, a buffer of exactly the
// frame's size, one byte short, a little more) gets the frames a size query
// and a buffer of that size give — also from copies of the file cut short
// anywhere, where the last frame read must end the stream the same way.
TEST_P(RealFile, FramesAreTheSameHoweverTheHostSizesItsBuffer) {
  const std::vector<uint8_t>& whole = host_->data();
  std::vector<size_t> cuts = {whole.size()};
  for (size_t k = 1; k < 12; ++k) cuts.push_back(whole.size() * k / 12 + k * 5);
  for (size_t k = 1; k <= 20; ++k) cuts.push_back(whole.size() - k);
  for (const size_t cut : cuts) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    MemHost host(std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut)));
    const int64_t no_duration = 0;
    zen_flv_info info{};
    void* f = sflvd_create(host.io(), &no_duration, &info, nullptr);
    if (!f) continue;
    for (uint32_t i = 0; i < info.track_count; ++i) {
      void* s = sflvds_open(f, static_cast<int32_t>(i), nullptr);
      ASSERT_NE(s, nullptr);
      int32_t want_last = 0, last = 0;
      const auto want = test::read_all(s, &want_last);
      for (const auto plan : {test::Buffers::kLarge, test::Buffers::kTight, test::Buffers::kKnown}) {
        SCOPED_TRACE("track " + std::to_string(i) + " plan " + std::to_string(static_cast<int>(plan)));
        const int64_t start = 0;
        int64_t actual = -1;
        ASSERT_EQ(sflvds_seek(s, &start, &actual, SFLVDS_SEEK_BEFORE), 0);
        EXPECT_TRUE(test::read_all(s, plan, &last, &want) == want);
        EXPECT_EQ(last, want_last);
      }
      sflvds_close(s);
    }
    sflvd_delete(f);
    EXPECT_EQ(host.open_handles(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Samples, RealFile, ::testing::ValuesIn(kSamples), [](const auto& p) {
  std::string n = p.param.file;
  for (char& c : n)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
});

}  // namespace
}  // namespace zen
