// The reader on byte-built streams: metadata, tags, frame search, delivery
// rules, and hostile input.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <random>
#include <string>

#include "audio/flac/flac_frame.h"
#include "audio/flac/flac_meta.h"
#include "audio/flac/flac_reader.h"
#include "tests/flac/flac_fixture.h"
#include "tests/support/failing_new.h"
#include "tests/support/mem_host.h"
#include "zendra/flac.h"

namespace {

using namespace zen::test::flac;
using zen::test::MemHost;

// The hint goes to the create call as a duration; 0 stands for none, and the duration then comes
// from the stream. The host outlives the handle, as the destructor body runs before the members
// go.
struct Created {
  explicit Created(Buf bytes, int64_t hint = 0) : host(std::move(bytes)) { open(hint); }
  void open(int64_t hint = 0) { h = sflacfd_create(host.io(), &hint, &info, &err); }
  ~Created() { sflacfd_delete(h); }
  // Gives the tests the reader's own state, such as its ring buffer and first frame position; only
  // for a handle that is not null.
  zen::flac::Reader* reader() const { return static_cast<zen::flac::Reader*>(h); }
  MemHost host;
  zen_flac_info info{};
  int32_t err = 0;
  void* h = nullptr;
};

std::string text(const zen_tags* t, int slot) {
  if (!t || !t->text[slot].data) return {};
  return std::string(reinterpret_cast<const char*>(t->text[slot].data), t->text[slot].length);
}

Buf info_block(const StreamInfo& si = {}) { return block(0, stream_info(si)); }

// A sample count spares create the search for the last frame, which needs the file size and
// positioning, so tests about other matters set one.
StreamInfo with_total(uint64_t total) {
  StreamInfo si;
  si.total = total;
  return si;
}

// The 0xEE fill makes bytes that the call did not write stand out. Only code 0 shortens out to the
// frame; after any other code it keeps the full buffer size, so check the code first.
int32_t get(void* h, Buf& out, uint32_t buf_size, int64_t* pts = nullptr, int64_t* next = nullptr) {
  out.assign(buf_size, 0xEE);
  uint32_t size = 0;
  const int32_t rc = sflacfd_get_frm(h, out.data(), buf_size, &size, pts, next);
  if (rc == 0) out.resize(size);
  return rc;
}

TEST(FlacCreate, ReadsStreamInfoAndFindsFrames) {
  Created c(stream({info_block(with_total(256 * 10))}, 10, 300));
  ASSERT_NE(c.h, nullptr) << c.err;
  EXPECT_EQ(c.info.sample_rate, 44100u);
  EXPECT_EQ(c.info.max_frame_size, 4096u);
  EXPECT_EQ(c.info.duration, 2560 * 10'000'000LL / 44100);
  EXPECT_EQ(c.info.tags, nullptr);  // neither comments nor pictures
  EXPECT_EQ(c.reader()->first_frame_pos, 4 + 38);
  Buf f;
  int64_t pts = -1, next = -1;
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(get(c.h, f, 4096, &pts, &next), 0);
    EXPECT_EQ(f.size(), 300u);  // the last one is the rest of the file
    EXPECT_EQ(pts, i * 256 * 10'000'000LL / 44100);
    EXPECT_EQ(next, (i + 1) * 256 * 10'000'000LL / 44100);
  }
  EXPECT_EQ(get(c.h, f, 4096), SFLACFD_END);
}

// A min_block of 192 against a max_block of 256 makes the variable case. In the last case the file
// has 342 bytes, less than the 4096 of a maximum frame, and without a sample count the duration
// cannot be found. Every failure must also give back the host's handle.
TEST(FlacCreate, FailureCodes) {
  StreamInfo variable;
  variable.min_block = 192;
  struct Case {
    const char* what;
    Buf bytes;
    int32_t err;
  } cases[] = {
      {"no marker", Buf{'f', 'L', 'a', 'X', 0, 0, 0, 0}, SFLACFD_ERR_NOT_FLAC},
      {"empty file", Buf{}, SFLACFD_ERR_NOT_FLAC},
      {"variable block size", stream({info_block(variable)}, 4, 100), SFLACFD_ERR_VARIABLE},
      {"no frames", stream({info_block(with_total(100))}, 0, 0), SFLACFD_ERR_NO_FRAME},
      {"no total and shorter than a maximum frame", stream({info_block()}, 3, 100), SFLACFD_ERR_NO_FRAME},
  };
  for (auto& k : cases) {
    Created c(k.bytes);
    EXPECT_EQ(c.h, nullptr) << k.what;
    EXPECT_EQ(c.err, k.err) << k.what;
    EXPECT_EQ(c.host.open_handles(), 0) << k.what;
  }
}

TEST(FlacCreate, HostFailures) {
  const Buf bytes = stream({info_block()}, 40, 200);  // no total: the duration needs positioning
  {
    MemHost host(bytes);
    host.open_fail_after = 0;
    int32_t err = 0;
    EXPECT_EQ(sflacfd_create(host.io(), nullptr, nullptr, &err), nullptr);
    EXPECT_EQ(err, SFLACFD_ERR_IO);
  }
  {
    MemHost host(bytes);
    // Opening works here, so the failure comes later and the open handle has to be closed on the
    // way out.
    host.seek_fails = true;
    int32_t err = 0;
    EXPECT_EQ(sflacfd_create(host.io(), nullptr, nullptr, &err), nullptr);
    EXPECT_EQ(err, SFLACFD_ERR_IO);
    EXPECT_EQ(host.open_handles(), 0);
  }
  {
    MemHost host(bytes);
    EXPECT_NE(host.open_modes.size(), 1u);
    zen_flac_info info{};
    // A null err is accepted. The 40 frames of 200 bytes make 8000 bytes, more than one maximum
    // frame, so the last frame can be found and 40 * 256 samples counted.
    void* h = sflacfd_create(host.io(), nullptr, &info, nullptr);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(host.open_modes.size(), 1u);
    EXPECT_EQ(host.open_modes[0], ZEN_OPEN_FLAC);
    EXPECT_EQ(info.duration, 40 * 256 * 10'000'000LL / 44100);  // from the last frame's number
    sflacfd_delete(h);
    EXPECT_EQ(host.open_handles(), 0);
  }
}

