/*
 * Exercises an APE reader through its C calls and a few lower-level helpers, checking how it cuts
 * a file into frames rather than how audio is decoded. Most tests describe a file in an ApeSpec,
 * turn it into bytes with build, and open it from memory through Ape, whose destructor closes the
 * reader and checks for leaked handles. Frames are then pulled with next or all_frames and
 * compared byte for byte with payload. A parameterized suite does the same for files on disk,
 * against reference listings. The reader keeps one current frame and one host file position, so
 * the order of calls inside a test matters.
 */
#include "zendra/ape.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "audio/ape/ape_reader.h"
#include "tests/support/mem_host.h"
#include "zendra/amr.h"

namespace zen {
namespace {

using test::MemHost;

// Writes the low byte first and drops anything above 16 bits, so callers may pass a wider value;
// 3990 (0x0F96) becomes 96 0F.
void put16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(uint8_t(x));
  v.push_back(uint8_t(x >> 8));
}
// Low half first, which together with put16 gives a little-endian 32-bit value.
void put32(std::vector<uint8_t>& v, uint32_t x) {
  put16(v, x & 0xFFFF);
  put16(v, x >> 16);
}

// A file of the descriptor layout around opaque frames of the given sizes;
// every payload byte is (frame number * 7 + index) & 0xFF.
struct ApeSpec {
  // The defaults describe a valid 16-bit stereo file, so a test sets only what it cares about.
  // Fields with a -1 default let the header claim something that differs from the bytes really
  // written.
  uint16_t version = 3990;
  uint16_t channels = 2;
  uint32_t rate = 44100;
  uint32_t blocks_per_frame = 1024;
  uint32_t final_blocks = 100;
  uint32_t lead = 0;                 // bytes of stored WAV header: moves the first frame's offset
  std::vector<uint32_t> sizes;
  int64_t total_frames = -1;         // -1: the number of sizes
  int64_t seek_table_bytes = -1;     // -1: 4 per frame
  std::vector<uint8_t> tail;
};

std::vector<uint8_t> payload(uint32_t n, uint32_t size) {
  std::vector<uint8_t> p(size);
  for (uint32_t i = 0; i < size; ++i) p[i] = uint8_t(n * 7 + i);
  return p;
}

// Lays the file out as a 52-byte descriptor, a 24-byte header, the seek table, the lead bytes, the
// frames and then the tail. Tests that patch bytes afterwards rely on these fixed positions, for
// example 52 + 4 for the blocks per frame and 52 + 20 for the sample rate.
std::vector<uint8_t> build(const ApeSpec& s) {
  const uint32_t n = static_cast<uint32_t>(s.sizes.size());
  const uint32_t table = s.seek_table_bytes < 0 ? 4 * n : static_cast<uint32_t>(s.seek_table_bytes);
  // Uses the real table size of 4 bytes per frame, not the claimed one, so the offsets stay right
  // when seek_table_bytes lies. Five frames and a lead of 1 give 52 + 24 + 20 + 1 = 97.
  const uint32_t first = 52 + 24 + 4 * n + s.lead;
  uint32_t data = 0;
  for (uint32_t size : s.sizes) data += size;
  std::vector<uint8_t> f = {'M', 'A', 'C', ' '};
  put16(f, s.version);
  put16(f, 0);
  for (uint32_t v : {52u, 24u, table, s.lead, data, 0u, 0u}) put32(f, v);
  // The signature, two 16-bit values and seven 32-bit values make 36 bytes; these 16 zeros fill
  // the descriptor up to the 52 it declares.
  f.resize(f.size() + 16);
  put16(f, 2000);
  put16(f, 0);
  put32(f, s.blocks_per_frame);
  put32(f, s.final_blocks);
  put32(f, s.total_frames < 0 ? n : static_cast<uint32_t>(s.total_frames));
  put16(f, 16);
  put16(f, s.channels);
  put32(f, s.rate);
  uint32_t pos = first;
  // Seek table entries are absolute file offsets, and only starts are stored. A frame's end
  // therefore has to come from the next entry, or from the end of the frame data for the last one.
  for (uint32_t size : s.sizes) {
    put32(f, pos);
    pos += size;
  }
  f.resize(f.size() + s.lead);
  for (uint32_t i = 0; i < n; ++i) {
    const auto p = payload(i, s.sizes[i]);
    f.insert(f.end(), p.begin(), p.end());
  }
  f.insert(f.end(), s.tail.begin(), s.tail.end());
  return f;
}

// Owns the in-memory host and the reader opened on it. The host is a member, so it is still alive
// when the destructor body deletes the reader.
struct Ape {
  MemHost host;
  zen_ape_info info{};
  // Starts at a value that is not the expected result of any test, so a create that forgets to
  // write its error code is noticed on success as well as on failure.
  int32_t err = 12345;
  void* h = nullptr;
  explicit Ape(std::vector<uint8_t> bytes) : host(std::move(bytes)) {}
  void* create(int64_t hint = 0) {
    h = sapefd_create(host.io(), &hint, &info, &err);
    return h;
  }
  ape::Reader& reader() { return *static_cast<ape::Reader*>(h); }
  // Runs for failed creates too: h is then null, and the handle count shows whether create closed
  // what it had opened before giving up.
  ~Ape() {
    sapefd_delete(h);
    EXPECT_EQ(host.open_handles(), 0);
  }
};

struct Frame {
  uint16_t number = 0, skip = 0;
  uint32_t block_offset = 0;
  std::vector<uint8_t> data;  // after the record
  int64_t pts = 0, end = 0;
};

// The next frame with a buffer of exactly its size; rc 0 or the failure.
int32_t next(void* h, Frame& out) {
  // Asks with a capacity of 0 first, which must answer SHORT and report the size without consuming
  // the frame. Any other code, such as the end or a read error, goes straight back to the caller.
  uint32_t size = 0;
  uint8_t probe[8];
  int32_t rc = sapefd_get_frm(h, reinterpret_cast<zen_ape_frame*>(probe), 0, &size, nullptr, nullptr);
  if (rc != SAPEFD_ERR_SHORT) return rc;
  std::vector<uint8_t> buf(size);
  auto* rec = reinterpret_cast<zen_ape_frame*>(buf.data());
  uint32_t got = 0;
  rc = sapefd_get_frm(h, rec, size, &got, &out.pts, &out.end);
  if (rc != 0) return rc;
  // The size promised by the first call must be the size delivered by the second.
  EXPECT_EQ(got, size);
  out.number = rec->frame_number;
  out.skip = rec->skip_bytes;
  out.block_offset = rec->block_offset;
  // The frame record takes the first 8 bytes of the buffer; what follows is skip bytes, payload
  // and any padding.
  out.data.assign(buf.begin() + 8, buf.end());
  return 0;
}

// Reads until the first nonzero code. A code other than the end is reported but still ends the
// loop, so the caller's check on the number of frames fails too instead of the test hanging.
std::vector<Frame> all_frames(void* h) {
  std::vector<Frame> out;
  for (;;) {
    Frame f;
    const int32_t rc = next(h, f);
    if (rc != 0) {
      EXPECT_EQ(rc, SAPEFD_END);
      return out;
    }
    out.push_back(std::move(f));
  }
}

// The range from + n must lie inside b, because subspan does not check it; the caller asserts the
// size first.
std::string md5_of(const std::vector<uint8_t>& b, size_t from, size_t n) {
  return test::md5_hex(std::span<const uint8_t>(b).subspan(from, n));
}

// --- Script-built files ------------------------------------------------

struct Expected {
  uint32_t frame, offset, size;
  std::string md5;
};

// Each row holds the frame number, its absolute offset, its size and the digest of its bytes, in
// that order.
std::vector<Expected> read_expected(const std::string& path) {
  std::vector<Expected> out;
  test::for_each_row(path, [&](std::istringstream& s) {
    Expected e;
    s >> e.frame >> e.offset >> e.size >> e.md5;
    out.push_back(e);
  });
  return out;
}

struct RealFile {
  const char* name;
  uint16_t version, channels;
  uint32_t rate, blocks_per_frame;
  bool tags;
};

class ApeRealFiles : public ::testing::TestWithParam<RealFile> {};

TEST_P(ApeRealFiles, EveryFrameHoldsWhatTheScriptWrote) {
  const RealFile& f = GetParam();
  const std::string path = test::data_path(std::string("ape/") + f.name);
  const auto expected = read_expected(path + ".frames.ref");
  const auto ref = test::read_ref(path + ".ref");
  ASSERT_FALSE(expected.empty());
  // Both lists are indexed in step below, and expected.back() needs at least one row, so these two
  // checks have to stop the test rather than just record a failure.
  ASSERT_EQ(ref.size(), expected.size());
  Ape a(test::read_file(path));
  ASSERT_NE(a.create(), nullptr) << a.err;
  EXPECT_EQ(a.err, 0);
  EXPECT_EQ(a.info.format, 0x20455041u);
  EXPECT_EQ(a.info.version, f.version);
  EXPECT_EQ(a.info.channels, f.channels);
  EXPECT_EQ(a.info.sample_rate, f.rate);
  EXPECT_EQ(a.info.bits_per_sample, 16);
  EXPECT_EQ(a.info.block_align, 2u * f.channels);
  EXPECT_EQ(a.info.blocks_per_frame, f.blocks_per_frame);
  EXPECT_EQ(a.info.total_frames, expected.size());
  EXPECT_EQ(a.info.seek_table_loaded, 1u);
  ASSERT_NE(a.info.seek_table, nullptr);
  const Expected& last = expected.back();
  EXPECT_EQ(a.info.frame_data_bytes, last.offset + last.size - expected[0].offset);
  EXPECT_EQ(a.info.total_blocks, a.info.final_frame_blocks + (expected.size() - 1) * f.blocks_per_frame);
  // The duration is cut to whole milliseconds and then scaled to 100 ns units. 9316 blocks at
  // 44100 Hz last 211.2 ms, which gives 2,110,000. Frame times are not cut this way, so the last
  // frame may end after the duration.
  EXPECT_EQ(a.info.duration, int64_t(a.info.total_blocks * 1000ull / f.rate) * 10000);

  const auto frames = all_frames(a.h);
  ASSERT_EQ(frames.size(), expected.size());
  const uint32_t first = expected[0].offset;
  for (size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    const Frame& fr = frames[i];
    const Expected& e = expected[i];
    EXPECT_EQ(fr.number, i);
    // Offsets are counted from the first frame, not from the start of the file. A frame 13 bytes
    // after the first starts one byte into a word, so one byte of the previous frame comes before
    // it.
    EXPECT_EQ(fr.skip, (e.offset - first) % 4);
    EXPECT_EQ(fr.block_offset, 0u);
    // Must hold before the digest is taken, as md5_of would otherwise read past the data.
    ASSERT_GE(fr.data.size(), fr.skip + e.size);
    EXPECT_EQ(md5_of(fr.data, fr.skip, e.size), e.md5);
    // The data starts on a word boundary counted from the first frame; a
    // stereo frame before the last also ends on one.
    const bool last_frame = i + 1 == frames.size();
    const size_t trailing = fr.data.size() - fr.skip - e.size;
    // A stereo frame ending 13 bytes after the first frame's start carries 3 more bytes to reach
    // 16; one ending on a multiple of 4 carries none, which is what the outer % 4 is for. Mono
    // frames and the last frame stop at their payload.
    EXPECT_EQ(trailing, f.channels == 2 && !last_frame ? (4 - (e.offset + e.size - first) % 4) % 4 : 0);
    // ffmpeg cuts the same words out (stereo; its last packet runs to the
    // end of the file, tags included).
    if (f.channels == 2 && !last_frame) {
      // The reference size also counts 8 bytes besides the words, so the record's length is added
      // back before comparing.
      EXPECT_EQ(fr.data.size() + 8, ref[i].size);
    }
    EXPECT_EQ(fr.pts, ref[i].pts);
    // The last frame usually holds fewer blocks than the others, so its end comes from the total
    // block count. Multiplying before dividing keeps each time within one unit of exact, with no
    // error building up from frame to frame.
    EXPECT_EQ(fr.end, last_frame ? int64_t(a.info.total_blocks * 10'000'000ull / f.rate)
                                 : int64_t((i + 1) * 10'000'000ull * f.blocks_per_frame / f.rate));
  }
  // After the end, every call ends again.
  Frame more;
  EXPECT_EQ(next(a.h, more), SAPEFD_END);

  auto& tags = a.reader().tags;
  if (f.tags) {
    ASSERT_TRUE(tags.has_text(ZEN_TAG_TITLE));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(tags.text(ZEN_TAG_TITLE).data)), "Opaque frames");
    EXPECT_EQ(tags.text(ZEN_TAG_TITLE).encoding, ZEN_TEXT_8BIT);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(tags.text(ZEN_TAG_GENRE).data)), "Rock");
    EXPECT_EQ(tags.record()->year, 2026u);
    EXPECT_EQ(tags.record()->track_number, 7u);
    // The tags were already read during create; parsing them again on the open reader must still
    // succeed.
    EXPECT_EQ(sapefd_parse_apetag(a.h), 0);
  } else {
    EXPECT_FALSE(tags.has_text(ZEN_TAG_TITLE));
    EXPECT_EQ(sapefd_parse_id3v1(a.h), SAPEFD_ERR_HANDLE);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, ApeRealFiles,
                         ::testing::Values(RealFile{"stereo_3990.ape", 3990, 2, 44100, 73728, true},
                                           RealFile{"mono_3990.ape", 3990, 1, 22050, 73728, false},
                                           RealFile{"stereo_3970.ape", 3970, 2, 44100, 294912, true},
                                           RealFile{"mono_3800.ape", 3800, 1, 8000, 9216, false}),
                         [](const auto& info) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, so the part from the dot on is dropped: stereo_3990.ape
                           // becomes stereo_3990.
                           std::string n = info.param.name;
                           return n.substr(0, n.find('.'));
                         });

