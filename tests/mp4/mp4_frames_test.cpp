// Frame delivery on byte-built files: sample tables, start-code rewriting,
// small buffers, and files whose sizes, counts and offsets are wrong.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "mp4_util.h"

namespace zen::test::mp4 {
namespace {

TrackPlan avc_track(uint8_t length_byte, std::vector<std::vector<uint8_t>> samples) {
  std::vector<uint8_t> avcc = bytes_of({1, 0x42, 0, 0x1E, length_byte, 0xE1, 0, 2, 0x67, 1, 1, 0, 2, 0x68, 2});
  TrackPlan t;
  t.entry = video_entry("avc1", 64, 48, box("avcC", avcc));
  t.samples = std::move(samples);
  t.stss = {1};
  return t;
}

void* open_stream(Opened& o, int32_t track = 0) {
  EXPECT_NE(o.file, nullptr);
  int32_t err = -99;
  void* s = smp4fds_open(o.file, track, &err);
  EXPECT_NE(s, nullptr);
  EXPECT_EQ(err, 0);
  return s;
}

TEST(Frames, FourByteLengthsKeepTheSizeAndTwoByteLengthsGrow) {
  const auto four = bytes_of({0, 0, 0, 2, 0x65, 0xAA, 0, 0, 0, 3, 0x41, 0xBB, 0xCC});
  Opened o4(movie({avc_track(0xFF, {four})}));
  void* s = open_stream(o4);
  auto frames = read_all(s);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].data, bytes_of({0, 0, 0, 1, 0x65, 0xAA, 0, 0, 0, 1, 0x41, 0xBB, 0xCC}));
  smp4fds_close(s);

  const auto two = bytes_of({0, 2, 0x65, 0xAA, 0, 3, 0x41, 0xBB, 0xCC});
  Opened o2(movie({avc_track(0xFD, {two})}));
  s = open_stream(o2);
  frames = read_all(s);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].data.size(), two.size() + 4);
  EXPECT_EQ(frames[0].data, bytes_of({0, 0, 0, 1, 0x65, 0xAA, 0, 0, 0, 1, 0x41, 0xBB, 0xCC}));
  smp4fds_close(s);
}

TEST(Frames, NalLengthsThatDisagreeWithTheSample) {
  // A length past the sample's end is cut there; a length field that ends the
  // sample is malformed, and the sample is passed over.
  const auto past = bytes_of({0, 0, 0, 9, 0x65, 1, 2});
  const auto ends = bytes_of({0, 0, 0, 2, 0x65, 1, 0, 0, 0, 5});
  const auto good = bytes_of({0, 0, 0, 1, 0x41});
  Opened o(movie({avc_track(0xFF, {past, ends, good})}));
  void* s = open_stream(o);
  std::vector<uint8_t> buf(64);
  uint32_t size = 0;
  int64_t pts = 0, next = 0;
  ASSERT_EQ(smp4fds_get_frm(s, buf.data(), 64, &size, &pts, &next), 0);
  EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + size), bytes_of({0, 0, 0, 1, 0x65, 1, 2}));
  EXPECT_EQ(smp4fds_get_frm(s, buf.data(), 64, &size, &pts, &next), SMP4FDS_ERR_MALFORMED);
  ASSERT_EQ(smp4fds_get_frm(s, buf.data(), 64, &size, &pts, &next), 0);
  EXPECT_EQ(pts, 2'000'000);
  EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + size), bytes_of({0, 0, 0, 1, 0x41}));
  EXPECT_EQ(smp4fds_get_frm(s, buf.data(), 64, &size, &pts, &next), SMP4_END);
  EXPECT_EQ(smp4fds_get_frm(s, buf.data(), 64, &size, &pts, &next), SMP4_END);
  smp4fds_close(s);
}

TEST(Frames, SizeQueryDoesNotConsumeAndASmallBufferIsRefused) {
  for (uint8_t length_byte : {0xFF, 0xFD}) {
    SCOPED_TRACE(static_cast<int>(length_byte));
    const auto sample = length_byte == 0xFF ? bytes_of({0, 0, 0, 3, 0x65, 1, 2}) : bytes_of({0, 3, 0x65, 1, 2});
    Opened avc(movie({avc_track(length_byte, {sample, sample})}));
    TrackPlan plain;
    plain.handler = "soun";
    plain.entry = audio_entry("samr", 1, 8000);
    plain.samples = {bytes_of({1, 2, 3, 4, 5}), bytes_of({6, 7})};
    Opened aud(movie({plain}));
    for (Opened* o : {&avc, &aud}) {
      void* s = open_stream(*o);
      uint32_t size = 0, again = 0;
      int64_t pts = -1, next = -1;
      ASSERT_EQ(smp4fds_get_frm(s, nullptr, 0, &size, &pts, &next), 0);
      ASSERT_EQ(smp4fds_get_frm(s, nullptr, 0, &again, &pts, &next), 0);
      EXPECT_EQ(size, again);
      EXPECT_EQ(pts, 0);
      EXPECT_EQ(next, 1'000'000);
      // One byte short: refused, nothing written past buf_size, not consumed.
      std::vector<uint8_t> buf(size + 8, 0xEE);
      uint32_t got = 0;
      EXPECT_EQ(smp4fds_get_frm(s, buf.data(), size - 1, &got, &pts, &next), SMP4FDS_ERR_BUF_SMALL);
      EXPECT_EQ(got, size);
      for (size_t i = size - 1; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0xEE) << i;
      ASSERT_EQ(smp4fds_get_frm(s, buf.data(), size, &got, &pts, &next), 0);
      EXPECT_EQ(got, size);
      EXPECT_EQ(pts, 0);
      ASSERT_EQ(smp4fds_get_frm(s, buf.data(), static_cast<uint32_t>(buf.size()), &got, &pts, &next), 0);
      EXPECT_EQ(pts, 1'000'000);
      EXPECT_EQ(smp4fds_get_frm(s, buf.data(), static_cast<uint32_t>(buf.size()), &got, &pts, &next), SMP4_END);
      smp4fds_close(s);
    }
  }
}

