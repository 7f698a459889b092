/*
 * Drives the AMR reader through its C functions over a file held in memory, checking frames,
 * times, seeks and error codes. Tests put bytes in an Amr, may set faults on its host, then call
 * create() before they use h. Recorded files are compared frame by frame with .ref lists; other
 * tests build their streams by hand. Times run at 10,000,000 units a second and a frame lasts
 * 200000, so pts / 200000 is the frame's number.
 */
#include "zendra/amr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/mem_host.h"
#include "zendra/media_types.h"

namespace zen {
namespace {

using test::MemHost;

// A reader over a host, deleted at scope end.
struct Amr {
  MemHost host;
  zen_amr_info info{};
  // A nonzero start, so an err of 0 afterwards shows that create wrote it.
  int32_t err = 12345;
  void* h = nullptr;
  explicit Amr(std::vector<uint8_t> bytes) : host(std::move(bytes)) {}
  explicit Amr(const std::string& bytes) : host(bytes) {}
  // Separate from the constructors, which lets a test set host fields such as open_fail_after or
  // max_read before the reader touches the file.
  void* create() {
    h = samrfd_create(host.io(), nullptr, &info, &err);
    return h;
  }
  // Runs after a failed create too: h is then null and samrfd_delete must accept it. The handle
  // count is checked after the delete, so a failed create must have closed whatever it opened.
  ~Amr() {
    samrfd_delete(h);
    EXPECT_EQ(host.open_handles(), 0);
  }
};

struct Frame {
  std::vector<uint8_t> data;
  int64_t pts, next_pts;
};

// Reads from the reader's current position, not from the start, until a call returns nonzero. A
// code other than SAMRFD_END is recorded as a failure and the frames so far are returned; ASSERT
// cannot be used in a function that returns a value.
std::vector<Frame> all_frames(void* h) {
  std::vector<Frame> out;
  uint8_t buf[SAMRFD_MAX_FRAME_SIZE];
  for (;;) {
    uint32_t size = 0;
    int64_t pts = -1, next = -1;
    const int32_t rc = samrfd_get_frm(h, buf, sizeof buf, &size, &pts, &next);
    if (rc != 0) {
      EXPECT_EQ(rc, SAMRFD_END);
      break;
    }
    out.push_back({std::vector<uint8_t>(buf, buf + size), pts, next});
  }
  return out;
}

struct RealFile {
  const char* name;
  uint32_t codec_tag, media_type, rate;
};

class AmrRealFiles : public ::testing::TestWithParam<RealFile> {};

TEST_P(AmrRealFiles, FramesMatchTheReference) {
  const RealFile& f = GetParam();
  const auto bytes = test::read_file(test::data_path(std::string("amr/") + f.name));
  ASSERT_FALSE(bytes.empty());
  const auto ref = test::read_ref(test::data_path(std::string("amr/") + f.name + ".ref"));
  ASSERT_FALSE(ref.empty());
  Amr a(bytes);
  ASSERT_NE(a.create(), nullptr);
  EXPECT_EQ(a.err, 0);
  EXPECT_EQ(a.info.codec_tag, f.codec_tag);
  EXPECT_EQ(a.info.media_type, f.media_type);
  EXPECT_EQ(a.info.sample_rate, f.rate);
  EXPECT_EQ(a.info.channels, 1u);
  EXPECT_EQ(a.info.bits_per_sample, 16u);
  EXPECT_EQ(a.info.max_frame_size, 64u);
  EXPECT_EQ(a.info.duration, static_cast<int64_t>(ref.size()) * 200000);
  // The rate counts the whole file, magic included, and rounds down.
  EXPECT_EQ(a.info.avg_byte_rate, static_cast<uint32_t>(bytes.size() * 10'000'000ull / a.info.duration));

  const auto frames = all_frames(a.h);
  ASSERT_EQ(frames.size(), ref.size());
  for (size_t i = 0; i < ref.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(frames[i].data.size(), ref[i].size);
    EXPECT_EQ(frames[i].pts, ref[i].pts);
    EXPECT_EQ(frames[i].next_pts, ref[i].pts + 200000);
    EXPECT_EQ(test::md5_hex(frames[i].data), ref[i].md5);
  }
}

TEST_P(AmrRealFiles, SeekLandsOnTheFrameHoldingTheTarget) {
  const RealFile& f = GetParam();
  const auto ref = test::read_ref(test::data_path(std::string("amr/") + f.name + ".ref"));
  Amr a(test::read_file(test::data_path(std::string("amr/") + f.name)));
  ASSERT_NE(a.create(), nullptr);
  const int64_t end = a.info.duration, last = end - 200000;
  // Forward from the current frame, back to earlier ones, boundaries and the ends.
  const struct {
    // One reader runs all the steps in turn, so each seek starts where the previous step left off.
    // A target rounds down to its frame's start: 1,199,999 / 200000 is 5, giving 1,000,000.
    // Negative targets clamp to 0, and a target of end or more reports end with SAMRFD_END.
    int64_t target;
    int32_t rc;
    int64_t actual;
  } steps[] = {
      {1'000'000, 0, 1'000'000},      {1'000'001, 0, 1'000'000}, {1'199'999, 0, 1'000'000},
      {end / 2, 0, end / 2 / 200000 * 200000},                   {199'999, 0, 0},
      {last + 199'999, 0, last},      {-5, 0, 0},                {last, 0, last},
      {end, SAMRFD_END, end},         {INT64_MAX, SAMRFD_END, end}, {400'000, 0, 400'000},
  };
  uint8_t buf[64];
  for (const auto& s : steps) {
    SCOPED_TRACE(s.target);
    int64_t actual = -1;
    ASSERT_EQ(samrfd_seek(a.h, &s.target, &actual), s.rc);
    EXPECT_EQ(actual, s.actual);
    uint32_t size = 0;
    int64_t pts = -1, next = -1;
    const int32_t rc = samrfd_get_frm(a.h, buf, sizeof buf, &size, &pts, &next);
    // After such a seek a read finds no frame, but the reader is still usable: the closing step
    // goes back to 400,000.
    if (s.rc == SAMRFD_END) {
      EXPECT_EQ(rc, SAMRFD_END);
      continue;
    }
    ASSERT_EQ(rc, 0);
    const size_t k = static_cast<size_t>(s.actual / 200000);
    ASSERT_LT(k, ref.size());
    EXPECT_EQ(pts, ref[k].pts);
    EXPECT_EQ(next, ref[k].pts + 200000);
    EXPECT_EQ(test::md5_hex(std::vector<uint8_t>(buf, buf + size)), ref[k].md5);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, AmrRealFiles,
                         ::testing::Values(RealFile{"nb.amr", 0x726D6173, MT_AUD_AMR_NB, 8000},
                                           RealFile{"wb.awb", 0x62776173, MT_AUD_AMR_WB, 16000},
                                           RealFile{"nb_cut.amr", 0x726D6173, MT_AUD_AMR_NB, 8000}),
                         [](const auto& info) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, so the name is cut at the dot: nb.amr becomes nb.
                           std::string n = info.param.name;
                           return n.substr(0, n.find('.'));
                         });

TEST(Amr, SeeksInALongFileOfMixedFrameTypes) {
  // 60,000 frames (20 minutes) of every type; each frame's bytes carry its number.
  constexpr uint32_t kFrames = 60000;
  const uint8_t sizes[16] = {13, 14, 16, 18, 20, 21, 27, 32, 6, 1, 1, 1, 1, 1, 1, 1};
  std::string bytes = "#!AMR\n";
  std::vector<size_t> starts;
  for (uint32_t i = 0; i < kFrames; ++i) {
    // 7 and 16 share no factor, so 16 frames in a row cover every type: 0, 7, 14, 5 and so on.
    const uint32_t ft = (i * 7) % 16;
    starts.push_back(bytes.size());
    // The type sits in bits 3 to 6: type 7 gives 0x3C.
    bytes += static_cast<char>(ft << 3 | 4);
    // The payload cycles through the low three bytes of i, starting with the second: frame 1000
    // (0x3E8) stores 03, 00, E8, 03, 00. Types of size 1 have no payload, so only pts tells those
    // frames apart.
    for (uint32_t k = 1; k < sizes[ft]; ++k) bytes += static_cast<char>((i >> (8 * (k % 3))) & 0xFF);
  }
  Amr a(bytes);
  ASSERT_NE(a.create(), nullptr);
  ASSERT_EQ(a.info.duration, int64_t{kFrames} * 200000);
  uint32_t seed = 12345;
  for (int i = 0; i < 200; ++i) {
    seed = seed * 1103515245u + 12345u;
    const uint32_t k = (seed >> 8) % kFrames;
    // The offset is at most 255 * 700 = 178,500, below 200000, so the target stays inside frame k.
    const int64_t target = int64_t{k} * 200000 + (seed & 0xFF) * 700;
    int64_t actual = -1;
    ASSERT_EQ(samrfd_seek(a.h, &target, &actual), 0);
    ASSERT_EQ(actual, int64_t{k} * 200000);
    uint8_t buf[64];
    uint32_t size = 0;
    int64_t pts = -1, next = -1;
    ASSERT_EQ(samrfd_get_frm(a.h, buf, sizeof buf, &size, &pts, &next), 0);
    ASSERT_EQ(pts, actual);
    ASSERT_EQ(std::string(reinterpret_cast<char*>(buf), size), bytes.substr(starts[k], size)) << k;
  }
}

TEST(Amr, MagicOnlyFileHasNoFrames) {
  for (const char* magic : {"#!AMR\n", "#!AMR-WB\n"}) {
    Amr a{std::string(magic)};
    ASSERT_NE(a.create(), nullptr) << magic;
    EXPECT_EQ(a.info.duration, 0);
    // A duration of 0 cannot serve as a divisor, so the rate must come out as 0.
    EXPECT_EQ(a.info.avg_byte_rate, 0u);
    uint8_t buf[64];
    uint32_t size = 0;
    int64_t pts = 0, next = 0;
    EXPECT_EQ(samrfd_get_frm(a.h, buf, sizeof buf, &size, &pts, &next), SAMRFD_END);
  }
}

TEST(Amr, RejectsOtherFiles) {
  // The magic must match from the first byte, in case and through its newline. The length 7 passed
  // to std::string keeps the leading NUL, which would otherwise end the string at once.
  const std::string cases[] = {"", "#!AMR", "#!AMR-WB", "#!AMR_MC1.0\n\0\0\0\x01", "#!amr\n\x3c",
                               std::string("\0#!AMR\n", 7), "RIFF....WAVEfmt "};
  for (const auto& c : cases) {
    Amr a(c);
    EXPECT_EQ(a.create(), nullptr) << c;
    EXPECT_EQ(a.err, SAMRFD_ERR_NOT_AMR) << c;
  }
}

TEST(Amr, OpenFailure) {
  Amr a{std::string("#!AMR\n\x3c")};
  a.host.open_fail_after = 0;
  EXPECT_EQ(a.create(), nullptr);
  EXPECT_EQ(a.err, SAMRFD_ERR_OPEN);
}

TEST(Amr, FrameTypesAndTruncatedLastFrame) {
  // FT 15 (no data), FT 8 (6 bytes, SID), FT 7 (32 bytes) cut to 10 bytes.
  std::string file = "#!AMR\n";
  file += '\x7c';
  file += std::string("\x44") + std::string(5, 'x');
  file += '\x3c' + std::string(9, 'y');
  Amr a(file);
  ASSERT_NE(a.create(), nullptr);
  // The header-only frame and the cut one each count a full 200000.
  EXPECT_EQ(a.info.duration, 600000);
  const auto frames = all_frames(a.h);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].data.size(), 1u);
  EXPECT_EQ(frames[1].data.size(), 6u);
  EXPECT_EQ(frames[2].data.size(), 10u);
  EXPECT_EQ(frames[2].pts, 400000);
  EXPECT_EQ(frames[2].next_pts, 600000);
}

TEST(Amr, NullBufferReportsWithoutConsuming) {
  Amr a(test::read_file(test::data_path("amr/nb.amr")));
  ASSERT_NE(a.create(), nullptr);
  uint8_t buf[64];
  uint32_t size = 0;
  int64_t pts = -1, next = -1;
  ASSERT_EQ(samrfd_get_frm(a.h, buf, sizeof buf, &size, &pts, &next), 0);
  // Two queries giving the same pts show that neither moved the reader. Starting at the second
  // frame rules out a query that just reports frame 0.
  for (int i = 0; i < 2; ++i) {
    size = 0;
    ASSERT_EQ(samrfd_get_frm(a.h, nullptr, 0, &size, &pts, &next), 0);
    EXPECT_EQ(size, 32u);
    EXPECT_EQ(pts, 200000);
    EXPECT_EQ(next, 400000);
  }
  // get_fmt delivers nothing; reading goes on where it was.
  EXPECT_EQ(samrfd_get_fmt(a.h, nullptr, nullptr), 0);
  ASSERT_EQ(samrfd_get_frm(a.h, buf, sizeof buf, &size, &pts, &next), 0);
  EXPECT_EQ(pts, 200000);
}

TEST(Amr, SmallBufferIsRefusedAndNothingWrittenPastIt) {
  Amr a(test::read_file(test::data_path("amr/nb.amr")));
  ASSERT_NE(a.create(), nullptr);
  uint8_t buf[64];
  std::memset(buf, 0xEE, sizeof buf);
  uint32_t size = 0;
  int64_t pts = -1, next = -1;
  // The refusal still reports the 32 bytes needed, and the frame stays current: the retry below
  // gets pts 0. Checking all 64 bytes shows that no partial frame was copied, even into the 20
  // allowed.
  EXPECT_EQ(samrfd_get_frm(a.h, buf, 20, &size, &pts, &next), SAMRFD_ERR_BUF_SMALL);
  EXPECT_EQ(size, 32u);
  for (uint8_t b : buf) EXPECT_EQ(b, 0xEE);
  ASSERT_EQ(samrfd_get_frm(a.h, buf, 32, &size, &pts, &next), 0);  // exactly the frame's size
  EXPECT_EQ(size, 32u);
  EXPECT_EQ(pts, 0);

  // A truncated last frame needs only the bytes that are left.
  Amr cut(test::read_file(test::data_path("amr/nb_cut.amr")));
  ASSERT_NE(cut.create(), nullptr);
  for (int i = 0; i < 9; ++i) ASSERT_EQ(samrfd_get_frm(cut.h, buf, 64, &size, &pts, &next), 0);
  size = 0;
  EXPECT_EQ(samrfd_get_frm(cut.h, nullptr, 0, &size, &pts, &next), 0);
  EXPECT_EQ(size, 27u);  // the size query says what the file still holds
  // One byte too few is refused without consuming, so the next call still gets the frame.
  EXPECT_EQ(samrfd_get_frm(cut.h, buf, 26, &size, &pts, &next), SAMRFD_ERR_BUF_SMALL);
  EXPECT_EQ(samrfd_get_frm(cut.h, buf, 27, &size, &pts, &next), 0);
  EXPECT_EQ(size, 27u);
}

TEST(Amr, BadHandles) {
  // Readable memory whose first word holds another reader's tag: a non-null handle of the wrong
  // kind must be refused too. samrfd_delete returns no code, and must leave this stack array
  // alone.
  uint32_t not_a_reader[16] = {ZEN_TAG_MP3};
  uint8_t buf[64];
  uint32_t size = 0;
  int64_t pts = 0, next = 0, t = 0;
  for (void* h : {static_cast<void*>(nullptr), static_cast<void*>(not_a_reader)}) {
    EXPECT_EQ(samrfd_get_frm(h, buf, sizeof buf, &size, &pts, &next), SAMRFD_ERR_HANDLE);
    EXPECT_EQ(samrfd_seek(h, &t, &t), SAMRFD_ERR_HANDLE);
    EXPECT_EQ(samrfd_get_fmt(h, nullptr, nullptr), SAMRFD_ERR_HANDLE);
    samrfd_delete(h);
  }
  EXPECT_EQ(not_a_reader[0], ZEN_TAG_MP3);
}

TEST(Amr, HostFaults) {
  const auto bytes = test::read_file(test::data_path("amr/nb.amr"));
  Amr clean(bytes);
  ASSERT_NE(clean.create(), nullptr);
  const auto want = all_frames(clean.h);
  ASSERT_EQ(want.size(), 600u);
  // Short host reads lose nothing.
  for (uint32_t max_read : {1u, 700u, 4095u}) {
    Amr a(bytes);
    a.host.max_read = max_read;
    ASSERT_NE(a.create(), nullptr) << max_read;
    EXPECT_EQ(a.info.duration, clean.info.duration);
    const auto got = all_frames(a.h);
    ASSERT_EQ(got.size(), want.size()) << max_read;
    for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i].data, want[i].data) << i;
  }
  // A read error ends the stream: every frame but a possibly cut last one is the file's.
  for (int64_t error_at : {5000, 8192}) {
    Amr a(bytes);
    a.host.read_error_at = error_at;
    ASSERT_NE(a.create(), nullptr);
    const auto got = all_frames(a.h);
    ASSERT_LE(got.size(), want.size());
    // If frames take 32 bytes, like the first two, 5000 bytes hold the 6-byte magic and 156 whole
    // frames, so 100 leaves a margin.
    ASSERT_GT(got.size(), 100u);
    for (size_t i = 0; i + 1 < got.size(); ++i) {
      ASSERT_EQ(got[i].data, want[i].data) << i;
      ASSERT_EQ(got[i].pts, want[i].pts);
    }
  }
}

}  // namespace
}  // namespace zen
