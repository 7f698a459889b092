// The reader on byte-built files: frame search, VBR headers, seeking, errors.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/id3/id3_builder.h"
#include "tests/support/mem_host.h"
#include "zendra/mp3.h"

namespace {

using zen::id3::test::ByteVec;
using zen::id3::test::bytes;
using zen::id3::test::cat;
using zen::test::MemHost;

constexpr uint32_t kHeader128k = 0xFFFB9000;  // MPEG-1 layer III, 128 kbit/s, 44100 Hz, stereo
constexpr uint32_t kSize128k = 417;
constexpr int64_t kFrameTime = 261224;  // 1152 samples at 44100 Hz

ByteVec be32(uint32_t v) { return zen::id3::test::be32(v); }
ByteVec be16(uint32_t v) { return {uint8_t(v >> 8), uint8_t(v)}; }

// A frame: the header, then `body` (placed after the header), filled up to size.
ByteVec frame(uint32_t header = kHeader128k, uint32_t size = kSize128k, const ByteVec& body = {}, uint8_t fill = 0x11) {
  ByteVec f = cat({be32(header), body});
  f.resize(size, fill);
  return f;
}
ByteVec frames(int n, uint8_t first_fill = 1) {
  ByteVec out;
  for (int i = 0; i < n; ++i) out = cat({out, frame(kHeader128k, kSize128k, {}, uint8_t(first_fill + i))});
  return out;
}
// The first frame carrying a VBR header at offset 36 (MPEG-1 stereo).
ByteVec vbr_frame(const ByteVec& header_and_body) { return frame(kHeader128k, kSize128k, cat({ByteVec(32, 0), header_and_body})); }

struct Opened {
  MemHost host;
  zen_mp3_info info{};
  int32_t err = 99;
  void* h = nullptr;
  explicit Opened(const ByteVec& data) : host(data) { h = smp123fd_create(host.io(), nullptr, &info, &err); }
  ~Opened() { smp123fd_delete(h); }
  // Every frame left: (size, pts) pairs.
  std::vector<std::pair<uint32_t, int64_t>> drain() {
    std::vector<std::pair<uint32_t, int64_t>> out;
    std::vector<uint8_t> buf(4096);
    uint32_t size = 0;
    int64_t pts = 0, next = 0;
    while (smp123fd_get_frm(h, buf.data(), 4096, &size, &pts, &next) == 0) out.emplace_back(size, pts);
    return out;
  }
};

TEST(Mp3Reader, HeaderTablesGiveSizesAndDurations) {
  // Checked through the reader: each header repeated makes a file.
  struct FileCase {
    uint32_t header, size, layer, rate, channels, samples;
  } files[] = {
      {0xFFFB9000, 417, 3, 44100, 2, 1152}, {0xFFFBE4C0, 960, 3, 48000, 1, 1152},
      {0xFFFD8000, 417, 2, 44100, 2, 1152}, {0xFFFF4000, 136, 1, 44100, 2, 384},
      {0xFFFF4200, 140, 1, 44100, 2, 384},
      {0xFFF35000, 130, 3, 22050, 2, 576},  {0xFFE34800, 288, 3, 8000, 2, 576},
  };
  for (const FileCase& c : files) {
    ByteVec data;
    for (int i = 0; i < 4; ++i) data = cat({data, frame(c.header, c.size)});
    Opened o(data);
    ASSERT_NE(o.h, nullptr) << std::hex << c.header;
    EXPECT_EQ(o.info.layer, c.layer);
    EXPECT_EQ(o.info.sample_rate, c.rate);
    EXPECT_EQ(o.info.channels, c.channels);
    EXPECT_EQ(o.info.samples_per_frame, c.samples);
    zen_mp3_frame f{};
    ASSERT_EQ(smp123fd_seek_frm(o.h, &f), 0);
    EXPECT_EQ(f.frame_size, c.size) << std::hex << c.header;
    EXPECT_EQ(f.duration, int64_t{c.samples} * 10'000'000 / c.rate);
    const auto got = o.drain();
    ASSERT_EQ(got.size(), 4u) << std::hex << c.header;
    EXPECT_EQ(got[3].second, 3 * f.duration);
  }
}

TEST(Mp3Reader, SkipsJunkAndStraySyncBeforeTheFirstFrame) {
  const ByteVec data = cat({bytes("junk"), be32(0xFFFB9000), ByteVec(10, 0x22), frames(5)});
  Opened o(data);
  ASSERT_NE(o.h, nullptr);
  zen_mp3_frame f{};
  ASSERT_EQ(smp123fd_seek_frm(o.h, &f), 0);
  const auto got = o.drain();
  ASSERT_EQ(got.size(), 5u);  // the last one ends exactly at the end of the audio
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].first, kSize128k);
    EXPECT_EQ(got[i].second, static_cast<int64_t>(i) * kFrameTime);
  }
  // Duration estimate: data bytes at the first frame's byte rate (16000 B/s).
  EXPECT_EQ(o.info.duration, int64_t{5 * kSize128k} * 10'000'000 / 16000);
  EXPECT_EQ(o.info.avg_byte_rate, 16000u);
  EXPECT_EQ(o.info.tags, nullptr);
}

