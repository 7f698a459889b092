// The reader on files made by lame, ffmpeg and eyeD3, against ffprobe's packets.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/support/mem_host.h"
#include "zendra/mp3.h"

namespace {

using zen::test::MemHost;

// The text of a value as UTF-8 when it is ASCII in any of the four encodings.
std::string ascii(const zen_text& t) {
  // A value without data gives a marker, so that an absent field and an empty string fail a
  // comparison differently.
  if (!t.data) return "<none>";
  std::string out;
  const bool wide = t.encoding == ZEN_TEXT_UTF16LE || t.encoding == ZEN_TEXT_UTF16BE;
  // The length counts bytes, not characters, so UTF-16 text is walked byte by byte and its zero
  // halves are dropped: 20 bytes of "Info Title" become 10 characters. This holds for ASCII
  // content alone; other characters would leave both of their bytes in the result.
  for (uint32_t i = 0; i < t.length; ++i)
    if (!wide || t.data[i] != 0) out.push_back(static_cast<char>(t.data[i]));
  return out;
}

// Takes the bytes as they are, without dropping zeros, so it suits values stored one byte per
// character, such as those of the ID3v1 test below.
std::string text(const zen_text& t) { return t.data ? std::string(reinterpret_cast<const char*>(t.data), t.length) : "<none>"; }

struct Delivered {
  std::vector<uint8_t> data;
  int64_t pts, next_pts;
};

// Reads from the current position until a call returns nonzero. End of file and an error look the
// same here, so callers must compare the number of frames with the reference list.
std::vector<Delivered> all_frames(void* h) {
  std::vector<Delivered> out;
  for (;;) {
    uint32_t size = 0;
    int64_t pts = 0, next = 0;
    // A null buffer asks for size and times without consuming the frame. The second call must then
    // deliver that same frame with the same times.
    if (smp123fd_get_frm(h, nullptr, 0, &size, &pts, &next) != 0) break;
    Delivered d{std::vector<uint8_t>(size), 0, 0};
    EXPECT_EQ(smp123fd_get_frm(h, d.data.data(), size, &size, &d.pts, &d.next_pts), 0);
    EXPECT_EQ(d.pts, pts);
    EXPECT_EQ(d.next_pts, next);
    d.data.resize(size);
    out.push_back(std::move(d));
  }
  return out;
}

// What create should report for one file. The samples field is per frame, and tagged means that
// the tags pointer is set as soon as create returns.
struct FileCase {
  const char* name;
  uint32_t layer, sample_rate, channels, samples, vbr;
  bool tagged;
};

const FileCase kFiles[] = {
    {"cbr.mp3", 3, 44100, 2, 1152, 0, true},
    {"cbr_info.mp3", 3, 44100, 2, 1152, 0, true},
    {"vbr_xing.mp3", 3, 44100, 2, 1152, 1, true},
    {"mono22k.mp3", 3, 22050, 1, 576, 0, false},
    {"tone.mp2", 2, 44100, 2, 1152, 0, false},
    {"junk.mp3", 3, 44100, 2, 1152, 0, false},
};

TEST(Mp3Files, FramesMatchFfprobe) {
  for (const FileCase& c : kFiles) {
    SCOPED_TRACE(c.name);
    MemHost host(zen::test::read_file(zen::test::data_path(std::string("mp3/") + c.name)));
    ASSERT_FALSE(host.data().empty());
    const auto ref = zen::test::read_ref(zen::test::data_path(std::string("mp3/") + c.name + ".ref"), 0);
    ASSERT_FALSE(ref.empty());
    zen_mp3_info info{};
    // Starts at a nonzero value, so the check for 0 proves that create writes the result on
    // success too.
    int32_t err = 99;
    void* h = smp123fd_create(host.io(), nullptr, &info, &err);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(info.codec_tag, 85u);
    EXPECT_EQ(info.max_frame_size, 2048u);
    EXPECT_EQ(info.layer, c.layer);
    EXPECT_EQ(info.sample_rate, c.sample_rate);
    EXPECT_EQ(info.channels, c.channels);
    EXPECT_EQ(info.samples_per_frame, c.samples);
    EXPECT_EQ(info.vbr, c.vbr);
    EXPECT_EQ(info.bits_per_sample, 16u);
    EXPECT_EQ(info.flag, 1u);
    // An ID3v1 tag fills the last 128 bytes of a file, so for cbr.mp3 this holds only if create
    // has already looked at the end.
    EXPECT_EQ(info.tags != nullptr, c.tagged);

    const auto frames = all_frames(h);
    // Stops the test on a mismatch, because the loop below indexes both lists with one counter.
    ASSERT_EQ(frames.size(), ref.size());
    // Times are in units of 100 ns, and the division truncates: 1152 samples at 44100 Hz give
    // 261224, not 261224.49. The mono file's 576 samples at 22050 Hz give the same value.
    const int64_t frame_time = int64_t{c.samples} * 10'000'000 / c.sample_rate;
    for (size_t i = 0; i < frames.size(); ++i) {
      ASSERT_EQ(frames[i].data.size(), ref[i].size) << "frame " << i;
      EXPECT_EQ(zen::test::md5_hex(frames[i].data), ref[i].md5) << "frame " << i;
      // Times are sums of truncated frame durations: each frame may lose
      // under one unit against ffprobe's exact (then truncated) times.
      EXPECT_EQ(frames[i].pts, static_cast<int64_t>(i) * frame_time);
      EXPECT_EQ(frames[i].next_pts, frames[i].pts + frame_time) << "frame " << i;
      // The lag grows with the index: at frame 100 the exact time is 26122448 and the sum is
      // 26122400, so the gap is 48 against a limit of 101.
      EXPECT_LE(ref[i].pts - frames[i].pts, static_cast<int64_t>(i) + 1) << "frame " << i;
      EXPECT_GE(ref[i].pts - frames[i].pts, 0) << "frame " << i;
    }
    // The duration from the Xing/Info frame count, or the byte-rate estimate.
    const int64_t exact = static_cast<int64_t>(ref.size()) * frame_time;
    // These two files carry a frame count, so their duration must match to the unit. The others
    // are estimated from the byte rate and get 2% of tolerance.
    if (c.vbr || std::string(c.name) == "cbr_info.mp3")
      EXPECT_EQ(info.duration, exact - frame_time);  // the header's count includes itself
    else
      EXPECT_NEAR(static_cast<double>(info.duration), static_cast<double>(exact), exact * 0.02);
    // The reader keeps one host handle open for as long as it lives, and delete has to give it
    // back.
    EXPECT_EQ(host.open_handles(), 1);
    smp123fd_delete(h);
    EXPECT_EQ(host.open_handles(), 0);
  }
}

TEST(Mp3Files, TagsOfEachKind) {
  // The host is handed back through the reference because the reader goes on using it after
  // create. Each block below therefore deletes the reader first and the host second.
  auto open = [](const char* name, MemHost*& host, zen_mp3_info& info) {
    host = new MemHost(zen::test::read_file(zen::test::data_path(std::string("mp3/") + name)));
    return smp123fd_create(host->io(), nullptr, &info, nullptr);
  };
  MemHost* host = nullptr;
  zen_mp3_info info{};

  void* h = open("cbr.mp3", host, info);  // ID3v1 only
  ASSERT_NE(h, nullptr);
  ASSERT_NE(info.tags, nullptr);
  EXPECT_EQ(text(info.tags->text[ZEN_TAG_TITLE]), "Short Title");
  EXPECT_EQ(text(info.tags->text[ZEN_TAG_ARTIST]), "Some Artist");
  EXPECT_EQ(text(info.tags->text[ZEN_TAG_ALBUM]), "An Album");
  EXPECT_EQ(text(info.tags->text[ZEN_TAG_GENRE]), "Rock");
  EXPECT_EQ(info.tags->year, 2001u);
  EXPECT_EQ(info.tags->track_number, 7u);
  // ID3v1 has no place for a total number of tracks, so the field must hold the absent marker
  // rather than 0.
  EXPECT_EQ(info.tags->track_count, ZEN_TAG_NUMBER_ABSENT);
  smp123fd_delete(h);
  delete host;

  h = open("cbr_info.mp3", host, info);  // ID3v2.3 with a PNG, and an ID3v1 tag that is not read
  ASSERT_NE(h, nullptr);
  ASSERT_NE(info.tags, nullptr);
  EXPECT_EQ(info.tags->text[ZEN_TAG_TITLE].encoding, ZEN_TEXT_UTF16LE);  // eyeD3 writes UTF-16 with FF FE
  // Ten characters of two bytes each: the byte order mark is not part of the value.
  EXPECT_EQ(info.tags->text[ZEN_TAG_TITLE].length, 20u);
  EXPECT_EQ(ascii(info.tags->text[ZEN_TAG_TITLE]), "Info Title");
  EXPECT_EQ(ascii(info.tags->text[ZEN_TAG_ARTIST]), "Info Artist");
  EXPECT_EQ(ascii(info.tags->text[ZEN_TAG_GENRE]), "Trance");
  EXPECT_EQ(info.tags->track_number, 3u);
  EXPECT_EQ(info.tags->track_count, 12u);
  ASSERT_EQ(info.tags->picture_count, 1u);
  EXPECT_EQ(info.tags->pictures[0].image_type, ZEN_IMAGE_PNG);
  EXPECT_EQ(info.tags->pictures[0].size, 95u);
  smp123fd_delete(h);
  delete host;

  h = open("vbr_xing.mp3", host, info);  // ID3v2.4 with a JPEG
  ASSERT_NE(h, nullptr);
  ASSERT_NE(info.tags, nullptr);
  EXPECT_EQ(ascii(info.tags->text[ZEN_TAG_TITLE]), "VBR Title");
  EXPECT_EQ(info.tags->track_number, 5u);
  EXPECT_EQ(info.tags->track_count, 9u);
  EXPECT_EQ(info.tags->disc_number, 2u);
  EXPECT_EQ(info.tags->year, ZEN_TAG_NUMBER_ABSENT);
  ASSERT_EQ(info.tags->picture_count, 1u);
  EXPECT_EQ(info.tags->pictures[0].image_type, ZEN_IMAGE_JPEG);
  // JPEG data starts with FF, so the pointer is at the image itself and not at the frame fields
  // that precede it.
  EXPECT_EQ(info.tags->pictures[0].data[0], 0xFF);

  // The scan run again gives the same record, not a second copy of the picture.
  zen_mp3_info again{};
  EXPECT_EQ(smp123fd_get_info(h, &again), 0);
  EXPECT_EQ(again.duration, info.duration);
  ASSERT_NE(again.tags, nullptr);
  EXPECT_EQ(again.tags->picture_count, 1u);
  smp123fd_delete(h);
  delete host;
}

TEST(Mp3Files, Id3v1ReadMidwayRestoresTheHostPosition) {
  MemHost host(zen::test::read_file(zen::test::data_path("mp3/cbr.mp3")));
  const auto ref = zen::test::read_ref(zen::test::data_path("mp3/cbr.mp3.ref"), 0);
  void* h = smp123fd_create(host.io(), nullptr, nullptr, nullptr);
  ASSERT_NE(h, nullptr);
  // Matches the max_frame_size that the first test expects from create, so a frame of this file
  // fits.
  std::vector<uint8_t> buf(2048);
  uint32_t size = 0;
  int64_t pts = 0, next = 0;
  size_t n = 0;
  while (smp123fd_get_frm(h, buf.data(), 2048, &size, &pts, &next) == 0) {
    ASSERT_LT(n, ref.size());
    buf.resize(size);
    EXPECT_EQ(zen::test::md5_hex(buf), ref[n].md5) << n;
    buf.resize(2048);
    // The count goes up before the test, so the tag is first read after 20 frames and then after
    // every 20 more. That read needs the end of the file; if the position were not put back, the
    // next frame's hash would differ.
    if (++n % 20 == 0) {
      EXPECT_EQ(smp123fd_parse_id3v1(h), 0);
    }
  }
  EXPECT_EQ(n, ref.size());
  smp123fd_delete(h);
}

TEST(Mp3Files, XingSeekLandsOnFrameStartsNearTheTarget) {
  MemHost host(zen::test::read_file(zen::test::data_path("mp3/vbr_xing.mp3")));
  const auto ref = zen::test::read_ref(zen::test::data_path("mp3/vbr_xing.mp3.ref"), 0);
  // A seek may land on a frame whose index is not known here, so membership is checked instead of
  // order. A start inside a frame would give a hash that is not in the set.
  std::set<std::string> frame_hashes;
  for (const auto& p : ref) frame_hashes.insert(p.md5);
  zen_mp3_info info{};
  void* h = smp123fd_create(host.io(), nullptr, &info, nullptr);
  ASSERT_NE(h, nullptr);
  const int64_t interval = info.duration / 100;  // the Xing table's step
  // The order goes forward and then back, so seeks to earlier positions are covered as well.
  for (int percent : {25, 50, 90, 10, 0}) {
    // The offset moves the target off the table's points, so the seek has to round down. With a
    // duration of 100000000 the step is 1000000; at 25% the target is 25012345 and the point
    // 25000000, a gap of 12345.
    const int64_t target = info.duration * percent / 100 + 12345;
    int64_t actual = -1;
    ASSERT_EQ(smp123fd_seek(h, &target, &actual), 0) << percent;
    EXPECT_LE(actual, target) << percent;
    EXPECT_LE(target - actual, interval) << percent;
    std::vector<uint8_t> buf(2048);
    uint32_t size = 0;
    int64_t pts = 0, next = 0;
    ASSERT_EQ(smp123fd_get_frm(h, buf.data(), 2048, &size, &pts, &next), 0);
    buf.resize(size);
    // The first frame after a seek must carry the time the seek reported, or playback times would
    // jump.
    EXPECT_EQ(pts, actual);
    EXPECT_TRUE(frame_hashes.count(zen::test::md5_hex(buf))) << "not a whole frame after seeking to " << percent << "%";
  }
  smp123fd_delete(h);
}

}  // namespace
