/*
 * Checks the DFF reader through its C interface, on sample files and on files built in memory.
 * build() assembles nested big-endian chunks from a DffSpec, Dff opens the bytes through a MemHost
 * and releases the reader at the end, and read_all() pulls blocks until the reader reports the
 * end. Sound is stored with the channels interleaved and delivered as one run per channel with the
 * bits of each byte reversed, so tests either undo that with restore() or predict single bytes
 * with sound_byte(). Block times are measured from the start of the file, not of the sound data.
 */
#include "zendra/dff.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "audio/dff/dff_reader.h"
#include "common/bits.h"
#include "tests/support/mem_host.h"

namespace zen {
namespace {

using test::MemHost;

// Appends the low n bytes of x, most significant first, as the chunk sizes and fields of this
// format are stored.
void be(std::vector<uint8_t>& v, uint64_t x, int n) {
  for (int i = n - 1; i >= 0; --i) v.push_back(uint8_t(x >> (8 * i)));
}

// A negative size writes the payload's real length; a value of 0 or more is written as given, even
// if it is wrong. An odd payload gets a zero pad byte that the size field does not count.
std::vector<uint8_t> chunk(const char* id, const std::vector<uint8_t>& payload, int64_t size = -1) {
  std::vector<uint8_t> c(id, id + 4);
  be(c, size < 0 ? payload.size() : uint64_t(size), 8);
  c.insert(c.end(), payload.begin(), payload.end());
  if (payload.size() % 2) c.push_back(0);
  return c;
}

std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Sound byte i (interleaved, as stored) of the built files.
uint8_t sound_byte(uint64_t i) { return uint8_t(i * 29 + i / 977); }

// The defaults describe a valid stereo DSD64 file of three full blocks, so a test changes only the
// field it is about. The two size fields at -1 mean the true payload length.
struct DffSpec {
  uint32_t channels = 2;
  uint32_t rate = 2822400;
  uint64_t bytes = 3 * 8192;   // of sound data
  int64_t dsd_size = -1;       // the DSD chunk's size field
  int64_t prop_size = -1;
  bool with_prop = true;
};

// Lays out FRM8, the form type, FVER, PROP with FS and CHNL inside, and the sound chunk last.
// Tests rely on that order: the sound data starts at file.size() - s.bytes when s.bytes is even.
std::vector<uint8_t> build(const DffSpec& s) {
  std::vector<uint8_t> fs, chnl, sound(s.bytes);
  be(fs, s.rate, 4);
  be(chnl, s.channels, 2);
  // At most eight channel ids are written, whatever the count field says. A spec of 255 channels
  // therefore has a count that its ids do not match.
  for (uint32_t c = 0; c < std::min<uint32_t>(s.channels, 8); ++c) chnl.insert(chnl.end(), {'C', 'H', '0', uint8_t('0' + c)});
  for (uint64_t i = 0; i < s.bytes; ++i) sound[i] = sound_byte(i);
  auto prop_payload = cat({{'S', 'N', 'D', ' '}, chunk("FS  ", fs), chunk("CHNL", chnl)});
  std::vector<uint8_t> fver;
  be(fver, 0x01050000, 4);
  auto body = cat({{'D', 'S', 'D', ' '}, chunk("FVER", fver)});
  if (s.with_prop) body = cat({body, chunk("PROP", prop_payload, s.prop_size)});
  body = cat({body, chunk("DSD ", sound, s.dsd_size)});
  std::vector<uint8_t> f = {'F', 'R', 'M', '8'};
  // The FRM8 size counts the form type and all chunks, but not the 12 bytes of its own id and
  // size.
  be(f, body.size(), 8);
  return cat({f, body});
}

// Owns the host, the output fields and the reader for one test. The reader is deleted in the
// destructor body, while host still exists, and only then are the open handles counted. That also
// covers a failed create, where h stays null and the file must have been closed already.
struct Dff {
  MemHost host;
  zen_dff_info info{};
  // A value that is no expected result, so a create that fails without setting the error is
  // noticed.
  int32_t err = 12345;
  int64_t hint = 0;
  void* h = nullptr;
  explicit Dff(std::vector<uint8_t> bytes) : host(std::move(bytes)) {}
  void* create() {
    h = sdfffd_create(host.io(), &hint, &info, &err);
    return h;
  }
  ~Dff() {
    sdfffd_delete(h);
    EXPECT_EQ(host.open_handles(), 0);
  }
};

struct Block {
  std::vector<uint8_t> data;
  int64_t pts, next;
  int32_t rc;
};

// Reads from the current position to the end. The buffer holds 4096 bytes per channel, exactly one
// full block, so no call should fail for lack of room.
std::vector<Block> read_all(void* h, uint32_t channels) {
  std::vector<Block> out;
  std::vector<uint8_t> buf(channels * 4096, 0xEE);
  // The bound keeps a reader that never reports the end from hanging the test.
  for (int guard = 0; guard < 1'000'000; ++guard) {
    int32_t size = -1;
    int64_t pts = -1, next = -1;
    const int32_t rc = sdfffd_get_frm(h, buf.data(), uint32_t(buf.size()), &size, &pts, &next);
    EXPECT_GE(rc, 0);
    if (rc < 0) break;
    // A file of whole blocks ends with a call that delivers nothing.
    if (size > 0) out.push_back({std::vector<uint8_t>(buf.begin(), buf.begin() + size), pts, next, rc});
    // The end can arrive together with a short last block, so the data is stored before this
    // check.
    if (rc == SDFFFD_END) break;
  }
  return out;
}

// Time in units of 100 ns for a byte position: 8 bits per byte times 10,000,000 units per second
// gives the 80,000,000. In mono at 2822400, position 352800 is 10,000,000, one second. The product
// is formed in 128 bits because 64 would overflow for positions beyond about 230 GB.
int64_t time_at(uint64_t pos, uint32_t rate, uint32_t channels) {
  return int64_t((unsigned __int128)pos * 80'000'000 / (uint64_t(rate) * channels));
}

// The stored (interleaved, most significant bit first) bytes a delivered block came from.
std::vector<uint8_t> restore(const std::vector<uint8_t>& block, uint32_t channels) {
  // n is the run length of one channel, which is less than 4096 in a short last block. With 2
  // channels and n = 3, block[4] is byte 1 of channel 1 and goes to out[3].
  const size_t n = block.size() / channels;
  std::vector<uint8_t> out(block.size());
  for (uint32_t c = 0; c < channels; ++c)
    for (size_t i = 0; i < n; ++i) out[i * channels + c] = reverse_bits(block[c * n + i]);
  return out;
}

// Takes the length from the field rather than looking for a terminating zero.
std::string text_of(const zen_text& t) { return std::string(reinterpret_cast<const char*>(t.data), t.length); }

// --- Script-built files ------------------------------------------------

struct RealFile {
  const char* name;
  uint32_t channels, rate;
};

class DffRealFiles : public ::testing::TestWithParam<RealFile> {};

TEST_P(DffRealFiles, DeliversEveryChannelsBytesReversed) {
  const RealFile& f = GetParam();
  const std::string path = test::data_path(std::string("dff/") + f.name);
  const auto bytes = test::read_file(path);
  const auto ref = test::read_ref(path + ".ref");
  // Holds four values in this order: size and MD5 of the stored sound data, then size and MD5 of
  // the delivered data.
  std::ifstream expect(path + ".data.ref");
  uint64_t raw_size = 0, out_size = 0;
  std::string raw_md5, out_md5;
  expect >> raw_size >> raw_md5 >> out_size >> out_md5;
  ASSERT_FALSE(ref.empty());
  Dff d(bytes);
  ASSERT_NE(d.create(), nullptr) << d.err;
  EXPECT_EQ(d.info.codec_tag, 0x20445344u);
  // The 12 bytes left out are the FRM8 id and its size field.
  EXPECT_EQ(d.info.frm8_size, bytes.size() - 12);
  EXPECT_EQ(d.info.format_version, 0x01050000u);
  EXPECT_EQ(d.info.sample_rate, f.rate);
  EXPECT_EQ(d.info.channels, f.channels);
  EXPECT_EQ(d.info.seekable, 1u);
  EXPECT_EQ(d.info.compression, 0x20445344u);
  EXPECT_EQ(d.info.start_hours, 1);
  EXPECT_EQ(d.info.start_minutes, 2);
  EXPECT_EQ(d.info.start_seconds, 3);
  EXPECT_EQ(d.info.start_samples, 4u);
  EXPECT_EQ(d.info.comments, 1);
  // The expected value is worked out in double and truncated to 100 ns units, so the order of the
  // operations matters for the last digit.
  EXPECT_EQ(d.info.duration, int64_t(double(raw_size) * 8 / (f.channels * double(f.rate)) * 1e7));
  // The hint was 0 on entry, so create fills it with the duration it worked out.
  EXPECT_EQ(d.hint, d.info.duration);
  ASSERT_NE(d.info.tags, nullptr);
  EXPECT_EQ(text_of(d.info.tags->text[ZEN_TAG_TITLE]), "DSD title");
  EXPECT_EQ(d.info.tags->text[ZEN_TAG_TITLE].encoding, ZEN_TEXT_UTF8);
  EXPECT_EQ(text_of(d.info.tags->text[ZEN_TAG_ARTIST]), "zendra");

  const auto blocks = read_all(d.h, f.channels);
  std::vector<uint8_t> delivered, stored;
  // Holds because the sound data runs to the last byte of these files. The first block's time is
  // therefore that of start, not 0.
  const uint64_t start = bytes.size() - raw_size;
  uint64_t pos = start;
  for (size_t i = 0; i < blocks.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(blocks[i].pts, time_at(pos, f.rate, f.channels));
    pos += blocks[i].data.size();
    // The end time of a block must equal the start time of the next, both derived from the running
    // position, so rounding errors cannot add up.
    EXPECT_EQ(blocks[i].next, time_at(pos, f.rate, f.channels));
    delivered.insert(delivered.end(), blocks[i].data.begin(), blocks[i].data.end());
    const auto back = restore(blocks[i].data, f.channels);
    stored.insert(stored.end(), back.begin(), back.end());
  }
  EXPECT_EQ(delivered.size(), out_size);
  EXPECT_EQ(test::md5_hex(delivered), out_md5);
  // What ffprobe cut from the file, packet by packet, is what was delivered.
  size_t at = 0;
  // The reference packets need not have the size of the delivered blocks, so they are cut from the
  // joined bytes after the original order has been restored.
  for (const auto& p : ref) {
    // Has to stop the test: a subspan that reaches past the end of stored is undefined.
    ASSERT_LE(at + p.size, stored.size());
    EXPECT_EQ(test::md5_hex(std::span<const uint8_t>(stored).subspan(at, p.size)), p.md5);
    at += p.size;
  }
  EXPECT_EQ(at, stored.size());
  EXPECT_EQ(test::md5_hex(stored), raw_md5);
}

INSTANTIATE_TEST_SUITE_P(Files, DffRealFiles,
                         ::testing::Values(RealFile{"stereo_dsd64.dff", 2, 2822400},
                                           RealFile{"mono_dsd128.dff", 1, 5644800}),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           // Test names may hold only letters, digits and underscores, so the name
                           // is cut before the dot.
                           return n.substr(0, n.find('.'));
                         });

TEST(DffFrames, BlocksAreChannelsAfterEachOther) {
  // Byte 0x01 of channel 0 at the start of a block is 0x80 at output 0.
  const uint8_t in[] = {0x01, 0x02, 0x10, 0x20, 0xF0, 0x0F};
  uint8_t out[6];
  // Three bytes for each of two channels. Channel 0 is 01, 10, F0 in the input and comes out first
  // as 80, 08, 0F; channel 1 follows at index 3.
  dff::deinterleave(in, out, 2, 3);
  const uint8_t want[] = {0x80, 0x08, 0x0F, 0x40, 0x04, 0xF0};
  EXPECT_EQ(std::memcmp(out, want, 6), 0);
}

TEST(DffFrames, AShortLastBlockKeepsEveryChannel) {
  DffSpec s;
  // One full stereo block of 2 * 4096 bytes and a rest of 300 bytes per channel. In the short
  // block channel 1 must start at byte 300, not at 4096.
  s.bytes = 8192 + 2 * 300;
  Dff d(build(s));
  ASSERT_NE(d.create(), nullptr);
  const auto blocks = read_all(d.h, 2);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].rc, 0);
  EXPECT_EQ(blocks[1].rc, SDFFFD_END);
  ASSERT_EQ(blocks[1].data.size(), 600u);
  for (uint32_t c = 0; c < 2; ++c)
    for (uint32_t i = 0; i < 300; ++i)
      ASSERT_EQ(blocks[1].data[c * 300 + i], reverse_bits(sound_byte(8192 + i * 2 + c))) << c << " " << i;
  // And then only the end.
  uint8_t buf[8192];
  int32_t size = -1;
  EXPECT_EQ(sdfffd_get_frm(d.h, buf, sizeof buf, &size, nullptr, nullptr), SDFFFD_END);
  EXPECT_EQ(size, 0);
}

