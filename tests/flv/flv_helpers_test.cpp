// The FLV family's exported helpers: the H.264 bit-stream reader and writer,
// the read buffer, byte order and time, and the allocation statistics.
#include <gtest/gtest.h>

#include <vector>

#include "zendra/flv.h"

namespace {

using Buf = std::vector<uint8_t>;

TEST(FlvBitStream, ExpGolombCodes) {
  // ue: 1 -> 0, 010 -> 1, 011 -> 2, 00100 -> 3, 0001000 -> 7.
  struct Case {
    // Read in order: the 19 bits 1, 010, 011, 00100, 0001000 run across byte borders, so the
    // fourth code starts on the last bit of the first byte.
    Buf bytes;
    std::vector<uint32_t> ue;
  } cases[] = {
      {{0b10100110, 0b01000001, 0b00000000}, {0, 1, 2, 3, 7}},
      {{0x00, 0x01, 0xFF, 0xFF}, {32767 + 32767}},  // 15 zeros, a one, 15 bits
  };
  for (auto& c : cases) {
    zen_flv_bs bs{};
    sflvd_bs_init(&bs, c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), 0);
    for (uint32_t want : c.ue) EXPECT_EQ(sflvd_bs_read_ue(&bs), want);
  }
  // Signed codes alternate in sign as the ue value grows: 1 gives +1, 2 gives -1.
  Buf se = {0b01001100, 0b10000000};  // ue 1 and 2, then the bits 0 0 1
  zen_flv_bs bs{};
  sflvd_bs_init(&bs, se.data(), 2, 0);
  EXPECT_EQ(sflvd_bs_read_se(&bs), 1);
  EXPECT_EQ(sflvd_bs_read_se(&bs), -1);
  EXPECT_EQ(sflvd_bs_read_te(&bs, 1), 1u);  // the bit 0, inverted
  // With range 0 the result is 0 whatever the bits are: the 0 1 0 that come next would give 1 both
  // as an inverted bit and as a ue code.
  EXPECT_EQ(sflvd_bs_read_te(&bs, 0), 0u);
  // A read past the end gives 0 and does not move.
  Buf one = {0xAB};
  sflvd_bs_init(&bs, one.data(), 1, 0);
  EXPECT_EQ(sflvd_bs_read(&bs, 9), 0u);
  EXPECT_EQ(sflvd_bs_read(&bs, 8), 0xABu);
  EXPECT_EQ(sflvd_bs_read1(&bs), 0u);
  // Zero has no set bit, so the count is the full width of 32.
  EXPECT_EQ(sflvd_bs_clz_in_code(0), 32u);
  EXPECT_EQ(sflvd_bs_clz_in_code(1), 31u);
}

TEST(FlvBitStream, ByteStreamSteps) {
  Buf b = {0x09, 0x00, 0x00, 0x01, 0x67, 0x00, 0x00, 0x03, 0x01, 0x80};
  zen_flv_bs bs{};
  sflvd_bs_init(&bs, b.data(), static_cast<uint32_t>(b.size()), 0);
  // Stops just behind the first 00 00 01, so the stray 0x09 is skipped and the next byte read is
  // 0x67.
  ASSERT_EQ(sflvd_bs_annexb_to_ebsp(&bs), 0);
  EXPECT_EQ(sflvd_bs_read(&bs, 8), 0x67u);
  ASSERT_EQ(sflvd_bs_ebsp_to_rbsp(&bs), 0);
  EXPECT_EQ(bs.removed, 1u);
  // With the 0x03 of 00 00 03 01 dropped, these 24 bits are 00 00 01; otherwise they would be 00
  // 00 03.
  EXPECT_EQ(sflvd_bs_read(&bs, 24), 0x000001u);
  // The 0x80 left over is just the stop bit and its zero padding, which does not count as data.
  EXPECT_EQ(sflvd_bs_is_more_rbsp_data(&bs), 0);
  EXPECT_EQ(sflvd_bs_read_rbsp_trailing_bits(&bs), 0);
  EXPECT_EQ(sflvd_bs_annexb_to_ebsp(&bs), -1);

  Buf out(2, 0xFF);
  sflvd_bs_init(&bs, out.data(), 2, 1);
  EXPECT_EQ(sflvd_bs_write(&bs, 0xABC, 12), 0);
  EXPECT_EQ(sflvd_bs_write1(&bs, 1), 0);
  EXPECT_EQ(sflvd_bs_bits_written(&bs), 13u);
  EXPECT_EQ(sflvd_bs_write(&bs, 0, 4), -1);  // stops at the end of the buffer
  // 0xABC and a one bit fill 13 bits: AB, then 1100 1. The last three bits must come out as 0
  // although the buffer started as 0xFF.
  EXPECT_EQ(out, (Buf{0xAB, 0xC8}));
  EXPECT_EQ(sflvd_bs_bytes_written(&bs), 2u);
}