TEST(FlacCreate, UnknownFileSize) {
  // Without a size: no byte rate and not seekable (no seek table), but the
  // frames, the last one up to the end of the data, still come out.
  MemHost host(stream({info_block(with_total(2560))}, 10, 300));
  host.get_size_fails = true;
  zen_flac_info info{};
  int32_t err = 0;
  void* h = sflacfd_create(host.io(), nullptr, &info, &err);
  ASSERT_NE(h, nullptr) << err;
  EXPECT_EQ(info.duration, 2560 * 10'000'000LL / 44100);
  EXPECT_EQ(info.avg_byte_rate, 0u);
  EXPECT_EQ(info.seekable, 0u);
  Buf f;
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(get(h, f, 4096), 0) << i;
    EXPECT_EQ(f.size(), 300u) << i;
  }
  EXPECT_EQ(get(h, f, 4096), SFLACFD_END);
  const int64_t target = 0;
  int64_t actual = -1;
  EXPECT_EQ(sflacfd_seek(h, &target, &actual), SFLACFD_ERR_NO_FRAME);
  sflacfd_delete(h);
  // Without a sample count the duration needs the size.
  MemHost no_total(stream({info_block()}, 30, 300));
  no_total.get_size_fails = true;
  EXPECT_EQ(sflacfd_create(no_total.io(), nullptr, &info, &err), nullptr);
  EXPECT_EQ(err, SFLACFD_ERR_NO_FRAME);
  EXPECT_EQ(no_total.open_handles(), 0);
}

TEST(FlacCreate, DurationHintIsTakenAndMustBePositive) {
  const Buf bytes = stream({info_block(with_total(2560))}, 10, 300);
  Created hinted(bytes, 123456);
  ASSERT_NE(hinted.h, nullptr);
  EXPECT_EQ(hinted.info.duration, 123456);
  // The byte rate spreads the bytes after the metadata over the hinted time: 3000 * 10,000,000 /
  // 123456 = 243001.
  EXPECT_EQ(hinted.info.avg_byte_rate, uint32_t((bytes.size() - 42) * 10'000'000LL / 123456));
  Created negative(bytes, -5);
  EXPECT_EQ(negative.h, nullptr);
  EXPECT_EQ(negative.err, SFLACFD_ERR_DURATION);
}

TEST(FlacCreate, ZeroMaximumFrameSizeIsComputedAndTheRingHoldsIt) {
  StreamInfo si = with_total(2560);
  si.max_frame = 0;
  Created c(stream({info_block(si)}, 10, 300));
  ASSERT_NE(c.h, nullptr);
  // 2 bytes x 256 samples x 2 channels, plus the largest header, subframe headers, padding and CRC-16.
  EXPECT_EQ(c.info.max_frame_size, 2u * 256 * 2 + 16 + 2 + 1 + 2);
  EXPECT_GE(c.reader()->fal.size, c.info.max_frame_size + 13);
}

// Each sample takes whole bytes: 12 bits count as 2, so 2 * 4096 * 2 + 21 = 16405. Rounding down
// would give 0 bytes per sample for 4 bits.
TEST(FlacCreate, ComputedFrameSizeRoundsSamplesUpToWholeBytes) {
  struct Case {
    uint32_t bits, block, channels, size;
  } cases[] = {
      {4, 4096, 1, 4096 + 16 + 1 + 1 + 2},       // not 0: every frame would be too large
      {12, 4096, 2, 2 * 4096 * 2 + 16 + 2 + 1 + 2},
      {20, 1152, 2, 3 * 1152 * 2 + 16 + 2 + 1 + 2},
      {24, 4608, 6, 3 * 4608 * 6 + 16 + 6 + 1 + 2},
  };
  for (const Case& k : cases)
    EXPECT_EQ(zen::flac::computed_max_frame_size(k.bits, k.block, k.channels), k.size) << k.bits;
}

TEST(FlacCreate, HugeComputedFrameGrowsTheRingOrFailsWithOutOfMemory) {
  StreamInfo si = with_total(65535);
  si.min_block = si.max_block = 65535;
  si.max_frame = 0;
  si.channels = 8;
  si.bits = 32;
  const Buf bytes = stream({info_block(si)}, 3, 100);
  // This is 2,097,147 bytes, only 5 below 2 MiB. With the 13 extra bytes that the ring must hold
  // beside a frame it no longer fits in 2 MiB, so the ring doubles to 4 MiB.
  const uint32_t expected = 4u * 65535 * 8 + 16 + 8 + 1 + 2;
  {
    Created c(bytes);
    ASSERT_NE(c.h, nullptr) << c.err;
    EXPECT_EQ(c.info.max_frame_size, expected);
    EXPECT_EQ(c.reader()->fal.size, 4u << 20);  // the smallest power of two that holds it
  }
  // Makes nothrow allocations above 1 MiB fail, which hits the grown ring. It is turned off right
  // after the create call so that later allocations, in this test and in others, work again.
  zen::test::fail_nothrow_above(1 << 20);
  Created c(bytes);
  zen::test::stop_failing_nothrow();
  EXPECT_EQ(c.h, nullptr);
  EXPECT_EQ(c.err, SFLACFD_ERR_NOMEM);
  EXPECT_EQ(c.host.open_handles(), 0);
}

// The frames lie behind a block that the walk never reached, so they have to be found by searching
// for a header.
TEST(FlacMeta, ZeroLengthBlockEndsTheWalkAndFramesAreStillFound) {
  const Buf bytes = stream({info_block(with_total(2560)), block(1, {}), block(4, comments({"TITLE=x"}))}, 10, 300);
  Created c(bytes);
  ASSERT_NE(c.h, nullptr);
  EXPECT_EQ(c.info.tags, nullptr);  // the comments after the empty block are not read
  Buf f;
  ASSERT_EQ(get(c.h, f, 4096), 0);
  EXPECT_EQ(f.size(), 300u);
}

TEST(FlacMeta, SeekTableSetsSeekableAndOtherBlocksAreSkipped) {
  // 36 bytes make two seek points. The other bodies, some full of 0xFF, must be passed over by
  // their length; the first frame then lies 3000 bytes, ten frames of 300, before the end.
  Buf points(36, 0);
  const Buf bytes = stream({info_block(with_total(2560)), block(2, Buf(10, 'a')), block(3, points),
                            block(5, Buf(7, 0xFF)), block(1, Buf(100, 0xFF), true)},
                           10, 300);
  Created c(bytes);
  ASSERT_NE(c.h, nullptr);
  EXPECT_EQ(c.info.seekable, 1u);
  EXPECT_EQ(c.reader()->first_frame_pos, int64_t(bytes.size() - 3000));
}