TEST(ApeHeader, OldLayoutBlocksPerFrameByVersion) {
  struct Case {
    uint16_t version, level;
    uint32_t blocks;
  };
  // The pairs sit on both sides of each threshold. Versions from 3950 give 294912 and those from
  // 3900 to 3949 give 73728, whatever the level. From 3800 to 3899 only level 4000 gives 73728;
  // the rest, and older versions at any level, give 9216.
  const Case cases[] = {{3970, 2000, 294912}, {3950, 1000, 294912}, {3949, 2000, 73728}, {3900, 1000, 73728},
                        {3899, 4000, 73728}, {3800, 4000, 73728}, {3899, 3000, 9216}, {3799, 4000, 9216}};
  for (const Case& c : cases) EXPECT_EQ(ape::old_blocks_per_frame(c.version, c.level), c.blocks) << c.version;
}

// --- Skip bytes, seeking, buffers ----------------------------------------

TEST(ApeFrames, SkipBytesCountFromTheFirstFrameForEveryLayout) {
  // First frame at every offset within a word, mono and stereo: each frame's
  // data must start with the bytes just before its own offset, aligned to the
  // first frame's word grid, and hold its whole payload.
  for (uint16_t channels : {1, 2}) {
    // With five frames the first one starts at 96 + lead, so the four leads cover each position
    // within a word. The expected skips must not change with it.
    for (uint32_t lead = 0; lead < 4; ++lead) {
      SCOPED_TRACE(testing::Message() << "channels " << channels << " lead " << lead);
      ApeSpec s;
      s.channels = channels;
      s.lead = lead;
      // The frames start 0, 13, 35, 42 and 72 bytes after the first, so the skips are 0, 1, 3, 2
      // and 0 and each possible value occurs.
      s.sizes = {13, 22, 7, 30, 5};
      Ape a(build(s));
      ASSERT_NE(a.create(), nullptr);
      const auto frames = all_frames(a.h);
      ASSERT_EQ(frames.size(), 5u);
      uint32_t offset = 0;
      for (uint32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(frames[i].skip, offset % 4);
        const auto want = payload(i, s.sizes[i]);
        ASSERT_GE(frames[i].data.size(), frames[i].skip + want.size());
        EXPECT_TRUE(std::equal(want.begin(), want.end(), frames[i].data.begin() + frames[i].skip)) << i;
        offset += s.sizes[i];
      }
    }
  }
}

