// The AVI reader on files made by ffmpeg, against ffprobe's packet lists:
// every stream in every open mode (idx1, OpenDML, scanning, seek-only
// indexes), seeks, key-frame tables and the average key-frame interval.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/avi/avi_util.h"
#include "zendra/media_types.h"

namespace zen::avi::test {
namespace {

using zen::test::MemHost;
using zen::test::RefPacket;

// The stream count is an expected value, and it also sets how many streams the test opens and
// compares.
struct Sample {
  const char* name;
  int streams;
};
constexpr Sample kSamples[] = {
    {"xvid_mp3.avi", 2}, {"dx50_mp3.avi", 2}, {"div3_mp3.avi", 2}, {"mp43.avi", 1}, {"h264_ac3.avi", 2},
    {"pcm.avi", 2},      {"noidx1.avi", 2},   {"odml.avi", 2},     {"long.avi", 1},
};
// The same reference data serves all three modes, so a difference between modes shows up as a
// failure in one of them.
constexpr uint32_t kModes[] = {SAVID_MODE_FULL_INDEX, SAVID_MODE_NO_INDEX, SAVID_MODE_SEEK_INDEX};

std::vector<uint8_t> sample(const std::string& name) { return zen::test::read_file(zen::test::data_path("avi/" + name)); }
// ffprobe gives no pts for H.264 in AVI: its dts are the frame times there.
std::vector<RefPacket> ref(const std::string& name, int stream) {
  // The packet list lies beside the sample, under the same name with .ref added, and is filtered
  // by stream.
  auto r = zen::test::read_ref(zen::test::data_path("avi/" + name + ".ref"), stream);
  for (RefPacket& p : r)
    if (p.pts == zen::test::kRefNoTime) p.pts = p.dts;
  return r;
}

// Sizes and bytes exactly; times may fall short of ffprobe's by one unit per
// frame before (the reader adds up truncated frame durations).
void expect_matches(const std::vector<Got>& got, const std::vector<RefPacket>& want, const std::string& what) {
  // A failed ASSERT leaves only this helper, not the test that called it, so the remaining streams
  // and modes are still compared. The count comes first because the loop indexes both lists
  // together.
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i].size, want[i].size) << what << " frame " << i;
    ASSERT_EQ(got[i].md5, want[i].md5) << what << " frame " << i;
    // Positive when the reader is behind ffprobe. Frame 10 may be up to 11 units early, but no
    // frame may be late by even one.
    const int64_t late = want[i].pts - got[i].pts;
    ASSERT_TRUE(late >= 0 && late <= static_cast<int64_t>(i) + 1)
        << what << " frame " << i << ": pts " << got[i].pts << ", ffprobe " << want[i].pts;
  }
}

TEST(AviFiles, EveryStreamMatchesFfprobeInEveryMode) {
  for (const Sample& smp : kSamples) {
    const auto data = sample(smp.name);
    ASSERT_FALSE(data.empty()) << smp.name;
    for (uint32_t mode : kModes) {
      // Each mode gets its own host and its own open file, so no index or position carries over
      // from the mode before.
      MemHost host(data);
      AviFile a(host.io(), mode);
      ASSERT_NE(a.f, nullptr) << smp.name << " mode " << mode << " err " << a.err;
      ASSERT_EQ(a.info.stream_count, smp.streams) << smp.name;
      for (int k = 0; k < smp.streams; ++k) {
        void* s = savids_open(a.f, k, nullptr);
        ASSERT_NE(s, nullptr) << smp.name << " stream " << k;
        int32_t rc = 0;
        // Empty chunks are dropped because ffprobe does not list them; keeping them would shift
        // every later comparison. The return code then shows that reading stopped at the end of
        // the stream and not at the frame limit.
        const auto got = non_empty(read_all(s, 100000, &rc));
        EXPECT_EQ(rc, SAVIDS_END);
        expect_matches(got, ref(smp.name, k), std::string(smp.name) + " mode " + std::to_string(mode) + " stream " +
                                                  std::to_string(k));
        // The end stays the end.
        uint32_t size = 0;
        EXPECT_EQ(savids_get_frm(s, nullptr, 0, &size, nullptr, nullptr), SAVIDS_END);
        savids_close(s);
      }
      // Checked while the file object is still in scope, so the handles must be gone before its
      // destructor runs.
      EXPECT_EQ(host.open_handles(), 0) << smp.name;
    }
  }
}

