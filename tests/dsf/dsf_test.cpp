/*
 * Checks the DSF reader's C calls against files built in memory and against stored sample files
 * with reference sizes, digests and tags. build() turns a DsfSpec into a byte image, Dsf wraps
 * that image in a MemHost and owns the handle, and read_all() drains the handle into pieces that
 * the tests compare with sample_byte() and time_at(). Times are in units of 100 ns and are counted
 * from the start of the file, so the 92 header bytes are part of them. Each Dsf also checks on
 * destruction that no host handle is left open, whether or not the create call succeeded.
 */
#include "zendra/dsf.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "audio/dsf/dsf_reader.h"
#include "tests/support/mem_host.h"
#include "zendra/ape.h"

namespace zen {
namespace {

using test::MemHost;

void put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}
void put64(std::vector<uint8_t>& v, uint64_t x) {
  put32(v, uint32_t(x));
  put32(v, uint32_t(x >> 32));
}

// A DSF file of whole blocks; sample byte i of the data is (i * 13 + i / 4096) & 0xFF.
struct DsfSpec {
  uint32_t channels = 2;
  uint32_t rate = 2822400;
  uint32_t bits = 1;
  uint32_t block = 4096;
  uint64_t blocks = 4;            // per channel
  int64_t sample_count = -1;      // -1: all the data
  int64_t data_chunk_size = -1;   // -1: as written
  std::vector<uint8_t> tag;       // ID3v2 after the data
};

// The i * 13 term alone repeats every 256 bytes, so all 4096-byte blocks would look the same and a
// read from a wrong block would pass. Adding the block number makes neighbours differ: blocks 0, 1
// and 2 start with 0, 1 and 2.
uint8_t sample_byte(uint64_t i) { return uint8_t(i * 13 + i / 4096); }

std::vector<uint8_t> build(const DsfSpec& s) {
  // The layout uses 4096-byte blocks whatever s.block says; s.block only reaches the header field,
  // so a test can declare a wrong size without moving the data.
  const uint64_t data = s.blocks * 4096 * s.channels;
  std::vector<uint8_t> f = {'D', 'S', 'D', ' '};
  put64(f, 28);
  put64(f, 92 + data + s.tag.size());
  // 92 is the sum of the headers, 28 + 52 + 12; a metadata offset of 0 means there is no tag.
  put64(f, s.tag.empty() ? 0 : 92 + data);
  f.insert(f.end(), {'f', 'm', 't', ' '});
  put64(f, 52);
  for (uint32_t v : {1u, 0u, s.channels == 2 ? 2u : 1u, s.channels, s.rate, s.bits}) put32(f, v);
  put64(f, s.sample_count < 0 ? s.blocks * 4096 * 8 : uint64_t(s.sample_count));
  put32(f, s.block);
  put32(f, 0);
  f.insert(f.end(), {'d', 'a', 't', 'a'});
  put64(f, s.data_chunk_size < 0 ? data + 12 : uint64_t(s.data_chunk_size));
  const size_t start = f.size();
  f.resize(start + data);
  for (uint64_t i = 0; i < data; ++i) f[start + i] = sample_byte(i);
  f.insert(f.end(), s.tag.begin(), s.tag.end());
  return f;
}

// create() is separate from the constructor so that a test can expect it to fail. The destructor
// body runs before the members are destroyed, so the host is still there while the handle is
// deleted; h may be null by then.
struct Dsf {
  MemHost host;
  zen_dsf_info info{};
  int32_t err = 12345;
  void* h = nullptr;
  explicit Dsf(std::vector<uint8_t> bytes) : host(std::move(bytes)) {}
  void* create() {
    h = sdsffd_create(host.io(), nullptr, &info, &err);
    return h;
  }
  ~Dsf() {
    sdsffd_delete(h);
    EXPECT_EQ(host.open_handles(), 0);
  }
};

struct Piece {
  std::vector<uint8_t> data;
  int64_t pts, next;
  int32_t rc;
};

// The final piece comes together with SDSFFD_END, so a piece is stored before its code is
// compared; leaving first would lose it. The guard bounds the loop if the reader never ends.
std::vector<Piece> read_all(void* h, int32_t buf_size) {
  std::vector<Piece> out;
  std::vector<uint8_t> buf(static_cast<size_t>(buf_size));
  for (int guard = 0; guard < 1'000'000; ++guard) {
    int32_t size = -1;
    int64_t pts = -1, next = -1;
    const int32_t rc = sdsffd_get_frm(h, buf.data(), buf_size, &size, &pts, &next);
    EXPECT_GE(rc, 0);
    if (rc < 0) break;
    out.push_back({std::vector<uint8_t>(buf.begin(), buf.begin() + size), pts, next, rc});
    if (rc == SDSFFD_END) break;
  }
  return out;
}

int64_t time_at(uint64_t pos, uint32_t rate, uint32_t channels) {
  // Bytes * 8 / (rate * channels) gives seconds, and 10,000,000 units make a second. Byte 92 of
  // stereo at 2822400 Hz is at 7,360,000,000 / 5,644,800 = 1303 after truncation. The product
  // passes 64 bits for positions above about 230 GB, hence the 128-bit type.
  return int64_t((unsigned __int128)pos * 80'000'000 / (uint64_t(rate) * channels));
}

std::string text_of(const zen_text& t) { return std::string(reinterpret_cast<const char*>(t.data), t.length); }

// --- Script-built files ------------------------------------------------

struct RealFile {
  const char* name;
  uint32_t channels, rate;
  bool tagged;
};

class DsfRealFiles : public ::testing::TestWithParam<RealFile> {};

TEST_P(DsfRealFiles, DeliversExactlyTheSampleData) {
  const RealFile& f = GetParam();
  const std::string path = test::data_path(std::string("dsf/") + f.name);
  const auto bytes = test::read_file(path);
  const auto ref = test::read_ref(path + ".ref");
  std::ifstream expect(path + ".data.ref");
  uint64_t data_size = 0;
  std::string data_md5;
  expect >> data_size >> data_md5;
  ASSERT_FALSE(ref.empty());
  Dsf d(bytes);
  ASSERT_NE(d.create(), nullptr) << d.err;
  EXPECT_EQ(d.info.codec_tag, 0x20445344u);
  EXPECT_EQ(d.info.fmt_id, 0x20746D66u);
  EXPECT_EQ(d.info.fmt_size, 52u);
  EXPECT_EQ(d.info.file_size, bytes.size());
  EXPECT_EQ(d.info.channels, f.channels);
  EXPECT_EQ(d.info.sampling_frequency, f.rate);
  EXPECT_EQ(d.info.bits_per_sample, 1u);
  EXPECT_EQ(d.info.data_size, data_size);
  EXPECT_EQ(d.info.flag, 1);
  EXPECT_DOUBLE_EQ(d.info.bytes_per_unit, f.rate / 8.0 * f.channels / 1e7);
  EXPECT_EQ(d.info.duration, int64_t(d.info.sample_count / f.rate) * 10'000'000);
  ASSERT_NE(d.info.tags, nullptr);

  // Pieces of one block each: every one as ffprobe cuts it (its last packet
  // leaves out the padding of the last block).
  const int32_t block = int32_t(4096 * f.channels);
  const auto pieces = read_all(d.h, block);
  ASSERT_EQ(pieces.size(), ref.size());
  std::vector<uint8_t> all;
  for (size_t i = 0; i < pieces.size(); ++i) {
    SCOPED_TRACE(i);
    const Piece& p = pieces[i];
    EXPECT_EQ(p.rc, i + 1 == pieces.size() ? SDSFFD_END : SDSFFD_OK);
    EXPECT_EQ(p.data.size(), size_t(block));
    // The last piece keeps its padding and so cannot match ffprobe's digest; the digest over all
    // pieces below covers it.
    if (i + 1 < pieces.size()) {
      EXPECT_EQ(test::md5_hex(p.data), ref[i].md5);
    }
    // Times from the file position: the data starts at byte 92.
    EXPECT_EQ(p.pts, time_at(92 + i * block, f.rate, f.channels));
    EXPECT_EQ(p.next, time_at(92 + (i + 1) * block, f.rate, f.channels));
    // Truncating the two times before subtracting can move the difference by one unit from the
    // reference, hence the tolerance.
    EXPECT_NEAR(double(p.pts - time_at(92, f.rate, f.channels)), double(ref[i].pts), 1.0);
    all.insert(all.end(), p.data.begin(), p.data.end());
  }
  EXPECT_EQ(all.size(), data_size);
  EXPECT_EQ(test::md5_hex(all), data_md5);  // and nothing of the ID3 tag after it
  // Further calls end with nothing.
  uint8_t buf[16];
  int32_t size = -1;
  EXPECT_EQ(sdsffd_get_frm(d.h, buf, 16, &size, nullptr, nullptr), SDSFFD_END);
  EXPECT_EQ(size, 0);

  const zen_tags& tags = *d.info.tags;
  if (f.tagged) {
    EXPECT_EQ(tags.text[ZEN_TAG_TITLE].encoding, ZEN_TEXT_UTF16LE);
    EXPECT_EQ(text_of(tags.text[ZEN_TAG_TITLE]), std::string("D\0S\0F\0", 6));
    EXPECT_EQ(text_of(tags.text[ZEN_TAG_ARTIST]), "zendra");
    EXPECT_EQ(text_of(tags.text[ZEN_TAG_GENRE]), "Rock");
    EXPECT_EQ(tags.track_number, 3u);
    EXPECT_EQ(tags.track_count, 12u);
  } else {
    for (const zen_text& t : tags.text) EXPECT_EQ(t.data, nullptr);
    EXPECT_EQ(sdsffd_parse_id3v2(d.h), SDSFFD_ERR_FORMAT);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, DsfRealFiles,
                         ::testing::Values(RealFile{"stereo_dsd64.dsf", 2, 2822400, true},
                                           RealFile{"mono_dsd128.dsf", 1, 5644800, false}),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           return n.substr(0, n.find('.'));
                         });

// The sizes lie below, next to, at and above the 8192 bytes of one block for both channels; 100000
// exceeds the whole 24,576 bytes. The ten-byte tag behind the data must not show up in a piece.
// Each piece's end time must equal the next one's start, so the times have no gap or overlap.
TEST(DsfFrames, PiecesOfAnySizeNeverPassTheData) {
  DsfSpec s;
  s.blocks = 3;
  s.tag = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 0};
  const auto file = build(s);
  for (int32_t size : {1, 1000, 8191, 8192, 100000}) {
    SCOPED_TRACE(size);
    Dsf d(file);
    ASSERT_NE(d.create(), nullptr);
    const auto pieces = read_all(d.h, size);
    std::vector<uint8_t> all;
    for (const Piece& p : pieces) all.insert(all.end(), p.data.begin(), p.data.end());
    ASSERT_EQ(all.size(), 3u * 8192);
    for (size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i], sample_byte(i)) << i;
    EXPECT_EQ(pieces.back().rc, SDSFFD_END);
    for (size_t i = 0; i + 1 < pieces.size(); ++i) EXPECT_EQ(pieces[i].next, pieces[i + 1].pts);
  }
}