TEST(ApeFrames, SeekIntoAFrameCarriesTheBlockOffset) {
  ApeSpec s;
  s.sizes = std::vector<uint32_t>(10, 101);
  // Moves the first frame to offset 117, off the word grid. Frame 2 then starts at 319, where
  // counting from the start of the file would give a skip of 3 instead of the right 2.
  s.lead = 1;
  Ape a(build(s));
  ASSERT_NE(a.create(), nullptr);
  // 1024 blocks per frame at 44.1 kHz; 9 x 1024 + 100 blocks in all.
  const int64_t target = 3000LL * 10'000'000 / 44100;  // sample 2999 or so
  int64_t actual = -1;
  ASSERT_EQ(sapefd_seek(a.h, &target, &actual), 0);
  // A seek maps time to a sample by its share of the duration, not by the sample rate. With a
  // duration of 2,110,000 the target 680272 gives 9316 * 680272 / 2110000 = 3003, slightly above
  // 3000 because the duration was rounded down.
  const uint64_t sample = 9316ull * target / a.info.duration;
  EXPECT_EQ(actual, int64_t(sample * 10'000'000 / 44100));
  Frame f;
  ASSERT_EQ(next(a.h, f), 0);
  EXPECT_EQ(f.number, sample / 1024);
  // The offset is in bytes of decoded audio, 4 per 16-bit stereo block. Sample 3003 lies in frame
  // 2, 955 blocks in, which makes 3820.
  EXPECT_EQ(f.block_offset, (sample % 1024) * 4);
  EXPECT_EQ(f.pts, actual);
  EXPECT_EQ(f.skip, (f.number * 101) % 4);
  EXPECT_EQ(f.data[f.skip], payload(f.number, 1)[0]);
  // The offset goes with that one frame only.
  Frame g;
  ASSERT_EQ(next(a.h, g), 0);
  EXPECT_EQ(g.number, f.number + 1);
  EXPECT_EQ(g.block_offset, 0u);
}

