// A long file made at test time: 30 minutes of FLV1 video at 10 frames per
// second with a key frame every 2 seconds, and MP3 audio tags every 26 ms
// between them (about 87,000 tags). Read through, and seeks across the whole
// file with the key-frame table and by crawling the tags.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "flv_builder.h"
#include "flv_util.h"
#include "tests/support/mem_host.h"
#include "zendra/flv.h"

namespace zen {
namespace {

using test::Buf;
using test::FlvBuilder;

constexpr uint32_t kSeconds = 1800;
constexpr uint32_t kVideoMs = 100, kAudioMs = 26, kKeyEvery = 20;

Buf long_file(bool with_table) {
  // The table's positions are known only once the tags are laid out: build
  // twice, the second time with the positions of the first (the script tag
  // keeps its size).
  std::vector<double> positions, times;
  for (uint32_t ms = 0; ms < kSeconds * 1000; ms += kVideoMs * kKeyEvery) times.push_back(ms / 1000.0);
  positions.assign(times.size(), 0);
  Buf out;
  for (int pass = 0; pass < 2; ++pass) {
    FlvBuilder b(0x05);
    std::vector<Buf> members = {test::member("duration", test::amf_num(kSeconds)),
                                test::member("framerate", test::amf_num(10))};
    if (with_table)
      members.push_back(test::member("keyframes", test::cat({Buf{3},
          test::member("filepositions", test::amf_strict(positions)), test::member("times", test::amf_strict(times)),
          test::amf_end()})));
    b.tag(SFLV_TAG_SCRIPT, 0, test::on_meta(members));
    uint32_t audio_ms = 0;
    size_t key = 0;
    for (uint32_t v = 0, ms = 0; ms < kSeconds * 1000; ++v, ms += kVideoMs) {
      for (; audio_ms < ms; audio_ms += kAudioMs) b.tag(SFLV_TAG_AUDIO, audio_ms, test::mp3_body(8 + audio_ms % 7));
      const bool is_key = v % kKeyEvery == 0;
      const int64_t pos = b.tag(SFLV_TAG_VIDEO, ms, test::flv1_body(is_key ? 1 : 2, 0, 32, 16));
      if (is_key) positions[key++] = static_cast<double>(pos);
    }
    out = b.bytes();
  }
  return out;
}

class LongFile : public ::testing::TestWithParam<bool> {};

TEST_P(LongFile, ReadsEveryTagAndSeeksAcrossTheFile) {
  test::MemHost host(long_file(GetParam()));
  zen_flv_info info{};
  const int64_t no_duration = 0;
  int32_t err = 0;
  void* f = sflvd_create(host.io(), &no_duration, &info, &err);
  ASSERT_NE(f, nullptr) << err;
  EXPECT_EQ(info.duration, int64_t{kSeconds} * 10'000'000);

  void* video = sflvds_open(f, 1, nullptr);
  void* audio = sflvds_open(f, 0, nullptr);
  ASSERT_NE(video, nullptr);
  ASSERT_NE(audio, nullptr);
  uint32_t bytes = 0, count = 0;
  EXPECT_EQ(sflvds_get_idx_table(video, nullptr, 0, &bytes, &count), GetParam() ? 0 : SFLVDS_ERR_NO_IDX);
  if (GetParam()) {
    EXPECT_EQ(count, kSeconds * 1000 / (kVideoMs * kKeyEvery));
  }

  const auto frames = test::read_all(video);
  ASSERT_EQ(frames.size(), kSeconds * 1000 / kVideoMs);
  for (size_t k = 0; k < frames.size(); ++k) ASSERT_EQ(frames[k].pts, int64_t(k) * kVideoMs * 10'000);

  constexpr int64_t kKeyTime = int64_t{kVideoMs} * kKeyEvery * 10'000;
  for (int i = 0; i < 60; ++i) {
    const int64_t target = int64_t{kSeconds} * 10'000'000 * i / 61 + 777'777 * i + 1;
    SCOPED_TRACE(target);
    int64_t actual = -1;
    uint32_t size = 0;
    int64_t pts = -1;
    ASSERT_EQ(sflvds_seek(video, &target, &actual, SFLVDS_SEEK_BEFORE), 0);
    EXPECT_EQ(actual, target / kKeyTime * kKeyTime);
    ASSERT_EQ(sflvds_get_frm(video, nullptr, 0, &size, &pts, nullptr), 0);
    EXPECT_EQ(pts, actual);
    const int64_t after = (target / kKeyTime + 1) * kKeyTime;
    if (after < int64_t{kSeconds} * 10'000'000) {
      ASSERT_EQ(sflvds_seek(video, &target, &actual, SFLVDS_SEEK_AFTER), 0);
      EXPECT_EQ(actual, after);
    }
    if (!GetParam()) {
      // Audio: every tag is a key frame; the crawl finds the last one at or before the target.
      const int64_t unit = int64_t{kAudioMs} * 10'000;
      ASSERT_EQ(sflvds_seek(audio, &target, &actual, SFLVDS_SEEK_BEFORE), 0);
      EXPECT_EQ(actual, target / unit * unit);
      ASSERT_EQ(sflvds_get_frm(audio, nullptr, 0, &size, &pts, nullptr), 0);
      EXPECT_EQ(pts, actual);
    }
  }
  sflvds_close(video);
  sflvds_close(audio);
  sflvd_delete(f);
  EXPECT_EQ(host.open_handles(), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, LongFile, ::testing::Bool(),
                         [](const auto& p) { return p.param ? std::string("WithTable") : std::string("Crawled"); });

}  // namespace
}  // namespace zen