TEST(FlacMeta, ReservedBlockTypesEndTheWalkAndAreNotReadAsKnownBlocks) {
  // Types 8 to 126 are reserved: their bodies are nothing the reader knows,
  // whatever their low bits say (8 would read as STREAMINFO, 12 as comments).
  StreamInfo other = with_total(99);
  other.rate = 8000;
  other.max_frame = 100;
  for (uint8_t type : {uint8_t{8}, uint8_t{12}, uint8_t{14}, uint8_t{126}}) {
    // Each body fits the block type that the low three bits of its type would give: 8 gives 0, 12
    // gives 4, and 14 and 126 give 6, a picture. A reader that looked only at those bits would
    // take the wrong rate or title.
    const Buf body = type == 8 ? stream_info(other) : type == 12 ? comments({"TITLE=reserved"}) : picture({1, 2});
    const Buf bytes =
        stream({info_block(with_total(2560)), block(type, body), block(4, comments({"TITLE=after"}))}, 10, 300);
    Created c(bytes);
    ASSERT_NE(c.h, nullptr) << int(type) << " " << c.err;
    EXPECT_EQ(c.info.sample_rate, 44100u) << int(type);
    EXPECT_EQ(c.info.max_frame_size, 4096u) << int(type);
    EXPECT_EQ(c.info.total_samples, 2560u) << int(type);
    EXPECT_EQ(c.info.tags, nullptr) << int(type);  // the walk ends at the reserved block
    uint8_t cfg[SFLACFD_CONFIG_SIZE];
    uint32_t n = 0;
    ASSERT_EQ(sflacfd_get_fmt(c.h, cfg, &n), 0);
    EXPECT_TRUE(std::equal(cfg + 8, cfg + n, bytes.begin() + 8)) << int(type);
    Buf f;
    ASSERT_EQ(get(c.h, f, 4096), 0) << int(type);
    EXPECT_EQ(f.size(), 300u) << int(type);
  }
}

TEST(FlacMeta, VorbisCommentsFillTheRecord) {
  // Names match in any letter case and the first entry of a kind is kept, so the later title, date
  // and ALBUMARTIST change nothing. ALBUM ARTIST with a space fills the same slot. An entry
  // without '=' and unknown names are passed over, and 3/12 splits into number and count.
  const Buf bytes = stream({info_block(with_total(2560)),
                            block(4, comments({"title=Foo", "TITLE=Bar", "Artist=A", "ALBUM=Al", "GENRE=G",
                                               "ALBUM ARTIST=AA", "AUTHOR=Au", "composer=C", "LYRICIST=L",
                                               "DATE=2009-05-01", "TRACKNUMBER=3/12", "DISCNUMBER=2",
                                               "COMPILATION=1", "COMMENT=ignored", "TITLE",
                                               // the year comes from the date that is kept; YEAR is no field
                                               "date=1999", "YEAR=1980", "ALBUMARTIST=second"}))},
                           10, 300);
  Created c(bytes);
  ASSERT_NE(c.h, nullptr);
  const zen_tags* t = c.info.tags;
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(text(t, ZEN_TAG_TITLE), "Foo");  // the first one wins
  EXPECT_EQ(text(t, ZEN_TAG_ARTIST), "A");
  EXPECT_EQ(text(t, ZEN_TAG_ALBUM), "Al");
  EXPECT_EQ(text(t, ZEN_TAG_GENRE), "G");
  EXPECT_EQ(text(t, ZEN_TAG_ALBUM_ARTIST), "AA");
  EXPECT_EQ(text(t, ZEN_TAG_AUTHOR), "Au");
  EXPECT_EQ(text(t, ZEN_TAG_COMPOSER), "C");
  EXPECT_EQ(text(t, ZEN_TAG_LYRICIST), "L");
  EXPECT_EQ(text(t, ZEN_TAG_DATE), "2009-05-01");
  EXPECT_EQ(t->year, 2009u);
  EXPECT_EQ(t->track_number, 3u);
  EXPECT_EQ(t->track_count, 12u);
  EXPECT_EQ(t->disc_number, 2u);
  EXPECT_EQ(t->compilation, 1u);
}

TEST(FlacMeta, TrackWithoutCountLeavesTheCountAbsent) {
  Created c(stream({info_block(with_total(2560)), block(4, comments({"TRACKNUMBER=7", "DATE=abc"}))}, 10, 300));
  ASSERT_NE(c.h, nullptr);
  EXPECT_EQ(c.info.tags->track_number, 7u);
  EXPECT_EQ(c.info.tags->track_count, ZEN_TAG_NUMBER_ABSENT);
  EXPECT_EQ(c.info.tags->year, 0u);  // no leading digits
}

// Comments read before the bad spot are kept, and the picture block behind it is not reached.
TEST(FlacMeta, BadCommentBlocksStopTheWalkButTheFileOpens) {
  struct Case {
    const char* what;
    Buf body;
  } cases[] = {
      {"count 0xFFFFFFFF", comments({"TITLE=kept"}, 0xFFFFFFFF)},
      {"comment longer than its block", [] {
         Buf b = comments({"TITLE=kept", "ARTIST=x"});
         // The length field sits 4 bytes before the 8 bytes of ARTIST=x, so this is its low byte
         // and the comment now claims 255 bytes.
         b[b.size() - 12] = 0xFF;  // the second comment's length
         return b;
       }()},
  };
  for (auto& k : cases) {
    Created c(stream({info_block(with_total(2560)), block(4, k.body), block(6, picture({0xFF, 0xD8}))}, 10, 300));
    ASSERT_NE(c.h, nullptr) << k.what;
    ASSERT_NE(c.info.tags, nullptr) << k.what;
    EXPECT_EQ(text(c.info.tags, ZEN_TAG_TITLE), "kept") << k.what;
    EXPECT_EQ(text(c.info.tags, ZEN_TAG_ARTIST), "") << k.what;
    EXPECT_EQ(c.info.tags->picture_count, 0u) << k.what;  // after the failure
    Buf f;
    EXPECT_EQ(get(c.h, f, 4096), 0) << k.what;
    EXPECT_EQ(f.size(), 300u) << k.what;
  }
}

TEST(FlacMeta, PicturesAreKeptWithTheirTypeUpToSixteen) {
  std::vector<Buf> blocks{info_block(with_total(2560))};
  const Buf images[] = {{'B', 'M', 1}, {0xFF, 0xD8, 2}, {'G', 'I', 'F', 3}, {0x89, 'P', 'N', 'G', 4}, {1, 2, 3}};
  const uint32_t types[] = {ZEN_IMAGE_BMP, ZEN_IMAGE_JPEG, ZEN_IMAGE_GIF, ZEN_IMAGE_PNG, ZEN_IMAGE_OTHER};
  // One picture more than the record takes; the seventeenth is dropped. picture() labels each one
  // image/png, so the expected types can only come from the first bytes of the image.
  for (int i = 0; i < 17; ++i) blocks.push_back(block(6, picture(images[i % 5])));
  Created c(stream(blocks, 10, 300));
  ASSERT_NE(c.h, nullptr);
  const zen_tags* t = c.info.tags;
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->picture_count, 16u);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(t->pictures[i].image_type, types[i % 5]) << i;
    ASSERT_EQ(t->pictures[i].size, images[i % 5].size());
    EXPECT_TRUE(std::equal(images[i % 5].begin(), images[i % 5].end(), t->pictures[i].data));
  }
}