TEST(ApeFrames, SeeksOutsideTheFileAreClamped) {
  ApeSpec s;
  s.sizes = std::vector<uint32_t>(6, 50);
  Ape a(build(s));
  ASSERT_NE(a.create(), nullptr);
  struct Case {
    int64_t target;
    uint16_t frame;
  };
  // The extreme targets check that clamping comes before any multiplication by the block count,
  // which would overflow 64 bits. The duration itself is already outside and must land in the last
  // frame.
  for (const Case& c : {Case{-5'000'000, 0}, Case{INT64_MIN, 0}, Case{a.info.duration, 5},
                        Case{INT64_MAX, 5}, Case{a.info.duration * 100, 5}}) {
    SCOPED_TRACE(c.target);
    int64_t actual = -1;
    ASSERT_EQ(sapefd_seek(a.h, &c.target, &actual), 0);
    Frame f;
    ASSERT_EQ(next(a.h, f), 0);
    EXPECT_EQ(f.number, c.frame);
    EXPECT_EQ(f.pts, actual);
    // Even a clamped seek has to name a moment strictly before the end, so that there is still
    // something to play from there.
    EXPECT_LT(actual, int64_t(a.info.total_blocks) * 10'000'000 / 44100);
    EXPECT_GE(actual, 0);
  }
}

