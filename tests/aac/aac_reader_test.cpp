// The AAC reader on real ADTS and ADIF files and on byte-built fixtures.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "tests/aac/aac_fixtures.h"
#include "tests/support/failing_new.h"
#include "tests/support/mem_host.h"
#include "zendra/aac.h"

namespace {

using zen::aac::test::AdtsHeader;
using zen::aac::test::adts_file;
using zen::aac::test::adts_frame;
using zen::aac::test::BitWriter;
using zen::aac::test::filler;
using zen::test::MemHost;

// Drives the AAC reader through its C interface: opening, reading, seeking, format queries, and
// failures of memory and host. Most tests build or load a byte vector, open it with Open, and pull
// frames with next(), comparing payload, time and return code. Times are in units of 100 ns, and a
// frame of 1024 samples lasts 10'240'000'000 / rate rounded down, 232199 at 44100 Hz; expected
// times are multiples of that rounded value. Built frames carry filler() payloads seeded with the
// frame number cut to a byte, so the payload tells which frame a seek reached.
int64_t frame_time(uint32_t rate) { return 10'240'000'000LL / rate; }

std::vector<uint8_t> sample(const std::string& name) {
  return zen::test::read_file(zen::test::data_path("aac/" + name));
}

// A reader over a host; deleted with the test.
struct Open {
  // The host is a member and is built before the reader that uses it; it is also destroyed after
  // the destructor body has deleted the reader.
  explicit Open(std::vector<uint8_t> bytes, const int64_t* hint = nullptr) : host(std::move(bytes)) {
    h = saacfd_create(host.io(), hint, &info, &err);
  }
  ~Open() { saacfd_delete(h); }
  MemHost host;
  zen_aac_info info{};
  // Starts at a value no test expects, so a create call that never writes the error shows up.
  int32_t err = 99;
  void* h = nullptr;
};

// One result of next(). Times stay -1 when the size query fails without writing them.
struct Frame {
  int32_t rc = 0;
  std::vector<uint8_t> data;
  int64_t pts = -1, next = -1;
};

// The size query, then the frame in a buffer of exactly that size.
Frame next(void* h) {
  Frame f;
  uint32_t size = 0;
  // A null buffer asks for the size and leaves the frame in place, so the second call reads the
  // same one.
  f.rc = saacfd_get_frm(h, nullptr, 0, &size, &f.pts, &f.next);
  if (f.rc != 0) return f;
  f.data.assign(size + 1, 0);  // never NULL, even for an empty frame
  int64_t pts = -1, nxt = -1;
  uint32_t got = 0;
  f.rc = saacfd_get_frm(h, f.data.data(), size, &got, &pts, &nxt);
  // Takes the spare byte off again, so the data compares equal to a bare payload.
  f.data.resize(size);
  EXPECT_EQ(got, size);
  // ADIF size queries report only the size.
  if (f.rc == 0 && f.pts != -1 && f.pts != pts) ADD_FAILURE() << "query pts " << f.pts << " read pts " << pts;
  // The times of the real read are kept, because the query may have left them at -1.
  f.pts = pts;
  f.next = nxt;
  return f;
}

// Length of a leading ID3v2 tag, or 0 without one. The size field holds seven bits per byte and
// excludes the 10-byte header: 0, 0, 1, 72 gives 128 + 72 = 200, so 210 in all.
size_t id3_size(const std::vector<uint8_t>& d) {
  if (d.size() < 10 || d[0] != 'I' || d[1] != 'D' || d[2] != '3') return 0;
  return 10 + ((d[6] << 21) | (d[7] << 14) | (d[8] << 7) | d[9]);
}

// What the reader must report for one sample file; `asc` holds the two bytes expected from
// saacfd_get_fmt.
struct RealFile {
  const char* name;
  uint32_t format;
  uint32_t rate;
  uint32_t channels;
  uint32_t header;  // ADTS header bytes (0 for ADIF)
  uint8_t asc[2];
};

// Each sample has a ".ref" file beside it, which lists size, MD5, time and duration of its frames.
const RealFile kRealFiles[] = {
    {"lc_stereo_44100.aac", SAACFD_FORMAT_ADTS, 44100, 2, 7, {0x12, 0x10}},
    {"mono_22050_tags.aac", SAACFD_FORMAT_ADTS, 22050, 1, 7, {0x13, 0x88}},
    {"mpeg2_48000_crc.aac", SAACFD_FORMAT_ADTS, 48000, 2, 9, {0x11, 0x90}},
    {"pce_3ch_32000.aac", SAACFD_FORMAT_ADTS, 32000, 3, 7, {0x12, 0x98}},
    {"noise_51_48000.aac", SAACFD_FORMAT_ADTS, 48000, 6, 7, {0x11, 0xB0}},
    {"main_pred_44100.aac", SAACFD_FORMAT_ADTS, 44100, 2, 7, {0x0A, 0x10}},
    {"lc_stereo_44100.adif", SAACFD_FORMAT_ADIF, 44100, 2, 0, {0x12, 0x10}},
};

// The references cover whole frames, while the reader delivers only payloads. The test therefore
// puts the file's own header bytes back in front before hashing.
TEST(AacReader, RealFilesMatchTheirReferences) {
  for (const RealFile& f : kRealFiles) {
    SCOPED_TRACE(f.name);
    const auto bytes = sample(f.name);
    ASSERT_FALSE(bytes.empty());
    const auto ref = zen::test::read_ref(zen::test::data_path(std::string("aac/") + f.name + ".ref"));
    ASSERT_FALSE(ref.empty());
    Open o(bytes);
    ASSERT_NE(o.h, nullptr) << o.err;
    EXPECT_EQ(o.err, 0);
    EXPECT_EQ(o.info.codec_tag, 255u);
    EXPECT_EQ(o.info.format, f.format);
    EXPECT_EQ(o.info.max_frame_size, 4608u);
    EXPECT_EQ(o.info.sample_rate, f.rate);
    EXPECT_EQ(o.info.bits_per_sample, 16u);
    EXPECT_EQ(o.info.channels, f.channels);
    EXPECT_EQ(o.info.seekable, 1u);
    if (f.format == SAACFD_FORMAT_ADTS) {
      EXPECT_EQ(o.info.vbr, 1u);  // ffmpeg marks its ADTS frames with buffer fullness 0x7FF
      // The duration is the frame count times the rounded frame time, not a total rounded once at
      // the end.
      EXPECT_EQ(o.info.duration, static_cast<int64_t>(ref.size()) * frame_time(f.rate));
      // The rate is taken over the whole file, so headers and tags count as well.
      EXPECT_EQ(o.info.avg_byte_rate, bytes.size() * 10'000'000 / o.info.duration);
    }
    uint8_t asc[2] = {0, 0};
    uint32_t asc_size = 0;
    EXPECT_EQ(saacfd_get_fmt(o.h, asc, 2, &asc_size), 0);
    EXPECT_EQ(asc_size, 2u);
    EXPECT_EQ(asc[0], f.asc[0]);
    EXPECT_EQ(asc[1], f.asc[1]);

    // Walks the source file alongside the reader, starting behind any ID3v2 tag.
    size_t pos = id3_size(bytes);
    for (size_t i = 0; i < ref.size(); ++i) {
      SCOPED_TRACE(i);
      const Frame fr = next(o.h);
      ASSERT_EQ(fr.rc, 0);
      // Checked before the header is copied, so a wrong frame size stops the test at the first
      // frame that differs.
      ASSERT_EQ(fr.data.size() + f.header, ref[i].size);
      std::vector<uint8_t> whole(bytes.begin() + pos, bytes.begin() + pos + f.header);
      whole.insert(whole.end(), fr.data.begin(), fr.data.end());
      EXPECT_EQ(zen::test::md5_hex(whole), ref[i].md5);
      pos += ref[i].size;
      EXPECT_EQ(fr.pts, static_cast<int64_t>(i) * frame_time(f.rate));
      // Rounding down loses less than one tick per frame, so after i frames the two clocks may be
      // up to i ticks apart, plus one for the reference's own rounding.
      EXPECT_LE(std::abs(fr.pts - ref[i].pts), static_cast<int64_t>(i) + 1);  // ffprobe rounds later
      EXPECT_EQ(fr.next, fr.pts + frame_time(f.rate));
      EXPECT_EQ(fr.next - fr.pts, ref[i].duration);
    }
    // After the last reference frame nothing more may come, not even from trailing tags.
    EXPECT_EQ(next(o.h).rc, SAACFD_END);
  }
}

// ADIF blocks carry no lengths to add up, so the duration follows from the data size and the bit
// rate in the header.
TEST(AacReader, AdifDurationComesFromTheBitRate) {
  const auto bytes = sample("lc_stereo_44100.adif");
  Open o(bytes);
  ASSERT_NE(o.h, nullptr);
  EXPECT_EQ(o.info.vbr, 0u);  // bitstream_type 0
  // The header: "ADIF", 9 bytes of fields and one program configuration.
  const uint32_t bit_rate = ((bytes[4] & 0x0F) << 19) | (bytes[5] << 11) | (bytes[6] << 3) | (bytes[7] >> 5);
  // The 23-bit rate is pieced together from 4, 8, 8 and 3 bits of bytes 4 to 7.
  EXPECT_EQ(o.info.avg_byte_rate, bit_rate / 8);
  const int64_t data_start = 17;
  // The header's 17 bytes are not audio and are left out. The division uses the byte rate already
  // rounded down, as the reader's result does.
  EXPECT_EQ(o.info.duration, (static_cast<int64_t>(bytes.size()) - data_start) * 10'000'000 / (bit_rate / 8));
}

// Seeks on four kinds of file: plain ADTS, ADTS with CRC, ADTS with tags, and ADIF.
TEST(AacReader, SeeksOnRealFiles) {
  for (const RealFile& f : kRealFiles) {
    const std::string name = f.name;
    if (name != "lc_stereo_44100.aac" && name != "lc_stereo_44100.adif" && name != "mpeg2_48000_crc.aac" &&
        name != "mono_22050_tags.aac")
      continue;
    SCOPED_TRACE(name);
    const auto ref = zen::test::read_ref(zen::test::data_path("aac/" + name + ".ref"));
    const auto bytes = sample(name);
    std::vector<size_t> starts;  // file position of each frame, header included
    // `pos` moves on by the size of the frame just stored, since the increment runs after the loop
    // body.
    for (size_t i = 0, pos = id3_size(bytes); i < ref.size(); pos += ref[i++].size) starts.push_back(pos);
    Open o(bytes);
    ASSERT_NE(o.h, nullptr);
    const int64_t ft = frame_time(o.info.sample_rate);
    // Forward, backward, to the start, and into the middle of a frame.
    const int64_t d = static_cast<int64_t>(ref.size()) * ft;
    // The last target lies one tick before the final frame starts; 30 and a half frames falls
    // inside a frame and 10 frames exactly on a boundary.
    for (int64_t target : {d * 6 / 10, d / 5, int64_t{0}, 30 * ft + ft / 2, 10 * ft, d - ft - 1}) {
      SCOPED_TRACE(target);
      int64_t actual = -1;
      ASSERT_EQ(saacfd_seek(o.h, &target, &actual), 0);
      // Rounds up, which changes nothing for a whole multiple: 464398 gives (464398 + 232198) /
      // 232199 = 2. Any other time fails the next check.
      const size_t k = static_cast<size_t>((actual + ft - 1) / ft);
      EXPECT_EQ(actual, static_cast<int64_t>(k) * ft);
      // The landing point may lie up to one frame before or after the target.
      EXPECT_GE(actual + ft, target);
      EXPECT_LE(actual, target + ft);
      const Frame fr = next(o.h);
      ASSERT_EQ(fr.rc, 0);
      // The first frame after a seek must carry the time the seek reported.
      EXPECT_EQ(fr.pts, actual);
      ASSERT_LT(k, ref.size());
      // The delivered payload behind the file's own header is the reference frame.
      ASSERT_EQ(fr.data.size() + f.header, ref[k].size) << "frame " << k;
      // ADIF has a header size of 0 in the table, so nothing is put in front there.
      std::vector<uint8_t> whole(bytes.begin() + static_cast<long>(starts[k]),
                                 bytes.begin() + static_cast<long>(starts[k] + f.header));
      whole.insert(whole.end(), fr.data.begin(), fr.data.end());
      EXPECT_EQ(zen::test::md5_hex(whole), ref[k].md5) << "frame " << k;
    }
  }
}

// The hint decides where the duration comes from, and with it whether the file counts as seekable
// and whether a byte rate is given.
TEST(AacReader, DurationHints) {
  const auto bytes = sample("lc_stereo_44100.aac");
  const int64_t frames = static_cast<int64_t>(zen::test::read_ref(zen::test::data_path("aac/lc_stereo_44100.aac.ref")).size());
  const int64_t measured = frames * frame_time(44100);
  struct Case {
    int64_t hint;
    int64_t duration;
    uint32_t seekable;
    uint32_t byte_rate;
  };
  // 0 measures the file; -2 leaves duration, seekable and rate at 0; a positive hint is taken as
  // the duration and also divides the byte rate; -1 estimates and gives no rate.
  const Case cases[] = {
      {0, measured, 1, static_cast<uint32_t>(bytes.size() * 10'000'000 / measured)},
      {-2, 0, 0, 0},
      {123456789, 123456789, 1, static_cast<uint32_t>(bytes.size() * 10'000'000 / 123456789)},
      // Fewer than 1000 frames: the estimate covers the whole file.
      {-1, measured, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hint);
    Open o(bytes, &c.hint);
    ASSERT_NE(o.h, nullptr);
    EXPECT_EQ(o.info.duration, c.duration);
    EXPECT_EQ(o.info.seekable, c.seekable);
    EXPECT_EQ(o.info.avg_byte_rate, c.byte_rate);
    // get_info repeats the same scan.
    zen_aac_info again{};
    EXPECT_EQ(saacfd_get_info(o.h, &again), 0);
    EXPECT_EQ(std::memcmp(&again, &o.info, sizeof again), 0);
    // The repeated scan must not move playback: the first frame still comes next.
    EXPECT_EQ(next(o.h).pts, 0);
  }
}

// The estimate scales the time of the first 1000 frames by file size, so it is wrong on purpose
// when later frames are larger.
TEST(AacReader, EstimateFromTheFirstThousandFrames) {
  // 1500 frames: 1000 of 100-byte payloads, then 500 of 300 bytes.
  AdtsHeader h;
  auto bytes = adts_file(h, 1000, 100);
  const auto tail = adts_file(h, 500, 300);
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  const int64_t hint = SAACFD_HINT_ESTIMATE;
  Open o(bytes, &hint);
  ASSERT_NE(o.h, nullptr);
  // 107 is the 7-byte header plus 100. Here 260500 bytes against 107000 give about 56.5 s,
  // although the 1500 frames last about 34.8 s.
  const double expected = static_cast<double>(bytes.size()) * (1000.0 * frame_time(44100)) / (1000.0 * 107);
  EXPECT_EQ(o.info.duration, static_cast<int64_t>(expected));
  EXPECT_EQ(o.info.avg_byte_rate, 0u);
}

// Without seek points from the scan, a far seek has to guess a byte position. The times it reports
// are then nominal, unlike those of a seek that counts frames.
TEST(AacReader, ConstantRateSeekJumpsByProportionAndPlaybackAddsPoints) {
  AdtsHeader h;
  h.fullness = 0x100;               // not variable rate: no points from the scan
  const auto bytes = adts_file(h, 900, 93);  // 100-byte frames, about 20.9 s
  Open o(bytes);
  ASSERT_NE(o.h, nullptr);
  EXPECT_EQ(o.info.vbr, 0u);
  const int64_t ft = frame_time(44100);
  const int64_t duration = 900 * ft;
  ASSERT_EQ(o.info.duration, duration);
  // Beyond the first 5 s the seek jumps in proportion and lands exactly on the target time.
  int64_t target = 12'000'000'0, actual = 0;
  ASSERT_EQ(saacfd_seek(o.h, &target, &actual), 0);
  EXPECT_EQ(actual, target);
  Frame fr = next(o.h);
  ASSERT_EQ(fr.rc, 0);
  EXPECT_EQ(fr.pts, target);
  // The jump aims at byte 51679 of 90000, inside frame 516 of 100 bytes, so the next whole frame
  // is 517. It is reported at 12 s although counting frames would put it at about 12.005 s.
  const size_t k = static_cast<size_t>(static_cast<double>(target) / duration * bytes.size()) / 100 + 1;
  EXPECT_EQ(fr.data, filler(93, static_cast<uint8_t>(k)));
  // From the start again, playing 8 s adds a point at 5 s; a seek to 7 s then starts from it.
  target = 0;
  ASSERT_EQ(saacfd_seek(o.h, &target, &actual), 0);
  EXPECT_EQ(actual, 0);
  // 350 frames last about 8.1 s, which passes the 5 s mark.
  for (int i = 0; i < 350; ++i) ASSERT_EQ(next(o.h).rc, 0);
  target = 70'000'000;
  ASSERT_EQ(saacfd_seek(o.h, &target, &actual), 0);
  // Stepping from a point counts whole frames, so the time is a frame boundary: 70'000'000 /
  // 232199 gives frame 301.
  EXPECT_EQ(actual, target / ft * ft);
  fr = next(o.h);
  EXPECT_EQ(fr.data, filler(93, static_cast<uint8_t>(target / ft)));
  // Past the end.
  target = duration + 50'000'000;
  // A target beyond the measured duration is refused as the end, not moved back to the last frame.
  EXPECT_EQ(saacfd_seek(o.h, &target, &actual), SAACFD_END);
}

// With no duration there is no proportion to jump by, so the reader steps frame by frame. The 12 s
// target then gives frame 516, where the proportional jump gave 517.
TEST(AacReader, WithoutADurationSeeksStepFromThePoints) {
  AdtsHeader h;
  h.fullness = 0x100;
  const int64_t hint = SAACFD_HINT_NONE;
  Open o(adts_file(h, 900, 93), &hint);
  ASSERT_NE(o.h, nullptr);
  EXPECT_EQ(o.info.duration, 0);
  const int64_t ft = frame_time(44100);
  int64_t target = 120'000'000, actual = 0;
  ASSERT_EQ(saacfd_seek(o.h, &target, &actual), 0);
  EXPECT_EQ(actual, target / ft * ft);
  EXPECT_EQ(next(o.h).data, filler(93, static_cast<uint8_t>(target / ft)));
}

TEST(AacReader, TruncatedLastFrameIsDropped) {
  auto bytes = adts_file(AdtsHeader{}, 4, 80);
  // Four frames of 87 bytes lose 40, so the last has only 47 bytes left and counts neither in the
  // duration nor in playback.
  bytes.resize(bytes.size() - 40);
  Open o(bytes);
  ASSERT_NE(o.h, nullptr);
  EXPECT_EQ(o.info.duration, 3 * frame_time(44100));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(next(o.h).data, filler(80, static_cast<uint8_t>(i)));
  EXPECT_EQ(next(o.h).rc, SAACFD_END);
}

// A fullness of 0x7FF makes the stream variable rate, and the scan itself then records the points,
// so seeks are exact to the frame without any playback first.
TEST(AacReader, VariableRateScanCollectsPointsEveryFiveSeconds) {
  AdtsHeader h;  // fullness 0x7FF
  const auto bytes = adts_file(h, 900, 93);
  Open o(bytes);
  ASSERT_NE(o.h, nullptr);
  const int64_t ft = frame_time(44100);
  // Descending targets, so the second and third seeks go backward. They reach frames 818, 531 and
  // 236.
  for (int64_t target : {int64_t{190'000'000}, int64_t{123'456'789}, int64_t{55'000'000}}) {
    int64_t actual = 0;
    ASSERT_EQ(saacfd_seek(o.h, &target, &actual), 0);
    EXPECT_EQ(actual, target / ft * ft);
    const Frame fr = next(o.h);
    EXPECT_EQ(fr.data, filler(93, static_cast<uint8_t>(target / ft)));
  }
}

// Decides what is accepted as the first frame when a file is opened: a plausible header alone is
// not enough, as it must also lead to another frame.
TEST(AacReader, FirstFrameSearch) {
  AdtsHeader mpeg2;
  mpeg2.id = 1;
  AdtsHeader mpeg2_profile3 = mpeg2;
  mpeg2_profile3.profile = 3;
  AdtsHeader mpeg4_profile3;
  mpeg4_profile3.profile = 3;
  AdtsHeader bad_rate;
  bad_rate.sf_index = 12;
  AdtsHeader crc;
  crc.crc = true;
  // Begins with bytes that look like a sync word but lead to no frame, so the search has to go on
  // behind them.
  std::vector<uint8_t> junk_then_frames = {0xFF, 0xF1, 0x00, 0x12, 0x34};
  const auto frames = adts_file(AdtsHeader{}, 3, 20);
  junk_then_frames.insert(junk_then_frames.end(), frames.begin(), frames.end());
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int32_t err;
  };
  // Profile 3 is accepted under MPEG-4 and refused under MPEG-2, with otherwise equal headers. The
  // random bytes cannot match, because filler() never yields 0xFF.
  const Case cases[] = {
      {"two MPEG-2 frames", adts_file(mpeg2, 2, 20), 0},
      {"a single frame alone", adts_file(AdtsHeader{}, 1, 20), SAACFD_ERR_NO_FRAME},
      {"MPEG-2 profile 3", adts_file(mpeg2_profile3, 3, 20), SAACFD_ERR_NO_FRAME},
      {"MPEG-4 profile 3", adts_file(mpeg4_profile3, 3, 20), 0},
      {"sampling frequency index 12", adts_file(bad_rate, 3, 20), SAACFD_ERR_NO_FRAME},
      {"junk before the frames", junk_then_frames, 0},
      {"CRC frames", adts_file(crc, 3, 20), 0},
      {"an empty file", {}, SAACFD_ERR_NO_FRAME},
      {"random bytes", filler(5000, 3), SAACFD_ERR_NO_FRAME},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Open o(c.bytes);
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(o.h != nullptr, c.err == 0);
    // A failed open must give its host handle back, a successful one keeps exactly one.
    EXPECT_EQ(o.host.open_handles(), c.err == 0 ? 1 : 0);
  }
}

TEST(AacReader, SkipsAnId3v2TagInFront) {
  // The tag's body holds what looks like two ADTS frames; the search starts after the tag.
  std::vector<uint8_t> body = adts_file(AdtsHeader{}, 2, 30);
  // The two frames take 74 bytes; zeros fill the tag's body up to 200.
  body.resize(200, 0);
  // The last two size bytes hold seven bits each: 1 stands for 128 and 200 - 128 = 72 is the rest.
  std::vector<uint8_t> bytes = {'I', 'D', '3', 4, 0, 0, 0, 0, 1, static_cast<uint8_t>(body.size() - 128)};
  bytes.insert(bytes.end(), body.begin(), body.end());
  const auto frames = adts_file(AdtsHeader{}, 3, 50);
  bytes.insert(bytes.end(), frames.begin(), frames.end());
  Open o(bytes);
  ASSERT_NE(o.h, nullptr);
  // Three frames, not five: those inside the tag are not counted.
  EXPECT_EQ(o.info.duration, 3 * frame_time(44100));
  EXPECT_EQ(next(o.h).data, filler(50, 0));
}

// With a CRC the header is 9 bytes, so a 59-byte frame must deliver exactly its 50 payload bytes.
TEST(AacReader, CrcFramesAreDeliveredWithoutTheNineByteHeader) {
  AdtsHeader crc;
  crc.crc = true;
  Open o(adts_file(crc, 4, 50));
  ASSERT_NE(o.h, nullptr);
  for (int i = 0; i < 4; ++i) {
    const Frame fr = next(o.h);
    ASSERT_EQ(fr.rc, 0);
    EXPECT_EQ(fr.data, filler(50, static_cast<uint8_t>(i)));
  }
  EXPECT_EQ(next(o.h).rc, SAACFD_END);
}

TEST(AacReader, FrameLengthsShorterThanTheHeader) {
  // A 7-byte frame without CRC is an empty frame; with a CRC a length of 7 cannot hold the header.
  AdtsHeader plain, crc;
  crc.crc = true;
  std::vector<uint8_t> empty_frames;
  for (int i = 0; i < 3; ++i) {
    const auto f = adts_frame(plain, {});
    empty_frames.insert(empty_frames.end(), f.begin(), f.end());
  }
  {
    Open o(empty_frames);
    ASSERT_NE(o.h, nullptr);
    for (int i = 0; i < 3; ++i) {
      const Frame fr = next(o.h);
      EXPECT_EQ(fr.rc, 0);
      EXPECT_TRUE(fr.data.empty());
      // An empty frame still takes a full frame of time.
      EXPECT_EQ(fr.pts, i * frame_time(44100));
    }
    EXPECT_EQ(next(o.h).rc, SAACFD_END);
  }
  std::vector<uint8_t> short_crc;
  for (int i = 0; i < 3; ++i) {
    const auto f = adts_frame(crc, {}, 7);
    // Only 7 of the 9 bytes written are kept, so the frames really are 7 bytes apart as their
    // length field says. The refusal then comes from the CRC header not fitting, not from a
    // missing next frame.
    short_crc.insert(short_crc.end(), f.begin(), f.begin() + 7);
  }
  Open o(short_crc);
  EXPECT_EQ(o.err, SAACFD_ERR_NO_FRAME);
}

// One stream with several obstacles: junk, an oversized frame and a trailing tag. A frame counts
// only if another frame or the closing tag follows at its end.
TEST(AacReader, PlaybackFrameSearch) {
  AdtsHeader h;
  auto frame = [&](size_t payload, uint8_t seed) { return adts_frame(h, filler(payload, seed)); };
  std::vector<uint8_t> bytes;
  auto add = [&](const std::vector<uint8_t>& b) { bytes.insert(bytes.end(), b.begin(), b.end()); };
  add(frame(40, 0));
  add(frame(40, 1));          // followed by junk: not a frame
  // The final 0xFF joins the 0xFF of the next header into a sync word one byte too early, so the
  // search must reject it and move on by one.
  add({0x01, 0x02, 0xFF});
  add(frame(5000, 2));        // longer than 4608 bytes, followed by a frame: skipped whole
  add(frame(40, 3));
  add(frame(4700, 4));        // long, but the last frame before an ID3v1 tag
  // An ID3v1 tag is 128 bytes starting with "TAG"; here it takes the place of the next frame as
  // proof of the last one.
  std::vector<uint8_t> tag(128, 0);
  std::memcpy(tag.data(), "TAG", 3);
  add(tag);
  Open o(bytes);
  ASSERT_NE(o.h, nullptr);
  EXPECT_EQ(next(o.h).data, filler(40, 0));
  // Frame 1 fails because junk follows it, and frame 2 is over the limit.
  EXPECT_EQ(next(o.h).data, filler(40, 3));
  // The last payload (4700 bytes) is larger than any frame the host is asked to hold.
  uint32_t size = 0;
  int64_t pts = 0, nxt = 0;
  // The size query still reports the oversized frame; only the read refuses it.
  ASSERT_EQ(saacfd_get_frm(o.h, nullptr, 0, &size, &pts, &nxt), 0);
  EXPECT_EQ(size, 4700u);
  std::vector<uint8_t> buf(8192, 0);
  // The buffer is large enough, so the refusal comes from the frame's size. Nothing is written to
  // the buffer.
  EXPECT_EQ(saacfd_get_frm(o.h, buf.data(), 8192, &size, &pts, &nxt), SAACFD_ERR_NO_FRAME);
  EXPECT_EQ(buf, std::vector<uint8_t>(8192, 0));
  EXPECT_EQ(next(o.h).rc, SAACFD_END);
}

// A buffer that is too small is left untouched, the needed size is reported, and the same frame
// can be read again.
TEST(AacReader, SmallBufferLeavesTheFrameUnconsumed) {
  Open o(adts_file(AdtsHeader{}, 3, 60));
  ASSERT_NE(o.h, nullptr);
  std::vector<uint8_t> buf(80, 0xAA);
  uint32_t size = 0;
  int64_t pts = -1, nxt = -1;
  // One byte short of the 60-byte payload, the closest failing case.
  EXPECT_EQ(saacfd_get_frm(o.h, buf.data(), 59, &size, &pts, &nxt), SAACFD_ERR_BUF_SMALL);
  EXPECT_EQ(size, 60u);
  EXPECT_EQ(buf, std::vector<uint8_t>(80, 0xAA));
  const Frame fr = next(o.h);
  EXPECT_EQ(fr.pts, 0);
  EXPECT_EQ(fr.data, filler(60, 0));

  Open adif(sample("lc_stereo_44100.adif"));
  ASSERT_NE(adif.h, nullptr);
  // The size query accepts null pointers for both times.
  ASSERT_EQ(saacfd_get_frm(adif.h, nullptr, 0, &size, nullptr, nullptr), 0);
  std::vector<uint8_t> small(size, 0xAA);
  EXPECT_EQ(saacfd_get_frm(adif.h, small.data(), size - 1, &size, &pts, &nxt), SAACFD_ERR_BUF_SMALL);
  EXPECT_EQ(next(adif.h).pts, 0);
}

// Configuration 0 says nothing about channels in the header, so the count has to come from parsing
// the first block.
TEST(AacReader, ChannelConfigurationZero) {
  // Garbage after the header: the syntax parse fails and the channel count stays 0.
  AdtsHeader h;
  h.channel_config = 0;
  Open garbage(adts_file(h, 3, 64));
  ASSERT_NE(garbage.h, nullptr);
  EXPECT_EQ(garbage.info.channels, 0u);
  // A real block of one channel pair.
  BitWriter w;
  // A channel pair without a common window, so each channel brings its own window fields, written
  // by the loop below.
  w.put(1, 3).put(0, 4).put(0, 1);
  for (int ch = 0; ch < 2; ++ch) w.put(100, 8).put(0, 1).put(0, 2).put(0, 1).put(0, 6).put(0, 1).put(0, 3);
  // The end marker. The block has 55 bits, and the unused last bit of its 7 bytes is 0.
  w.put(7, 3);
  std::vector<uint8_t> bytes;
  for (int i = 0; i < 3; ++i) {
    const auto f = adts_frame(h, w.bytes());
    bytes.insert(bytes.end(), f.begin(), f.end());
  }
  Open pair(bytes);
  ASSERT_NE(pair.h, nullptr);
  EXPECT_EQ(pair.info.channels, 2u);
}

// An ADIF header with the given program configurations and bitstream type, then blocks.
std::vector<uint8_t> adif(int configs, uint32_t variable_rate, const std::vector<uint8_t>& blocks,
                          uint32_t comment = 0) {
  BitWriter w;
  w.put(0x41444946, 32).put(1, 1).put(0, 32).put(0, 32).put(0, 8);  // with a copyright id
  // The program count is stored minus one, which lets four bits express 1 to 16.
  w.put(0, 2).put(variable_rate, 1).put(64000, 23).put(configs - 1, 4);
  for (int i = 0; i < configs; ++i) {
    // A constant-rate header puts a 20-bit buffer fullness before each program.
    if (!variable_rate) w.put(0, 20);
    const uint32_t fronts = i == configs - 1 ? 1 : 2;  // the last one: one single channel element
    w.put(i, 4).put(1, 2).put(4, 4).put(fronts, 4).put(0, 4).put(0, 4).put(0, 2).put(0, 3).put(0, 4);
    w.put(0, 3);
    // The front elements are single channels with tags 0 and up. Earlier programs have two and the
    // last has one, so a reported count of 1 comes from the last program.
    for (uint32_t f = 0; f < fronts; ++f) w.put(0, 1).put(f, 4);
    // The comment length starts on a byte boundary, counted from the start of the header.
    w.align().put(comment, 8);
    for (uint32_t c = 0; c < comment; ++c) w.put('x', 8);
  }
  std::vector<uint8_t> out = w.bytes();
  out.insert(out.end(), blocks.begin(), blocks.end());
  return out;
}

// A run of n minimal blocks. Without prediction each takes 29 bits plus the 3-bit end marker,
// exactly 4 bytes.
std::vector<uint8_t> sce_blocks(int n, uint32_t predictor = 0) {
  BitWriter w;
  for (int i = 0; i < n; ++i) {
    zen::aac::test::empty_sce(w, 0, predictor);
    // Each block ends on a byte boundary, where the next one begins.
    w.put(7, 3).align();
  }
  return w.bytes();
}

TEST(AacReader, AdifHeaders) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int32_t err;
    uint32_t channels;
  };
  // In the third case the comments alone take 16 * 250 = 4000 bytes, so the blocks start far into
  // the file.
  const Case cases[] = {
      {"one program, variable rate", adif(1, 1, sce_blocks(3)), 0, 1},
      {"two programs, constant rate (a buffer fullness each)", adif(2, 0, sce_blocks(3)), 0, 1},
      {"sixteen programs with long comments", adif(16, 0, sce_blocks(3), 250), 0, 1},
      {"a header cut short", std::vector<uint8_t>{'A', 'D', 'I', 'F', 0x00}, SAACFD_ERR_NO_FRAME, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Open o(c.bytes);
    ASSERT_EQ(o.err, c.err);
    if (c.err) continue;
    EXPECT_EQ(o.info.format, SAACFD_FORMAT_ADIF);
    EXPECT_EQ(o.info.channels, c.channels);
    // The header's 64000 bits per second divided by 8.
    EXPECT_EQ(o.info.avg_byte_rate, 8000u);
    for (int i = 0; i < 3; ++i) {
      const Frame fr = next(o.h);
      ASSERT_EQ(fr.rc, 0);
      // ADIF stores no block length, so getting 4 bytes shows that the parse stopped at the end
      // marker.
      EXPECT_EQ(fr.data.size(), 4u);
      EXPECT_EQ(fr.pts, i * frame_time(44100));
    }
    EXPECT_EQ(next(o.h).rc, SAACFD_END);
  }
}

