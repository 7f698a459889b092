// Seeking real files: every mode lands where it says, on a key frame of
// ffprobe's list, and the next frame has the time the seek reported.
#include <gtest/gtest.h>

#include <algorithm>

#include "mp4_util.h"

namespace zen::test::mp4 {
namespace {

// Compares seeks on sample files with an expectation worked out from the whole track. load() reads
// every frame time through the library and takes the key flags from a reference list; holding()
// and the key flags then give the sample a seek should reach. After a successful seek the reported
// time is checked, and mostly also the next frame read, which proves that the stream really moved.
// A stream keeps its position between calls, so the order of reads and seeks within a test
// matters. The last test checks the table of sync samples against the same data.
struct Track {
  std::vector<int64_t> times;
  std::vector<bool> key;
};

// Reads on a stream of its own and closes it, so the stream under test still starts at the first
// sample.
Track load(void* file, int32_t track, const std::string& ref) {
  Track t;
  void* s = smp4fds_open(file, track, nullptr);
  for (const Frame& f : read_all(s)) t.times.push_back(f.pts);
  smp4fds_close(s);
  for (const RefPacket& p : read_ref(ref, track)) t.key.push_back(p.key);
  // Flags and times are paired by index. Resizing keeps key[i] valid for every sample; samples
  // without a reference packet count as no key frame.
  t.key.resize(t.times.size(), false);
  return t;
}

// The sample holding a time.
size_t holding(const Track& t, int64_t time) {
  // Finds the first later sample and steps back one, which needs ascending times. With times 0,
  // 40, 80 a time of 50 gives sample 1, and so does exactly 40. A time before the first sample
  // gives 0.
  auto it = std::upper_bound(t.times.begin(), t.times.end(), time);
  return it == t.times.begin() ? 0 : static_cast<size_t>(it - t.times.begin()) - 1;
}

class VideoSeek : public ::testing::TestWithParam<const char*> {};

TEST_P(VideoSeek, ModesLandOnTheKeyFrameTheySay) {
  const std::string path = data_path(std::string("mp4/") + GetParam());
  Opened o(read_file(path));
  ASSERT_NE(o.file, nullptr);
  for (uint32_t tr = 0; tr < o.info.track_count; ++tr) {
    if (o.info.kind[tr] != SMP4_KIND_VIDEO) continue;
    const Track t = load(o.file, static_cast<int32_t>(tr), path + ".ref");
    std::vector<size_t> keys;
    for (size_t i = 0; i < t.key.size(); ++i)
      if (t.key[i]) keys.push_back(i);
    ASSERT_GE(keys.size(), 2u);
    // One stream serves all the seeks, so each starts from wherever the one before left it.
    void* s = smp4fds_open(o.file, static_cast<int32_t>(tr), nullptr);
    for (int pct : {10, 50, 90}) {
      for (int32_t mode : {SMP4_SEEK_BEFORE, SMP4_SEEK_AFTER, SMP4_SEEK_NEAREST}) {
        SCOPED_TRACE("at " + std::to_string(pct) + "% mode " + std::to_string(mode));
        int64_t target = o.info.duration * pct / 100, actual = -1;
        const size_t at = holding(t, target);
        // The key frames around the sample holding the target.
        const auto after = std::upper_bound(keys.begin(), keys.end(), at);
        // With keys 0, 8, 16 and the target in sample 11, `after` points at 16 and this is 8; in
        // sample 8 it is 8 itself. Stepping back needs a key frame at or before the target's
        // sample, which holds when the first sample is one.
        const size_t before = *(after - 1);
        size_t want = before;
        if (mode == SMP4_SEEK_AFTER) {
          if (after == keys.end()) {
            // With no key frame left, the seek fails and the stream stands at its end. The nearest
            // mode comes next on the same stream and has to recover from there.
            EXPECT_EQ(smp4fds_seek(s, &target, &actual, mode), SMP4FDS_ERR_MALFORMED);
            uint32_t size = 0;
            EXPECT_EQ(smp4fds_get_frm(s, nullptr, 0, &size, nullptr, nullptr), SMP4_END);
            continue;
          }
          want = *after;
        } else if (mode == SMP4_SEEK_NEAREST && after != keys.end()) {
          // The comparison is strict, so a tie stays with the earlier key frame: between times 0
          // and 800 a target of 400 goes to 0.
          if (t.times[*after] - target < target - t.times[before]) want = *after;
        }
        ASSERT_EQ(smp4fds_seek(s, &target, &actual, mode), 0);
        EXPECT_EQ(actual, t.times[want]);
        EXPECT_TRUE(t.key[want]);
        const auto rest = read_all(s, nullptr, 1);
        ASSERT_EQ(rest.size(), 1u);
        EXPECT_EQ(rest[0].pts, actual);
      }
    }
    smp4fds_close(s);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, VideoSeek,
                         ::testing::Values("h264_high_aac.mp4", "h264_base_faststart.mp4", "hevc_aac.mp4",
                                           "mpeg4_mp3.mp4", "h263_aac.3gp", "qt.mov"),
                         [](const auto& info) {
                           // gtest accepts only letters, digits and underscores in these names, so
                           // "qt.mov" becomes "qt_mov". Two files whose names differ only in such
                           // characters would clash.
                           std::string n = info.param;
                           for (char& ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

TEST(Seek, AudioWithoutSyncTableLandsOnTheSampleHoldingTheTarget) {
  const std::string path = data_path("mp4/h264_high_aac.mp4");
  Opened o(read_file(path));
  ASSERT_NE(o.file, nullptr);
  const Track t = load(o.file, 1, path + ".ref");
  void* s = smp4fds_open(o.file, 1, nullptr);
  for (int64_t target : {int64_t{1}, int64_t{5'000'000}, int64_t{12'345'678}, int64_t{19'999'999}}) {
    // Both modes must give the same sample here, even when the start of the next one is closer to
    // the target.
    for (int32_t mode : {SMP4_SEEK_BEFORE, SMP4_SEEK_NEAREST}) {
      // The seek gets a copy by pointer, so target stays intact for the expected values and the
      // next mode.
      int64_t want = target, actual = -1;
      ASSERT_EQ(smp4fds_seek(s, &want, &actual, mode), 0) << target;
      EXPECT_EQ(actual, t.times[holding(t, target)]) << target;
      const auto next = read_all(s, nullptr, 2);
      ASSERT_EQ(next.size(), 2u);
      EXPECT_EQ(next[0].pts, actual);
      // The second frame shows that reading runs on from the new position. It must exist, so a
      // target in the last sample would not work here.
      EXPECT_EQ(next[1].pts, t.times[holding(t, target) + 1]);
    }
  }
  smp4fds_close(s);
}

TEST(Seek, AudioOfAnyCodecAndTextSeekToTheSampleHoldingTheTarget) {
  // Track 2 of two_audio.mp4 is AC-3, track 1 of subtitle.mp4 timed text.
  for (auto [file, track] : {std::pair{"two_audio.mp4", 2}, std::pair{"subtitle.mp4", 1}}) {
    SCOPED_TRACE(file);
    const std::string path = data_path(std::string("mp4/") + file);
    Opened o(read_file(path));
    ASSERT_NE(o.file, nullptr);
    const Track t = load(o.file, track, path + ".ref");
    void* s = smp4fds_open(o.file, track, nullptr);
    int64_t target = 10'000'000, actual = -1;
    ASSERT_EQ(smp4fds_seek(s, &target, &actual, SMP4_SEEK_BEFORE), 0);
    EXPECT_EQ(actual, t.times[holding(t, target)]);
    EXPECT_EQ(read_all(s, nullptr, 1)[0].pts, actual);
    smp4fds_close(s);
  }
}

TEST(Seek, ZeroRestartsAndStepsWithoutTargetFollowTheSyncTable) {
  const std::string path = data_path("mp4/h264_base_faststart.mp4");  // key frames every 8
  Opened o(read_file(path));
  ASSERT_NE(o.file, nullptr);
  const Track t = load(o.file, 0, path + ".ref");
  void* s = smp4fds_open(o.file, 0, nullptr);
  read_all(s, nullptr, 11);  // the next sample is 11
  int64_t actual = -1;
  // Without a target the mode steps from the current position: from sample 11 the next key frame
  // is 16.
  ASSERT_EQ(smp4fds_seek(s, nullptr, &actual, SMP4_SEEK_AFTER), 0);
  EXPECT_EQ(actual, t.times[16]);
  ASSERT_EQ(smp4fds_seek(s, nullptr, &actual, SMP4_SEEK_START), 0);  // at 16, a key frame: the one before
  EXPECT_EQ(actual, t.times[8]);
  EXPECT_EQ(read_all(s, nullptr, 1)[0].pts, t.times[8]);
  // A pointer to zero is a real target, unlike the null pointer above, and goes back to the first
  // sample.
  int64_t zero = 0;
  ASSERT_EQ(smp4fds_seek(s, &zero, &actual, SMP4_SEEK_BEFORE), 0);
  EXPECT_EQ(actual, 0);
  // Reading everything also moves the stream to its end, which the next check relies on.
  EXPECT_EQ(read_all(s).size(), t.times.size());
  // Past the last sync sample there is no next key frame.
  EXPECT_EQ(smp4fds_seek(s, nullptr, &actual, SMP4_SEEK_AFTER), SMP4_END);
  // Bad arguments.
  EXPECT_EQ(smp4fds_seek(s, nullptr, &actual, SMP4_SEEK_BEFORE), SMP4FDS_ERR_HANDLE);
  // The target is valid here, so the refusal is due to the mode alone.
  EXPECT_EQ(smp4fds_seek(s, &zero, &actual, 4), SMP4FDS_ERR_HANDLE);
  int64_t beyond = o.info.duration + 1;
  EXPECT_EQ(smp4fds_seek(s, &beyond, &actual, SMP4_SEEK_AFTER), SMP4FDS_ERR_HANDLE);
  EXPECT_EQ(smp4fds_seek(nullptr, &zero, &actual, 0), SMP4FDS_ERR_HANDLE);
  smp4fds_close(s);
}

TEST(IndexTable, ListsTheSyncSamplesWithTheirTimes) {
  const std::string path = data_path("mp4/h264_high_aac.mp4");
  Opened o(read_file(path));
  ASSERT_NE(o.file, nullptr);
  const Track t = load(o.file, 0, path + ".ref");
  int32_t bytes = 0;
  uint32_t count = 0;
  // A null buffer asks only for the size in bytes and the number of entries.
  ASSERT_EQ(smp4fd_get_idx_table(o.file, 0, nullptr, 0, &bytes, &count), 0);
  const auto keys = std::count(t.key.begin(), t.key.end(), true);
  EXPECT_EQ(count, static_cast<uint32_t>(keys));
  EXPECT_EQ(bytes, static_cast<int32_t>(16 * count));
  std::vector<zen_idx_entry> table(count);
  // One byte too few is refused. The next call passes bytes as its buffer size, so the full size
  // must still be in it after this failure.
  EXPECT_EQ(smp4fd_get_idx_table(o.file, 0, table.data(), bytes - 1, &bytes, &count), SMP4FDS_ERR_BUF_SMALL);
  ASSERT_EQ(smp4fd_get_idx_table(o.file, 0, table.data(), bytes, &bytes, &count), 0);
  for (const zen_idx_entry& e : table) {
    // Entry numbers count samples from zero. The bound is asserted because the number indexes both
    // vectors below.
    ASSERT_LT(e.number, t.times.size());
    EXPECT_TRUE(t.key[e.number]);
    // The tolerance grows by one unit per sample: sample 0 must match exactly, sample 50 to within
    // 50.
    EXPECT_NEAR(e.time, t.times[e.number], 1.0 * e.number);
  }
  // The stream form gives the same table, and playback goes on undisturbed.
  void* s = smp4fds_open(o.file, 0, nullptr);
  // Four frames are read first, so a table call that moved the stream would change the count of
  // the remaining frames below.
  read_all(s, nullptr, 4);
  std::vector<zen_idx_entry> again(count);
  ASSERT_EQ(smp4fds_get_idx_table(s, again.data(), bytes, &bytes, &count), 0);
  for (size_t i = 0; i < count; ++i) EXPECT_EQ(again[i].time, table[i].time);
  const auto rest = read_all(s);
  ASSERT_EQ(rest.size(), t.times.size() - 4);
  EXPECT_EQ(rest.back().pts, t.times.back());
  smp4fds_close(s);
  EXPECT_EQ(smp4fd_get_idx_table(o.file, 1, nullptr, 0, &bytes, &count), SMP4FD_ERR_NO_IDX);  // audio
  EXPECT_EQ(smp4fd_get_idx_table(o.file, 7, nullptr, 0, &bytes, &count), SMP4FD_ERR_ARG);
  // The buffer may be null, but the pointer that receives the size may not.
  EXPECT_EQ(smp4fd_get_idx_table(o.file, 0, nullptr, 0, nullptr, &count), SMP4FD_ERR_ARG);
}

}  // namespace
}  // namespace zen::test::mp4