TEST(AviFiles, RecordsDescribeTheStreams) {
  MemHost host(sample("dx50_mp3.avi"));
  AviFile a(host.io(), SAVID_MODE_FULL_INDEX);
  ASSERT_NE(a.f, nullptr);
  EXPECT_EQ(a.info.video_count, 1);
  EXPECT_EQ(a.info.audio_count, 1);
  EXPECT_EQ(a.info.kind[0], SAVID_KIND_VIDEO);
  EXPECT_EQ(a.info.kind[1], SAVID_KIND_AUDIO);
  EXPECT_EQ(a.info.codec_tag[0], 0x30355844u);  // DX50
  EXPECT_EQ(a.info.codec_tag[1], 0x55u);
  EXPECT_EQ(a.info.seekable, 3u);
  // Times are in units of 100 ns, so this expects one second, give or take a tenth.
  EXPECT_NEAR(static_cast<double>(a.info.duration), 1.0e7, 0.1e7);
  ASSERT_EQ(a.info.region_count, 2);
  EXPECT_EQ(a.info.regions[0].kind, ZEN_REGION_MEDIA);
  EXPECT_EQ(a.info.regions[1].kind, ZEN_REGION_INDEX);
  ASSERT_NE(a.info.tags, nullptr);
  const zen_text& title = a.info.tags->text[ZEN_TAG_TITLE];
  // The text is built from its explicit length. Comparing through c_str() ends at the first NUL,
  // so trailing NULs in the stored tag do not matter.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(title.data), title.length).c_str(), std::string("Zendra sample"));
  EXPECT_EQ(title.encoding, ZEN_TEXT_8BIT);
  zen_avi_video_info v{};
  ASSERT_EQ(savid_get_info_vid(a.f, 0, &v), 0);
  EXPECT_EQ(v.width, 96u);
  EXPECT_EQ(v.height, 64u);
  EXPECT_EQ(v.frame_rate, 25u);
  EXPECT_EQ(v.media_type, static_cast<uint32_t>(MT_VID_MPEG4));
  zen_avi_audio_info au{};
  // The index counts all streams of the file, not just the audio ones: the MP3 stream is 1, and
  // asking for audio at 0 is an error.
  ASSERT_EQ(savid_get_info_aud(a.f, 1, &au), 0);
  EXPECT_EQ(au.sample_rate, 44100u);
  EXPECT_EQ(au.channels, 1u);
  EXPECT_EQ(au.media_type, static_cast<uint32_t>(MT_AUD_MP3));
  EXPECT_STREQ(au.language, "und");
  EXPECT_EQ(savid_get_info_aud(a.f, 0, &au), SAVID_ERR_ARG);  // not an audio stream
  uint32_t cfg = 0;
  // Passing no buffer asks only for the size of the codec data.
  ASSERT_EQ(savid_get_format(a.f, 1, nullptr, &cfg), 0);
  EXPECT_EQ(cfg, 12u);  // MPEGLAYER3WAVEFORMAT after the WAVEFORMATEX
}

// The key frame at or before each target, per ffprobe's key flags.
int64_t key_before(const std::vector<RefPacket>& r, int64_t t) {
  // Stays -1 when no key frame lies at or before t. Taking the maximum means the packets need not
  // be in time order.
  int64_t best = -1;
  for (const RefPacket& p : r)
    if (p.key && p.pts <= t) best = std::max(best, p.pts);
  return best;
}