// The raw blocks of a 5.1 file behind an ADIF header: blocks up to 2465 bytes.
TEST(AacReader, AdifDeliversLongMultichannelBlocks) {
  const auto adts = sample("noise_51_48000.aac");
  std::vector<std::vector<uint8_t>> blocks;
  for (size_t pos = 0; pos + 7 <= adts.size();) {
    // The 13-bit frame length is spread over 2, 8 and 3 bits of bytes 3 to 5 and includes the
    // header.
    const size_t fl = ((adts[pos + 3] & 3) << 11) | (adts[pos + 4] << 3) | (adts[pos + 5] >> 5);
    // Drops the 7-byte header; this sample has no CRC.
    blocks.emplace_back(adts.begin() + pos + 7, adts.begin() + pos + fl);
    pos += fl;
  }
  BitWriter w;
  w.put(0x41444946, 32).put(0, 3).put(1, 1).put(768000, 23).put(0, 4);  // variable rate, one program
  // Two front elements, no side, one back and one LFE element: 1 + 2 + 2 + 1 = 6 channels.
  w.put(0, 4).put(1, 2).put(3, 4).put(2, 4).put(0, 4).put(1, 4).put(1, 2).put(0, 3).put(0, 4).put(0, 3);
  w.put(0, 1).put(0, 4).put(1, 1).put(0, 4);  // front: a single channel element and a pair
  w.put(1, 1).put(1, 4);                      // back: a pair
  w.put(0, 4);                                // the LFE element
  w.align().put(0, 8);
  std::vector<uint8_t> bytes = w.bytes();
  size_t longest = 0;
  for (const auto& b : blocks) {
    bytes.insert(bytes.end(), b.begin(), b.end());
    longest = std::max(longest, b.size());
  }
  // Makes sure the sample really has blocks longer than 2048 bytes, or the test would prove
  // little.
  EXPECT_GT(longest, 2048u);
  Open o(bytes);
  ASSERT_NE(o.h, nullptr);
  EXPECT_EQ(o.info.format, SAACFD_FORMAT_ADIF);
  EXPECT_EQ(o.info.channels, 6u);
  EXPECT_EQ(o.info.sample_rate, 48000u);
  for (size_t i = 0; i < blocks.size(); ++i) {
    const Frame fr = next(o.h);
    ASSERT_EQ(fr.rc, 0) << i;
    // The block ends are found by parsing alone, so one wrong end would also spoil the blocks
    // after it.
    EXPECT_EQ(fr.data, blocks[i]) << i;
  }
  EXPECT_EQ(next(o.h).rc, SAACFD_END);
}