TEST(Frames, ChunksRunsAndDefaultSize) {
  // Seven samples of 3 bytes in chunks of 2, 2 and 3, with a run of two
  // durations; the sample size is a default, so no size table is opened.
  TrackPlan t;
  t.handler = "soun";
  t.entry = audio_entry("samr", 1, 8000);
  for (int i = 0; i < 7; ++i) t.samples.push_back(bytes_of({i, i, i}));
  t.default_size = 3;
  t.stsc = {{1, 2, 1}, {3, 3, 1}};
  t.stts = {{4, 10}, {3, 20}};
  t.timescale = 100;
  // Chunks out of file order: the second chunk's samples come last.
  const int order[7] = {0, 1, 4, 5, 6, 2, 3};
  auto shuffled = t;
  for (int i = 0; i < 7; ++i) shuffled.samples[i] = t.samples[order[i]];
  shuffled.chunk_offsets = {0, 0, 0};
  const int64_t base = static_cast<int64_t>(movie({shuffled}).size()) - 21;  // the data: 7 samples of 3 bytes
  shuffled.chunk_offsets = {uint64_t(base), uint64_t(base + 15), uint64_t(base + 6)};
  Opened o(movie({shuffled}));
  ASSERT_NE(o.file, nullptr);
  const int opens_before = o.host->opens;
  void* s = open_stream(o);
  EXPECT_EQ(o.host->opens - opens_before, 4);  // data, chunk offsets, sample-to-chunk, time-to-sample
  const auto frames = read_all(s);
  ASSERT_EQ(frames.size(), 7u);
  const int64_t times[7] = {0, 1'000'000, 2'000'000, 3'000'000, 4'000'000, 6'000'000, 8'000'000};
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(frames[i].data, bytes_of({i, i, i})) << i;
    EXPECT_EQ(frames[i].pts, times[i]) << i;
  }
  EXPECT_EQ(frames[6].next_pts, 10'000'000);
  // Seek into the middle of the last chunk.
  int64_t target = 6'500'000, actual = 0;
  ASSERT_EQ(smp4fds_seek(s, &target, &actual, SMP4_SEEK_BEFORE), 0);
  EXPECT_EQ(actual, 6'000'000);
  const auto rest = read_all(s);
  ASSERT_EQ(rest.size(), 2u);
  EXPECT_EQ(rest[0].data, bytes_of({5, 5, 5}));
  smp4fds_close(s);
  EXPECT_EQ(o.host->open_handles(), 0);
}

TEST(Frames, VideoWithoutSyncTableScansBackForAnIdrPicture) {
  // Samples 0 and 5 are IDR pictures (NAL type 5), the others are not.
  std::vector<std::vector<uint8_t>> samples;
  for (int i = 0; i < 9; ++i) samples.push_back(bytes_of({0, 0, 0, 2, (i % 5 == 0) ? 0x65 : 0x41, i}));
  auto t = avc_track(0xFF, samples);
  t.stss.clear();
  Opened o(movie({t}));
  void* s = open_stream(o);
  int64_t target = 7'500'000, actual = 0;  // sample 7
  ASSERT_EQ(smp4fds_seek(s, &target, &actual, SMP4_SEEK_BEFORE), 0);
  EXPECT_EQ(actual, 5'000'000);
  auto rest = read_all(s, nullptr, 1);
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0].data.back(), 5);
  // Nothing at or before sample 4 but sample 0, which the scan leaves alone.
  target = 4'500'000;
  EXPECT_EQ(smp4fds_seek(s, &target, &actual, SMP4_SEEK_BEFORE), SMP4FDS_ERR_MALFORMED);
  uint32_t size = 0;
  EXPECT_EQ(smp4fds_get_frm(s, nullptr, 0, &size, nullptr, nullptr), SMP4_END);
  target = 0;
  ASSERT_EQ(smp4fds_seek(s, &target, &actual, SMP4_SEEK_BEFORE), 0);
  EXPECT_EQ(read_all(s).size(), 9u);
  int32_t bytes = 0;
  EXPECT_EQ(smp4fds_get_idx_table(s, nullptr, 0, &bytes, nullptr), SMP4FDS_ERR_NO_IDX);
  smp4fds_close(s);
}

TEST(Frames, HevcWithoutSyncTableScansBackForAnIrapPicture) {
  // An HEVC track without a sync-sample table counts as seekable, so its key
  // frames are found in the samples: IDR pictures (NAL type 19) at samples 0
  // and 4, trailing pictures (type 1) between them.
  std::vector<std::vector<uint8_t>> samples;
  for (int i = 0; i < 7; ++i) samples.push_back(bytes_of({0, 0, 0, 3, (i % 4 == 0) ? 0x26 : 0x02, 0x01, i}));
  TrackPlan t;
  std::vector<uint8_t> hvcc(21, 0);
  hvcc.push_back(0xF3);  // 4-byte lengths
  hvcc.push_back(0);     // no parameter set arrays
  t.entry = video_entry("hvc1", 64, 48, box("hvcC", hvcc));
  t.samples = samples;
  Opened o(movie({t}));
  ASSERT_NE(o.file, nullptr);
  EXPECT_EQ(o.info.seekable, 1u);
  void* s = open_stream(o);
  int64_t target = 6'500'000, actual = 0;  // sample 6
  ASSERT_EQ(smp4fds_seek(s, &target, &actual, SMP4_SEEK_BEFORE), 0);
  EXPECT_EQ(actual, 4'000'000);
  auto rest = read_all(s);
  ASSERT_EQ(rest.size(), 3u);
  EXPECT_EQ(rest[0].data, bytes_of({0, 0, 0, 1, 0x26, 0x01, 4}));
  smp4fds_close(s);
}