TEST(ApeFrames, BufferTooSmallKeepsTheFrame) {
  ApeSpec s;
  s.sizes = {41, 42, 43};
  s.lead = 3;
  Ape a(build(s));
  ASSERT_NE(a.create(), nullptr);
  Frame first;
  ASSERT_EQ(next(a.h, first), 0);
  const int64_t t = 1;
  int64_t actual = 0;
  ASSERT_EQ(sapefd_seek(a.h, &t, &actual), 0);  // frame 0 again
  // One byte less than needed, as the whole frame takes the data plus the 8-byte record. The 0xAA
  // fill shows afterwards whether anything was written before the size was refused.
  std::vector<uint8_t> small(first.data.size() + 7, 0xAA);
  uint32_t size = 0;
  EXPECT_EQ(sapefd_get_frm(a.h, reinterpret_cast<zen_ape_frame*>(small.data()), uint32_t(small.size()), &size,
                           nullptr, nullptr),
            SAPEFD_ERR_SHORT);
  EXPECT_EQ(size, first.data.size() + 8);
  EXPECT_TRUE(std::all_of(small.begin(), small.end(), [](uint8_t b) { return b == 0xAA; }));
  // Asked again (twice over) with room, the same frame comes whole.
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(sapefd_get_frm(a.h, reinterpret_cast<zen_ape_frame*>(small.data()), 4, &size, nullptr, nullptr),
              SAPEFD_ERR_SHORT);
  Frame again;
  ASSERT_EQ(next(a.h, again), 0);
  EXPECT_EQ(again.number, 0);
  EXPECT_EQ(again.data, first.data);
  // A null buffer with a nonzero capacity is a bad argument, not a request for the size, so it
  // gets a different code from a buffer that is too small.
  EXPECT_EQ(sapefd_get_frm(a.h, nullptr, 1000, &size, nullptr, nullptr), SAPEFD_ERR_HANDLE);
}

TEST(ApeFrames, LongFilePastSixtyFiveThousandFrames) {
  // Frame numbers go past what 16 bits hold; every frame still comes, once,
  // in order, and a seek reaches the far ones.
  ApeSpec s;
  s.blocks_per_frame = 64;
  s.rate = 8000;
  s.sizes = std::vector<uint32_t>(70000, 3);
  // Mixing sizes of 3 and 6 makes the frame offsets uneven, so a position worked out from a
  // constant frame size would go wrong.
  for (size_t i = 0; i < s.sizes.size(); i += 7) s.sizes[i] = 6;
  Ape a(build(s));
  ASSERT_NE(a.create(), nullptr);
  uint32_t count = 0;
  int64_t last_pts = -1;
  std::vector<uint8_t> buf(64);
  auto* rec = reinterpret_cast<zen_ape_frame*>(buf.data());
  uint32_t size = 0;
  int64_t pts = 0, end = 0;
  int32_t rc;
  while ((rc = sapefd_get_frm(a.h, rec, uint32_t(buf.size()), &size, &pts, &end)) == 0) {
    // The record keeps only the low 16 bits, so frame 65536 reports 0 again. The rising time
    // stamps checked next show that the reader has not started over.
    ASSERT_EQ(rec->frame_number, uint16_t(count));
    ASSERT_GT(pts, last_pts);
    last_pts = pts;
    ++count;
  }
  EXPECT_EQ(rc, SAPEFD_END);
  EXPECT_EQ(count, 70000u);
  const int64_t target = int64_t(68000) * 64 * 10'000'000 / 8000;
  int64_t actual = 0;
  ASSERT_EQ(sapefd_seek(a.h, &target, &actual), 0);
  ASSERT_EQ(sapefd_get_frm(a.h, rec, uint32_t(buf.size()), &size, &pts, &end), 0);
  EXPECT_EQ(pts, actual);
  // The target is exactly the start of frame 68000, and rounding may put the seek on either side
  // of it. Reaching or passing the target means frame 68000, which the record shows as 2464;
  // falling short means 67999.
  EXPECT_EQ(rec->frame_number, uint16_t(68000 - 1 + (actual >= target ? 1 : 0)));
  // The reader's own counter is not cut to 16 bits and already points to the frame after the one
  // just delivered.
  EXPECT_EQ(a.reader().next_frame, (actual >= target ? 68001u : 68000u));
}

// --- Bad input -----------------------------------------------------------

TEST(ApeBadInput, CreateFailsCleanly) {
  ApeSpec good;
  good.sizes = {20, 20, 20};
  const auto base = build(good);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int32_t err;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", {}, SAPEFD_ERR_NOT_APE});
  cases.push_back({"not MAC", {'M', 'A', 'C', 'X', 0, 0, 0, 0, 0, 0, 0, 0}, SAPEFD_ERR_NOT_APE});
  cases.push_back({"signature only", {'M', 'A', 'C', ' ', 0xA6, 0x0F}, SAPEFD_ERR_SHORT});
  auto small_desc = base;
  // Byte 8 is the low byte of the descriptor's own size, which drops from 52 to 12, less than the
  // fixed fields need.
  small_desc[8] = 12;
  cases.push_back({"descriptor of 12 bytes", small_desc, SAPEFD_ERR_SHORT});
  auto huge_desc = base;
  // Sets the top byte of the same field, making the size 0x7F000034 in a file of 148 bytes.
  huge_desc[11] = 0x7F;
  cases.push_back({"descriptor past the file", huge_desc, SAPEFD_ERR_SHORT});
  ApeSpec past = good;
  // build writes this claim but still stores only three entries, so the table seems to run far
  // past the end.
  past.seek_table_bytes = 0x7FFFFFF0;
  cases.push_back({"seek table past the file", build(past), SAPEFD_ERR_SHORT});
  auto no_rate = base;
  std::memset(&no_rate[52 + 20], 0, 4);
  cases.push_back({"sample rate 0", no_rate, SAPEFD_ERR_HANDLE});
  auto no_bpf = base;
  std::memset(&no_bpf[52 + 4], 0, 4);
  cases.push_back({"blocks per frame 0", no_bpf, SAPEFD_ERR_HANDLE});
  // Keeps the full descriptor but only 8 of the 24 header bytes.
  cases.push_back({"cut in the header", std::vector<uint8_t>(base.begin(), base.begin() + 60), SAPEFD_ERR_SHORT});
  // The version bytes 82 0F are 3970, which selects the old layout; the file ends after 12 bytes,
  // before that header is complete.
  std::vector<uint8_t> old = {'M', 'A', 'C', ' ', 0x82, 0x0F, 0xD0, 0x07, 0, 0, 2, 0};
  cases.push_back({"old header cut", old, SAPEFD_ERR_SHORT});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ape a(c.bytes);
    EXPECT_EQ(a.create(), nullptr);
    EXPECT_EQ(a.err, c.err);
  }
  MemHost none;
  // Makes the very first open fail, so create has no file to look at and must report a position
  // error rather than a format one.
  none.open_fail_after = 0;
  int32_t err = 0;
  zen_ape_info info{};
  EXPECT_EQ(sapefd_create(none.io(), nullptr, &info, &err), nullptr);
  EXPECT_EQ(err, SAPEFD_ERR_POSITION);
}