TEST(Mp3Reader, LastFrameBeforeAnId3v1Tag) {
  ByteVec v1 = bytes("TAG");
  v1.resize(128, 0);
  std::memcpy(v1.data() + 3, "Tail", 4);
  Opened o(cat({frames(3), v1}));
  ASSERT_NE(o.h, nullptr);
  ASSERT_NE(o.info.tags, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(o.info.tags->text[ZEN_TAG_TITLE].data)), "Tail");
  // The estimate is made before the tag is found at the end.
  EXPECT_EQ(o.info.duration, int64_t{3 * kSize128k + 128} * 10'000'000 / 16000);
  EXPECT_EQ(o.drain().size(), 3u);
}

TEST(Mp3Reader, XingAndInfoHeaders) {
  // Without a frame count the estimate over all bytes from the first frame stays.
  const int64_t estimate = int64_t{5 * kSize128k} * 10'000'000 / 16000;
  struct Case {
    ByteVec header;
    uint32_t vbr;
    int64_t duration;
    size_t frames;
  } cases[] = {
      {cat({bytes("Xing"), be32(1), be32(1000)}), 1, 999 * kFrameTime, 4},
      {cat({bytes("Info"), be32(1), be32(1000)}), 0, 999 * kFrameTime, 4},
      {cat({bytes("Xing"), be32(0)}), 1, estimate, 4},
      {cat({bytes("Xing"), be32(1), be32(0)}), 1, estimate, 4},
      // A byte count of 3 frames: 2 of audio, so the last frame of the file,
      // which neither ends the audio nor is followed by a header, is not taken.
      {cat({bytes("Xing"), be32(2), be32(3 * kSize128k)}), 1, estimate, 3},
      // A byte count smaller than the Xing frame itself leaves no audio.
      {cat({bytes("Xing"), be32(2), be32(10)}), 1, estimate, 3},
  };
  for (const Case& c : cases) {
    Opened o(cat({vbr_frame(c.header), frames(4)}));
    ASSERT_NE(o.h, nullptr);
    EXPECT_EQ(o.info.vbr, c.vbr);
    EXPECT_EQ(o.info.duration, c.duration) << testing::PrintToString(c.header);
    EXPECT_EQ(o.drain().size(), c.frames) << testing::PrintToString(c.header);  // the header frame is not audio
  }
}