TEST(FlacMeta, PictureLongerThanItsBlockOrTheFileIsNotStored) {
  // A claim of 1000 bytes would fit in the 3000 bytes of frames that follow, so only the block's
  // own length can rule it out. The other two reach the limits of signed and unsigned 32-bit
  // values. The record exists because there was a picture block, but it stays empty.
  for (int64_t claimed : {int64_t{1000}, int64_t{0x7FFFFFFF}, int64_t{0xFFFFFFFF}}) {
    Created c(stream({info_block(with_total(2560)), block(6, picture({1, 2, 3}, claimed))}, 10, 300));
    ASSERT_NE(c.h, nullptr) << claimed;
    ASSERT_NE(c.info.tags, nullptr);
    EXPECT_EQ(c.info.tags->picture_count, 0u);
  }
  // A block that claims more than the file holds ends the walk.
  Created c(stream({info_block(with_total(2560)), block(6, picture({1, 2, 3}), false, 0xFFFFFF)}, 10, 300));
  ASSERT_NE(c.h, nullptr);
  EXPECT_EQ(c.info.tags, nullptr);
}

// The body has ten bytes where 34 are needed. Only the sign of the code is checked, so the exact
// error is left open.
TEST(FlacMeta, ShortStreamInfoIsNotTaken) {
  Created c(stream({block(0, Buf(10, 0x11))}, 10, 300));
  EXPECT_EQ(c.h, nullptr);
  EXPECT_LT(c.err, 0);
  EXPECT_EQ(c.host.open_handles(), 0);
}

TEST(FlacMeta, ExportedCommentParserFillsACallersRecord) {
  const Buf body = comments({"TITLE=Foo", "TRACKNUMBER=3/12", "DATE=1999"});
  MemHost host(body);
  zen_fal fal{};
  // The parser works on a buffered source that stands at the start of a comment body; here the
  // body is the whole file.
  ASSERT_EQ(sflacf_fal_create(&fal, host.io(), 4096), 0);
  zen_tags tags{};
  ASSERT_EQ(parse_vorbis_comment(&fal, static_cast<uint32_t>(body.size()), &tags), 0);
  EXPECT_EQ(text(&tags, ZEN_TAG_TITLE), "Foo");
  EXPECT_EQ(tags.track_number, 3u);
  EXPECT_EQ(tags.track_count, 12u);
  EXPECT_EQ(tags.year, 1999u);
  EXPECT_EQ(tags.disc_number, ZEN_TAG_NUMBER_ABSENT);
  // The texts belong to the caller's record and have to be freed one by one, also after a failed
  // parse.
  for (zen_text& t : tags.text) std::free(t.data);
  int64_t zero = 0;
  // Rewinds for a second parse. A limit of 20 bytes covers the vendor, 4 + 7, the count, 4, and
  // the first length, 4, leaving one byte of the nine in TITLE=Foo.
  sflacf_fal_setpos(&fal, &zero);
  zen_tags short_tags{};
  EXPECT_EQ(parse_vorbis_comment(&fal, 20, &short_tags), SFLACFD_ERR_COMMENT);
  for (zen_text& t : short_tags.text) std::free(t.data);
  sflacf_fal_delete(&fal);
}

// A frame header from its fields, with a correct CRC-8 unless told, and the
// first subframe header byte after it.
Buf header_bytes(uint8_t block_code, uint8_t rate_code, uint8_t assignment, uint8_t size_code, const Buf& number,
                 const Buf& extra, uint8_t subframe = 0x00, uint8_t byte1 = 0xF8, uint8_t reserved = 0,
                 bool good_crc = true) {
  // The third and fourth bytes pack several fields: block code 8 with rate code 9 gives 0x89, and
  // assignment 1 with size code 4 gives 0x18. The reserved bit is the lowest one of the fourth
  // byte.
  Buf h{0xFF, byte1, static_cast<uint8_t>(block_code << 4 | rate_code),
        static_cast<uint8_t>(assignment << 4 | size_code << 1 | reserved)};
  append(h, number);
  append(h, extra);
  // The CRC covers all bytes before it, including the number and the extra fields, so it must be
  // added after them and before the subframe byte.
  h.push_back(static_cast<uint8_t>(crc8(h) ^ (good_crc ? 0 : 0x01)));
  h.push_back(subframe);
  return h;
}