// The header is valid, so opening succeeds; the blocks use prediction and the first read already
// reports the end.
TEST(AacReader, AdifWithPredictionEndsAtTheFirstFrame) {
  Open o(adif(1, 1, sce_blocks(3, 1)));
  ASSERT_NE(o.h, nullptr);
  EXPECT_EQ(next(o.h).rc, SAACFD_END);
  // A seek forward cannot parse either: back to the first block.
  int64_t target = 50'000'000, actual = -1;
  // The seek fails, yet it still writes the position it went back to.
  EXPECT_EQ(saacfd_seek(o.h, &target, &actual), SAACFD_ERR_FORMAT);
  EXPECT_EQ(actual, 0);
}

// A backward seek walks from the first block like a forward one: a block that
// cannot be parsed on the way sends the reader back to the first block.
TEST(AacReader, AdifSeekBackPastABadBlockReturnsToTheStart) {
  std::vector<uint8_t> blocks = sce_blocks(3);
  // The block with prediction becomes number 3, behind three good ones and before two more.
  const auto bad = sce_blocks(1, 1);
  blocks.insert(blocks.end(), bad.begin(), bad.end());
  const auto good = sce_blocks(2);
  blocks.insert(blocks.end(), good.begin(), good.end());
  Open o(adif(1, 1, blocks));
  ASSERT_NE(o.h, nullptr);
  const int64_t ft = frame_time(44100);
  // The host says the first block starts at 10 frames; a seek to 5 frames then walks from the start.
  const int64_t time = 10 * ft, first = static_cast<int64_t>(o.host.data().size() - blocks.size());
  ASSERT_EQ(saacfd_time_seek(o.h, &time, &first), 0);
  int64_t target = 5 * ft, actual = -1;
  // Reaching frame 5 means walking over block 3, which cannot be parsed.
  EXPECT_EQ(saacfd_seek(o.h, &target, &actual), SAACFD_ERR_FORMAT);
  EXPECT_EQ(actual, 0);
  const Frame fr = next(o.h);
  ASSERT_EQ(fr.rc, 0);
  // The clock is back at 0 as well: the time of 10 frames given by the host no longer applies.
  EXPECT_EQ(fr.pts, 0);
  // Within the good blocks the walk succeeds.
  target = 2 * ft;
  ASSERT_EQ(saacfd_seek(o.h, &target, &actual), 0);
  // Blocks 0 and 1 are the only ones walked over, so the bad block is never reached.
  EXPECT_EQ(actual, 2 * ft);
}