TEST(Mp3Reader, XingTableGivesSeekPoints) {
  // A table that puts point i at i% of 100 frames: t[i] = i * 256 / 100.
  ByteVec toc(100);
  for (int i = 0; i < 100; ++i) toc[i] = uint8_t(i * 256 / 100);
  Opened o(cat({vbr_frame(cat({bytes("Xing"), be32(7), be32(101), be32(101 * kSize128k), toc})), frames(100)}));
  ASSERT_NE(o.h, nullptr);
  EXPECT_EQ(o.info.duration, 100 * kFrameTime);
  const int64_t target = o.info.duration / 2 + 10;
  int64_t actual = 0;
  ASSERT_EQ(smp123fd_seek(o.h, &target, &actual), 0);
  EXPECT_EQ(actual, o.info.duration / 2);
  std::vector<uint8_t> buf(2048);
  uint32_t size = 0;
  int64_t pts = 0, next = 0;
  ASSERT_EQ(smp123fd_get_frm(o.h, buf.data(), 2048, &size, &pts, &next), 0);
  EXPECT_EQ(pts, actual);
  EXPECT_EQ(buf[4], 1 + 50);  // frame 50 of the audio (fill bytes count up from 1)
}

TEST(Mp3Reader, XingTableInATinyFrameReadsOnSafely) {
  // 32 kbit/s at 44100 Hz: a 104-byte frame, shorter than the header and its table.
  const ByteVec small = frame(0xFFFB1000, 104, cat({ByteVec(32, 0), bytes("Xing"), be32(7), be32(50)}));
  Opened o(cat({small, frames(3)}));
  ASSERT_NE(o.h, nullptr);
  EXPECT_EQ(o.info.vbr, 1u);
  EXPECT_LE(o.drain().size(), 3u);

  // The file ends inside the table: the Xing frame is the whole file.
  Opened cut(frame(0xFFFB1000, 104, cat({ByteVec(32, 0), bytes("Xing"), be32(7), be32(50), be32(5000)})));
  ASSERT_NE(cut.h, nullptr);
  EXPECT_EQ(cut.info.duration, 49 * kFrameTime);
  EXPECT_TRUE(cut.drain().empty());
  const int64_t target = cut.info.duration / 2;
  int64_t actual = -1;
  EXPECT_EQ(smp123fd_seek(cut.h, &target, &actual), 0);
  EXPECT_LE(actual, target);
}

ByteVec vbri(uint32_t bytes_field, uint32_t frames_field, uint32_t entries, uint32_t scale, uint32_t entry_size,
             const ByteVec& table) {
  return cat({bytes("VBRI"), be16(1), be16(0), be16(50), be32(bytes_field), be32(frames_field), be16(entries),
              be16(scale), be16(entry_size), be16(1), table});
}

TEST(Mp3Reader, VbriTableGivesSeekPoints) {
  // Entries are byte counts from the VBRI frame: 2 frames each, so point k is
  // audio frame 2k - 1 (after the VBRI frame).
  for (uint32_t entry_size : {2u, 9u}) {
    ByteVec table;
    for (int k = 0; k < 4; ++k) {
      ByteVec e(entry_size, 0);
      if (entry_size == 9) e[0] = 0xAB;  // beyond 64 bits: dropped
      e[entry_size - 2] = uint8_t((2 * kSize128k) >> 8);
      e[entry_size - 1] = uint8_t(2 * kSize128k);
      table = cat({table, e});
    }
    Opened o(cat({vbr_frame(vbri(9 * kSize128k, 9, 4, 1, entry_size, table)), frames(8)}));
    ASSERT_NE(o.h, nullptr) << entry_size;
    EXPECT_EQ(o.info.vbr, 1u);
    EXPECT_EQ(o.info.duration, 8 * kFrameTime);
    for (int k = 1; k <= 3; ++k) {
      const int64_t target = o.info.duration * k / 4 + 1;
      int64_t actual = 0;
      ASSERT_EQ(smp123fd_seek(o.h, &target, &actual), 0);
      EXPECT_EQ(actual, o.info.duration * k / 4) << entry_size << " " << k;
      std::vector<uint8_t> buf(2048);
      uint32_t size = 0;
      int64_t pts = 0, next = 0;
      ASSERT_EQ(smp123fd_get_frm(o.h, buf.data(), 2048, &size, &pts, &next), 0);
      EXPECT_EQ(buf[4], 1 + 2 * k - 1) << entry_size << " " << k;
    }
  }
}