TEST(ApeBadInput, FrameCountsBeyondTheSeekTableStopAtTheTable) {
  // One frame too many, and the largest value the 32-bit field can hold. The second is passed as a
  // positive 64-bit number so that build does not take it for the -1 default.
  for (int64_t total : {int64_t{4}, int64_t{0xFFFFFFFF}}) {
    ApeSpec s;
    s.sizes = {30, 30, 30};
    s.total_frames = total;
    Ape a(build(s));
    ASSERT_NE(a.create(), nullptr);
    // The host walks the seek table by this count: it never runs past it.
    EXPECT_EQ(a.info.total_frames, 3u);
    zen_ape_info again{};
    ASSERT_EQ(sapefd_get_info(a.h, &again), 0);
    EXPECT_EQ(again.total_frames, 3u);
    EXPECT_EQ(all_frames(a.h).size(), 3u);
    const int64_t far = a.info.duration - 1;
    int64_t actual = 0;
    EXPECT_EQ(sapefd_seek(a.h, &far, &actual), 0);
    Frame f;
    EXPECT_EQ(next(a.h, f), 0);
    EXPECT_EQ(f.number, 2);
  }
}

TEST(ApeBadInput, OffsetsOutOfOrderFailThatFrameAndGoOn) {
  ApeSpec s;
  s.sizes = {30, 30, 30, 30};
  auto bytes = build(s);
  const size_t table = 52 + 24;
  // Frame 1 claims to start past the end of the frame data.
  put32(bytes, 0);  // grow by 4 so the edit below stays inside the file
  // Entry 1 sits at byte 80. Its offset changes from 122 to 65535, in a file of only 216 bytes.
  bytes[table + 4] = 0xFF;
  bytes[table + 5] = 0xFF;
  Ape a(bytes);
  ASSERT_NE(a.create(), nullptr);
  Frame f;
  EXPECT_EQ(next(a.h, f), SAPEFD_ERR_READ);  // frame 0 ends where frame 1 should start
  // A frame that fails has to be passed over, or the loop would get the same error for ever. Three
  // frames remain after the first failure, hence at most three calls before the end; the cap of 10
  // keeps the test finite if the reader does not move on.
  uint32_t calls = 0;
  int32_t rc;
  while ((rc = next(a.h, f)) != SAPEFD_END && calls < 10) ++calls;
  EXPECT_EQ(rc, SAPEFD_END);
  EXPECT_LE(calls, 3u);
}

TEST(ApeBadInput, OtherHandlesAreRefused) {
  // Only these four bytes lie behind the pointer, so each call has to judge the handle by its
  // leading tag before touching anything further in.
  uint32_t amr_tag = ZEN_TAG_AMR;
  int64_t t = 0;
  zen_ape_info info{};
  EXPECT_EQ(sapefd_get_info(&amr_tag, &info), SAPEFD_ERR_HANDLE);
  EXPECT_EQ(sapefd_get_frm(&amr_tag, nullptr, 0, nullptr, nullptr, nullptr), SAPEFD_ERR_HANDLE);
  EXPECT_EQ(sapefd_seek(nullptr, &t, &t), SAPEFD_ERR_HANDLE);
  EXPECT_EQ(sapefd_parse_apetag(&amr_tag), SAPEFD_ERR_HANDLE);
  EXPECT_EQ(get_str_len(&amr_tag, 10, ZEN_TEXT_8BIT), -1);
  zen_text out{};
  EXPECT_EQ(parse_enc_txt(nullptr, 4, &out), -1);
  // Must leave the variable alone: it lives on the stack, and freeing it would be undefined
  // behaviour.
  sapefd_delete(&amr_tag);
  sapefd_delete(nullptr);
}