// The host names both time and byte position, and the reader takes them as given, without checking
// one against the other.
TEST(AacReader, TimeSeekPositionsExactly) {
  Open o(adts_file(AdtsHeader{}, 10, 33));  // 40-byte frames
  ASSERT_NE(o.h, nullptr);
  // Byte 160 is the start of frame 4; 777 is no multiple of the frame time, which shows that it is
  // passed through unchanged.
  const int64_t time = 777, pos = 4 * 40;
  EXPECT_EQ(saacfd_time_seek(o.h, &time, &pos), 0);
  const Frame fr = next(o.h);
  EXPECT_EQ(fr.pts, 777);
  EXPECT_EQ(fr.data, filler(33, 4));
  EXPECT_EQ(saacfd_time_seek(o.h, nullptr, &pos), SAACFD_ERR_ARG);
  EXPECT_EQ(saacfd_time_seek(o.h, &time, nullptr), SAACFD_ERR_ARG);
}

// A null buffer is a query only together with size 0; with any other size it is an error.
TEST(AacReader, GetFmt) {
  Open o(sample("lc_stereo_44100.aac"));
  ASSERT_NE(o.h, nullptr);
  uint32_t size = 0;
  EXPECT_EQ(saacfd_get_fmt(o.h, nullptr, 0, &size), 0);
  EXPECT_EQ(size, 2u);
  EXPECT_EQ(saacfd_get_fmt(o.h, nullptr, 2, &size), SAACFD_ERR_ARG);
  uint8_t one[2] = {0xAA, 0xAA};
  // One byte is too few for the two-byte configuration, and no part of it is written.
  EXPECT_EQ(saacfd_get_fmt(o.h, one, 1, &size), SAACFD_ERR_ARG);
  EXPECT_EQ(one[0], 0xAA);
  EXPECT_EQ(one[1], 0xAA);
  // The size pointer is optional when the buffer is large enough.
  EXPECT_EQ(saacfd_get_fmt(o.h, one, 2, nullptr), 0);
  EXPECT_EQ(one[0], 0x12);
  EXPECT_EQ(one[1], 0x10);
}