TEST(Mp3Reader, VbriOddTables) {
  // Entry count 0: one point at the start and the next one due at 5 s.
  {
    Opened o(cat({vbr_frame(vbri(6 * kSize128k, 1000, 0, 1, 2, {})), frames(5)}));
    ASSERT_NE(o.h, nullptr);
    EXPECT_EQ(o.info.duration, 999 * kFrameTime);
    int64_t target = 40'000'000, actual = -1;
    ASSERT_EQ(smp123fd_seek(o.h, &target, &actual), 0);
    EXPECT_EQ(actual, 0);
    target = 60'000'000;  // beyond the points: estimated from the byte rate
    ASSERT_EQ(smp123fd_seek(o.h, &target, &actual), 0);
    EXPECT_EQ(actual, target);
  }
  // A frame count of 0 keeps the byte-rate estimate (5 frames of data after the VBRI frame).
  {
    Opened o(cat({vbr_frame(vbri(6 * kSize128k, 0, 0, 1, 2, {})), frames(5)}));
    ASSERT_NE(o.h, nullptr);
    EXPECT_EQ(o.info.duration, int64_t{6 * kSize128k} * 10'000'000 / 16000);
  }
  // A table that claims far more than the file holds ends with the file.
  {
    Opened o(vbr_frame(vbri(1000, 10, 60000, 7, 9, ByteVec(20, 1))));
    ASSERT_NE(o.h, nullptr);
    EXPECT_TRUE(o.drain().empty());
  }
  // Entry size 0: every point at the VBRI frame itself, which is not audio:
  // the seek goes to the first audio frame instead.
  {
    Opened o(cat({vbr_frame(vbri(5 * kSize128k, 5, 3, 1, 0, {})), frames(4)}));
    ASSERT_NE(o.h, nullptr);
    const int64_t target = o.info.duration / 2;
    int64_t actual = -1;
    ASSERT_EQ(smp123fd_seek(o.h, &target, &actual), 0);
    EXPECT_EQ(actual, o.info.duration / 3);
    std::vector<uint8_t> buf(2048);
    uint32_t size = 0;
    int64_t pts = 0, next = 0;
    ASSERT_EQ(smp123fd_get_frm(o.h, buf.data(), 2048, &size, &pts, &next), 0);
    EXPECT_EQ(buf[4], 1);  // the first audio frame, not the VBRI frame
    EXPECT_EQ(pts, actual);
  }
}

TEST(Mp3Reader, SeekPointsDuringPlaybackAndBeyondThem) {
  const int n = 460;  // about 12 s
  const ByteVec data = frames(n);
  {
    Opened o(data);
    ASSERT_NE(o.h, nullptr);
    EXPECT_EQ(o.drain().size(), size_t(n));
    // Points were added at the first frames at or past 5 s and 10 s.
    int64_t target = 70'000'000, actual = -1;
    ASSERT_EQ(smp123fd_seek(o.h, &target, &actual), 0);
    EXPECT_EQ(actual, 193 * kFrameTime);  // frame 192 is the first at or past 5 s; the point is the next frame
    const auto rest = o.drain();
    ASSERT_FALSE(rest.empty());
    EXPECT_EQ(rest.front().second, actual);
    EXPECT_EQ(rest.size(), size_t(n - 193));
  }
  {
    Opened o(data);
    // Beyond the last point (only the start point and 5 s due): estimated.
    int64_t target = 80'000'000, actual = -1;
    ASSERT_EQ(smp123fd_seek(o.h, &target, &actual), 0);
    EXPECT_EQ(actual, target);
    const auto rest = o.drain();
    ASSERT_FALSE(rest.empty());
    EXPECT_EQ(rest.front().second, target);
    // The list was closed: no points were added, so 9 s is still beyond.
    target = 90'000'000;
    ASSERT_EQ(smp123fd_seek(o.h, &target, &actual), 0);
    EXPECT_EQ(actual, target);
    // Inside the list: back to the start point.
    target = 30'000'000;
    ASSERT_EQ(smp123fd_seek(o.h, &target, &actual), 0);
    EXPECT_EQ(actual, 0);
    // Past the end of the file.
    target = 500'000'000;
    EXPECT_EQ(smp123fd_seek(o.h, &target, &actual), 1);
  }
  {
    // No duration to estimate from (a Xing count of one frame): any target
    // beyond the points lands on the first frame, and extreme times saturate.
    Opened o(cat({vbr_frame(cat({bytes("Xing"), be32(1), be32(1)})), frames(3)}));
    ASSERT_NE(o.h, nullptr);
    EXPECT_EQ(o.info.duration, 0);
    const int64_t target = INT64_MAX;
    int64_t actual = 0;
    ASSERT_EQ(smp123fd_seek(o.h, &target, &actual), 0);
    EXPECT_EQ(actual, INT64_MAX);
    uint32_t size = 0;
    int64_t pts = 0, next = 0;
    ASSERT_EQ(smp123fd_get_frm(o.h, nullptr, 0, &size, &pts, &next), 0);
    EXPECT_EQ(next, INT64_MAX);
    EXPECT_EQ(o.drain().size(), 3u);
  }
}