TEST(DffFrames, SeeksWholeSecondsAndReportsTheBlocksTime) {
  // Eleven seconds of mono DSD64.
  DffSpec s;
  s.channels = 1;
  // One second of one channel is 2822400 / 8 = 352800 bytes. The 100 bytes more make the file end
  // inside a second.
  s.bytes = 11 * 352800 + 100;
  const auto file = build(s);
  const uint64_t start = file.size() - s.bytes;
  Dff d(file);
  ASSERT_NE(d.create(), nullptr);
  struct Case {
    int64_t target;
    uint64_t pos;
  };
  const Case cases[] = {
      {109'000'000, start + 10 * 352800},  // 10.9 s: the position of 10 s
      {-1, start},
      {INT64_MIN, start},
      {5'000'000, start},
      {200'000'000, start + s.bytes},      // past the end: at the end
  };
  // Targets are rounded down to whole seconds, so 0.5 s lands on the start, and negative or too
  // large ones are held to the two ends of the sound data. Each case starts where the one before
  // it left the reader, so the result must not depend on the old position.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    int64_t actual = -1;
    ASSERT_EQ(sdfffd_seek(d.h, &c.target, &actual), 0);
    // The time reported is that of the file position reached, including the bytes before the sound
    // data, and so differs slightly from the whole second.
    EXPECT_EQ(actual, time_at(c.pos, 2822400, 1));
    uint8_t buf[4096];
    int32_t size = -1;
    int64_t pts = -1, next = -1;
    const int32_t rc = sdfffd_get_frm(d.h, buf, sizeof buf, &size, &pts, &next);
    if (c.pos == start + s.bytes) {
      EXPECT_EQ(rc, SDFFFD_END);
      EXPECT_EQ(size, 0);
    } else {
      ASSERT_EQ(rc, 0);
      EXPECT_EQ(pts, actual);
      // Shows that the data was really taken from the new position, not just that the time was
      // set.
      EXPECT_EQ(buf[0], reverse_bits(sound_byte(c.pos - start)));
    }
  }
  // The whole file, block by block: thousands of calls.
  const int64_t zero = 0;
  // The last case left the reader at the end; seeking back must make it deliver again.
  ASSERT_EQ(sdfffd_seek(d.h, &zero, nullptr), 0);
  const auto blocks = read_all(d.h, 1);
  // 11 * 352800 + 100 = 3880900 bytes make 947 full blocks and a last one of 1988, so 948 in all.
  EXPECT_EQ(blocks.size(), s.bytes / 4096 + 1);
  EXPECT_EQ(blocks.back().data.size(), s.bytes % 4096);
}