// Channel configurations 1 to 6 name that many channels; 7 is the 7.1 layout,
// eight channels. The configuration bytes carry the configuration value back.
TEST(AacReader, ChannelConfigurationSevenIsEightChannels) {
  for (uint32_t config = 1; config <= 7; ++config) {
    SCOPED_TRACE(config);
    AdtsHeader h;
    h.channel_config = config;
    Open o(adts_file(h, 4, 40));
    ASSERT_NE(o.h, nullptr);
    // The value 7 is the one exception to channels being equal to the configuration.
    EXPECT_EQ(o.info.channels, config == 7 ? 8u : config);
    uint8_t asc[2] = {};
    uint32_t size = 0;
    ASSERT_EQ(saacfd_get_fmt(o.h, asc, 2, &size), 0);
    EXPECT_EQ(asc[0], 0x12);
    // The configuration value sits three bits up: 2 gives 0x10 and 7 gives 0x38, not the channel
    // count 8.
    EXPECT_EQ(asc[1], (config << 3) & 0xFF);
  }
}

TEST(AacReader, FrequencyIndex) {
  const uint32_t rates[12] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(saacfd_frequency_index(rates[i]), i);
    // The second exported name must give the same answers.
    EXPECT_EQ(get_aac_frequency_index(rates[i]), i);
  }
  // Only exact rates match, so 44101 is refused, and so is 7350, although it is a standard AAC
  // rate.
  for (uint32_t rate : {7350u, 0u, 44101u, 192000u}) EXPECT_EQ(saacfd_frequency_index(rate), -1);
}