TEST(Mp3Reader, SmallBufferLeavesTheFrameUnconsumed) {
  Opened o(frames(3));
  ASSERT_NE(o.h, nullptr);
  std::vector<uint8_t> buf(kSize128k + 16, 0xEE);
  uint32_t size = 0;
  int64_t pts = -1, next = -1;
  EXPECT_EQ(smp123fd_get_frm(o.h, buf.data(), kSize128k - 1, &size, &pts, &next), SMP123FD_ERR_BUF_SMALL);
  EXPECT_EQ(size, kSize128k);
  for (uint8_t b : buf) ASSERT_EQ(b, 0xEE);
  // A size query does not consume either.
  EXPECT_EQ(smp123fd_get_frm(o.h, nullptr, 0, &size, &pts, &next), 0);
  EXPECT_EQ(pts, 0);
  EXPECT_EQ(next, kFrameTime);
  EXPECT_EQ(smp123fd_get_frm(o.h, buf.data(), kSize128k, &size, &pts, &next), 0);
  EXPECT_EQ(size, kSize128k);
  EXPECT_EQ(pts, 0);
  EXPECT_EQ(buf[4], 1);
  EXPECT_EQ(buf[kSize128k], 0xEE);
}

TEST(Mp3Reader, FilesWithoutFrames) {
  struct Case {
    const char* what;
    ByteVec data;
    int32_t err;
  };
  ByteVec cut = frame();
  cut.resize(300);
  const Case cases[] = {
      {"empty", {}, SMP123FD_END},
      {"only sync bytes", ByteVec(200000, 0xFF), SMP123FD_ERR_NO_FRAME},
      {"free format", cat({frame(0xFFFB0000, 400), frame(0xFFFB0000, 400)}), SMP123FD_ERR_NO_FRAME},
      {"131074 junk bytes", cat({ByteVec(131074, 0), frames(3)}), SMP123FD_ERR_NO_FRAME},
      {"tag larger than the file", cat({bytes("ID3"), {3, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F}, frames(3)}),
       SMP123FD_ERR_NO_FRAME},
      {"a lone frame cut short", cut, SMP123FD_ERR_NO_FRAME},
  };
  for (const Case& c : cases) {
    Opened o(c.data);
    EXPECT_EQ(o.h, nullptr) << c.what;
    EXPECT_EQ(o.err, c.err) << c.what;
    EXPECT_EQ(o.host.open_handles(), 0) << c.what;
  }
  Opened just_enough(cat({ByteVec(131073, 0), frames(3)}));
  ASSERT_NE(just_enough.h, nullptr);
  EXPECT_EQ(just_enough.drain().size(), 3u);

  MemHost failing(frames(2));
  failing.open_fail_after = 0;
  int32_t err = 0;
  EXPECT_EQ(smp123fd_create(failing.io(), nullptr, nullptr, &err), nullptr);
  EXPECT_EQ(err, SMP123FD_ERR_OPEN);
}

