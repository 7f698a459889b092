// Seeking and key-frame tables on files made by ffmpeg and mkvmerge (with
// cues, without, live WebM of unknown sizes, audio alone), checked against
// ffprobe's packet lists; tags, chapters and attachments of an mkvmerge file.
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
using test::RefPacket;

struct Opened {
  explicit Opened(const std::string& name)
      : path(test::data_path("mkv/" + name)), host(test::read_file(path)) {
    const uint8_t opt = SMKVD_OPT_BLOCK_TIMES;
    f = smkvd_create(host.io(), &opt, &info, &err);
  }
  ~Opened() {
    if (f) smkvd_delete(f);
  }
  std::string path;
  MemHost host;
  zen_mkv_info info{};
  int32_t err = -99;
  void* f = nullptr;
};

struct Frame {
  int64_t start;
  std::string md5;
  uint32_t size;
};

bool is_nal(uint32_t codec_tag) {
  const uint32_t mt = scmn_fcc2mt_vid(static_cast<int32_t>(codec_tag));
  return mt == MT_VID_H264 || mt == MT_VID_HEVC;
}

// Seeks a fresh stream of the track and reads every frame from there.
std::vector<Frame> seek_and_read(Opened& o, int track, int64_t* target, int32_t mode, int64_t& actual, int32_t& rc) {
  std::vector<Frame> out;
  void* s = smkvds_open(o.f, track, nullptr);
  EXPECT_NE(s, nullptr);
  if (!s) return out;
  actual = -1;
  rc = smkvds_seek(s, target, &actual, mode);
  const bool nal = is_nal(o.info.codec_tag[track]);
  std::vector<uint8_t> buf;
  for (int i = 0; rc == 0 && i < 100000; ++i) {
    int32_t size = 0;
    int64_t a = 0, b = 0;
    if (smkvds_get_frm(s, nullptr, 0, &size, &a, &b) != 0) break;
    buf.resize(static_cast<size_t>(size) + 1);
    if (smkvds_get_frm(s, buf.data(), size, &size, &a, &b) != 0) break;
    buf.resize(static_cast<size_t>(size));
    out.push_back({a, test::md5_hex(nal ? to_length_prefixed(buf) : buf), static_cast<uint32_t>(size)});
  }
  smkvds_close(s);
  return out;
}

// The index in rows from which the frames are exactly the file's frames
// to its end; -1 when they are not.
int tail_index(const std::vector<Frame>& frames, const std::vector<RefPacket>& rows) {
  if (frames.empty() || frames.size() > rows.size()) return -1;
  const size_t k = rows.size() - frames.size();
  for (size_t i = 0; i < frames.size(); ++i) {
    if (frames[i].md5 != rows[k + i].md5 || frames[i].size != rows[k + i].size) return -1;
  }
  return static_cast<int>(k);
}

std::vector<int64_t> key_times(const std::vector<RefPacket>& rows) {
  std::vector<int64_t> keys;
  for (const RefPacket& r : rows)
    if (r.key) keys.push_back(r.pts);
  return keys;
}

struct SeekSample {
  const char* file;
  bool cues;  // Cues that serve the video track
};

class RealSeek : public ::testing::TestWithParam<SeekSample> {};