// Ten video samples of 0.1 s with key frames at samples 2 and 5, beside an
// audio track twice as long.
std::vector<uint8_t> sparse_keys_movie() {
  std::vector<std::vector<uint8_t>> samples;
  for (int i = 0; i < 10; ++i) samples.push_back(bytes_of({0, 0, 0, 2, 0x41, i}));
  auto v = avc_track(0xFF, samples);
  v.stss = {3, 6};
  TrackPlan a;
  a.handler = "soun";
  a.entry = audio_entry("samr", 1, 8000);
  for (int i = 0; i < 20; ++i) a.samples.push_back(bytes_of({i}));
  return movie({v, a});
}

TEST(Seek, KeyFramesAroundTheEdgesOfTheSyncTable) {
  Opened o(sparse_keys_movie());
  void* s = open_stream(o);
  int64_t target = 500'000, actual = -1;
  // Before the first sync sample, the next key frame is the first one.
  ASSERT_EQ(smp4fds_seek(s, &target, &actual, SMP4_SEEK_AFTER), 0);
  EXPECT_EQ(actual, 2'000'000);
  // Mode 0 lands on the earlier key frame even before the first: the first.
  ASSERT_EQ(smp4fds_seek(s, &target, &actual, SMP4_SEEK_BEFORE), 0);
  EXPECT_EQ(actual, 2'000'000);
  // From sample 4 (between the first and the second key frame) the previous
  // key frame is the first.
  target = 4'200'000;
  ASSERT_EQ(smp4fds_seek(s, &target, &actual, SMP4_SEEK_BEFORE), 0);
  EXPECT_EQ(actual, 2'000'000);
  read_all(s, nullptr, 2);
  ASSERT_EQ(smp4fds_seek(s, nullptr, &actual, SMP4_SEEK_START), 0);
  EXPECT_EQ(actual, 2'000'000);
  EXPECT_EQ(read_all(s, nullptr, 1)[0].pts, 2'000'000);
  // Nearest: 3.4 s is closer to 2 s than to 5 s; 3.6 s closer to 5 s.
  target = 3'400'000;
  ASSERT_EQ(smp4fds_seek(s, &target, &actual, SMP4_SEEK_NEAREST), 0);
  EXPECT_EQ(actual, 2'000'000);
  target = 3'600'000;
  ASSERT_EQ(smp4fds_seek(s, &target, &actual, SMP4_SEEK_NEAREST), 0);
  EXPECT_EQ(actual, 5'000'000);
  // Past the video track's end (the file lasts as long as the audio track):
  // the last key frame.
  target = 15'000'000;
  ASSERT_EQ(smp4fds_seek(s, &target, &actual, SMP4_SEEK_BEFORE), 0);
  EXPECT_EQ(actual, 5'000'000);
  EXPECT_EQ(read_all(s).size(), 5u);
  // Mode 1 beyond the last key frame fails and leaves the stream at its end.
  target = 6'000'000;
  EXPECT_EQ(smp4fds_seek(s, &target, &actual, SMP4_SEEK_AFTER), SMP4FDS_ERR_MALFORMED);
  uint32_t size = 0;
  EXPECT_EQ(smp4fds_get_frm(s, nullptr, 0, &size, nullptr, nullptr), SMP4_END);
  smp4fds_close(s);
}

TEST(Handles, ForeignAndNullHandlesAreRefused) {
  Opened o(read_file(data_path("mp4/audio_only.m4a")));
  ASSERT_NE(o.file, nullptr);
  void* s = smp4fds_open(o.file, 0, nullptr);
  ASSERT_NE(s, nullptr);
  uint32_t size = 0;
  int64_t t = 0, a = 0;
  EXPECT_EQ(smp4fds_get_frm(o.file, nullptr, 0, &size, nullptr, nullptr), SMP4FDS_ERR_HANDLE);
  EXPECT_EQ(smp4fds_seek(o.file, &t, &a, 0), SMP4FDS_ERR_HANDLE);
  EXPECT_EQ(smp4fd_get_format(s, 0, nullptr, &size), SMP4FD_ERR_ARG);
  EXPECT_EQ(smp4fd_get_format(o.file, 0, nullptr, nullptr), SMP4FD_ERR_ARG);
  EXPECT_EQ(smp4fd_get_info_vid(nullptr, 0, nullptr), SMP4FD_ERR_ARG);
  EXPECT_EQ(smp4fd_get_info_aud(o.file, -1, nullptr), SMP4FD_ERR_ARG);
  int32_t err = 7;
  EXPECT_EQ(smp4fds_open(s, 0, &err), nullptr);
  EXPECT_EQ(err, 7);  // a foreign handle leaves err alone
  EXPECT_EQ(smp4fds_open(o.file, 1, &err), nullptr);
  EXPECT_EQ(err, SMP4FDS_ERR_OPEN);
  smp4_info_aud aud{};
  EXPECT_EQ(smp4fds_get_info_aud(s, &aud), 0);
  EXPECT_EQ(aud.sample_rate, 22050u);
  EXPECT_EQ(smp4fds_get_format(s, nullptr, &size), 0);
  EXPECT_EQ(size, 5u);
  smp4fds_close(o.file);  // ignored
  smp4fd_delete(s);       // ignored
  smp4fds_close(nullptr);
  smp4fd_delete(nullptr);
  smp4fds_close(s);
}

TEST(Frames, HostFailuresWhileOpeningAStreamReleaseEverything) {
  const auto bytes = read_file(data_path("mp4/h264_high_aac.mp4"));
  for (int allowed = 1; allowed < 6; ++allowed) {
    Opened o(bytes);
    ASSERT_NE(o.file, nullptr);
    o.host->open_fail_after = o.host->opens + allowed - 1;
    int32_t err = 0;
    void* s = smp4fds_open(o.file, 0, &err);
    if (allowed < 5) {
      EXPECT_EQ(s, nullptr) << allowed;
      EXPECT_EQ(err, SMP4FDS_ERR_OPEN);
    }
    smp4fds_close(s);
    EXPECT_EQ(o.host->open_handles(), 0);
  }
}

