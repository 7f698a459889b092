/*
 * Checks how the ten-byte ID3v2 header is decoded and turned into the length of a whole tag. The
 * first test feeds raw header bytes to the length function, where 0 means that no valid header was
 * found. The second checks the size decoding underneath it and the parsed fields.
 */
#include <gtest/gtest.h>

#include <vector>

#include "audio/id3/id3v2_header.h"

namespace zen::id3 {
namespace {

TEST(Id3v2Header, TagLengthCoversHeaderBodyAndFooter) {
  struct Case {
    std::vector<uint8_t> head;
    uint64_t want;
  } cases[] = {
      {{'I', 'D', '3', 3, 0, 0, 0, 0, 0x02, 0x01}, 10 + 257},                      // syncsafe
      {{'I', 'D', '3', 4, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F}, 10 + 0x0FFFFFFF},         // largest syncsafe
      {{'I', 'D', '3', 4, 0, kV2FlagFooter, 0, 0, 0, 20}, 10 + 20 + 10},           // footer
      {{'I', 'D', '3', 3, 0, kV2FlagFooter, 0, 0, 0, 20}, 10 + 20},                // no footer before 2.4
      {{'I', 'D', '3', 2, 0, 0, 0, 0, 0x01, 0x80}, 10 + 0x180},                    // not syncsafe: plain
      {{'I', 'D', '3', 3, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, 10 + uint64_t{0xFFFFFFFF}},  // no wrap-around
      {{'I', 'D', '3', 3, 0, 0, 0, 0, 0, 0}, 10},
      {{'I', 'D', '3', 0xFF, 0, 0, 0, 0, 0, 0}, 0},                                // invalid version
      {{'I', 'D', '3', 3, 0xFF, 0, 0, 0, 0, 0}, 0},                                // invalid revision
      {{'I', 'D', '4', 3, 0, 0, 0, 0, 0, 1}, 0},
      {{'I', 'D', '3', 3, 0, 0, 0, 0, 1}, 0},                                      // only 9 bytes
      {{}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(v2_tag_length(c.head), c.want) << testing::PrintToString(c.head);
}

TEST(Id3v2Header, SizeBytesDecoding) {
  const std::vector<uint8_t> syncsafe{0x00, 0x00, 0x02, 0x01}, plain{0x00, 0x00, 0x82, 0x01};
  EXPECT_EQ(decode_size(syncsafe), 257u);
  // The top bit of 0x82 rules out syncsafe, so all four bytes are read as a plain number. Forced
  // syncsafe decoding drops that bit and gives 257 instead.
  EXPECT_EQ(decode_size(plain), 0x8201u);
  EXPECT_EQ(syncsafe32(plain), (2u << 7) | 1u);
  EXPECT_EQ(decode_size(std::vector<uint8_t>{1, 2, 3}), 0u);
  // Size bytes 1, 0 are syncsafe: 1 << 7 is 128.
  const auto h = parse_v2_header(std::vector<uint8_t>{'I', 'D', '3', 4, 1, 0x40, 0, 0, 1, 0});
  ASSERT_TRUE(h);
  EXPECT_EQ(h->major, 4);
  EXPECT_EQ(h->revision, 1);
  EXPECT_EQ(h->flags, 0x40);
  EXPECT_EQ(h->size, 128u);
}

}  // namespace
}  // namespace zen::id3