TEST(DffFrames, IdsInAnyCaseAndADurationHint) {
  auto file = test::read_file(test::data_path("dff/mono_dsd128.dff"));
  ASSERT_FALSE(file.empty());
  // Every chunk id in lower case.
  for (const char* id : {"FRM8", "DSD FVER", "FVER", "PROP", "SND ", "FS  ", "CHNL", "CMPR", "DIIN", "DITI", "DIAR"}) {
    // Only the first four characters of an entry are searched for, so "DSD FVER" finds the form
    // type at byte 12. The first match in the file is the one changed.
    const auto at = std::search(file.begin(), file.end(), id, id + 4);
    ASSERT_NE(at, file.end()) << id;
    for (auto p = at; p != at + 4; ++p) *p = uint8_t(std::tolower(*p));
  }
  // Starting at byte 16 passes over the form type in bytes 12 to 15.
  const auto dsd = std::search(file.begin() + 16, file.end(), "DSD ", "DSD " + 4);
  ASSERT_NE(dsd, file.end());
  std::transform(dsd, dsd + 4, dsd, [](uint8_t ch) { return uint8_t(std::tolower(ch)); });
  Dff d(file);
  // A hint that is not 0 on entry takes the place of the duration computed from the sound data and
  // is left unchanged.
  d.hint = 123'456'789;
  ASSERT_NE(d.create(), nullptr) << d.err;
  EXPECT_EQ(d.info.duration, 123'456'789);
  EXPECT_EQ(d.hint, 123'456'789);
  EXPECT_EQ(d.info.channels, 1u);
  ASSERT_NE(d.info.tags, nullptr);
  EXPECT_EQ(text_of(d.info.tags->text[ZEN_TAG_TITLE]), "DSD title");
  EXPECT_EQ(read_all(d.h, 1).size(), 40u);
}