// Files with sizes, counts and offsets that do not hold: each opens with the
// tracks it states, and playing every track ends.
struct BadCase {
  const char* name;
  std::vector<uint8_t> bytes;
  uint32_t tracks = 1;
};

std::vector<uint8_t> with_box_after_moov(std::vector<uint8_t> f, std::vector<uint8_t> extra) {
  return cat({f, extra});
}

std::vector<BadCase> bad_cases() {
  TrackPlan a;
  a.handler = "soun";
  a.entry = audio_entry("samr", 1, 8000);
  for (int i = 0; i < 6; ++i) a.samples.push_back(bytes_of({i, i}));
  const auto good = movie({a});
  std::vector<BadCase> out;
  out.push_back({"box size 0 runs to the end", with_box_after_moov(good, cat({words({0}), bytes_of({'f', 'r', 'e', 'e'})}))});
  out.push_back({"64-bit size of 0", with_box_after_moov(good, cat({words({1}), bytes_of({'f', 'r', 'e', 'e'}), words({0, 0})}))});
  out.push_back({"64-bit size past the file", with_box_after_moov(good, cat({words({1}), bytes_of({'m', 'd', 'a', 't'}), words({0x7FFFFFFF, 0})}))});
  {
    auto f = good;
    f[f.size() - 12 - 8 - 4] = 0x7F;  // the mdat's size far beyond the file
    out.push_back({"mdat past the file", f});
  }
  {
    std::vector<uint8_t> nest = box("free", {});
    for (int i = 0; i < 1000; ++i) nest = box(i % 2 ? "moov" : "trak", nest);
    out.push_back({"nesting 1000 deep", nest, 0});  // no track box holds a whole track
  }
  {
    auto t = a;
    t.entry = audio_entry("samr", 1, 8000);
    auto f = movie({t});
    // stsd claims 2^32 - 1 entries.
    for (size_t i = 0; i + 8 < f.size(); ++i)
      if (std::memcmp(&f[i], "stsd", 4) == 0) f[i + 8] = f[i + 9] = f[i + 10] = f[i + 11] = 0xFF;
    out.push_back({"stsd with 2^32 entries", f});
  }
  {
    auto t = a;
    t.stts = {{2, 100}};  // fewer times than samples
    out.push_back({"time table shorter than the sizes", movie({t})});
    t.stts = {{0, 100}, {0, 5}, {6, 0}};  // empty runs and a zero delta
    out.push_back({"empty runs", movie({t})});
  }
  {
    auto t = a;
    t.stsc = {{1, 0, 1}, {2, 6, 1}};  // a chunk of no samples first
    t.chunk_offsets = {0, 0};
    out.push_back({"chunk of zero samples", movie({t})});
    t.stsc = {{5, 1, 1}, {2, 1, 1}};
    out.push_back({"sample-to-chunk out of order", movie({t})});
  }
  {
    auto t = a;
    t.chunk_offsets = {0xFFFFFF00u};
    out.push_back({"chunk offset past the file", movie({t})});
    t.co64 = true;
    t.chunk_offsets = {0xFFFFFFFFFFFFFF00ull};
    out.push_back({"64-bit chunk offset past everything", movie({t})});
  }
  {
    auto t = a;
    auto f = movie({t});
    for (size_t i = 0; i + 12 < f.size(); ++i)
      if (std::memcmp(&f[i], "stsz", 4) == 0) f[i + 16] = f[i + 17] = f[i + 18] = f[i + 19] = 0xFF;
    out.push_back({"sample size 0xFFFFFFFF", f});
    for (size_t i = 0; i + 12 < f.size(); ++i)
      if (std::memcmp(&f[i], "stsz", 4) == 0) f[i + 12] = f[i + 13] = 0x7F;
    out.push_back({"sample count beyond the table", f});
  }
  {
    std::vector<std::vector<uint8_t>> s = {bytes_of({0xFF, 0xFF, 0xFF, 0xFF, 1}), bytes_of({0, 0, 0, 0, 0, 0, 0, 0})};
    TrackPlan v = a;
    v.handler = "vide";
    v.entry = video_entry("avc1", 64, 48, box("avcC", bytes_of({1, 0x42, 0, 0x1E, 0xFC, 0xE0, 0})));
    v.samples = s;
    v.stss = {1, 2};
    out.push_back({"NAL lengths past the sample, empty NAL units", movie({v})});
  }
  return out;
}

TEST(BadInput, EveryFileOpensWithItsTracksAndPlayingEnds) {
  for (const BadCase& c : bad_cases()) {
    SCOPED_TRACE(c.name);
    Opened o(c.bytes);
    ASSERT_NE(o.file, nullptr) << o.err;
    ASSERT_EQ(o.info.track_count, c.tracks);
    for (uint32_t t = 0; t < o.info.track_count; ++t) {
      void* s = smp4fds_open(o.file, static_cast<int32_t>(t), nullptr);
      ASSERT_NE(s, nullptr);
      std::vector<uint8_t> buf(64);
      int frames = 0;
      for (; frames < 100; ++frames) {
        uint32_t size = 0;
        int64_t pts = 0, next = 0;
        const int32_t rc = smp4fds_get_frm(s, buf.data(), static_cast<uint32_t>(buf.size()), &size, &pts, &next);
        if (rc == SMP4_END) break;
        if (rc == SMP4FDS_ERR_BUF_SMALL) {
          ASSERT_GT(size, buf.size());
          break;
        }
      }
      EXPECT_LT(frames, 100);
      int64_t target = 100'000, actual = 0;
      smp4fds_seek(s, &target, &actual, SMP4_SEEK_BEFORE);
      smp4fds_close(s);
    }
  }
}

}  // namespace
}  // namespace zen::test::mp4