// The expected length counts the CRC-8 but not the subframe byte: 4 fixed bytes, a one-byte number
// and the CRC make 6, and four extra bytes for block size and rate make 10. In the subframe byte
// the top bit must be 0, the next six hold the type and the lowest flags wasted bits, so 0x18 is
// type 12 and 0x04 is type 2.
TEST(FlacFrames, HeaderCheckTakesEveryFieldIntoAccount) {
  struct Case {
    const char* what;
    Buf head;
    bool ok;
    uint64_t number = 0;
    uint8_t channels = 0;
    uint8_t length = 0;  // header bytes with the CRC-8
  } cases[] = {
      {"plain", header_bytes(8, 9, 1, 4, {5}, {}), true, 5, 2, 6},
      {"variable blocking bit", header_bytes(8, 9, 1, 4, {5}, {}, 0, 0xF9), true, 5, 2, 6},
      {"reserved bit after the sync", header_bytes(8, 9, 1, 4, {5}, {}, 0, 0xFA), false},
      {"reserved bit at the end of byte 3", header_bytes(8, 9, 1, 4, {5}, {}, 0, 0xF8, 1), false},
      {"block size code 0", header_bytes(0, 9, 1, 4, {5}, {}), false},
      {"sample rate code 15", header_bytes(8, 15, 1, 4, {5}, {}), false},
      {"channel assignment 11", header_bytes(8, 9, 11, 4, {5}, {}), false},
      {"channel assignment 15", header_bytes(8, 9, 15, 4, {5}, {}), false},
      {"sample size code 3", header_bytes(8, 9, 1, 3, {5}, {}), false},
      {"sample size code 7", header_bytes(8, 9, 1, 7, {5}, {}), false},
      {"sample size code 0 (from STREAMINFO)", header_bytes(8, 9, 1, 0, {5}, {}), true, 5, 2, 6},
      {"8 channels", header_bytes(8, 9, 7, 4, {5}, {}), true, 5, 8, 6},
      {"left/side stereo", header_bytes(8, 9, 8, 4, {5}, {}), true, 5, 2, 6},
      {"mid/side stereo", header_bytes(8, 9, 10, 4, {5}, {}), true, 5, 2, 6},
      {"8-bit block size", header_bytes(6, 9, 1, 4, {5}, {0x3F}), true, 5, 2, 7},
      {"16-bit block size", header_bytes(7, 9, 1, 4, {5}, {0x0F, 0xFF}), true, 5, 2, 8},
      {"8-bit rate in kHz", header_bytes(8, 12, 1, 4, {5}, {0x30}), true, 5, 2, 7},
      {"16-bit rate in Hz", header_bytes(8, 13, 1, 4, {5}, {0xAC, 0x44}), true, 5, 2, 8},
      {"16-bit rate in tens of Hz", header_bytes(8, 14, 1, 4, {5}, {0x11, 0x3A}), true, 5, 2, 8},
      {"16-bit block size and 16-bit rate", header_bytes(7, 13, 1, 4, {5}, {0x0F, 0xFF, 0xAC, 0x44}), true, 5, 2, 10},
      {"two-byte number", header_bytes(8, 9, 1, 4, {0xC2, 0x80}, {}), true, 0x80, 2, 7},
      {"seven-byte number", header_bytes(8, 9, 1, 4, {0xFE, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}, {}), true,
       0xFFFFFFFFFull, 2, 12},
      {"number byte 0xFF", header_bytes(8, 9, 1, 4, {0xFF, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}, {}), false},
      {"number starting with a continuation byte", header_bytes(8, 9, 1, 4, {0x80}, {}), false},
      {"bad continuation byte", header_bytes(8, 9, 1, 4, {0xE0, 0x80, 0x40}, {}), false},
      {"bad CRC-8", header_bytes(8, 9, 1, 4, {5}, {}, 0, 0xF8, 0, false), false},
      {"subframe padding bit", header_bytes(8, 9, 1, 4, {5}, {}, 0x80), false},
      {"subframe type verbatim", header_bytes(8, 9, 1, 4, {5}, {}, 0x02), true, 5, 2, 6},
      {"subframe type 2 (reserved)", header_bytes(8, 9, 1, 4, {5}, {}, 0x04), false},
      {"subframe type 7 (reserved)", header_bytes(8, 9, 1, 4, {5}, {}, 0x0E), false},
      {"subframe fixed order 4", header_bytes(8, 9, 1, 4, {5}, {}, 0x18), true, 5, 2, 6},
      {"subframe type 01xxxx (reserved)", header_bytes(8, 9, 1, 4, {5}, {}, 0x20), false},
      {"subframe type 011111 (reserved)", header_bytes(8, 9, 1, 4, {5}, {}, 0x3E), false},
      {"subframe LPC", header_bytes(8, 9, 1, 4, {5}, {}, 0x40), true, 5, 2, 6},
      {"subframe LPC with wasted bits", header_bytes(8, 9, 1, 4, {5}, {}, 0x7F), true, 5, 2, 6},
  };
  for (const Case& k : cases) {
    const auto h = zen::flac::check_header(k.head);
    ASSERT_EQ(h.has_value(), k.ok) << k.what;
    if (!h) continue;
    EXPECT_EQ(h->number, k.number) << k.what;
    EXPECT_EQ(h->channels, k.channels) << k.what;
    EXPECT_EQ(h->length, k.length) << k.what;
    // One byte short (the subframe header byte missing) fails.
    EXPECT_FALSE(zen::flac::check_header({k.head.data(), k.head.size() - 1})) << k.what;
  }
}

// The frame with the bad CRC-8 is no boundary, so its 100 bytes go to frame 1, which grows to 300.
// The time of the next frame comes from its own number 3, not from how many were delivered.
TEST(FlacFrames, JunkAndFalseSyncsBetweenFramesAreSkipped) {
  Buf bytes = stream({info_block(with_total(256 * 4))}, 0, 0);
  append(bytes, {0xFF, 0xF8, 0x12, 0x00, 0xFF});  // a sync code without a valid header
  append(bytes, frame(0, 200));
  append(bytes, frame(1, 200));
  append(bytes, frame(2, 100, false));  // bad CRC: part of frame 1
  append(bytes, frame(3, 200));
  Created c(bytes);
  ASSERT_NE(c.h, nullptr);
  Buf f;
  int64_t pts = 0;
  ASSERT_EQ(get(c.h, f, 4096, &pts), 0);
  EXPECT_EQ(f.size(), 200u);
  EXPECT_EQ(pts, 0);
  ASSERT_EQ(get(c.h, f, 4096, &pts), 0);
  EXPECT_EQ(f.size(), 300u);
  ASSERT_EQ(get(c.h, f, 4096, &pts), 0);
  EXPECT_EQ(f.size(), 200u);
  EXPECT_EQ(pts, 3 * 256 * 10'000'000LL / 44100);
  EXPECT_EQ(get(c.h, f, 4096), SFLACFD_END);
}

TEST(FlacFrames, StretchesOfUnconfirmedHeadersAreSkipped) {
  // Valid headers of many other kinds, none recurring within the buffered
  // window, between runs of junk sync codes; then the stream's own frames.
  Buf bytes = stream({info_block(with_total(256 * 10))}, 0, 0);
  // Each round has 87 headers of 7 bytes, 609 bytes in all, followed by 20000 bytes of junk, so
  // the same kind in the next round lies outside the buffered window.
  for (int round = 0; round < 3; ++round) {
    for (uint8_t rate = 1; rate <= 11; ++rate)
      for (uint8_t ch = 0; ch < 8; ++ch) {  // 1 to 8 channels: all kinds differ
        if (rate == 9 && ch == 1) continue;  // the stream's own kind
        Buf h{0xFF, 0xF8, static_cast<uint8_t>(0x80 | rate), static_cast<uint8_t>(ch << 4 | 4 << 1), 0};
        h.push_back(crc8(h));
        h.push_back(0);
        append(bytes, h);
      }
    // Each pair has the sync code, but the third byte is then 0xFF, whose rate code 15 is not
    // accepted.
    for (int i = 0; i < 10000; ++i) append(bytes, {0xFF, 0xF8});  // longer than the ring
  }
  const size_t first = bytes.size();
  for (uint32_t i = 0; i < 10; ++i) append(bytes, frame(i, 300));
  Created c(bytes);
  ASSERT_NE(c.h, nullptr) << c.err;
  EXPECT_EQ(c.reader()->first_frame_pos, int64_t(first));
  Buf f;
  int64_t pts = -1;
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(get(c.h, f, 4096, &pts), 0);
    EXPECT_EQ(f.size(), 300u);
    EXPECT_EQ(pts, i * 256 * 10'000'000LL / 44100);
  }
  EXPECT_EQ(get(c.h, f, 4096), SFLACFD_END);
}