TEST(DsfFrames, SeeksToTheNearestBlockAndReportsItsTime) {
  // Eleven seconds of stereo DSD64: bytes per 100 ns 0.07056.
  DsfSpec s;
  s.blocks = 11 * 352800 / 4096 + 1;
  Dsf d(build(s));
  ASSERT_NE(d.create(), nullptr);
  EXPECT_EQ(d.info.duration, 110'000'000);
  struct Case {
    int64_t target;
    uint64_t pos;
  };
  // A position is the target in bytes, rounded to a multiple of 8192 and moved past the 92 header
  // bytes. The last target is one block plus 60000 units: 176,099 * 0.07056 is about 12,425 bytes
  // or 1.52 blocks, so it goes to 2. Targets below zero go to the start.
  const Case cases[] = {
      {100'000'000, 92 + 7'053'312},  // b = 7,056,000 rounds down to 861 blocks
      {-5, 92},
      {INT64_MIN, 92},
      {0, 92},
      {8192 * 10'000'000LL / 705600 + 60000, 92 + 8192 * 2},  // more than half a block in: rounds up
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    int64_t actual = -1;
    ASSERT_EQ(sdsffd_seek(d.h, &c.target, &actual), 0);
    // Even target 0 reports a nonzero time, 1303, because the time is that of byte 92.
    EXPECT_EQ(actual, time_at(c.pos, 2822400, 2));
    std::vector<uint8_t> buf(16);
    int32_t size = 0;
    int64_t pts = -1, next = -1;
    ASSERT_EQ(sdsffd_get_frm(d.h, buf.data(), 16, &size, &pts, &next), 0);
    EXPECT_EQ(pts, actual);
    EXPECT_EQ(buf[0], sample_byte(c.pos - 92));
  }
  // One unit past the duration is refused with SDSFFD_END, and the caller's actual is left as it
  // was.
  const int64_t past = d.info.duration + 1;
  int64_t actual = 77;
  EXPECT_EQ(sdsffd_seek(d.h, &past, &actual), SDSFFD_END);
  EXPECT_EQ(actual, 77);
  // The whole file in pieces of 4096 bytes after a seek back to the start.
  const int64_t zero = 0;
  ASSERT_EQ(sdsffd_seek(d.h, &zero, &actual), 0);
  const auto pieces = read_all(d.h, 4096);
  EXPECT_EQ(pieces.size(), s.blocks * 2);
}