namespace zen::test::mp4 {
namespace {

// A track whose tables are all longer than one window (sample-to-chunk 85
// entries, time-to-sample 128, chunk offsets 256 or 128, sizes 256): 1,500
// samples of varying sizes in chunks of 1 to 5 samples, each chunk its own
// sample-to-chunk entry, runs of 1 to 3 samples with varying deltas, and a
// key frame every 17 samples.
struct LongTrack {
  TrackPlan plan;
  std::vector<int64_t> times;  // per sample, 100 ns
  std::vector<uint8_t> file;
};

LongTrack long_track(bool co64) {
  constexpr int kSamples = 1500;
  LongTrack lt;
  TrackPlan& t = lt.plan;
  t.entry = video_entry("avc1", 64, 48, box("avcC", bytes_of({1, 0x42, 0, 0x1E, 0xFF, 0xE0, 0})));
  t.co64 = co64;
  for (int i = 0; i < kSamples; ++i) {
    std::vector<uint8_t> s = {0, 0, 0, static_cast<uint8_t>(3 + i % 7), 0x41, static_cast<uint8_t>(i),
                              static_cast<uint8_t>(i >> 8)};
    s.resize(s.size() + i % 7, 0x5A);
    t.samples.push_back(s);
  }
  for (int i = 0; i < kSamples; i += 17) t.stss.push_back(static_cast<uint32_t>(i + 1));
  int64_t time = 0;
  for (int done = 0, k = 0; done < kSamples; ++k) {
    const uint32_t n = std::min<uint32_t>(1 + k % 3, kSamples - done), delta = 10 + k % 4;
    t.stts.push_back({n, delta});
    for (uint32_t i = 0; i < n; ++i, time += delta * 10'000) lt.times.push_back(time);
    done += static_cast<int>(n);
  }
  std::vector<uint32_t> per_chunk;
  for (int done = 0, j = 0; done < kSamples; ++j) {
    per_chunk.push_back(std::min(1 + j % 5, kSamples - done));
    done += static_cast<int>(per_chunk.back());
    t.stsc.push_back({static_cast<uint32_t>(j + 1), per_chunk.back(), 1});
  }
  t.chunk_offsets.assign(per_chunk.size(), 0);
  size_t data = 0;
  for (const auto& s : t.samples) data += s.size();
  const uint64_t base = movie({t}).size() - data;
  uint64_t at = base;
  for (size_t j = 0, i = 0; j < per_chunk.size(); ++j) {
    t.chunk_offsets[j] = at;
    for (uint32_t k = 0; k < per_chunk[j]; ++k) at += t.samples[i++].size();
  }
  lt.file = movie({t});
  return lt;
}

// The sample a frame in start-code form came from.
int sample_number(const std::vector<uint8_t>& frame) { return frame[5] | frame[6] << 8; }

TEST(Tables, LongTablesReadThroughTheirWindowsInPlaybackAndSeeks) {
  for (bool co64 : {false, true}) {
    SCOPED_TRACE(co64 ? "co64" : "stco");
    const LongTrack lt = long_track(co64);
    Opened o(lt.file);
    ASSERT_NE(o.file, nullptr);
    void* s = smp4fds_open(o.file, 0, nullptr);
    ASSERT_NE(s, nullptr);
    int32_t rc = 0;
    auto frames = read_all(s, &rc);
    EXPECT_EQ(rc, SMP4_END);
    ASSERT_EQ(frames.size(), lt.plan.samples.size());
    for (size_t i = 0; i < frames.size(); ++i) {
      ASSERT_EQ(sample_number(frames[i].data), static_cast<int>(i & 0xFFFF)) << i;
      ASSERT_EQ(frames[i].data.size(), lt.plan.samples[i].size()) << i;
      ASSERT_EQ(frames[i].pts, lt.times[i]) << i;
    }
    // Seeks land anywhere in the tables, backwards and forwards; the frames
    // after each follow on in order.
    for (int target_sample : {1499, 3, 700, 255, 256, 85, 86, 128, 129, 1000, 1, 1360, 511, 512}) {
      SCOPED_TRACE(target_sample);
      int64_t target = lt.times[target_sample] + 1, actual = -1;
      ASSERT_EQ(smp4fds_seek(s, &target, &actual, SMP4_SEEK_BEFORE), 0);
      const int key = target_sample / 17 * 17;
      EXPECT_EQ(actual, lt.times[key]);
      const auto next = read_all(s, nullptr, 40);
      ASSERT_EQ(next.size(), std::min<size_t>(40, lt.plan.samples.size() - key));
      for (size_t i = 0; i < next.size(); ++i) {
        ASSERT_EQ(sample_number(next[i].data), key + static_cast<int>(i));
        EXPECT_EQ(next[i].pts, lt.times[key + i]);
      }
    }
    // The key-frame table lists every 17th sample with its time.
    int32_t bytes = 0;
    uint32_t count = 0;
    ASSERT_EQ(smp4fds_get_idx_table(s, nullptr, 0, &bytes, &count), 0);
    ASSERT_EQ(count, lt.plan.stss.size());
    std::vector<zen_idx_entry> idx(count);
    ASSERT_EQ(smp4fds_get_idx_table(s, idx.data(), bytes, &bytes, &count), 0);
    for (uint32_t i = 0; i < count; ++i) {
      EXPECT_EQ(idx[i].number, i * 17);
      EXPECT_EQ(idx[i].time, lt.times[i * 17]);
    }
    smp4fds_close(s);
  }
}

}  // namespace
}  // namespace zen::test::mp4

namespace zen::test::mp4 {
namespace {

TEST(Frames, ASampleThatCannotBeReadIsReportedAndPassedOver) {
  // Three samples, one per chunk; the second chunk lies beyond the file.
  TrackPlan t;
  t.handler = "soun";
  t.entry = audio_entry("samr", 1, 8000);
  t.samples = {bytes_of({1, 1}), bytes_of({2, 2}), bytes_of({3, 3})};
  t.stsc = {{1, 1, 1}};
  t.chunk_offsets = {0, 0, 0};
  const uint64_t base = movie({t}).size() - 6;
  t.chunk_offsets = {base, 1u << 30, base + 4};
  Opened o(movie({t}));
  void* s = open_stream(o);
  std::vector<uint8_t> buf(8);
  uint32_t size = 0;
  int64_t pts = 0, next = 0;
  ASSERT_EQ(smp4fds_get_frm(s, buf.data(), 8, &size, &pts, &next), 0);
  EXPECT_EQ(pts, 0);
  // The file cannot hold the second sample: it is malformed, and the read
  // passes it over.
  EXPECT_EQ(smp4fds_get_frm(s, buf.data(), 8, &size, &pts, &next), SMP4FDS_ERR_MALFORMED);
  ASSERT_EQ(smp4fds_get_frm(s, buf.data(), 8, &size, &pts, &next), 0);
  EXPECT_EQ(pts, 2'000'000);
  EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + size), bytes_of({3, 3}));
  EXPECT_EQ(smp4fds_get_frm(s, buf.data(), 8, &size, &pts, &next), SMP4_END);
  smp4fds_close(s);
}

}  // namespace
}  // namespace zen::test::mp4