// The single steps used in seeking can be called from outside. Here they leave playback at the
// first frame.
TEST(AacReader, ExportedSteps) {
  const auto bytes = adts_file(AdtsHeader{}, 5, 33);
  Open o(bytes);
  ASSERT_NE(o.h, nullptr);
  EXPECT_EQ(saacfd_seek_frm0(o.h), 0);
  EXPECT_EQ(saacfd_seek_frm(o.h), 0);
  // Offset 80 is the start of the third 40-byte frame.
  EXPECT_EQ(saacfd_add_idx(o.h, 50'000'000, 80), 0);
  EXPECT_EQ(next(o.h).data, filler(33, 0));
}

TEST(AacReader, BadHandlesAndArguments) {
  // A foreign object with another tag in front; the bytes after it give a wrongly accepted handle
  // memory of its own to read.
  struct Other {
    uint32_t tag = ZEN_TAG_AMR;
    uint8_t rest[256]{};
  } other;
  for (void* h : {static_cast<void*>(nullptr), static_cast<void*>(&other)}) {
    uint8_t buf[16];
    uint32_t size = 0;
    int64_t t = 0, a = 0;
    zen_aac_info info{};
    EXPECT_EQ(saacfd_get_frm(h, buf, 16, &size, &t, &a), SAACFD_ERR_ARG);
    EXPECT_EQ(saacfd_seek(h, &t, &a), SAACFD_ERR_ARG);
    EXPECT_EQ(saacfd_time_seek(h, &t, &a), SAACFD_ERR_ARG);
    EXPECT_EQ(saacfd_get_fmt(h, buf, 16, &size), SAACFD_ERR_ARG);
    EXPECT_EQ(saacfd_get_info(h, &info), SAACFD_ERR_ARG);
    EXPECT_EQ(saacfd_seek_frm0(h), SAACFD_ERR_ARG);
    EXPECT_EQ(saacfd_seek_frm(h), SAACFD_ERR_ARG);
    EXPECT_EQ(saacfd_add_idx(h, 0, 0), SAACFD_ERR_ARG);
    // Deleting must ignore both handles. `other` lives on the stack, so freeing it would be fatal.
    saacfd_delete(h);
  }
  EXPECT_EQ(other.tag, ZEN_TAG_AMR);
  Open o(adts_file(AdtsHeader{}, 3, 10));
  ASSERT_NE(o.h, nullptr);
  // The handle is valid here, so the error comes from the null pointers.
  EXPECT_EQ(saacfd_seek(o.h, nullptr, nullptr), SAACFD_ERR_ARG);
}