// The file holds one block but declares 180.9 s of samples, so this also shows that the duration
// comes from the header's count and not from the data size; 180.9 s becomes 180.
TEST(DsfFrames, DurationCountsWholeSeconds) {
  DsfSpec s;
  s.blocks = 1;
  s.sample_count = 1809LL * 2822400 / 10;  // 3 min 0.9 s
  Dsf d(build(s));
  ASSERT_NE(d.create(), nullptr);
  EXPECT_EQ(d.info.duration, 1'800'000'000);
}

// Bits are reversed within each byte and the bytes stay in order: 0x6A is 01101010 and becomes
// 01010110, 0x56. A length of 0 changes nothing, and a null buffer is an error.
TEST(DsfFrames, MsbReversesEachByte) {
  uint8_t b[] = {0x01, 0xF0, 0x80, 0x6A, 0xFF, 0x00};
  EXPECT_EQ(sdsffd_msb(b, 6), 0);
  const uint8_t want[] = {0x80, 0x0F, 0x01, 0x56, 0xFF, 0x00};
  EXPECT_EQ(std::memcmp(b, want, 6), 0);
  EXPECT_EQ(sdsffd_msb(b, 0), 0);
  EXPECT_EQ(b[0], 0x80);
  EXPECT_EQ(sdsffd_msb(nullptr, 4), SDSFFD_ERR_NOMEM);
}

// --- Bad input -----------------------------------------------------------

TEST(DsfBadInput, CreateFailsCleanly) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int32_t err;
  };
  std::vector<Case> cases;
  auto with = [](auto edit) {
    DsfSpec s;
    s.blocks = 1;
    edit(s);
    return build(s);
  };
  cases.push_back({"empty", {}, SDSFFD_ERR_NOT_DSF});
  cases.push_back({"0 channels", with([](DsfSpec& s) { s.channels = 0; }), SDSFFD_ERR_FORMAT});
  cases.push_back({"3 channels", with([](DsfSpec& s) { s.channels = 3; }), SDSFFD_ERR_FORMAT});
  cases.push_back({"255 channels", with([](DsfSpec& s) { s.channels = 255; }), SDSFFD_ERR_FORMAT});
  cases.push_back({"DSD256", with([](DsfSpec& s) { s.rate = 11289600; }), SDSFFD_ERR_FORMAT});
  cases.push_back({"rate 0", with([](DsfSpec& s) { s.rate = 0; }), SDSFFD_ERR_FORMAT});
  cases.push_back({"8 bits", with([](DsfSpec& s) { s.bits = 8; }), SDSFFD_ERR_FORMAT});
  cases.push_back({"block size 0", with([](DsfSpec& s) { s.block = 0; }), SDSFFD_ERR_FORMAT});
  auto good = with([](DsfSpec&) {});
  auto not_dsd = good;
  not_dsd[0] = 'X';
  cases.push_back({"not DSD", not_dsd, SDSFFD_ERR_NOT_DSF});
  auto zero_chunk = good;
  std::memset(&zero_chunk[4], 0, 8);
  cases.push_back({"DSD chunk of size 0", zero_chunk, SDSFFD_ERR_NOT_DSF});
  auto huge_chunk = good;
  huge_chunk[11] = 0x7F;
  cases.push_back({"DSD chunk past the file", huge_chunk, SDSFFD_ERR_NOT_DSF});
  cases.push_back({"cut in fmt", std::vector<uint8_t>(good.begin(), good.begin() + 60), SDSFFD_ERR_NOT_DSF});
  cases.push_back({"no data chunk", std::vector<uint8_t>(good.begin(), good.begin() + 80), SDSFFD_ERR_NOT_DSF});
  auto not_fmt = good;
  not_fmt[28] = 'X';
  cases.push_back({"second chunk not fmt", not_fmt, SDSFFD_ERR_NOT_DSF});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Dsf d(c.bytes);
    EXPECT_EQ(d.create(), nullptr);
    EXPECT_EQ(d.err, c.err);
  }
  MemHost none;
  none.open_fail_after = 0;
  int32_t err = 0;
  EXPECT_EQ(sdsffd_create(none.io(), nullptr, nullptr, &err), nullptr);
  EXPECT_EQ(err, SDSFFD_ERR_HOST);
}