TEST_P(RealSeek, VideoLandsOnTheKeyFrameTheModeNames) {
  const SeekSample& sm = GetParam();
  Opened o(sm.file);
  ASSERT_NE(o.f, nullptr) << o.err;
  ASSERT_EQ(o.info.kind[0], 1u);
  const auto rows = test::read_ref(o.path + ".ref", 0);
  const auto keys = key_times(rows);
  ASSERT_GE(keys.size(), 8u);
  const int64_t last = rows.back().pts;
  for (int percent : {10, 50, 90}) {
    const int64_t target = last * percent / 100;
    SCOPED_TRACE(std::to_string(percent) + "%");
    // Expected key frames: at or before, nearest (a tie keeps the earlier),
    // the first after.
    const auto after = std::upper_bound(keys.begin(), keys.end(), target);
    ASSERT_NE(after, keys.begin());
    const int64_t before = *(after - 1);
    // The crawl has no nearest: it lands at or before the target.
    const bool closer_after = after != keys.end() && *after - target < target - before;
    const int64_t nearest = sm.cues && closer_after ? *after : before;
    struct Case {
      int32_t mode;
      int64_t want;
    } cases[] = {{SMKVDS_SEEK_AT_OR_BEFORE, before}, {SMKVDS_SEEK_NEAREST, nearest},
                 {SMKVDS_SEEK_NEXT, after != keys.end() ? *after : -1}};
    for (const Case& c : cases) {
      SCOPED_TRACE("mode " + std::to_string(c.mode));
      int64_t t = target, actual = 0;
      int32_t rc = 0;
      const auto frames = seek_and_read(o, 0, &t, c.mode, actual, rc);
      if (c.want < 0) {
        EXPECT_EQ(rc, SMKVDS_END);
        continue;
      }
      ASSERT_EQ(rc, 0);
      const int k = tail_index(frames, rows);
      ASSERT_GE(k, 0) << "the frames after the seek are the file's frames from there on";
      EXPECT_TRUE(rows[k].key);
      EXPECT_EQ(rows[k].pts, c.want);
      EXPECT_EQ(frames.front().start, c.want);
      EXPECT_EQ(actual, c.want);
    }
  }
  // Previous: the cue point before the one the last seek used.
  void* s = smkvds_open(o.f, 0, nullptr);
  ASSERT_NE(s, nullptr);
  int64_t t = last / 2, actual = 0;
  ASSERT_EQ(smkvds_seek(s, &t, &actual, SMKVDS_SEEK_AT_OR_BEFORE), 0);
  const int64_t at = actual;
  const int32_t rc = smkvds_seek(s, nullptr, &actual, SMKVDS_SEEK_PREVIOUS);
  if (sm.cues) {
    ASSERT_EQ(rc, 0);
    const auto it = std::find(keys.begin(), keys.end(), at);
    ASSERT_NE(it, keys.begin());
    EXPECT_EQ(actual, *(it - 1));
  } else {
    EXPECT_EQ(rc, SMKVDS_ERR_NO_SEEK);
  }
  smkvds_close(s);
}

