/*
 * Exercises the bounds-checked readers that parsers build on: a cursor over borrowed bytes,
 * free-standing loads, overflow checks, GUIDs and UTF-16 conversion. A read that does not fit
 * returns zero or an empty value, leaves the position alone and clears ok(), which a later good
 * read does not restore by itself. Parsers can therefore read several fields and test ok() once at
 * the end. Most inputs are short arrays whose byte values reveal their own offsets.
 */
#include "common/cursor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <array>

#include "common/checked.h"

namespace zen {
namespace {

constexpr std::array<uint8_t, 10> kBytes{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A};

// Widths 1 + 2 + 2 + 3 + 2 use up the ten bytes exactly, so the cursor ends empty but still ok.
// Reaching the end is not a failure; reading beyond it is.
TEST(ByteCursor, ReadsBothByteOrders) {
  ByteCursor c{Bytes{kBytes}};
  EXPECT_EQ(c.u8(), 0x01);
  EXPECT_EQ(c.u16be(), 0x0203);
  EXPECT_EQ(c.u16le(), 0x0504);
  EXPECT_EQ(c.u24be(), 0x060708u);
  EXPECT_EQ(c.u16le(), 0x0A09);
  EXPECT_TRUE(c.ok());
  EXPECT_TRUE(c.empty());
  ByteCursor d{Bytes{kBytes}};
  EXPECT_EQ(d.u64be(), 0x0102030405060708ull);
  d.seek(0);
  EXPECT_EQ(d.u64le(), 0x0807060504030201ull);
  EXPECT_EQ(d.u32le(), 0u);  // only 2 bytes left
  EXPECT_FALSE(d.ok());
}

TEST(ByteCursor, ShortReadsFailWithoutMoving) {
  ByteCursor c{Bytes{kBytes}.first(3)};
  EXPECT_EQ(c.u32be(), 0u);
  EXPECT_FALSE(c.ok());
  EXPECT_EQ(c.position(), 0u);
  EXPECT_EQ(c.u24be(), 0x010203u);  // still readable: the failure only marks
  EXPECT_FALSE(c.skip(1));
  EXPECT_TRUE(c.bytes(1).empty());
}

TEST(ByteCursor, SubCursorsStayInsideTheirBytes) {
  ByteCursor c{Bytes{kBytes}};
  c.skip(2);
  // The sub-cursor takes bytes 2 to 5 and the parent moves past them to 6, so a parser can abandon
  // a box halfway and still continue at the next one.
  ByteCursor box = c.sub(4);
  EXPECT_EQ(c.position(), 6u);
  EXPECT_EQ(box.u32be(), 0x03040506u);
  EXPECT_EQ(box.u8(), 0);
  EXPECT_FALSE(box.ok());
  // A length of 2^40 cut to 32 bits would become 0 and seem to fit, so the comparison has to be
  // made in 64 bits.
  ByteCursor huge = c.sub(uint64_t{1} << 40);
  EXPECT_FALSE(c.ok());
  EXPECT_EQ(huge.size(), 0u);
  ByteCursor empty{nullptr, 100};
  EXPECT_EQ(empty.size(), 0u);
}

TEST(ByteCursor, PeeksAndLoadsNeverReadPastTheEnd) {
  ByteCursor c{Bytes{kBytes}};
  c.skip(8);
  EXPECT_EQ(c.peek_u32be(), 0u);
  EXPECT_EQ(c.peek_u8(1), 0x0A);
  EXPECT_EQ(c.peek_u8(2), 0);
  // With this offset, offset + 4 wraps round to 3, so a plain sum compared with the size would
  // wrongly pass.
  EXPECT_EQ(load_be32(Bytes{kBytes}, SIZE_MAX), 0u);
  // Eight bytes from offset 3 end at 11, one more than the array holds.
  EXPECT_EQ(load_le64(Bytes{kBytes}, 3), 0u);
  // The first character lands in the lowest byte: 'a' is 0x61 and '1' is 0x31.
  EXPECT_EQ(fourcc("avc1"), 0x31637661u);
}

TEST(CheckedArithmetic, DetectsOverflow) {
  EXPECT_EQ(checked_add<uint32_t>(0xFFFFFFF0u, 0x10u), std::nullopt);
  EXPECT_EQ(checked_add<uint64_t>(0xFFFFFFF0u, 0x10u), uint64_t{0x100000000});
  EXPECT_EQ(checked_mul<uint32_t>(0x10000u, 0x10000u), std::nullopt);
  EXPECT_TRUE(range_within(10, 5, 15));
  EXPECT_FALSE(range_within(10, 6, 15));
  // UINT64_MAX + 2 wraps to 1, which would look well inside the limit.
  EXPECT_FALSE(range_within(UINT64_MAX, 2, UINT64_MAX));
}

TEST(ByteCursor, FloatsInBothByteOrders) {
  // 1.5 as a double: 3FF8000000000000; -2.0 as a float: C0000000.
  const uint8_t be[] = {0x3F, 0xF8, 0, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0};
  ByteCursor c(be, sizeof be);
  EXPECT_EQ(c.f64be(), 1.5);
  EXPECT_EQ(c.f32be(), -2.0f);
  const uint8_t le[] = {0, 0, 0, 0, 0, 0, 0xF8, 0x3F, 0, 0, 0, 0xC0};
  ByteCursor l(le, sizeof le);
  EXPECT_EQ(l.f64le(), 1.5);
  EXPECT_EQ(l.f32le(), -2.0f);
  EXPECT_EQ(l.f64le(), 0.0);  // short
  EXPECT_FALSE(l.ok());
}

TEST(Guid, TextFormAndFileFormAgree) {
  // The ASF Header Object as it lies in a file.
  const uint8_t file[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                            0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
  ByteCursor c(file, sizeof file);
  // The first three fields are little-endian in the file, so 30 26 B2 75 becomes 75B22630; the
  // last eight bytes keep their order.
  const Guid g = c.guid();
  EXPECT_TRUE(c.ok());
  constexpr Guid kHeader = Guid::parse("75B22630-668E-11CF-A6D9-00AA0062CE6C");
  EXPECT_EQ(g, kHeader);
  EXPECT_EQ(Guid::parse("75b22630-668e-11cf-a6d9-00aa0062ce6c"), kHeader);
  EXPECT_NE(g, Guid::parse("75B22630-668E-11CF-A6D9-00AA0062CE6D"));
  EXPECT_LT(Guid{}, g);
  // One digit too few, a wrong separator, one character too many and a non-hex digit each yield
  // the nil GUID.
  for (const char* bad : {"75B22630-668E-11CF-A6D9-00AA0062CE6", "75B22630+668E-11CF-A6D9-00AA0062CE6C",
                          "75B22630-668E-11CF-A6D9-00AA0062CE6CX", "G5B22630-668E-11CF-A6D9-00AA0062CE6C"})
    EXPECT_TRUE(Guid::parse(bad).is_nil()) << bad;
  ByteCursor short_c(file, 15);
  EXPECT_TRUE(short_c.guid().is_nil());
  EXPECT_FALSE(short_c.ok());
}

// Converts into a buffer of cap bytes and returns just the written part, so callers can compare
// with a literal. The check inside holds for truncated output too, where needed exceeds written.
std::string utf8(std::initializer_list<uint8_t> in, ByteOrder order, size_t cap = 64, bool stop = true) {
  std::vector<uint8_t> bytes(in);
  std::vector<uint8_t> out(cap);
  const Utf16Result r = utf16_to_utf8(bytes, order, out, stop);
  EXPECT_LE(r.written, r.needed);
  return std::string(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(r.written));
}

TEST(Utf16, ConvertsToUtf8AndReplacesLoneSurrogates) {
  EXPECT_EQ(utf8({'A', 0, 0xE9, 0, 0xAC, 0x20}, ByteOrder::kLittle), "A\xC3\xA9\xE2\x82\xAC");
  EXPECT_EQ(utf8({0, 'A', 0x20, 0xAC}, ByteOrder::kBig), "A\xE2\x82\xAC");
  // Units D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
  EXPECT_EQ(utf8({0x3D, 0xD8, 0x00, 0xDE}, ByteOrder::kLittle), "\xF0\x9F\x98\x80");  // a pair: U+1F600
  EXPECT_EQ(utf8({0x3D, 0xD8, 'x', 0}, ByteOrder::kLittle), "\xEF\xBF\xBDx");        // high alone
  EXPECT_EQ(utf8({0x00, 0xDE, 'x', 0}, ByteOrder::kLittle), "\xEF\xBF\xBDx");        // low alone
  EXPECT_EQ(utf8({0x3D, 0xD8}, ByteOrder::kLittle), "\xEF\xBF\xBD");                 // high at the end
  EXPECT_EQ(utf8({'a', 0, 0, 0, 'b', 0}, ByteOrder::kLittle), "a");                     // ends at a NUL
  EXPECT_EQ(utf8({'a', 0, 'b'}, ByteOrder::kLittle), "a");                              // odd byte ignored
}

TEST(Utf16, WritesOnlyWholeCharactersThatFit) {
  const std::vector<uint8_t> in = {'a', 0, 0xAC, 0x20, 'b', 0};
  uint8_t out[3] = {0xAA, 0xAA, 0xAA};
  const Utf16Result r = utf16_to_utf8(in, ByteOrder::kLittle, out);
  EXPECT_EQ(r.written, 1u);  // the euro sign (3 bytes) does not fit after 'a'; nothing after it is written
  // needed counts the full text, 1 + 3 + 1 bytes, so a caller can size a second attempt.
  EXPECT_EQ(r.needed, 5u);
  EXPECT_EQ(out[1], 0xAA);
  ByteCursor c(in);
  uint8_t big[16];
  // The length counts input bytes: 4 bytes are two UTF-16 units, which become 1 + 3 bytes of
  // UTF-8.
  const Utf16Result all = c.utf16(4, ByteOrder::kLittle, big);
  EXPECT_EQ(all.written, 4u);
  EXPECT_EQ(c.position(), 4u);
  EXPECT_EQ(c.utf16(4, ByteOrder::kLittle, big).written, 0u);  // only 2 bytes left
  EXPECT_FALSE(c.ok());
}

}  // namespace
}  // namespace zen