TEST(Mp3Reader, AGivenUpSearchResumesWhereItStopped) {
  // Frame 2 is followed by junk, so it is not taken; the search passes over
  // 131,073 bytes and gives up. The next call goes on from there and finds
  // the frames after the junk.
  const ByteVec pattern = {0x00, 'I', 0xFF, 0x12, 'D', 'I', 0x33};  // never a header nor "ID3"
  for (int kind = 0; kind < 3; ++kind) {
    ByteVec junk(131074 - kSize128k + 418, kind == 1 ? 0xFF : 0);
    if (kind == 2)
      for (size_t i = 0; i < junk.size(); ++i) junk[i] = pattern[i % pattern.size()];
    Opened o(cat({frames(2), junk, frames(3, 3)}));
    ASSERT_NE(o.h, nullptr) << kind;
    EXPECT_EQ(o.drain().size(), 1u) << kind;
    const auto rest = o.drain();
    ASSERT_EQ(rest.size(), 3u) << kind;
    EXPECT_EQ(rest.front().second, kFrameTime);
  }
  // Exactly 131,073 bytes to pass over: the search reaches frame 3 in one go.
  const ByteVec shorter(131073 - kSize128k, 0);
  Opened o(cat({frames(2), shorter, frames(3, 3)}));
  ASSERT_NE(o.h, nullptr);
  EXPECT_EQ(o.drain().size(), 4u);
}