namespace zen::test::mp4 {
namespace {

TEST(Frames, SizesTheFileCannotHoldAreMalformedInTheQueryAndTheRead) {
  // Four samples in one chunk; the size table claims more for the second than
  // the file holds, or more than any sample may be.
  const struct {
    const char* name;
    uint32_t claim;
  } cases[] = {{"past the end of the file", 4096}, {"beyond the largest sample", 0xFFFFFFF0u}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TrackPlan t;
    t.handler = "soun";
    t.entry = audio_entry("samr", 1, 8000);
    t.samples = {bytes_of({1, 1}), bytes_of({2, 2}), bytes_of({3, 3}), bytes_of({4, 4})};
    // One sample per chunk, mdat right after the 20-byte ftyp.
    t.stsc = {{1, 1, 1}};
    t.chunk_offsets = {28, 30, 32, 34};
    std::vector<uint8_t> bytes = movie({t}, true);
    // stsz entries follow its count; patch the second one.
    const std::vector<uint8_t> pattern = cat({std::vector<uint8_t>{'s', 't', 's', 'z'}, words({0, 0, 4, 2, 2})});
    auto at = std::search(bytes.begin(), bytes.end(), pattern.begin(), pattern.end());
    ASSERT_NE(at, bytes.end());
    const size_t entry = static_cast<size_t>(at - bytes.begin()) + 4 + 12 + 4;
    for (int i = 0; i < 4; ++i) bytes[entry + i] = static_cast<uint8_t>(c.claim >> (24 - 8 * i));
    Opened o(bytes);
    void* s = open_stream(o);
    ASSERT_NE(s, nullptr);
    std::vector<uint8_t> buf(16);
    uint32_t size = 0;
    int64_t pts = 0, next = 0;
    ASSERT_EQ(smp4fds_get_frm(s, nullptr, 0, &size, &pts, &next), 0);
    EXPECT_EQ(size, 2u);
    ASSERT_EQ(smp4fds_get_frm(s, buf.data(), 16, &size, &pts, &next), 0);
    // The query reports no size the file cannot hold, and consumes nothing.
    size = 77;
    EXPECT_EQ(smp4fds_get_frm(s, nullptr, 0, &size, &pts, &next), SMP4FDS_ERR_MALFORMED);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(smp4fds_get_frm(s, nullptr, 0, &size, &pts, &next), SMP4FDS_ERR_MALFORMED);
    EXPECT_EQ(smp4fds_get_frm(s, buf.data(), 16, &size, &pts, &next), SMP4FDS_ERR_MALFORMED);
    // The read passed it over: the stream goes on with the next sample.
    int32_t rc = 0;
    const auto rest = read_all(s, &rc);
    EXPECT_EQ(rc, SMP4_END);
    ASSERT_EQ(rest.size(), 2u);
    EXPECT_EQ(rest[0].data, bytes_of({3, 3}));
    EXPECT_EQ(rest[0].pts, 2'000'000);
    EXPECT_EQ(rest[1].data, bytes_of({4, 4}));
    smp4fds_close(s);
  }
}

}  // namespace
}  // namespace zen::test::mp4

namespace zen::test::mp4 {
namespace {

TEST(Frames, AnEmptySampleIsDeliveredOnceAndTheStreamMovesOn) {
  // Sizes 2, 0, 2: the empty sample is a frame of its own, read with a
  // buffer like any other (a host that asks with NULL only queries).
  TrackPlan t;
  t.handler = "soun";
  t.entry = audio_entry("samr", 1, 8000);
  t.samples = {bytes_of({1, 1}), {}, bytes_of({3, 3})};
  Opened o(movie({t}));
  void* s = open_stream(o);
  int32_t rc = 0;
  const auto frames = read_all(s, &rc);
  EXPECT_EQ(rc, SMP4_END);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_TRUE(frames[1].data.empty());
  EXPECT_EQ(frames[1].pts, 1'000'000);
  EXPECT_EQ(frames[2].pts, 2'000'000);
  // After a seek onto it, the same.
  int64_t target = 1'000'000, actual = 0;
  ASSERT_EQ(smp4fds_seek(s, &target, &actual, SMP4_SEEK_BEFORE), 0);
  EXPECT_EQ(read_all(s, &rc).size(), 2u);
  smp4fds_close(s);
}

}  // namespace
}  // namespace zen::test::mp4