// The steps of create stay callable on a live reader; one that re-reads a
// header of zeros (no rate, no blocks per frame) leaves a reader that fails
// cleanly instead of dividing by zero.
TEST(ApeBadInput, AHeaderReReadAsZerosLeavesACleanReader) {
  ApeSpec s;
  s.sizes = {40, 40};
  // After the frame data, where the host stands after the last frame: a
  // header of two frames of 0 blocks at a rate of 0.
  s.tail = std::vector<uint8_t>(24, 0);
  // Byte 12 of the 24-byte header is the low byte of the frame count, after two 16-bit and two
  // 32-bit fields. Everything else stays zero.
  s.tail[12] = 2;
  Ape a(build(s));
  ASSERT_NE(a.create(), nullptr);
  // Needed for more than its check: reading the last frame leaves the host file at the tail, which
  // is where the next call reads its header.
  ASSERT_EQ(all_frames(a.h).size(), 2u);
  ASSERT_EQ(sapefd_parse_meta_HEADER(a.h, 24), 0);
  zen_ape_info info{};
  ASSERT_EQ(sapefd_get_info(a.h, &info), 0);
  ASSERT_EQ(info.blocks_per_frame, 0u);
  ASSERT_EQ(info.total_frames, 2u);
  for (int64_t t : {int64_t{0}, int64_t{10'000'000}}) {
    int64_t actual = -1;
    EXPECT_EQ(sapefd_seek(a.h, &t, &actual), SAPEFD_ERR_POSITION);
  }
  Frame f;
  EXPECT_EQ(next(a.h, f), SAPEFD_END);
}

// --- Tags and text helpers -------------------------------------------------

std::vector<uint8_t> ape_item(const std::string& key, const std::string& value) {
  std::vector<uint8_t> v;
  put32(v, uint32_t(value.size()));
  put32(v, 0);
  v.insert(v.end(), key.begin(), key.end());
  v.push_back(0);
  v.insert(v.end(), value.begin(), value.end());
  return v;
}

TEST(ApeTags, LoadFieldChecksOneItem) {
  struct Case {
    const char* what;
    std::vector<uint8_t> item;
    int32_t rc;
    uint32_t size;
  };
  auto unprintable = ape_item("Ti\ttle", "x");
  auto no_nul = ape_item("Title", "");
  no_nul.pop_back();  // the key's zero byte
  auto huge = ape_item("Title", "abc");
  // Turns the value size into 0xFF000003, so adding it to the key length in 32 bits must not be
  // allowed to wrap into a size that seems to fit.
  huge[3] = 0xFF;
  // A good item's size is its value length plus its key length plus 9, for the two 32-bit fields
  // and the key's zero byte; Title with Song gives 18. On failure the size stays 0.
  const Case cases[] = {
      {"good", ape_item("Title", "Song"), 0, 4 + 5 + 9},
      {"empty value", ape_item("K", ""), 0, 1 + 9},
      {"seven bytes", std::vector<uint8_t>(7, 'a'), -1, 0},
      {"key not printable", unprintable, -3, 0},
      {"key without its zero byte", no_nul, -3, 0},
      {"value past the item", huge, -3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint32_t size = 0;
    EXPECT_EQ(LoadField(c.item.data(), uint32_t(c.item.size()), &size), c.rc);
    EXPECT_EQ(size, c.size);
  }
  EXPECT_EQ(LoadField(nullptr, 100, nullptr), -1);
}

TEST(ApeTags, ApeTagBeforeId3v1BoundsTheOldLayoutFrameData) {
  // Old layout: the last frame runs to the tags, not into them.
  const std::string path = test::data_path("ape/stereo_3970.ape");
  Ape a(test::read_file(path));
  ASSERT_NE(a.create(), nullptr);
  const auto t = ape::find_trailing_tags(a.reader().file, a.reader().file_size);
  EXPECT_TRUE(t.id3v1);
  ASSERT_GE(t.apetag_begin, 0);
  EXPECT_EQ(t.apetag_item_count, 2u);
  EXPECT_EQ(uint64_t(t.begin), a.reader().data_end);
}

TEST(ApeTags, ApeTagItemsPastTheTagStopTheWalk) {
  std::vector<uint8_t> body = ape_item("Title", "x");
  // The value now claims 240 bytes, while the whole item is 15 bytes long.
  body[0] = 0xF0;  // value size past the tag
  std::vector<uint8_t> tail = {'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X'};
  put32(tail, 2000);
  // The stored tag size counts the items and this 32-byte footer, here 15 + 32 = 47.
  put32(tail, uint32_t(body.size() + 32));
  // With the largest possible count, only the bounds of the tag can end the walk over the items.
  put32(tail, 0xFFFFFFFF);  // item count
  put32(tail, 0);
  tail.resize(tail.size() + 8);
  tail.insert(tail.begin(), body.begin(), body.end());
  ApeSpec s;
  s.sizes = {10, 10};
  s.tail = tail;
  Ape a(build(s));
  ASSERT_NE(a.create(), nullptr);
  EXPECT_EQ(sapefd_parse_apetag(a.h), 0);
  EXPECT_EQ(all_frames(a.h).size(), 2u);
  // A tag size beyond the file is no tag.
  s.tail[body.size() + 12] = 0xFF;
  s.tail[body.size() + 15] = 0x7F;
  Ape b(build(s));
  ASSERT_NE(b.create(), nullptr);
  EXPECT_EQ(sapefd_parse_apetag(b.h), 0);
}

TEST(ApeText, HelpersReadAtTheHostPosition) {
  // A file whose frame data holds the text fields; the helpers read at the
  // host position, which the test sets through the reader's own handle.
  const std::vector<std::pair<std::vector<uint8_t>, std::pair<uint32_t, std::string>>> fields = {
      {{1, 0xFE, 0xFF, 0, 'A', 0, 'B'}, {ZEN_TEXT_UTF16BE, std::string("\0A\0B", 4)}},
      {{2, 0xFF, 0xFE, 'A', 0}, {ZEN_TEXT_UTF16LE, std::string("A\0", 2)}},
      {{1, 'A', 0}, {ZEN_TEXT_UTF16LE, std::string("A\0", 2)}},
      {{3, 0xEF, 0xBB, 0xBF, 'h', 'i'}, {ZEN_TEXT_UTF8, "hi"}},
      {{9, 'x', 'y', 'z'}, {ZEN_TEXT_8BIT, "xyz"}},
  };
  // The first byte chooses the encoding and a byte-order mark refines it: 1 followed by FE FF is
  // big-endian, while 1 with no mark falls back to little-endian. Marks are dropped from the text,
  // and the unknown code 9 is read as 8-bit.
  for (const auto& [bytes, want] : fields) {
    ApeSpec s;
    s.sizes = {uint32_t(bytes.size())};
    auto file = build(s);
    // The file has one frame and no tail, so its last bytes are that frame and can be overwritten
    // with the field.
    const size_t at = file.size() - bytes.size();
    std::copy(bytes.begin(), bytes.end(), file.begin() + at);
    Ape a(file);
    ASSERT_NE(a.create(), nullptr);
    ASSERT_TRUE(a.reader().file.seek(int64_t(at)));
    zen_text out{};
    // The result is the number of bytes consumed, including the encoding byte and any mark, so it
    // is larger than out.length. The first case consumes 7 bytes and yields 4.
    ASSERT_EQ(parse_enc_txt(a.h, uint32_t(bytes.size()), &out), int32_t(bytes.size()));
    EXPECT_EQ(out.encoding, want.first);
    ASSERT_EQ(out.length, want.second.size());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data), out.length), want.second);
    // Two zero bytes follow the text whatever the encoding, so it can be used as a terminated
    // string of 8-bit or 16-bit units. They are not counted in the length.
    EXPECT_EQ(out.data[out.length], 0);
    EXPECT_EQ(out.data[out.length + 1], 0);
    // A value with data is left alone.
    EXPECT_EQ(parse_enc_txt(a.h, uint32_t(bytes.size()), &out), 0);
    // The caller owns the text and releases it with free.
    std::free(out.data);
    // Past the file.
    ASSERT_TRUE(a.reader().file.seek(int64_t(at)));
    zen_text none{};
    // One byte more than the file still holds has to fail without leaving an allocation behind.
    EXPECT_EQ(parse_enc_txt(a.h, uint32_t(bytes.size()) + 1, &none), -1);
    EXPECT_EQ(none.data, nullptr);
  }
}