TEST(DffFrames, BufferTooSmallKeepsTheBlock) {
  DffSpec s;
  Dff d(build(s));
  ASSERT_NE(d.create(), nullptr);
  // One byte less than a full stereo block of 8192. The call must report the size needed, write
  // nothing and stay at the same block, so that a caller can retry with a larger buffer.
  std::vector<uint8_t> buf(8191, 0xAA);
  int32_t size = 0;
  EXPECT_EQ(sdfffd_get_frm(d.h, buf.data(), uint32_t(buf.size()), &size, nullptr, nullptr), SDFFFD_ERR_BUF_SMALL);
  EXPECT_EQ(size, 8192);
  EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](uint8_t b) { return b == 0xAA; }));
  const auto blocks = read_all(d.h, 2);
  // All three blocks are still there after the refused call: 3 * 8192 bytes of sound, starting
  // with the first byte.
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0].data[0], reverse_bits(sound_byte(0)));
  // A NULL buffer ends.
  EXPECT_EQ(sdfffd_get_frm(d.h, nullptr, 0, &size, nullptr, nullptr), SDFFFD_END);
}

// --- Bad input -----------------------------------------------------------

TEST(DffBadInput, CreateFailsCleanly) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int32_t err;
  };
  // Builds a file that differs from a valid one only in what edit changes, so each case has a
  // single cause for its error.
  auto with = [](auto edit) {
    DffSpec s;
    edit(s);
    return build(s);
  };
  std::vector<Case> cases;
  cases.push_back({"empty", {}, SDFFFD_ERR_NOT_DFF});
  cases.push_back({"0 channels", with([](DffSpec& s) { s.channels = 0; }), SDFFFD_ERR_FORMAT});
  cases.push_back({"3 channels", with([](DffSpec& s) { s.channels = 3; }), SDFFFD_ERR_FORMAT});
  cases.push_back({"255 channels", with([](DffSpec& s) { s.channels = 255; }), SDFFFD_ERR_FORMAT});
  cases.push_back({"rate 0", with([](DffSpec& s) { s.rate = 0; }), SDFFFD_ERR_FORMAT});
  cases.push_back({"DSD256", with([](DffSpec& s) { s.rate = 11289600; }), SDFFFD_ERR_FORMAT});
  // The real PROP content is 4 + 16 + 12 + 10 = 42 bytes for two channels. The claimed 48 reaches
  // 6 bytes into the chunk that follows.
  cases.push_back({"PROP larger than its sub-chunks",
                   with([](DffSpec& s) { s.prop_size = 4 + 12 + 4 + 12 + 2 + 8 + 6; }), SDFFFD_ERR_NOT_DFF});
  // 32 bytes end right after the CHNL id and size, so the channel count lies outside PROP.
  cases.push_back({"PROP smaller than its sub-chunks",
                   with([](DffSpec& s) { s.prop_size = 4 + 12 + 4 + 12; }), SDFFFD_ERR_NOT_DFF});
  cases.push_back({"no PROP", with([](DffSpec& s) { s.with_prop = false; }), SDFFFD_ERR_NOT_DFF});
  auto good = with([](DffSpec&) {});
  auto not_frm8 = good;
  not_frm8[0] = 'X';
  cases.push_back({"not FRM8", not_frm8, SDFFFD_ERR_NOT_DFF});
  auto not_dsd = good;
  not_dsd[12] = 'X';
  cases.push_back({"form not DSD", not_dsd, SDFFFD_ERR_NOT_DFF});
  // Cuts the file just before the sound chunk: 16 bytes of FRM8 and form type, 16 of FVER, and 12
  // + 42 of PROP.
  cases.push_back({"no sound data", std::vector<uint8_t>(good.begin(), good.begin() + 16 + 16 + 54),
                   SDFFFD_ERR_NOT_DFF});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new host for each case; when d goes out of scope its destructor checks that the failed
    // create left no handle open.
    Dff d(c.bytes);
    EXPECT_EQ(d.create(), nullptr);
    EXPECT_EQ(d.err, c.err);
  }
  MemHost host(good);
  int32_t err = 0;
  // The file is valid here, so the error comes from the missing info pointer alone.
  EXPECT_EQ(sdfffd_create(host.io(), nullptr, nullptr, &err), nullptr);
  EXPECT_EQ(err, SDFFFD_ERR_NOMEM);
  MemHost none;
  none.open_fail_after = 0;
  zen_dff_info info{};
  EXPECT_EQ(sdfffd_create(none.io(), nullptr, &info, &err), nullptr);
  EXPECT_EQ(err, SDFFFD_ERR_HOST);
}