// While the first header waits for a match, the search reads on over both rate-2 headers. When it
// is rejected, the pair must still be found: the frame starts 7 bytes later, at 49, and its size
// is the 3007 bytes up to the second rate-2 header. That one meets no match within the 30000 zeros
// and is skipped.
TEST(FlacFrames, HeaderSeenWhileAnEarlierCandidateWaitedConfirmsLaterOne) {
  const auto header = [](uint8_t rate) {
    Buf h{0xFF, 0xF8, static_cast<uint8_t>(0x80 | rate), 0x08, 0};
    h.push_back(crc8(h));
    h.push_back(0);
    return h;
  };
  Buf bytes = stream({info_block(with_total(256 * 4))}, 0, 0);
  append(bytes, header(1));  // never confirmed: rejected
  append(bytes, header(2));  // confirmed by the next rate-2 header
  append(bytes, Buf(3000, 0));
  append(bytes, header(2));  // not confirmed within the buffered window
  append(bytes, Buf(30000, 0));
  for (uint32_t i = 0; i < 3; ++i) append(bytes, frame(i, 300));
  Created c(bytes);
  ASSERT_NE(c.h, nullptr) << c.err;
  EXPECT_EQ(c.reader()->first_frame_pos, 42 + 7);
  Buf f;
  ASSERT_EQ(get(c.h, f, 4096), 0);
  EXPECT_EQ(f.size(), 7u + 3000);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(get(c.h, f, 4096), 0);
    EXPECT_EQ(f.size(), 300u);
  }
  EXPECT_EQ(get(c.h, f, 4096), SFLACFD_END);
}

// The frame search done the plain way over the whole file: from each header
// that passes the check, look for the next header of the same kind within the
// bytes a full ring holds from there; the end of the file confirms the last.
std::vector<std::pair<int64_t, uint32_t>> plain_search(const Buf& file, size_t start, size_t window) {
  using zen::flac::check_header;
  // The slice stops at the window's end, so a header cut off there fails the check, as one would
  // with too few bytes buffered.
  const auto at = [&](size_t p, size_t end) {
    return check_header({file.data() + p, std::min<size_t>(zen::flac::kMaxHeaderCheckBytes, end - p)});
  };
  std::vector<std::pair<int64_t, uint32_t>> frames;
  for (size_t p = start; p < file.size(); ++p) {
    const size_t end = std::min(file.size(), p + window);
    const auto head = at(p, end);
    if (!head) continue;
    size_t q = p + 1;
    for (; q < end; ++q) {
      if (file[q] != 0xFF) continue;
      const auto next = at(q, end);
      if (next && zen::flac::same_stream(*head, *next)) break;
    }
    // Running into the end of the window rejects the candidate, but running into the end of the
    // file confirms it; q - p is then the rest of the file.
    if (q == end && end < file.size()) continue;  // not confirmed: move on by one byte
    frames.emplace_back(int64_t(p), uint32_t(q - p));
    p = q - 1;
  }
  return frames;
}

TEST(FlacFrames, SearchMatchesThePlainScanOnMixedStreams) {
  // Stretches of headers of other kinds (no kind twice in a stretch), a run of
  // the stream's frames (some with a bad CRC, never two in a row) and junk
  // syncs, each stretch closed by zeros longer than the ring. Every header is
  // then either confirmed well within the buffered bytes or not at all, so the
  // result does not hang on exactly how full the ring is.
  std::mt19937 rng(11);
  const auto header = [&](uint8_t rate, uint8_t assignment, uint32_t n) {
    Buf h{0xFF, 0xF8, static_cast<uint8_t>(0x80 | rate), static_cast<uint8_t>(assignment << 4 | 4 << 1)};
    h.push_back(static_cast<uint8_t>(n & 0x7F));
    // About one header in five gets a wrong CRC and must count neither as a candidate nor as a
    // match.
    h.push_back(static_cast<uint8_t>(crc8(h) ^ (rng() % 5 == 0 ? 1 : 0)));
    h.push_back(0);
    return h;
  };
  for (int round = 0; round < 12; ++round) {
    Buf bytes = stream({info_block(with_total(256 * 10))}, 0, 0);
    const size_t start = bytes.size();
    uint32_t n = 0;
    while (bytes.size() < 200000) {
      std::vector<uint32_t> kinds;  // rate code * 8 + channel assignment
      for (uint32_t k = 0, count = rng() % 9; k < count; ++k) {
        // Rate codes 1 to 11 and assignments 0 to 7 give kinds 8 to 95. Kind 73 is that of frame()
        // and is left out, as is one already used in this stretch, since two alike would confirm
        // each other.
        const uint32_t kind = 8 + rng() % 88;
        if (kind == 9 * 8 + 1 || std::find(kinds.begin(), kinds.end(), kind) != kinds.end()) continue;
        kinds.push_back(kind);
        append(bytes, header(static_cast<uint8_t>(kind / 8), static_cast<uint8_t>(kind % 8), n));
        bytes.resize(bytes.size() + rng() % 400, 0);
      }
      bool bad = false;
      for (uint32_t k = 0, count = rng() % 30; k < count; ++k) {
        // Frames have at most 2007 bytes, so with no two bad ones in a row the next good header in
        // the run is at most 4014 bytes on.
        bad = !bad && rng() % 6 == 0;
        append(bytes, frame(n++ % 128, 8 + rng() % 2000, !bad));
      }
      for (int i = 0, k = int(rng() % 300); i < k; ++i) append(bytes, {0xFF, 0xF9, 0x00});
      bytes.resize(bytes.size() + 20000 + rng() % 20000, 0);
    }
    if (round % 2) append(bytes, frame(n, 500));  // a last frame that the end of the file confirms
    Created c(bytes);
    ASSERT_NE(c.h, nullptr) << round << " " << c.err;
    // A full ring holds one byte less than its size, so the plain scan gets the same window.
    const auto expected = plain_search(bytes, start, c.reader()->fal.size - 1);
    std::vector<std::pair<int64_t, uint32_t>> found;
    uint32_t size = 0;
    uint64_t number = 0;
    // Finding leaves the reader at the frame's start without consuming it, so the position is read
    // first and the frame then skipped by hand. The bound on found ends the loop if the reader
    // finds more than the plain scan.
    while (sflacfd_find_frm(c.h, &size, &number) == 0 && found.size() <= expected.size()) {
      int64_t pos = 0;
      sflacf_fal_getpos(&c.reader()->fal, &pos);
      found.emplace_back(pos, size);
      sflacf_fal_skip(&c.reader()->fal, static_cast<int32_t>(size));
    }
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(found, expected) << round;
  }
}

TEST(FlacFrames, HeadersWithBadCrcsOnlyFindNoFrame) {
  Buf bytes = stream({info_block(with_total(256 * 20))}, 0, 0);
  for (int i = 0; i < 20; ++i) append(bytes, frame(i, 100, false));
  Created c(bytes);
  EXPECT_EQ(c.h, nullptr);
  EXPECT_EQ(c.err, SFLACFD_ERR_NO_FRAME);
}