TEST(AviFiles, SeeksLandOnTheKeyFrameAtOrBeforeInEveryMode) {
  const auto data = sample("long.avi");
  const auto want = ref("long.avi", 0);
  // The order jumps forwards and backwards, so seeks start from both sides of their target.
  // 19'999'999 and 20'000'000 lie on either side of a key frame: the first must land on 0, the
  // second on 20'000'000 itself.
  const int64_t targets[] = {5'000'000, 373'000'000, 1'190'000'000, 600'000'000, 19'999'999, 20'000'000, 40'000};
  for (uint32_t mode : kModes) {
    MemHost host(data);
    AviFile a(host.io(), mode);
    ASSERT_NE(a.f, nullptr);
    void* s = savids_open(a.f, 0, nullptr);
    ASSERT_NE(s, nullptr);
    if (mode == SAVID_MODE_NO_INDEX) {
      // Scanning seeks only within what was played.
      int64_t t = 600'000'000, actual = 0;
      // Nothing has been read yet, so a scanning reader has to refuse this target. Reading to the
      // end afterwards is what makes the seeks below possible in this mode.
      EXPECT_EQ(savids_seek(s, &t, &actual, SAVIDS_SEEK_AT_OR_BEFORE), SAVIDS_ERR_NOT_OPEN);
      read_all(s);
    }
    for (int64_t target : targets) {
      int64_t t = target, actual = -1;
      ASSERT_EQ(savids_seek(s, &t, &actual, SAVIDS_SEEK_AT_OR_BEFORE), 0) << "mode " << mode << " " << target;
      EXPECT_EQ(actual, key_before(want, target)) << "mode " << mode << " target " << target;
      // Reads a single frame to see where the seek really put the stream, beyond the time it
      // reported.
      const auto next = read_all(s, 1);
      ASSERT_EQ(next.size(), 1u);
      // Looks up the reference packet by the reported time, then compares its bytes, so a right
      // time with the wrong frame still fails.
      const auto it = std::find_if(want.begin(), want.end(), [&](const RefPacket& p) { return p.pts == actual; });
      ASSERT_NE(it, want.end());
      EXPECT_EQ(next[0].md5, it->md5) << "mode " << mode << " target " << target;
      EXPECT_EQ(next[0].pts, actual);
    }
    // Nearest: halfway between two key frames goes to the later one.
    if (mode != SAVID_MODE_NO_INDEX) {
      int64_t t = 30'000'000, actual = -1;
      ASSERT_EQ(savids_seek(s, &t, &actual, SAVIDS_SEEK_NEAREST), 0);
      EXPECT_EQ(actual, 40'000'000) << "mode " << mode;
      // 29'000'000 is 9'000'000 from the key frame before it and 11'000'000 from the one after, so
      // the earlier one wins.
      t = 29'000'000;
      ASSERT_EQ(savids_seek(s, &t, &actual, SAVIDS_SEEK_NEAREST), 0);
      EXPECT_EQ(actual, 20'000'000) << "mode " << mode;
    }
    // Back to the start.
    int64_t zero = 0, actual = -1;
    ASSERT_EQ(savids_seek(s, &zero, &actual, SAVIDS_SEEK_AT_OR_BEFORE), 0);
    EXPECT_EQ(actual, 0);
    // After all the seeks, a full read must again deliver every frame, which shows that no seek
    // left the stream's state damaged.
    const auto all = read_all(s);
    EXPECT_EQ(all.size(), want.size()) << "mode " << mode;
    savids_close(s);
  }
}

TEST(AviFiles, SeekAfterAnInterleavedStreamKeepsAudioTimes) {
  const auto data = sample("xvid_mp3.avi");
  const auto audio = ref("xvid_mp3.avi", 1);
  // Scanning is left out because the seek comes before any reading, and that mode refuses such a
  // target.
  for (uint32_t mode : {SAVID_MODE_FULL_INDEX, SAVID_MODE_SEEK_INDEX}) {
    MemHost host(data);
    AviFile a(host.io(), mode);
    void* s = savids_open(a.f, 1, nullptr);
    ASSERT_NE(s, nullptr);
    int64_t t = 5'000'000, actual = -1;
    ASSERT_EQ(savids_seek(s, &t, &actual, SAVIDS_SEEK_AT_OR_BEFORE), 0);
    EXPECT_LE(actual, t);
    const auto next = non_empty(read_all(s));
    ASSERT_FALSE(next.empty());
    // The frame delivered after the seek is the one ffprobe times there.
    const auto it = std::find_if(audio.begin(), audio.end(), [&](const RefPacket& p) { return p.md5 == next[0].md5; });
    ASSERT_NE(it, audio.end());
    // Allows 40 units, or 4 microseconds, for the rounding in added-up frame durations. That is
    // far less than one audio frame, so being a frame off would fail.
    EXPECT_NEAR(static_cast<double>(next[0].pts), static_cast<double>(it->pts), 40.0);
    // The frames read must equal the reference packets from the match to the end, so none is
    // skipped or repeated after the seek.
    EXPECT_EQ(static_cast<size_t>(audio.end() - it), next.size());
    savids_close(s);
  }
}

