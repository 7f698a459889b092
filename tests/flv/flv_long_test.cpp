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

// H.264 video tags of 1 byte to 40 KiB with runs of 0 to 5 AAC tags of
// 1 byte to 6 KiB between them, a script tag now and then, mid-stream
// sequence headers and empty frames (about 2,500 video and 6,000 audio
// tags). A frame read takes the tags after it along when the runs between
// the track's tags were short lately, so the next tag must be found however
// far it lies; the frames are known from the building.
struct Irregular {
  Buf bytes;
  std::vector<test::Frame> video, audio;
};

Irregular irregular_file() {
  Irregular out;
  uint32_t seed = 12345;
  auto rnd = [&](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  auto fill = [&](size_t n) {
    Buf b(n);
    for (auto& x : b) x = static_cast<uint8_t>(rnd(256));
    return b;
  };
  const Buf start = {0, 0, 0, 1};
  const Buf params = test::cat({start, test::kSps, start, test::kPps});
  FlvBuilder b(0x05);
  b.tag(SFLV_TAG_AUDIO, 0, Buf{0xAF, 0, 0x12, 0x10});  // AAC LC, 44.1 kHz, stereo
  // The first sequence headers are the tracks' configurations, not frames.
  b.tag(SFLV_TAG_VIDEO, 0, test::avc_seq_body(test::avc_record(test::kSps, test::kPps)));
  uint32_t audio_ms = 0;
  for (uint32_t v = 1; v < 2500; ++v) {
    const uint32_t ms = v * 40;
    for (uint32_t n = rnd(6); n > 0; --n, audio_ms += 7) {
      const uint32_t kind = rnd(10);
      const Buf payload = fill(kind < 6 ? 1 + rnd(400) : kind < 9 ? 400 + rnd(1600) : 2000 + rnd(4000));
      b.tag(SFLV_TAG_AUDIO, audio_ms, test::cat({Buf{0xAF, 1}, payload}));
      out.audio.push_back({int64_t{audio_ms} * 10'000, 0, payload});
    }
    if (rnd(50) == 0) b.tag(SFLV_TAG_SCRIPT, ms, test::on_meta({test::member("x", test::amf_num(v))}));
    const uint32_t kind = rnd(20);
    if (kind == 0) {
      b.tag(SFLV_TAG_VIDEO, ms, test::avc_seq_body(test::avc_record(test::kSps, test::kPps)));
      out.video.push_back({int64_t{ms} * 10'000, 0, params});
    } else if (kind == 1) {
      b.tag(SFLV_TAG_VIDEO, ms, Buf{0x27, 2, 0, 0, 0, 9, 9});  // neither units nor parameter sets
      out.video.push_back({int64_t{ms} * 10'000, 0, {}});
    } else {
      std::vector<Buf> units;
      Buf frame;
      for (uint32_t n = 1 + rnd(3); n > 0; --n) {
        const uint32_t size = kind < 4 ? 1 + rnd(20) : kind < 14 ? 100 + rnd(5000) : 5000 + rnd(35000) / n;
        units.push_back(fill(size));
        frame = test::cat({frame, start, units.back()});
      }
      b.tag(SFLV_TAG_VIDEO, ms, test::avc_frame_body(kind == 2, units));
      out.video.push_back({int64_t{ms} * 10'000, 0, frame});
    }
  }
  for (auto* list : {&out.video, &out.audio})
    for (size_t k = 0; k < list->size(); ++k)
      (*list)[k].next = k + 1 < list->size() ? (*list)[k + 1].pts : (*list)[k].pts;
  out.bytes = b.bytes();
  return out;
}

TEST(IrregularFile, EveryFrameWhateverLiesBetweenAndHoweverTheBufferIsSized) {
  const Irregular want = irregular_file();
  test::MemHost host(want.bytes);
  zen_flv_info info{};
  void* f = sflvd_create(host.io(), nullptr, &info, nullptr);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(info.track_count, 2u);
  void* audio = sflvds_open(f, 0, nullptr);
  void* video = sflvds_open(f, 1, nullptr);
  ASSERT_NE(audio, nullptr);
  ASSERT_NE(video, nullptr);
  auto restart = [&] {
    const int64_t zero = 0;
    int64_t actual = -1;
    ASSERT_EQ(sflvds_seek(video, &zero, &actual, SFLVDS_SEEK_BEFORE), 0);
    ASSERT_EQ(sflvds_seek(audio, &zero, &actual, SFLVDS_SEEK_BEFORE), 0);
  };
  int32_t last = 0;
  EXPECT_TRUE(test::read_all(video, &last) == want.video);
  EXPECT_EQ(last, SFLV_END);
  EXPECT_TRUE(test::read_all(audio, &last) == want.audio);
  for (const auto plan : {test::Buffers::kLarge, test::Buffers::kTight, test::Buffers::kKnown}) {
    SCOPED_TRACE(static_cast<int>(plan));
    restart();
    EXPECT_TRUE(test::read_all(video, plan, &last, &want.video) == want.video);
    EXPECT_EQ(last, SFLV_END);
    EXPECT_TRUE(test::read_all(audio, plan, &last, &want.audio) == want.audio);
    EXPECT_EQ(last, SFLV_END);
  }
  // As a player reads: the track whose next frame comes first goes next.
  restart();
  std::vector<test::Frame> got[2];
  void* streams[2] = {video, audio};
  std::vector<uint8_t> buf(1 << 20);
  for (bool done[2] = {false, false}; !done[0] || !done[1];) {
    const int t = done[0] ? 1 : done[1] ? 0 : (got[0].empty() ? 0 : got[1].empty() ? 1 : got[0].back().next <= got[1].back().next ? 0 : 1);
    test::Frame fr;
    uint32_t size = 0;
    if (sflvds_get_frm(streams[t], buf.data(), static_cast<int32_t>(buf.size()), &size, &fr.pts, &fr.next) != 0) {
      done[t] = true;
      continue;
    }
    fr.data.assign(buf.begin(), buf.begin() + size);
    got[t].push_back(std::move(fr));
  }
  EXPECT_TRUE(got[0] == want.video);
  EXPECT_TRUE(got[1] == want.audio);
  sflvds_close(video);
  sflvds_close(audio);
  sflvd_delete(f);
  EXPECT_EQ(host.open_handles(), 0);
}

}  // namespace
}  // namespace zen