TEST_P(RealSeek, KeyFrameTablesListTheCuePointsOfVideo) {
  const SeekSample& sm = GetParam();
  Opened o(sm.file);
  ASSERT_NE(o.f, nullptr);
  const auto keys = key_times(test::read_ref(o.path + ".ref", 0));
  uint32_t size = 0, count = 0;
  const int32_t rc = smkvd_get_idx_table(o.f, 0, nullptr, 0, &size, &count);
  if (!sm.cues) {
    EXPECT_EQ(rc, SMKVDS_ERR_NO_INDEX);
    return;
  }
  ASSERT_EQ(rc, 0);
  ASSERT_EQ(count, keys.size());
  EXPECT_EQ(size, count * 16);
  std::vector<zen_idx_entry> table(count);
  EXPECT_EQ(smkvd_get_idx_table(o.f, 0, table.data(), static_cast<int32_t>(size) - 1, &size, &count),
            SMKVDS_ERR_BUF_SMALL);
  ASSERT_EQ(smkvd_get_idx_table(o.f, 0, table.data(), static_cast<int32_t>(size), &size, &count), 0);
  for (uint32_t i = 0; i < count; ++i) {
    EXPECT_EQ(table[i].number, 0u);
    EXPECT_EQ(table[i].time, keys[i]) << i;
  }
  // The audio track has no table; neither has a stream the host holds open
  // beyond its own answer.
  EXPECT_EQ(smkvd_get_idx_table(o.f, 1, nullptr, 0, &size, &count), SMKVDS_ERR_NO_INDEX);
  void* s = smkvds_open(o.f, 0, nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(smkvd_get_idx_table(o.f, 0, nullptr, 0, &size, &count), 0);
  EXPECT_EQ(count, keys.size());
  smkvds_close(s);
  EXPECT_EQ(o.host.open_handles(), 0);
}

TEST_P(RealSeek, AudioGoesOnWithTheFilesFramesFromTheLandingPoint) {
  const SeekSample& sm = GetParam();
  Opened o(sm.file);
  ASSERT_NE(o.f, nullptr);
  const auto rows = test::read_ref(o.path + ".ref", 1);
  ASSERT_FALSE(rows.empty());
  for (int percent : {10, 50, 90}) {
    SCOPED_TRACE(std::to_string(percent) + "%");
    int64_t t = rows.back().pts * percent / 100, actual = 0;
    const int64_t target = t;
    int32_t rc = 0;
    const auto frames = seek_and_read(o, 1, &t, SMKVDS_SEEK_AT_OR_BEFORE, actual, rc);
    ASSERT_EQ(rc, 0);
    const int k = tail_index(frames, rows);
    ASSERT_GE(k, 0);
    EXPECT_LE(actual, target);
    EXPECT_GT(k, 0);
    // By the video track's cues the audio goes on after the cue's block,
    // within the Cluster of the cue; crawling lands on the last block
    // at or before the target.
    EXPECT_LE(frames.front().start, sm.cues ? target + 5'000'000 : target);
  }
}

const SeekSample kSeekSamples[] = {
    {"seek_cues.mkv", true},
    {"seek_mkvmerge.mkv", true},
    {"seek_nocues.mkv", false},
    {"seek_live.webm", false},
};

INSTANTIATE_TEST_SUITE_P(Samples, RealSeek, ::testing::ValuesIn(kSeekSamples), [](const auto& p) {
  std::string n = p.param.file;
  for (char& c : n)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
});

TEST(RealSeekAudio, AudioAloneSeeksByItsOwnCues) {
  Opened o("seek_audio.mka");
  ASSERT_NE(o.f, nullptr);
  const auto rows = test::read_ref(o.path + ".ref", 0);
  for (int percent : {10, 50, 90}) {
    SCOPED_TRACE(std::to_string(percent) + "%");
    int64_t t = rows.back().pts * percent / 100, actual = 0;
    const int64_t target = t;
    int32_t rc = 0;
    const auto frames = seek_and_read(o, 0, &t, SMKVDS_SEEK_AT_OR_BEFORE, actual, rc);
    ASSERT_EQ(rc, 0);
    const int k = tail_index(frames, rows);
    ASSERT_GE(k, 0);
    // A cue point per Cluster: the first frame of the last Cluster that
    // starts at or before the target.
    EXPECT_EQ(actual, rows[k].pts);
    EXPECT_LE(actual, target);
    if (percent > 10) {
      EXPECT_GT(k, 0);
    }
  }
  uint32_t size = 0, count = 0;
  EXPECT_EQ(smkvd_get_idx_table(o.f, 0, nullptr, 0, &size, &count), SMKVDS_ERR_NO_INDEX);
}

TEST(RealSeekLive, ASeekNearTheStartReadsOnlyTheStart) {
  Opened o("seek_live.webm");
  ASSERT_NE(o.f, nullptr);
  EXPECT_EQ(o.info.duration, 0);
  void* s = smkvds_open(o.f, 0, nullptr);
  ASSERT_NE(s, nullptr);
  o.host.seeks.clear();
  int64_t t = 5'000'000, actual = 0;
  ASSERT_EQ(smkvds_seek(s, &t, &actual, SMKVDS_SEEK_AT_OR_BEFORE), 0);
  EXPECT_LE(actual, t);
  const int64_t furthest = o.host.seeks.empty() ? 0 : *std::max_element(o.host.seeks.begin(), o.host.seeks.end());
  EXPECT_LT(furthest, static_cast<int64_t>(o.host.data().size()) / 2);
  smkvds_close(s);
}

TEST(RealTags, MkvmergeTagsChaptersAndAttachment) {
  Opened o("tagged.mkv");
  ASSERT_NE(o.f, nullptr) << o.err;
  ASSERT_NE(o.info.tags, nullptr);
  const zen_tags& t = *o.info.tags;
  auto text = [&](int slot) {
    const zen_text& v = t.text[slot];
    EXPECT_EQ(v.encoding, ZEN_TEXT_UTF8);
    return v.data ? std::string(reinterpret_cast<const char*>(v.data), v.length) : std::string();
  };
  EXPECT_EQ(text(ZEN_TAG_TITLE), "Tagged title");
  EXPECT_EQ(text(ZEN_TAG_ARTIST), "Some Artist");  // ARTIST comes before BAND
  EXPECT_EQ(text(ZEN_TAG_GENRE), "Test");
  EXPECT_EQ(text(ZEN_TAG_COMPOSER), "A Composer");
  EXPECT_EQ(text(ZEN_TAG_DATE), "2024-05-01");
  EXPECT_EQ(text(ZEN_TAG_LYRICIST), "The Writer");
  EXPECT_EQ(t.text[ZEN_TAG_ALBUM].data, nullptr);
  // Chapters and the attachment are passed over: every frame is still read.
  for (uint32_t track = 0; track < o.info.track_count; ++track) {
    int64_t zero = 0, actual = 0;
    int32_t rc = 0;
    const auto frames = seek_and_read(o, static_cast<int>(track), &zero, SMKVDS_SEEK_AT_OR_BEFORE, actual, rc);
    EXPECT_EQ(tail_index(frames, test::read_ref(o.path + ".ref", static_cast<int>(track))), 0);
  }
}

}  // namespace
}  // namespace zen