// Lets a given number of nothrow allocations succeed and fails the rest, so each allocation in
// opening is tested as the first to fail.
TEST(AacReader, OutOfMemory) {
  const auto bytes = adts_file(AdtsHeader{}, 5, 33);
  // The reader object, the ring and the first seek-point block, in turn.
  for (int ok = 0; ok < 3; ++ok) {
    SCOPED_TRACE(ok);
    MemHost host(bytes);
    zen_aac_info info{};
    // A marker value: a failed create has to clear the info structure, not leave it as it was.
    info.channels = 77;
    int32_t err = 0;
    zen::test::fail_nothrow_after(ok, zen::test::FailMode::kFromThenOn);
    void* h = saacfd_create(host.io(), nullptr, &info, &err);
    zen::test::stop_failing_nothrow();
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(err, SAACFD_ERR_NOMEM);
    EXPECT_EQ(info.channels, 0u);
    EXPECT_EQ(host.open_handles(), 0);
  }
  // Three successes are exactly enough to open, which confirms the count used in the loop above.
  zen::test::fail_nothrow_after(3, zen::test::FailMode::kFromThenOn);
  Open o(bytes);
  zen::test::stop_failing_nothrow();
  ASSERT_NE(o.h, nullptr);
  zen_aac_info info{};
  zen::test::fail_nothrow_after(0, zen::test::FailMode::kFromThenOn);
  // The reader needs memory for its scan here too and reports the failure through the return code.
  EXPECT_EQ(saacfd_get_info(o.h, &info), SAACFD_ERR_NOMEM);
  zen::test::stop_failing_nothrow();
  // The one-call parse allocates its state.
  BitWriter w;
  zen::aac::test::empty_sce(w).put(7, 3);
  // Points into the writer's own bytes, so `w` must stay alive and unchanged while `in` is used.
  const zen_aac_input in{w.bytes().data(), static_cast<uint32_t>(w.bytes().size())};
  uint32_t length = 0, channels = 0;
  zen::test::fail_nothrow_after(0, zen::test::FailMode::kFromThenOn);
  EXPECT_EQ(saacfd_saacd_pre(44100, &in, &length, &channels), SAACFD_ERR_NOMEM);
  // A failed parse leaves no half-made state behind.
  EXPECT_EQ(saacfd_saacd_ready(), nullptr);
  zen::test::stop_failing_nothrow();
  // The same input succeeds once memory is back, so the failure has no lasting effect.
  EXPECT_EQ(saacfd_saacd_pre(44100, &in, &length, &channels), 0);
}