// The declared size is cut to what lies before the end of the file, 16,384 bytes here. Pieces of
// 5000 do not divide that evenly, so the last one must be short.
TEST(DsfBadInput, DataPastTheFilePlaysWhatIsThere) {
  DsfSpec s;
  s.blocks = 2;
  s.data_chunk_size = 0x7FFFFFFFFFFFLL;
  Dsf d(build(s));
  ASSERT_NE(d.create(), nullptr);
  EXPECT_EQ(d.info.data_size, 2u * 8192);
  const auto pieces = read_all(d.h, 5000);
  size_t total = 0;
  for (const Piece& p : pieces) total += p.data.size();
  EXPECT_EQ(total, 2u * 8192);
}

TEST(DsfBadInput, HostileTagsAreReadSafely) {
  // A tag whose size and frame sizes claim far more than the file holds, and
  // a metadata offset past the file.
  std::vector<uint8_t> tag = {'I', 'D', '3', 3, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F};
  tag.insert(tag.end(), {'T', 'I', 'T', '2', 0x7F, 0xFF, 0xFF, 0xFF, 0, 0, 0, 'x'});
  for (int past = 0; past < 2; ++past) {
    DsfSpec s;
    s.blocks = 1;
    s.tag = tag;
    auto file = build(s);
    // Byte 24 is the fifth byte of the metadata offset at bytes 20 to 27; 0xFF there moves the
    // offset by 255 * 2^32.
    if (past) file[24] = 0xFF;
    Dsf d(file);
    ASSERT_NE(d.create(), nullptr);
    ASSERT_NE(d.info.tags, nullptr);
    EXPECT_EQ(d.info.tags->text[ZEN_TAG_TITLE].data, nullptr);
    EXPECT_EQ(read_all(d.h, 8192).size(), 1u);
  }
}