TEST(FlacFrames, LongFrameNumbersAreDecoded) {
  Buf bytes = stream({info_block(with_total(256 * 4))}, 0, 0);
  // The values lie on both sides of the steps in encoded length: 0x7F takes one byte and 0x80 two,
  // 0x7FF two and 0x800 three, and so on up to six bytes for 0x7FFFFFFF. The numbers jump, which
  // the search must accept.
  const uint64_t numbers[] = {0x7F, 0x80, 0x7FF, 0x800, 0xFFFF, 0x10000, 0x1FFFFF, 0x200000, 0x7FFFFFFF};
  for (uint64_t n : numbers) append(bytes, frame(n, 64));
  Created c(bytes);
  ASSERT_NE(c.h, nullptr);
  for (uint64_t n : numbers) {
    uint32_t size = 0;
    uint64_t number = 0;
    ASSERT_EQ(sflacfd_find_frm(c.h, &size, &number), 0);
    EXPECT_EQ(number, n);
    EXPECT_EQ(size, 64u);
    Buf f;
    ASSERT_EQ(get(c.h, f, 4096), 0);
  }
}

// A buffer one byte short is refused, yet the needed size is reported and nothing is written or
// consumed. The same frame, with time 0, is still there for the final read.
TEST(FlacGetFrm, SmallBufferLeavesTheFrameUnconsumed) {
  Created c(stream({info_block(with_total(2560))}, 10, 300));
  ASSERT_NE(c.h, nullptr);
  Buf f(400, 0xEE);
  uint32_t size = 0;
  EXPECT_EQ(sflacfd_get_frm(c.h, f.data(), 299, &size, nullptr, nullptr), SFLACFD_ERR_BUF_SMALL);
  EXPECT_EQ(size, 300u);
  EXPECT_TRUE(std::all_of(f.begin(), f.end(), [](uint8_t b) { return b == 0xEE; }));
  // A size query consumes nothing either.
  int64_t pts = -1, next = -1;
  EXPECT_EQ(sflacfd_get_frm(c.h, nullptr, 0, &size, &pts, &next), 0);
  EXPECT_EQ(size, 300u);
  EXPECT_EQ(pts, 0);
  ASSERT_EQ(sflacfd_get_frm(c.h, f.data(), 300, &size, &pts, &next), 0);
  EXPECT_EQ(size, 300u);
  EXPECT_EQ(f[0], 0xFF);
  EXPECT_EQ(pts, 0);
}

// The 300-byte frame is over the declared 250. It is reported once and consumed, so the next call
// goes on with frame 2 instead of failing on the same frame again.
TEST(FlacGetFrm, FrameAboveTheMaximumIsSkippedWithItsCode) {
  StreamInfo si = with_total(2560);
  si.max_frame = 250;
  Buf bytes = stream({info_block(si)}, 0, 0);
  append(bytes, frame(0, 200));
  append(bytes, frame(1, 300));
  append(bytes, frame(2, 200));
  append(bytes, frame(3, 200));
  Created c(bytes);
  ASSERT_NE(c.h, nullptr);
  Buf f;
  int64_t pts = 0;
  ASSERT_EQ(get(c.h, f, 250, &pts), 0);
  EXPECT_EQ(get(c.h, f, 250, &pts), SFLACFD_ERR_FRAME_SIZE);
  ASSERT_EQ(get(c.h, f, 250, &pts), 0);
  EXPECT_EQ(pts, 2 * 256 * 10'000'000LL / 44100);
}

TEST(FlacGetFrm, LongStreamDeliversEveryFrameWithItsTime) {
  // Frame sizes vary so that frame boundaries fall everywhere in the ring.
  const uint32_t frames = 20000;
  StreamInfo si = with_total(uint64_t{256} * frames);
  si.max_frame = 1000;
  Buf bytes = stream({info_block(si)}, 0, 0);
  std::vector<uint32_t> sizes;
  for (uint32_t i = 0; i < frames; ++i) {
    // 37 and 900 share no factor, so the sizes run through all values from 40 to 939 before
    // repeating, below the maximum of 1000.
    sizes.push_back(40 + (i * 37) % 900);
    append(bytes, frame(i, sizes.back()));
  }
  Created c(bytes);
  ASSERT_NE(c.h, nullptr);
  Buf f;
  int64_t pts = 0, next = 0;
  for (uint32_t i = 0; i < frames; ++i) {
    ASSERT_EQ(get(c.h, f, 1000, &pts, &next), 0) << i;
    ASSERT_EQ(f.size(), sizes[i]) << i;
    // The whole content is compared, so a copy that goes wrong where the ring wraps around shows
    // up.
    ASSERT_EQ(f, frame(i, sizes[i])) << i;
    ASSERT_EQ(pts, int64_t{i} * 256 * 10'000'000 / 44100) << i;
    ASSERT_EQ(next, int64_t{i + 1} * 256 * 10'000'000 / 44100) << i;
  }
  EXPECT_EQ(get(c.h, f, 1000, &pts), SFLACFD_END);
}

TEST(FlacSeek, LandsNearTheTargetAndReportsItsTime) {
  const uint32_t frames = 400;
  Created c(stream({info_block(with_total(256 * frames))}, frames, 120));
  ASSERT_NE(c.h, nullptr);
  for (uint32_t goal : {0u, 1u, 57u, 200u, 398u, 399u}) {
    // One unit is added because the start time is rounded down: frame 57 starts at 3,308,843.5, so
    // 3,308,843 would still belong to frame 56.
    const int64_t target = int64_t{goal} * 256 * 10'000'000 / 44100 + 1;
    int64_t actual = -1;
    ASSERT_EQ(sflacfd_seek(c.h, &target, &actual), 0) << goal;
    Buf f;
    int64_t pts = -1;
    ASSERT_EQ(get(c.h, f, 4096, &pts), 0);
    EXPECT_EQ(pts, actual);
    const int64_t landed = (actual * 44100 + 256 * 10'000'000LL - 1) / (256 * 10'000'000LL);  // undo the truncation
    EXPECT_LE(std::abs(landed - int64_t{goal}), 1) << goal << " landed " << landed;
  }
  // Targets outside the stream are moved into range, not refused: the largest value succeeds and a
  // negative one goes to the start.
  const int64_t beyond = INT64_MAX;
  int64_t actual = -1;
  EXPECT_EQ(sflacfd_seek(c.h, &beyond, &actual), 0);
  const int64_t before = -100;
  EXPECT_EQ(sflacfd_seek(c.h, &before, &actual), 0);
  EXPECT_EQ(actual, 0);
}