TEST(FlvReadBuffer, ReadsWithinTheBufferOnly) {
  Buf b = {0x00, 0x03, 'a', 'b', 'c', 0x12, 0x34, 0x56, 0x78, 0xF0};
  zen_flv_rdbuf rb{};
  ASSERT_EQ(sflvd_rdbuf_init(&rb, b.data(), static_cast<uint32_t>(b.size()), nullptr, nullptr, 0), 0);
  uint8_t s[4] = {};
  uint32_t len = 0, v = 0;
  EXPECT_EQ(sflvd_rdbuf_ecma_str(&rb, s, 2, &len), -1);  // longer than the maximum
  // Succeeds only because the refused call above left the position before the two length bytes.
  ASSERT_EQ(sflvd_rdbuf_ecma_str(&rb, s, 4, &len), 0);
  EXPECT_EQ(len, 3u);
  ASSERT_EQ(sflvd_rdbuf_int32(&rb, &v), 0);
  EXPECT_EQ(v, 0x12345678u);
  ASSERT_EQ(sflvd_rdbuf_bits(&rb, 4, &v), 0);
  EXPECT_EQ(v, 0xFu);
  EXPECT_EQ(sflvd_rdbuf_int16(&rb, &v), -1);
  // A byte of which only 4 bits are taken still counts as remaining.
  EXPECT_EQ(sflvd_rdbuf_remained(&rb), 1u);
  EXPECT_EQ(sflvd_rdbuf_rewind(&rb, 11), -1);
  // The argument is an offset from the start, not a distance back: 9 is the last byte and 11 lies
  // outside the 10. The half-read byte is then read whole again.
  ASSERT_EQ(sflvd_rdbuf_rewind(&rb, 9), 0);
  uint8_t byte = 0;
  ASSERT_EQ(sflvd_rdbuf_byte(&rb, &byte), 0);
  EXPECT_EQ(byte, 0xF0);
  EXPECT_EQ(sflvd_rdbuf_eob(&rb), 1);
  EXPECT_EQ(sflvd_rdbuf_read(&rb, s, 1), -1);
}

TEST(FlvHelpers, ByteOrderTimeAndAllocationStatistics) {
  uint16_t a = 0x1234;
  uint32_t b = 0xAA123456, c = 0x12345678;
  uint64_t d = 0x0102030405060708;
  sflv_conv_u16(&a);
  sflv_conv_u24(&b);
  sflv_conv_u32(&c);
  sflv_conv_u64(&d);
  EXPECT_EQ(a, 0x3412);
  // Only the low three bytes swap; the top byte 0xAA stays.
  EXPECT_EQ(b, 0xAA563412u);
  EXPECT_EQ(c, 0x78563412u);
  EXPECT_EQ(d, 0x0807060504030201u);
  uint8_t p[3] = {1, 2, 3};
  sflv_conv(p, 3);
  EXPECT_EQ(p[0], 3);
  EXPECT_EQ(p[2], 1);
  // Ticks over ticks per second become 100 ns units, so one second is 10,000,000. A rate of 0
  // gives 0.
  EXPECT_EQ(sflv_conv_time(44100, 44100), 10'000'000);
  EXPECT_EQ(sflv_conv_time(5, 0), 0);
  EXPECT_EQ(sflv_memstat_init(), 0);
  void* m = sflv_malloc_ext(100, 1, 2, 3);
  ASSERT_NE(m, nullptr);
  sflv_mfree_ext(m);
  sflv_memstat_deinit();
}

}  // namespace