namespace zen::test::mp4 {
namespace {

TrackPlan plan_for(uint32_t length_size, std::vector<std::vector<uint8_t>> samples) {
  TrackPlan t;
  if (length_size == 0) {
    t.handler = "soun";
    t.entry = audio_entry("samr", 1, 8000);
  } else {
    const auto byte = static_cast<int>(0xFC | (length_size - 1));
    t.entry = video_entry("avc1", 64, 48, box("avcC", bytes_of({1, 0x42, 0, 0x1E, byte, 0xE0, 0})));
    t.stss = {1};
  }
  t.samples = std::move(samples);
  return t;
}

// Lays the track's samples out in chunks of the given sample counts, one
// after another after the header.
void chunked(TrackPlan& t, const std::vector<uint32_t>& per_chunk) {
  t.stsc.clear();
  for (size_t j = 0; j < per_chunk.size(); ++j) t.stsc.push_back({static_cast<uint32_t>(j + 1), per_chunk[j], 1});
  t.chunk_offsets.assign(per_chunk.size(), 0);
  size_t data = 0;
  for (const auto& s : t.samples) data += s.size();
  uint64_t at = movie({t}).size() - data;
  for (size_t j = 0, i = 0; j < per_chunk.size(); ++j) {
    t.chunk_offsets[j] = at;
    for (uint32_t k = 0; k < per_chunk[j]; ++k) at += t.samples[i++].size();
  }
}

TEST(Frames, SmallSamplesOfAChunkAreReadTogetherAndComeOutUnchanged) {
  // 900 samples of 3 to 1,100 bytes and two of 20,000 (read on their own), in
  // chunks of 1 to 300 samples: runs end at chunk ends, at 64 KiB, at the
  // size table's windows and at the large samples.
  std::vector<uint32_t> sizes;
  for (uint32_t i = 0; i < 900; ++i) sizes.push_back(i == 250 || i == 251 + 300 ? 20000 : 3 + (i * 389) % 1100);
  const std::vector<uint32_t> per_chunk = {1, 2, 300, 97, 1, 1, 250, 3, 245};
  for (uint32_t length_size : {0u, 1u, 2u, 3u, 4u}) {
    for (bool query_first : {true, false}) {
      SCOPED_TRACE(testing::Message() << "length size " << length_size << (query_first ? ", query first" : ""));
      const NalSamples ns = nal_samples(length_size, sizes);
      TrackPlan t = plan_for(length_size, ns.stored);
      chunked(t, per_chunk);
      Opened o(movie({t}));
      void* s = open_stream(o);
      const int reads_before = o.host->reads;
      std::vector<Frame> frames;
      int32_t rc = 0;
      if (query_first) {
        frames = read_all(s, &rc);
      } else {
        // A host that hands over a large buffer and never asks for sizes.
        std::vector<uint8_t> buf(1 << 20);
        for (;;) {
          Frame f;
          uint32_t size = 0;
          rc = smp4fds_get_frm(s, buf.data(), static_cast<uint32_t>(buf.size()), &size, &f.pts, &f.next_pts);
          if (rc != 0) break;
          f.data.assign(buf.begin(), buf.begin() + size);
          frames.push_back(std::move(f));
        }
      }
      EXPECT_EQ(rc, SMP4_END);
      ASSERT_EQ(frames.size(), sizes.size());
      for (size_t i = 0; i < frames.size(); ++i) {
        ASSERT_EQ(frames[i].data, ns.frames[i]) << i;
        ASSERT_EQ(frames[i].pts, static_cast<int64_t>(i) * 1'000'000) << i;
      }
      // Far fewer host reads than samples (sizes and times come from windows
      // of 256 and 128 entries). A size query on a large length-prefixed
      // sample reads its length fields one by one.
      if (!query_first || length_size == 0) {
        EXPECT_LT(o.host->reads - reads_before, 40);
      }
      smp4fds_close(s);
    }
  }
}

TEST(Frames, ARunOfSamplesStopsAtItsChunkAndAtTheFileEnd) {
  // Track 1: two chunks of four samples, the second stored first; then
  // track 2's chunk. The stream of track 1 reads each chunk in one read that
  // stops at the chunk's end (a read of track 2's bytes fails).
  const NalSamples as = nal_samples(2, {30, 40, 50, 60, 70, 80, 90, 100});
  TrackPlan a = plan_for(2, as.stored);
  a.stsc = {{1, 4, 1}};
  a.chunk_offsets = {0, 0};
  TrackPlan b = plan_for(0, nal_samples(0, {300, 300, 300}).stored);
  size_t low = 0, high = 0;  // bytes of samples 0-3 and 4-7
  for (int i = 0; i < 8; ++i) (i < 4 ? low : high) += a.samples[i].size();
  const uint64_t start = movie({a, b}).size() - 900 - low - high;
  a.chunk_offsets = {start + high, start};
  auto file = movie({a, b});
  std::rotate(file.begin() + static_cast<long>(start), file.begin() + static_cast<long>(start + low),
              file.begin() + static_cast<long>(start + low + high));
  Opened o(file);
  void* s = open_stream(o, 0);
  o.host->read_error_at = static_cast<int64_t>(file.size()) - 900;  // track 2's samples
  const int reads_before = o.host->reads;
  int32_t rc = 0;
  const auto frames = read_all(s, &rc);
  EXPECT_EQ(rc, SMP4_END);
  ASSERT_EQ(frames.size(), 8u);
  for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i].data, as.frames[i]) << i;
  EXPECT_EQ(o.host->reads - reads_before, 2);
  smp4fds_close(s);

  // A chunk whose fourth sample claims more than the file holds: the three
  // before it come from one read, the claim and the samples after it (which
  // now lie past the end) are malformed, and the stream ends.
  for (uint32_t length_size : {0u, 4u}) {
    SCOPED_TRACE(length_size);
    const NalSamples cs = nal_samples(length_size, {20, 21, 22, 23, 24});
    TrackPlan c = plan_for(length_size, cs.stored);
    auto bytes = movie({c});
    const std::vector<uint8_t> pattern =
        cat({std::vector<uint8_t>{'s', 't', 's', 'z'},
             words({0, 0, 5, static_cast<uint32_t>(cs.stored[0].size()), static_cast<uint32_t>(cs.stored[1].size()),
                    static_cast<uint32_t>(cs.stored[2].size())})});
    auto at = std::search(bytes.begin(), bytes.end(), pattern.begin(), pattern.end());
    ASSERT_NE(at, bytes.end());
    const size_t entry = static_cast<size_t>(at - bytes.begin()) + pattern.size();
    bytes[entry + 2] = 0x10;  // 4,096 + 23
    Opened oc(bytes);
    void* sc = open_stream(oc);
    const int before = oc.host->reads;
    std::vector<uint8_t> buf(64);
    uint32_t size = 0;
    int64_t pts = 0, next = 0;
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(smp4fds_get_frm(sc, buf.data(), 64, &size, &pts, &next), 0);
      EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + size), cs.frames[i]);
    }
    EXPECT_EQ(oc.host->reads - before, 1);
    EXPECT_EQ(smp4fds_get_frm(sc, buf.data(), 64, &size, &pts, &next), SMP4FDS_ERR_MALFORMED);
    EXPECT_EQ(smp4fds_get_frm(sc, buf.data(), 64, &size, &pts, &next), SMP4FDS_ERR_MALFORMED);
    EXPECT_EQ(smp4fds_get_frm(sc, buf.data(), 64, &size, &pts, &next), SMP4_END);
    smp4fds_close(sc);
  }
}