// At 1 Hz and 65535 samples per frame, frame 0xFFFFFFFFF would start at about 4.5e22 units, far
// over the 9.2e18 that int64_t holds. The reported time must still not go negative.
TEST(FlacSeek, WildFrameNumbersAndExtremeTargetsStayInRange) {
  StreamInfo si = with_total(1);
  si.rate = 1;
  si.min_block = si.max_block = 65535;
  si.max_frame = 200;
  Buf bytes = stream({info_block(si)}, 0, 0);
  for (uint64_t n : {uint64_t{0}, uint64_t{1}, uint64_t{0x7FFFFFFF}, uint64_t{3}, uint64_t{0xFFFFFFFFF}, uint64_t{5}})
    append(bytes, frame(n, 150));
  Created c(bytes, 1);  // a duration of 100 ns: the largest byte rate
  ASSERT_NE(c.h, nullptr) << c.err;
  for (int64_t target : {INT64_MAX, INT64_MAX / 3, int64_t{1}, int64_t{0}, INT64_MIN}) {
    int64_t actual = -1;
    EXPECT_EQ(sflacfd_seek(c.h, &target, &actual), 0) << target;
    EXPECT_GE(actual, 0);
  }
}

// One maximum frame counted back from the end of this file would begin before its start, so
// positions must be kept inside the file. The result may be off by one frame, about 58,050 units.
TEST(FlacSeek, FileShorterThanOneMaximumFrameStillSeeks) {
  Created c(stream({info_block(with_total(256 * 10))}, 10, 100));  // 1042 bytes, maximum frame 4096
  ASSERT_NE(c.h, nullptr);
  const int64_t target = 7 * 256 * 10'000'000LL / 44100 + 1;
  int64_t actual = -1;
  ASSERT_EQ(sflacfd_seek(c.h, &target, &actual), 0);
  Buf f;
  int64_t pts = -1;
  ASSERT_EQ(get(c.h, f, 4096, &pts), 0);
  EXPECT_EQ(pts, actual);
  EXPECT_NEAR(double(actual), double(target), 256 * 10'000'000.0 / 44100);
}

// Create succeeds because the sample count is known and the frames at the front are found. The
// seek fails even though its target lies among those frames, since the last 4096 bytes hold only
// zeros.
TEST(FlacSeek, NoFrameHeaderInTheLastMaximumFrameFails) {
  Buf bytes = stream({info_block(with_total(256 * 10))}, 10, 300);
  append(bytes, Buf(5000, 0));  // more than one maximum frame (4096) without a header
  Created c(bytes);
  ASSERT_NE(c.h, nullptr) << c.err;
  const int64_t target = 5 * 256 * 10'000'000LL / 44100;
  int64_t actual = -1;
  EXPECT_EQ(sflacfd_seek(c.h, &target, &actual), SFLACFD_ERR_NO_FRAME);
}

TEST(FlacApi, BadHandles) {
  // Only four bytes stand behind this handle, so a call must refuse it before reading on.
  uint32_t magic = 0x12345678;
  void* wrong = &magic;
  zen_flac_info info{};
  uint32_t size = 0;
  int64_t t = 0;
  uint64_t n = 0;
  for (void* h : {static_cast<void*>(nullptr), wrong}) {
    EXPECT_EQ(sflacfd_get_info(h, &info), SFLACFD_ERR_HANDLE);
    EXPECT_EQ(sflacfd_get_fmt(h, nullptr, &size), SFLACFD_ERR_HANDLE);
    EXPECT_EQ(sflacfd_get_frm(h, nullptr, 0, &size, &t, &t), SFLACFD_ERR_HANDLE);
    EXPECT_EQ(sflacfd_seek(h, &t, &t), SFLACFD_ERR_HANDLE);
    EXPECT_EQ(sflacfd_parse_meta(h), SFLACFD_ERR_HANDLE);
    EXPECT_EQ(sflacfd_find_frm(h, &size, &n), SFLACFD_ERR_HANDLE);
    EXPECT_EQ(sflacfd_find_frm2(h, &size, &n), SFLACFD_ERR_HANDLE);
    EXPECT_EQ(sflacfd_find_prev_frm(h, &n), SFLACFD_ERR_HANDLE);
    sflacfd_delete(h);
  }
  Created c(stream({info_block(with_total(2560))}, 10, 300));
  ASSERT_NE(c.h, nullptr);
  ASSERT_EQ(sflacfd_get_info(c.h, &info), 0);
  EXPECT_EQ(info.duration, c.info.duration);
  // Unlike sflacfd_find_frm, this one gives the stream's maximum frame size, 4096, and not the
  // real 300 bytes.
  EXPECT_EQ(sflacfd_find_frm2(c.h, &size, &n), 0);
  EXPECT_EQ(size, 4096u);
  EXPECT_EQ(n, 0u);
}

// Odd rounds use random bytes, every other one behind a valid marker so that it gets past the
// first check; even rounds change up to eight bytes of a good stream. The seed is fixed, so a
// failing round comes back on each run. Only the host's handles are checked; beyond that, no call
// may crash or hang.
TEST(FlacHostile, RandomBytesAndShortReadsNeverMisbehave) {
  std::mt19937 rng(7);
  // This stream has no sample count, and its 4500 bytes of frames exceed the 4096-byte maximum, so
  // the search for the last frame runs as well.
  const Buf good = stream({info_block(), block(4, comments({"TITLE=x"}))}, 30, 150);
  for (int round = 0; round < 200; ++round) {
    Buf bytes = good;
    if (round % 2) {
      bytes.resize(rng() % 2000);
      for (auto& b : bytes) b = static_cast<uint8_t>(rng());
      if (round % 4 == 1 && bytes.size() > 4) std::copy_n("fLaC", 4, bytes.begin());
    } else {
      for (int k = 0; k < 8; ++k) bytes[rng() % bytes.size()] = static_cast<uint8_t>(rng());
    }
    MemHost host(bytes);
    // Limits each host read to between 1 and 5000 bytes, so the reader has to refill in odd steps.
    host.max_read = 1 + rng() % 5000;
    zen_flac_info info{};
    void* h = sflacfd_create(host.io(), nullptr, &info, nullptr);
    if (h) {
      Buf f;
      // Errors are negative and the end code is positive, so the loop goes on over frames and
      // errors and stops at the end or after 200 calls.
      for (int i = 0; i < 200 && get(h, f, info.max_frame_size) <= 0; ++i) {
      }
      int64_t target = info.duration / 3, actual = 0;
      sflacfd_seek(h, &target, &actual);
      get(h, f, info.max_frame_size);
      sflacfd_delete(h);
    }
    EXPECT_EQ(host.open_handles(), 0);
  }
}

}  // namespace
