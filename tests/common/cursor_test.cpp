#include "common/cursor.h"

#include <gtest/gtest.h>

#include <array>

#include "common/checked.h"

namespace zen {
namespace {

constexpr std::array<uint8_t, 10> kBytes{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A};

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
  ByteCursor box = c.sub(4);
  EXPECT_EQ(c.position(), 6u);
  EXPECT_EQ(box.u32be(), 0x03040506u);
  EXPECT_EQ(box.u8(), 0);
  EXPECT_FALSE(box.ok());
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
  EXPECT_EQ(load_be32(Bytes{kBytes}, SIZE_MAX), 0u);
  EXPECT_EQ(load_le64(Bytes{kBytes}, 3), 0u);
  EXPECT_EQ(fourcc("avc1"), 0x31637661u);
}

TEST(CheckedArithmetic, DetectsOverflow) {
  EXPECT_EQ(checked_add<uint32_t>(0xFFFFFFF0u, 0x10u), std::nullopt);
  EXPECT_EQ(checked_add<uint64_t>(0xFFFFFFF0u, 0x10u), uint64_t{0x100000000});
  EXPECT_EQ(checked_mul<uint32_t>(0x10000u, 0x10000u), std::nullopt);
  EXPECT_TRUE(range_within(10, 5, 15));
  EXPECT_FALSE(range_within(10, 6, 15));
  EXPECT_FALSE(range_within(UINT64_MAX, 2, UINT64_MAX));
}

}  // namespace
}  // namespace zen