TEST(DsfBadInput, CallsCheckTheirArguments) {
  DsfSpec s;
  s.blocks = 1;
  Dsf d(build(s));
  ASSERT_NE(d.create(), nullptr);
  uint8_t buf[8];
  int32_t size = 0;
  // Only these four bytes stand behind the foreign handle, so a call has to refuse it without
  // reading further. A null handle is treated apart: reading and seeking return SDSFFD_END for it.
  uint32_t other = ZEN_TAG_APE;
  const int64_t t = 0;
  EXPECT_EQ(sdsffd_get_frm(d.h, nullptr, 8, &size, nullptr, nullptr), SDSFFD_ERR_HANDLE);
  EXPECT_EQ(sdsffd_get_frm(d.h, buf, 0, &size, nullptr, nullptr), SDSFFD_ERR_HANDLE);
  EXPECT_EQ(sdsffd_get_frm(nullptr, buf, 8, &size, nullptr, nullptr), SDSFFD_END);
  EXPECT_EQ(sdsffd_get_frm(&other, buf, 8, &size, nullptr, nullptr), SDSFFD_ERR_HANDLE);
  EXPECT_EQ(sdsffd_seek(nullptr, &t, nullptr), SDSFFD_END);
  EXPECT_EQ(sdsffd_seek(&other, &t, nullptr), SDSFFD_ERR_HANDLE);
  zen_dsf_info info{};
  EXPECT_EQ(sdsffd_get_info(&other, &info), SDSFFD_ERR_HANDLE);
  EXPECT_EQ(sdsffd_get_info(d.h, &info), 0);
  EXPECT_EQ(info.data_size, 8192u);
  sdsffd_delete(&other);
  sdsffd_delete(nullptr);
}

TEST(DsfText, SharedTextHelpersReadAtTheReadersPosition) {
  // The text helpers take a DSF reader as well as an APE one.
  DsfSpec s;
  s.blocks = 1;
  auto file = build(s);
  const uint8_t field[] = {3, 0xEF, 0xBB, 0xBF, 'd', 's', 'f', 0};
  // Overwrites the first audio bytes, which is where the reader stands after create.
  std::memcpy(&file[92], field, sizeof field);
  Dsf d(file);
  ASSERT_NE(d.create(), nullptr);
  // Counts the zero byte too and does not move the reader, as the parse below starts at the same
  // place.
  EXPECT_EQ(get_str_len(d.h, 100, ZEN_TEXT_UTF8), 8);
  zen_text out{};
  // Seven bytes are one encoding byte, three of byte order mark and three of text; only the text
  // is kept, in memory that the caller frees.
  ASSERT_EQ(parse_enc_txt(d.h, 7, &out), 7);
  EXPECT_EQ(out.encoding, ZEN_TEXT_UTF8);
  EXPECT_EQ(text_of(out), "dsf");
  std::free(out.data);
}

}  // namespace
}  // namespace zen