TEST(DffBadInput, SoundDataPastTheFilePlaysWhatIsThere) {
  for (int64_t claim : {int64_t{0x7FFFFFFFFFFF}, int64_t(-2)}) {
    DffSpec s;
    // One full stereo block and 10 bytes more. The second block must end with the file, at 5 bytes
    // per channel, and not with the size the chunk claims.
    s.bytes = 8192 + 10;
    s.dsd_size = claim;  // -2 stands for 2^64 - 2
    auto file = build(s);
    Dff d(file);
    ASSERT_NE(d.create(), nullptr);
    const auto blocks = read_all(d.h, 2);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[1].data.size(), 10u);
  }
}

// The chunk steps stay callable on a live reader: a property chunk it
// refuses (no channels) leaves the reader's format as it was.
// A property chunk parsed again on a live reader: refused (a channel count of
// 0) or with fields too short for their values (empty FS and CHNL chunks), it
// leaves the format as it was, so seeks and frames go on (no count of 0 to
// divide by).
TEST(DffBadInput, ARefusedOrShortPropertyChunkLeavesTheFormat) {
  std::vector<uint8_t> fs, chnl;
  be(fs, 2822400, 4);
  be(chnl, 0, 2);
  struct Case {
    const char* name;
    std::vector<uint8_t> prop;
    int32_t rc;
  } cases[] = {
      {"channel count 0", chunk("PROP", cat({{'S', 'N', 'D', ' '}, chunk("FS  ", fs), chunk("CHNL", chnl)})),
       SDFFFD_ERR_FORMAT},
      {"empty FS and CHNL", chunk("PROP", cat({{'S', 'N', 'D', ' '}, chunk("FS  ", {}), chunk("CHNL", {})})),
       SDFFFD_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DffSpec s;
    auto file = build(s);
    // The sound data starts with the chunk: the host stands there after create.
    const size_t sound = file.size() - s.bytes;
    // Overwrites the first sound bytes without changing the file's length, so create still sees an
    // ordinary file and the parse call below finds a property chunk at the host's position.
    std::copy(c.prop.begin(), c.prop.end(), file.begin() + sound);
    Dff d(file);
    ASSERT_NE(d.create(), nullptr);
    EXPECT_EQ(sdfffd_parse_chunk_PROP(d.h), c.rc);
    zen_dff_info info{};
    ASSERT_EQ(sdfffd_get_info(d.h, &info), 0);
    EXPECT_EQ(info.channels, 2u);
    EXPECT_EQ(info.sample_rate, 2822400u);
    // Three seconds is far past the end, as 24576 bytes of stereo last about 0.035 s. It still
    // makes the reader calculate with rate and channel count before the seek back to 0.
    const int64_t t = 3 * 10'000'000LL;
    int64_t actual = -1;
    ASSERT_EQ(sdfffd_seek(d.h, &t, &actual), 0);
    const int64_t start = 0;
    ASSERT_EQ(sdfffd_seek(d.h, &start, &actual), 0);
    const auto blocks = read_all(d.h, 2);
    ASSERT_EQ(blocks.size(), 3u);
    // Compared with the edited file, not with sound_byte(), because the block now begins with the
    // bytes of the property chunk.
    EXPECT_EQ(restore(blocks[0].data, 2), std::vector<uint8_t>(file.begin() + sound, file.begin() + sound + 8192));
  }
}

TEST(DffBadInput, CallsCheckTheirArguments) {
  // Four bytes that hold the tag of another family. Each call must refuse after looking at the tag
  // alone, since reading further would go past the end of this variable.
  uint32_t other = ZEN_TAG_DSF;
  const int64_t t = 0;
  uint8_t buf[8];
  int32_t size = 0;
  zen_dff_info info{};
  EXPECT_EQ(sdfffd_get_frm(&other, buf, 8, &size, nullptr, nullptr), SDFFFD_ERR_HANDLE);
  EXPECT_EQ(sdfffd_get_frm(nullptr, buf, 8, &size, nullptr, nullptr), SDFFFD_ERR_HANDLE);
  EXPECT_EQ(sdfffd_seek(&other, &t, nullptr), SDFFFD_ERR_HANDLE);
  EXPECT_EQ(sdfffd_get_info(&other, &info), SDFFFD_ERR_HANDLE);
  EXPECT_EQ(sdfffd_parse_chunk(&other), SDFFFD_ERR_HANDLE);
  // Delete has no result to check. It must return without freeing a handle that is not its own,
  // here a local variable, and accept null.
  sdfffd_delete(&other);
  sdfffd_delete(nullptr);
  DffSpec s;
  Dff d(build(s));
  ASSERT_NE(d.create(), nullptr);
  // The handle is valid here; a missing target time gives the same error as a wrong handle.
  EXPECT_EQ(sdfffd_seek(d.h, nullptr, nullptr), SDFFFD_ERR_HANDLE);
}

}  // namespace
}  // namespace zen