TEST(AacReader, HostFaults) {
  const auto bytes = sample("lc_stereo_44100.aac");
  {
    MemHost host(bytes);
    host.open_fail_after = 0;
    int32_t err = 0;
    // The info pointer may be null.
    EXPECT_EQ(saacfd_create(host.io(), nullptr, nullptr, &err), nullptr);
    EXPECT_EQ(err, SAACFD_ERR_OPEN);
  }
  {
    // Short reads change nothing.
    MemHost host(bytes);
    // No read returns more than 1000 bytes, so the reader has to keep asking until it has what it
    // needs.
    host.max_read = 1000;
    zen_aac_info info{};
    int32_t err = 0;
    void* h = saacfd_create(host.io(), nullptr, &info, &err);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(info.duration, 174 * frame_time(44100));
    int frames = 0;
    while (next(h).rc == 0) ++frames;
    EXPECT_EQ(frames, 174);
    saacfd_delete(h);
    // Deleting the reader closes the handle it held.
    EXPECT_EQ(host.open_handles(), 0);
  }
  {
    // Reads fail part-way: the file just ends early.
    MemHost host(bytes);
    // From this position on reads fail; opening still succeeds, and both duration and playback
    // cover only the frames before it.
    host.read_error_at = 20000;
    zen_aac_info info{};
    int32_t err = 0;
    void* h = saacfd_create(host.io(), nullptr, &info, &err);
    ASSERT_NE(h, nullptr);
    EXPECT_LT(info.duration, 174 * frame_time(44100));
    int frames = 0;
    while (next(h).rc == 0) ++frames;
    EXPECT_LT(frames, 174);
    saacfd_delete(h);
  }
}

}  // namespace