TEST(ApeText, StringLengthCountsTheTerminator) {
  struct Case {
    std::vector<uint8_t> bytes;
    int32_t max;
    uint32_t enc;
    int32_t len;
  };
  // Lengths and the limit are in bytes, and the terminator counts: ab and its zero give 3. UTF-16
  // needs a pair of zeros at an even offset, so in the fourth case the zeros at 1 and 2 are passed
  // over and the pair at 4 gives 6. With no terminator in reach the limit itself is returned.
  const Case cases[] = {
      {{'a', 'b', 0, 'c'}, 10, ZEN_TEXT_8BIT, 3},
      {{'a', 'b', 'c', 'd'}, 3, ZEN_TEXT_UTF8, 3},
      {{'a', 'b', 'c', 'd'}, 10, ZEN_TEXT_8BIT, 10},  // no terminator in the file: max
      {{'a', 0, 0, 'b', 0, 0}, 10, ZEN_TEXT_UTF16LE, 6},  // the pair at an odd offset does not count
      {{'a', 0, 'b', 0}, 3, ZEN_TEXT_UTF16BE, 3},
  };
  for (const Case& c : cases) {
    ApeSpec s;
    s.sizes = {uint32_t(c.bytes.size())};
    auto file = build(s);
    const size_t at = file.size() - c.bytes.size();
    std::copy(c.bytes.begin(), c.bytes.end(), file.begin() + at);
    Ape a(file);
    ASSERT_NE(a.create(), nullptr);
    ASSERT_TRUE(a.reader().file.seek(int64_t(at)));
    EXPECT_EQ(get_str_len(a.h, c.max, c.enc), c.len);
    int64_t pos = 0;
    ASSERT_TRUE(a.reader().file.tell(pos));
    // Measuring must put the host position back, so that the caller can go on to read the string
    // it has just measured.
    EXPECT_EQ(pos, int64_t(at));
  }
}

}  // namespace
}  // namespace zen