TEST(AviFiles, KeyFrameTablesFollowTheIndexFlags) {
  struct Case {
    const char* name;
    // When false, the numbers also count chunks of other streams, so the test can only require
    // them to rise.
    bool numbers_are_frames;  // else ordinals in the whole idx1
  };
  for (const Case& c : {Case{"long.avi", true}, Case{"xvid_mp3.avi", false}, Case{"odml.avi", true}}) {
    const auto want = ref(c.name, 0);
    // The expected table comes from ffprobe's key flags, one pair of packet number and time for
    // each key frame.
    std::vector<std::pair<uint32_t, int64_t>> keys;
    for (size_t i = 0; i < want.size(); ++i)
      if (want[i].key) keys.push_back({static_cast<uint32_t>(i), want[i].pts});
    MemHost host(sample(c.name));
    AviFile a(host.io(), SAVID_MODE_FULL_INDEX);
    ASSERT_NE(a.f, nullptr);
    uint32_t bytes = 0, count = 0;
    // The first call has no buffer and only reports the bytes and entries needed, which then size
    // the table.
    ASSERT_EQ(savid_get_idx_table(a.f, 0, nullptr, 0, &bytes, &count), 0) << c.name;
    EXPECT_EQ(bytes, count * 16u);
    std::vector<zen_idx_entry> table(count);
    // One byte too few must be refused. The next call uses bytes as its capacity, so this failed
    // call must leave the full size in it.
    EXPECT_EQ(savid_get_idx_table(a.f, 0, reinterpret_cast<uint8_t*>(table.data()), bytes - 1, &bytes, &count),
              SAVID_IDX_ERR_BUF_SMALL);
    ASSERT_EQ(savid_get_idx_table(a.f, 0, reinterpret_cast<uint8_t*>(table.data()), bytes, &bytes, &count), 0);
    ASSERT_EQ(table.size(), keys.size()) << c.name;
    for (size_t i = 0; i < table.size(); ++i) {
      EXPECT_EQ(table[i].time, keys[i].second) << c.name << " " << i;
      // Frame numbers count empty chunks too, which ffprobe does not list: 25 frames/s.
      if (c.numbers_are_frames) {
        // A frame lasts 400'000 units at 25 frames/s, so a key frame at 20'000'000 must have
        // number 50.
        EXPECT_EQ(table[i].number, table[i].time / 400'000) << c.name << " " << i;
      }
      if (i) {
        EXPECT_GT(table[i].number, table[i - 1].number);
      }
    }
    // Not for audio; the stream variant needs an open stream.
    EXPECT_EQ(savid_get_idx_table(a.f, 1, nullptr, 0, &bytes, &count),
              a.info.stream_count > 1 ? SAVID_IDX_ERR_NO_INDEX : SAVID_ERR_ARG);
    void* s = savids_open(a.f, 0, nullptr);
    EXPECT_EQ(savid_get_idx_table(a.f, 0, nullptr, 0, &bytes, &count), SAVID_IDX_ERR_LIST);  // open already
    // Once the stream is open, the table is reached through the stream handle and must hold as
    // many entries as before.
    EXPECT_EQ(savids_get_idx_table(s, nullptr, 0, &bytes, &count), 0);
    EXPECT_EQ(count, keys.size());
    savids_close(s);
  }
  // Scanning has no table.
  MemHost host(sample("long.avi"));
  AviFile a(host.io(), SAVID_MODE_NO_INDEX);
  uint32_t bytes = 0, count = 0;
  EXPECT_EQ(savid_get_idx_table(a.f, 0, nullptr, 0, &bytes, &count), SAVID_IDX_ERR_NO_INDEX);
}

TEST(AviFiles, AverageKeyFrameInterval) {
  for (const char* name : {"long.avi"}) {
    MemHost host(sample(name));
    AviFile a(host.io(), SAVID_MODE_FULL_INDEX);
    int64_t interval = 0;
    ASSERT_EQ(savid_get_keyfrm_avg_interval(a.f, 0, &interval), 0);
    EXPECT_EQ(interval, 20'000'000);  // one key frame every 50 frames at 25 frames/s
  }
  MemHost host(sample("odml.avi"));
  AviFile a(host.io(), SAVID_MODE_FULL_INDEX);
  int64_t interval = 0;
  ASSERT_EQ(savid_get_keyfrm_avg_interval(a.f, 0, &interval), 0);
  // Only the sign is checked for this sample; the exact value is tested on long.avi above.
  EXPECT_GT(interval, 0);
  // Audio has no key-frame index to average, so it gives the same error as the table call.
  EXPECT_EQ(savid_get_keyfrm_avg_interval(a.f, 1, &interval), SAVID_IDX_ERR_NO_INDEX);
}

// Scanning decides key frames from the coded data.
TEST(AviFiles, ScanningFindsKeyFramesOfH264AfterLongSeiAndOfMp43) {
  struct Case {
    const char* name;
    int64_t target;
  };
  // The three samples hold different video codecs, so each exercises another way of telling a key
  // frame from its data.
  for (const Case& c : {Case{"h264_ac3.avi", 3'000'000}, Case{"mp43.avi", 5'000'000}, Case{"xvid_mp3.avi", 5'000'000}}) {
    const auto want = ref(c.name, 0);
    MemHost host(sample(c.name));
    AviFile a(host.io(), SAVID_MODE_NO_INDEX);
    void* s = savids_open(a.f, 0, nullptr);
    ASSERT_NE(s, nullptr);
    // Scanning learns key frames only as it reads, so the stream must be played before the seek
    // can find one.
    read_all(s);
    int64_t t = c.target, actual = -1;
    ASSERT_EQ(savids_seek(s, &t, &actual, SAVIDS_SEEK_AT_OR_BEFORE), 0) << c.name;
    // ffprobe's flags give the expected time, so a key frame that was missed or wrongly detected
    // near the target changes the result.
    EXPECT_EQ(actual, key_before(want, c.target)) << c.name;
    savids_close(s);
  }
}

}  // namespace
}  // namespace zen::avi::test