TEST(Frames, BuffersAtTheEdgeOfTheFrameForEveryLengthSize) {
  // Small samples (from memory) and large ones (read into the host's
  // buffer): one byte short is refused with the size and nothing written;
  // the exact size and a buffer with room for the largest form both give the
  // frame.
  for (uint32_t length_size : {0u, 1u, 2u, 3u, 4u}) {
    for (uint32_t sample_size : {300u, 12000u}) {
      SCOPED_TRACE(testing::Message() << "length size " << length_size << ", " << sample_size << " bytes");
      const NalSamples ns = nal_samples(length_size, {sample_size, sample_size + 1});
      Opened o(movie({plan_for(length_size, ns.stored)}));
      void* s = open_stream(o);
      uint32_t size = 0;
      int64_t pts = 0, next = 0;
      ASSERT_EQ(smp4fds_get_frm(s, nullptr, 0, &size, &pts, &next), 0);
      ASSERT_EQ(size, ns.frames[0].size());
      std::vector<uint8_t> buf(4 * sample_size + 64, 0xEE);
      uint32_t got = 0;
      ASSERT_EQ(smp4fds_get_frm(s, buf.data(), size - 1, &got, &pts, &next), SMP4FDS_ERR_BUF_SMALL);
      EXPECT_EQ(got, size);
      EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](uint8_t b) { return b == 0xEE; }));
      ASSERT_EQ(smp4fds_get_frm(s, buf.data(), size, &got, &pts, &next), 0);
      EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + got), ns.frames[0]);
      ASSERT_EQ(smp4fds_get_frm(s, buf.data(), static_cast<uint32_t>(buf.size()), &got, &pts, &next), 0);
      EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + got), ns.frames[1]);
      EXPECT_EQ(smp4fds_get_frm(s, buf.data(), static_cast<uint32_t>(buf.size()), &got, &pts, &next), SMP4_END);
      smp4fds_close(s);
    }
  }
}

TEST(Frames, LargeSamplesWithLengthsThatDisagreeWithTheSample) {
  // As for small samples: a unit past the end is cut there, a length field
  // that ends the sample is malformed and the sample passed over.
  for (uint32_t length_size : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(length_size);
    const NalSamples ns = nal_samples(length_size, {12000, 12000});
    std::vector<uint8_t> ends = ns.stored[0], past = ns.stored[1];
    ends.insert(ends.end(), length_size, 0);
    ends.back() = 5;
    std::vector<uint8_t> past_frame = ns.frames[1];
    past.insert(past.end(), length_size, 0xFF);
    past.insert(past.end(), {0x41, 7, 7});
    past_frame.insert(past_frame.end(), {0, 0, 0, 1, 0x41, 7, 7});
    Opened o(movie({plan_for(length_size, {ends, past})}));
    void* s = open_stream(o);
    std::vector<uint8_t> buf(1 << 16);
    uint32_t size = 0;
    int64_t pts = 0, next = 0;
    EXPECT_EQ(smp4fds_get_frm(s, buf.data(), static_cast<uint32_t>(buf.size()), &size, &pts, &next),
              SMP4FDS_ERR_MALFORMED);
    ASSERT_EQ(smp4fds_get_frm(s, buf.data(), static_cast<uint32_t>(buf.size()), &size, &pts, &next), 0);
    EXPECT_EQ(pts, 1'000'000);
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + size), past_frame);
    smp4fds_close(s);
  }
}

TEST(Frames, AFailedRunReadFallsBackToTheSampleAlone) {
  // A read error in the middle of a chunk: the run read fails, the samples
  // before the error are read one by one, the one it hits is reported and
  // passed over, and so is every later one.
  for (uint32_t length_size : {0u, 3u, 4u}) {
    SCOPED_TRACE(length_size);
    const NalSamples ns = nal_samples(length_size, {10, 11, 12, 13, 14, 15});
    TrackPlan t = plan_for(length_size, ns.stored);
    const auto file = movie({t});
    Opened o(file);
    void* s = open_stream(o);
    size_t data = 0;
    for (const auto& x : ns.stored) data += x.size();
    o.host->read_error_at = static_cast<int64_t>(file.size() - data + ns.stored[0].size() + ns.stored[1].size() +
                                                 ns.stored[2].size());  // sample 3
    std::vector<uint8_t> buf(64);
    uint32_t size = 0;
    int64_t pts = 0, next = 0;
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(smp4fds_get_frm(s, buf.data(), 64, &size, &pts, &next), 0) << i;
      EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + size), ns.frames[i]);
    }
    for (int i = 3; i < 6; ++i) {
      const int32_t rc = smp4fds_get_frm(s, buf.data(), 64, &size, &pts, &next);
      EXPECT_TRUE(rc == SMP4FDS_ERR_HANDLE || rc == SMP4FDS_ERR_IO) << i << " " << rc;
    }
    EXPECT_EQ(smp4fds_get_frm(s, buf.data(), 64, &size, &pts, &next), SMP4_END);
    smp4fds_close(s);
  }
}

}  // namespace
}  // namespace zen::test::mp4