TEST(Mp3Reader, UnknownFileSize) {
  // No negative data size or duration, with or without a Xing frame.
  for (const ByteVec& data : {cat({ByteVec(100, 0x22), frames(5)}),
                              cat({ByteVec(100, 0x22), vbr_frame(cat({bytes("Xing"), be32(0)})), frames(5)})}) {
    MemHost host(data);
    host.get_size_fails = true;
    zen_mp3_info info{};
    int32_t err = 99;
    void* h = smp123fd_create(host.io(), nullptr, &info, &err);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(err, 0);
    EXPECT_GE(info.duration, 0);
    std::vector<uint8_t> buf(2048);
    uint32_t size = 0;
    int64_t pts = 0, next = 0;
    EXPECT_EQ(smp123fd_get_frm(h, buf.data(), 2048, &size, &pts, &next), 0);
    EXPECT_EQ(size, kSize128k);
    smp123fd_delete(h);
  }
  // A tag larger than one search passes over (a big cover picture) is still
  // read as a tag, not searched through byte by byte.
  namespace t = zen::id3::test;
  ByteVec image = t::kPng;
  image.resize(140'000, 0x5A);
  MemHost host(cat({t::tag(3, cat({t::frame(3, "TIT2", t::latin("Big")), t::frame(3, "APIC", t::apic(0, {0}, image))})),
                    frames(5)}));
  host.get_size_fails = true;
  zen_mp3_info info{};
  void* h = smp123fd_create(host.io(), nullptr, &info, nullptr);
  ASSERT_NE(h, nullptr);
  ASSERT_NE(info.tags, nullptr);
  EXPECT_EQ(info.tags->text[ZEN_TAG_TITLE].length, 3u);
  ASSERT_EQ(info.tags->picture_count, 1u);
  EXPECT_EQ(info.tags->pictures[0].size, image.size());
  smp123fd_delete(h);
}

TEST(Mp3Reader, Id3v2TagsBeforeAndAmongFrames) {
  namespace t = zen::id3::test;
  const ByteVec tag = t::tag(3, t::frame(3, "TIT2", t::latin("Front")), 20);
  {
    Opened o(cat({tag, frames(3)}));
    ASSERT_NE(o.h, nullptr);
    ASSERT_NE(o.info.tags, nullptr);
    EXPECT_EQ(o.info.tags->text[ZEN_TAG_TITLE].length, 5u);
    EXPECT_EQ(o.info.tags->year, ZEN_TAG_NUMBER_ABSENT);
    EXPECT_EQ(o.drain().size(), 3u);
  }
  {
    // A tag of another version is passed over byte by byte.
    ByteVec v5 = tag;
    v5[3] = 5;
    Opened o(cat({v5, frames(3)}));
    ASSERT_NE(o.h, nullptr);
    EXPECT_EQ(o.info.tags, nullptr);
    EXPECT_EQ(o.drain().size(), 3u);
  }
  {
    // A tag between frames fills the record during playback.
    Opened o(cat({frames(2), tag, frames(2, 3)}));
    ASSERT_NE(o.h, nullptr);
    EXPECT_EQ(o.info.tags, nullptr);
    const auto got = o.drain();
    EXPECT_EQ(got.size(), 3u);  // frame 2 is followed by "ID3", not a header: skipped
  }
}

TEST(Mp3Reader, ExportedStepsAndBadHandles) {
  Opened o(frames(4));
  ASSERT_NE(o.h, nullptr);
  const int64_t time = 123, pos = 417;
  EXPECT_EQ(smp123fd_add_idx(o.h, &time, &pos), 0);
  EXPECT_EQ(smp123fd_parse_id3v1(o.h), SMP123FD_ERR_NO_FRAME);
  EXPECT_EQ(smp123fd_parse_id3v2(o.h), SMP123FD_ERR_ID3_VERSION);  // not at "ID3"
  EXPECT_EQ(smp123fd_seek(o.h, nullptr, nullptr), SMP123FD_ERR_HANDLE);
  EXPECT_EQ(smp123fd_add_idx(o.h, nullptr, &pos), SMP123FD_ERR_HANDLE);

  struct Other {
    uint32_t tag;
    uint8_t rest[512];
  } other{ZEN_TAG_AMR, {}};
  for (void* bad : {static_cast<void*>(nullptr), static_cast<void*>(&other)}) {
    uint32_t size = 0;
    int64_t a = 0, b = 0;
    zen_mp3_info info{};
    zen_mp3_frame f{};
    EXPECT_EQ(smp123fd_get_frm(bad, nullptr, 0, &size, &a, &b), SMP123FD_ERR_HANDLE);
    EXPECT_EQ(smp123fd_seek(bad, &time, &a), SMP123FD_ERR_HANDLE);
    EXPECT_EQ(smp123fd_get_info(bad, &info), SMP123FD_ERR_HANDLE);
    EXPECT_EQ(smp123fd_seek_frm(bad, &f), SMP123FD_ERR_HANDLE);
    EXPECT_EQ(smp123fd_add_idx(bad, &time, &pos), SMP123FD_ERR_HANDLE);
    EXPECT_EQ(smp123fd_parse_id3v1(bad), SMP123FD_ERR_HANDLE);
    EXPECT_EQ(smp123fd_parse_id3v2(bad), SMP123FD_ERR_HANDLE);
    smp123fd_delete(bad);
  }
  EXPECT_EQ(other.tag, ZEN_TAG_AMR);
}

TEST(Mp3Reader, ShortHostReads) {
  MemHost host(cat({bytes("xx"), frames(30)}));
  host.max_read = 100;
  zen_mp3_info info{};
  void* h = smp123fd_create(host.io(), nullptr, &info, nullptr);
  ASSERT_NE(h, nullptr);
  std::vector<uint8_t> buf(2048);
  uint32_t size = 0;
  int64_t pts = 0, next = 0;
  int n = 0;
  while (smp123fd_get_frm(h, buf.data(), 2048, &size, &pts, &next) == 0) {
    EXPECT_EQ(size, kSize128k);
    EXPECT_EQ(buf[4], uint8_t(1 + n));
    ++n;
  }
  EXPECT_EQ(n, 30);
  smp123fd_delete(h);
}

}  // namespace
