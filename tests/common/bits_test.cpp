/*
 * Checks bit readers and a bit writer, integer logarithms, 32-byte aligned allocation, a strided
 * copy, a picture stamp and a CRC-16 table against values worked out by hand. The reader tests
 * follow the cache closely: a refill callback loads up to four bytes from next, bits counts what
 * remains, and a read that outruns the cache joins the leftover with the refilled part. One reader
 * struct serves both bit orders, so the refill given to init has to match the read functions used.
 * The C functions signal exhaustion by return value, while the class wrappers return zeros and set
 * failed().
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/bits.h"
#include "common/crc16.h"
#include "zendra/common.h"

namespace zen {
namespace {

// Keeps the bytes alive while r points into them, so a copied Msb would have a reader pointing
// into the original's vector. The null refill makes init install scmn_bsr_flush.
struct Msb {
  explicit Msb(std::vector<uint8_t> b) : bytes(std::move(b)) {
    scmn_bsr_init(&r, bytes.empty() ? nullptr : bytes.data(), static_cast<int32_t>(bytes.size()), nullptr);
  }
  std::vector<uint8_t> bytes;
  zen_bit_reader r{};
};

TEST(BitReaderMsb, ThirtyTwoBitReadEmptiesTheCacheAndTheNextReadRefills) {
  Msb m({0x12, 0x34, 0x56, 0x78, 0x9A});
  EXPECT_EQ(m.r.next, m.bytes.data());
  // last is inclusive: with five bytes it points at the fifth, not one past it.
  EXPECT_EQ(m.r.last, m.bytes.data() + 4);
  EXPECT_EQ(m.r.refill, scmn_bsr_flush);
  EXPECT_EQ(scmn_bsr_read(&m.r, 32), 0x12345678u);
  // Shifting a 32-bit value by 32 is undefined in C++, so taking the whole cache cannot be an
  // ordinary shift; it must end as zero with no bits.
  EXPECT_EQ(m.r.cache, 0u);
  EXPECT_EQ(m.r.bits, 0);
  EXPECT_EQ(scmn_bsr_read(&m.r, 8), 0x9Au);
  // All ones means failure here, yet a 32-bit read of four 0xFF bytes gives the same value, so
  // that width cannot be told apart by the result alone.
  EXPECT_EQ(scmn_bsr_read(&m.r, 1), 0xFFFFFFFFu);
}

TEST(BitReaderMsb, ReadsStraddlingARefillComeInStreamOrder) {
  Msb m({0xAB, 0xCD, 0xEF, 0x12, 0x34, 0x56});
  EXPECT_EQ(scmn_bsr_read(&m.r, 28), 0xABCDEF1u);
  EXPECT_EQ(m.r.bits, 4);
  // The 0x2 left in the cache becomes the top digit and 0x34 from the refill follows it.
  EXPECT_EQ(scmn_bsr_read(&m.r, 12), 0x234u);
  // 0x56 is 010 10110 in binary, so three bits give 2 and the next five give 0x16.
  EXPECT_EQ(scmn_bsr_read(&m.r, 3), 0x2u);
  EXPECT_EQ(scmn_bsr_read(&m.r, 5), 0x16u);
  EXPECT_EQ(scmn_bsr_read(&m.r, 16), 0xFFFFFFFFu);
}

TEST(BitReaderMsb, PeekNearTheEndConsumesNothing) {
  {  // 20 bits cached, buffer exhausted: the rest are zeros
    Msb m({0xAB, 0xCD, 0xEF});
    EXPECT_EQ(scmn_bsr_read(&m.r, 4), 0xAu);
    EXPECT_EQ(scmn_bsr_peek(&m.r, 24), 0xBCDEF0u);
    EXPECT_EQ(m.r.bits, 20);
    EXPECT_EQ(scmn_bsr_read(&m.r, 20), 0xBCDEFu);
  }
  {  // 28 bits cached: the missing low bits come from the next unread byte
    Msb m({0x11, 0x22, 0x33, 0x44, 0x55});
    EXPECT_EQ(scmn_bsr_read(&m.r, 4), 0x1u);
    EXPECT_EQ(scmn_bsr_peek(&m.r, 32), 0x12233445u);
    EXPECT_EQ(scmn_bsr_peek(&m.r, 8), 0x12u);
    // The 32-bit peek borrowed the high nibble of 0x55 without loading the byte, because 28 cached
    // bits leave no room for eight more. The reads therefore still find 0x1223344 and then the
    // whole of 0x55.
    EXPECT_EQ(scmn_bsr_read(&m.r, 28), 0x1223344u);
    EXPECT_EQ(scmn_bsr_read(&m.r, 8), 0x55u);
  }
  {  // a peek tops the cache up with as many whole bytes as fit
    Msb m({0x80, 0x01, 0x02, 0x03, 0x04, 0x05});
    EXPECT_EQ(scmn_bsr_read(&m.r, 12), 0x800u);  // 20 bits left in the cache
    // The cache holds 0x10203. The peek adds the whole byte 0x04, which makes 28 bits, and borrows
    // the zero high nibble of 0x05 for the last digit.
    EXPECT_EQ(scmn_bsr_peek(&m.r, 32), 0x10203040u);
    EXPECT_EQ(m.r.bits, 28);
    EXPECT_EQ(scmn_bsr_read(&m.r, 32), 0x10203040u);  // 28 cached + 4 from the refill
    EXPECT_EQ(scmn_bsr_read(&m.r, 4), 0x5u);
  }
}

TEST(BitReaderMsb, EmptyAndOneByteBuffers) {
  // The second pointer is readable but the size is still zero, so a reader that tested only for
  // null would return bits of 'x'.
  for (const uint8_t* buf : {static_cast<const uint8_t*>(nullptr), reinterpret_cast<const uint8_t*>("x")}) {
    zen_bit_reader r{};
    scmn_bsr_init(&r, buf, 0, nullptr);
    EXPECT_EQ(scmn_bsr_read(&r, 1), 0xFFFFFFFFu);
    EXPECT_EQ(scmn_bsr_read1(&r), 0xFFFFFFFFu);
    // The preset 7 shows that a failed read leaves the output value as it was.
    uint8_t bit = 7;
    EXPECT_EQ(scmn_bsr_read1_value(&r, &bit), -1);
    EXPECT_EQ(bit, 7);
    // Peeking at the end gives zeros where reading gives all ones, so a peek cannot be used to
    // detect the end.
    EXPECT_EQ(scmn_bsr_peek(&r, 32), 0u);
    scmn_bsr_skip(&r, 9);
    EXPECT_EQ(scmn_bsr_skip_peek(&r, 3, 8), 0u);
    scmn_bsr_skip_to_align8(&r);
    EXPECT_EQ(r.next, buf);
    EXPECT_EQ(bits_left(r), 0u);
  }
  zen_bit_reader neg{};
  // A negative size behaves like an empty buffer, even though the pointer has bytes behind it.
  scmn_bsr_init(&neg, reinterpret_cast<const uint8_t*>("abc"), -5, nullptr);
  EXPECT_EQ(scmn_bsr_read(&neg, 8), 0xFFFFFFFFu);

  Msb one({0xA5});
  // The cache starts empty, the refill loads the one byte and succeeds, and the missing low bits
  // are padded. The same shortage with part of the field already cached fails instead, as the last
  // case here shows.
  EXPECT_EQ(scmn_bsr_read(&one.r, 16), 0xA500u);  // 8 bits that exist, then zeros
  EXPECT_EQ(one.r.bits, 0);
  EXPECT_EQ(scmn_bsr_read(&one.r, 1), 0xFFFFFFFFu);
  Msb peeked({0xA5});
  EXPECT_EQ(scmn_bsr_peek(&peeked.r, 16), 0xA500u);
  EXPECT_EQ(scmn_bsr_read(&peeked.r, 8), 0xA5u);
  // With the byte already cached, a longer read needs a refill that fails.
  Msb cached({0xA5});
  EXPECT_EQ(scmn_bsr_peek(&cached.r, 1), 1u);
  EXPECT_EQ(scmn_bsr_read(&cached.r, 9), 0xFFFFFFFFu);
}

TEST(BitReaderMsb, SingleBitsSkipsAndAlignment) {
  Msb m({0xB7, 0x5A, 0xC3, 0x00, 0xFF});
  uint8_t bit = 9;
  // 0xB7 is 1011 0111 in binary, so the three single-bit reads give 1, 0 and 1.
  EXPECT_EQ(scmn_bsr_read1(&m.r), 1u);
  EXPECT_EQ(scmn_bsr_read1_value(&m.r, &bit), 0);
  EXPECT_EQ(bit, 0);
  EXPECT_EQ(scmn_bsr_read(&m.r, 1), 1u);
  scmn_bsr_skip_to_align8(&m.r);  // drops the other 5 bits of 0xB7
  EXPECT_EQ(bit_position(m.r), 8u);
  EXPECT_EQ(scmn_bsr_read(&m.r, 8), 0x5Au);
  scmn_bsr_skip_to_align8(&m.r);  // already aligned
  // Skips four bits and then looks at eight without taking them: at bit 20 lie 0x3 and 0x0. The
  // 12-bit skip below thus starts at bit 20 and ends at 32, right before 0xFF.
  EXPECT_EQ(scmn_bsr_skip_peek(&m.r, 4, 8), 0x30u);
  scmn_bsr_skip(&m.r, 12);
  EXPECT_EQ(scmn_bsr_read(&m.r, 8), 0xFFu);
  EXPECT_EQ(scmn_bsr_read1(&m.r), 0xFFFFFFFFu);

  Msb s({0x01, 0x02, 0x03, 0x04, 0x05, 0x06});
  scmn_bsr_skip(&s.r, 32);
  EXPECT_EQ(s.r.bits, 0);
  EXPECT_EQ(scmn_bsr_read(&s.r, 8), 0x05u);
  scmn_bsr_skip(&s.r, 16);  // more than is left: the cache is dropped
  EXPECT_EQ(scmn_bsr_read(&s.r, 1), 0xFFFFFFFFu);
}

TEST(BitReaderMsb, CallerRefillIsUsedAndItsFailureReported) {
  // The refill is a plain function pointer, so the lambda cannot capture a local. The static
  // counter is reset because it would keep its value if the test ran again in the same process.
  static int calls;
  calls = 0;
  zen_bit_reader r{};
  const uint8_t bytes[] = {0xF0, 0x0F};
  scmn_bsr_init(&r, bytes, 2, [](zen_bit_reader* rd, int32_t n) -> int32_t {
    ++calls;
    // The second call returns 1 where the default refill returns -1, so the reader has to treat a
    // positive result as failure too.
    return calls == 1 ? scmn_bsr_flush(rd, n) : 1;
  });
  EXPECT_EQ(scmn_bsr_read(&r, 4), 0xFu);
  EXPECT_EQ(scmn_bsr_read(&r, 12), 0x00Fu);
  EXPECT_EQ(scmn_bsr_read(&r, 1), 0xFFFFFFFFu);
  EXPECT_EQ(calls, 2);
}

TEST(BitReaderRefill, DefaultRefillsLoadWhatIsLeftAndFailAtTheEnd) {
  const uint8_t bytes[] = {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07};
  const struct {
    zen_bit_refill flush;
    // Expected cache after loading two, four and one bytes. The big-endian refill packs bytes from
    // the top and the little-endian one from the bottom, so A1 B2 becomes 0xA1B20000 or
    // 0x0000B2A1, with zeros in the unfilled part.
    uint32_t first2, next4, last1;
  } orders[] = {
      {scmn_bsr_flush, 0xA1B20000u, 0xC3D4E5F6u, 0x07000000u},
      {scmn_bsr_le_flush, 0x0000B2A1u, 0xF6E5D4C3u, 0x00000007u},
  };
  for (const auto& o : orders) {
    zen_bit_reader r{};
    scmn_bsr_init(&r, bytes, 7, o.flush);
    r.cache = 0x5A5A5A5A;  // replaced, not merged
    r.bits = 3;
    EXPECT_EQ(o.flush(&r, 2), 0);
    EXPECT_EQ(r.cache, o.first2);
    EXPECT_EQ(r.bits, 16);
    EXPECT_EQ(r.next, bytes + 2);
    EXPECT_EQ(o.flush(&r, 4), 0);
    EXPECT_EQ(r.cache, o.next4);
    EXPECT_EQ(r.bits, 32);
    // A short load still returns 0, so success means that something was loaded; bits tells how
    // much.
    EXPECT_EQ(o.flush(&r, 4), 0);  // only one byte is left
    EXPECT_EQ(r.cache, o.last1);
    EXPECT_EQ(r.bits, 8);
    EXPECT_EQ(r.next, bytes + 7);
    EXPECT_EQ(o.flush(&r, 4), -1);  // nothing left: the cache is emptied
    EXPECT_EQ(r.cache, 0u);
    EXPECT_EQ(r.bits, 0);
    EXPECT_EQ(r.next, bytes + 7);
  }
}

TEST(BitReaderMsb, LeadingZeros) {
  const struct {
    // Zero is a defined input with the answer 32, unlike for compiler intrinsics such as
    // __builtin_clz, where it is undefined.
    uint32_t x, want;
  } cases[] = {{0, 32}, {1, 31}, {0xF, 28}, {0x10, 27}, {0x00F00000, 8}, {0x7FFFFFFF, 1}, {0x80000000, 0}};
  for (auto c : cases) EXPECT_EQ(scmn_bsr_clz_in_code(c.x), c.want) << std::hex << c.x;
}

TEST(BitReaderLsb, FirstBitIsBitZeroAcrossRefills) {
  const uint8_t bytes[] = {0x21, 0x43, 0x65, 0x87, 0xA9};
  zen_bit_reader r{};
  scmn_bsr_init(&r, bytes, 5, scmn_bsr_le_flush);
  EXPECT_EQ(scmn_bsr_le_read(&r, 28), 0x7654321u);
  // The leftover 0x8 becomes the low digit and the refilled 0xA9 goes above it, the reverse of how
  // the most-significant-first reader joins its parts.
  EXPECT_EQ(scmn_bsr_le_read(&r, 12), 0xA98u);
  EXPECT_EQ(scmn_bsr_le_read(&r, 1), 0xFFFFFFFFu);

  const uint8_t b2[] = {0xB4, 0x01, 0xFF, 0xEE, 0xDD, 0xCC};
  scmn_bsr_init(&r, b2, 6, scmn_bsr_le_flush);
  // 0xB4 is 101 10 100 in binary; taken from the right, that is 4, then 2, then the three bits
  // dropped by the alignment.
  EXPECT_EQ(scmn_bsr_le_read(&r, 3), 0x4u);
  EXPECT_EQ(scmn_bsr_le_read(&r, 2), 0x2u);
  scmn_bsr_le_skip_to_align8(&r);  // drops the last 3 bits of 0xB4
  EXPECT_EQ(scmn_bsr_le_read(&r, 8), 0x01u);
  scmn_bsr_le_skip(&r, 4);
  EXPECT_EQ(scmn_bsr_le_read(&r, 4), 0xFu);
  // Only 0xEE is cached here. The skip drops it without reaching 0xDD, so the next 16 bits are
  // 0xDD low and 0xCC high. scmn_bsr_skip differs: above it passed 32 bits starting from an empty
  // cache.
  scmn_bsr_le_skip(&r, 40);  // only what the cache holds
  EXPECT_EQ(r.bits, 0);
  EXPECT_EQ(scmn_bsr_le_read(&r, 16), 0xCCDDu);
  EXPECT_EQ(scmn_bsr_le_read(&r, 32), 0xFFFFFFFFu);

  scmn_bsr_init(&r, b2, 6, scmn_bsr_le_flush);
  EXPECT_EQ(scmn_bsr_le_read(&r, 32), 0xEEFF01B4u);
  EXPECT_EQ(r.cache, 0u);
  scmn_bsr_init(&r, nullptr, 0, scmn_bsr_le_flush);
  EXPECT_EQ(scmn_bsr_le_read(&r, 1), 0xFFFFFFFFu);
}

TEST(BitReaderClass, ReadsPastTheEndGiveZerosAndFail) {
  const uint8_t bytes[] = {0xAB, 0xCD};
  BitReader br(bytes);
  EXPECT_EQ(br.bits_left(), 16u);
  EXPECT_EQ(br.read(12), 0xABCu);
  EXPECT_EQ(br.bit_position(), 12u);
  // Four bits, 0xD, are left. Peeking eight pads them to 0xD0 and does not count as a failure;
  // reading the same eight returns the same value and does.
  EXPECT_EQ(br.peek(8), 0xD0u);
  EXPECT_FALSE(br.failed());
  EXPECT_EQ(br.read(8), 0xD0u);
  EXPECT_TRUE(br.failed());
  EXPECT_EQ(br.read(32), 0u);

  const std::vector<uint8_t> big(100, 0x5A);
  BitReader sk(big);
  // These 724 bits go far beyond one cache load and stop in mid-byte, so the next eight straddle
  // two 0x5A bytes as 0xA5, and 800 - 732 = 68 remain.
  sk.skip(8 * 90 + 4);
  EXPECT_EQ(sk.read(8), 0xA5u);
  EXPECT_EQ(sk.bits_left(), 68u);
  sk.align();
  EXPECT_EQ(sk.read(8), 0x5Au);
  EXPECT_FALSE(sk.failed());
  sk.skip(1000);
  EXPECT_TRUE(sk.failed());
  EXPECT_EQ(sk.bits_left(), 0u);

  BitReader empty;
  EXPECT_EQ(empty.read(1), 0u);
  EXPECT_TRUE(empty.failed());

  BitReaderLE le(bytes);
  // Low nibbles come first: 0xAB gives 0xB, then 0xA joins with 0xD from the next byte as 0xDA.
  // Skipping the last four bits lands exactly on the end, which is not a failure.
  EXPECT_EQ(le.read(4), 0xBu);
  EXPECT_EQ(le.read(8), 0xDAu);
  le.skip(4);
  EXPECT_FALSE(le.failed());
  EXPECT_EQ(le.read(1), 0u);
  EXPECT_TRUE(le.failed());
}

TEST(BitWriter, PiecesFillBytesAndAnnounceEachOne) {
  static int done;
  done = 0;
  std::vector<uint8_t> buf(3, 0);
  zen_bit_writer w{};
  scmn_bsw_init(&w, buf.data(), 3, [](zen_bit_writer*, void* unused) {
    EXPECT_EQ(unused, nullptr);
    ++done;
  });
  EXPECT_EQ(w.free_bits, 8u);
  EXPECT_EQ(w.last, buf.data() + 2);
  // 0xAB completes the first byte and triggers the callback, while 0xC waits low in the second
  // until four more bits arrive. A stream ending off a byte boundary therefore needs filler bits
  // to bring its last bits to the top.
  EXPECT_EQ(scmn_bsw_write(&w, 0xFABC, 12), 0);  // only the low 12 bits
  EXPECT_EQ(done, 1);
  EXPECT_EQ(buf[1], 0x0C);  // the incomplete byte holds its bits right-aligned
  EXPECT_EQ(scmn_bsw_write(&w, 0xD, 4), 0);
  EXPECT_EQ(done, 2);
  EXPECT_EQ(buf[0], 0xAB);
  EXPECT_EQ(buf[1], 0xCD);
  // Counts of zero and below succeed without writing or calling back.
  EXPECT_EQ(scmn_bsw_write(&w, 0, 0), 0);
  EXPECT_EQ(scmn_bsw_write(&w, 5, -3), 0);
  EXPECT_EQ(done, 2);
  EXPECT_EQ(scmn_bsw_write1(&w, 3), 0);  // bit & 1
  EXPECT_EQ(scmn_bsw_write(&w, 0x7F, 7), 0);
  EXPECT_EQ(buf[2], 0xFF);
  EXPECT_EQ(done, 3);
  EXPECT_EQ(scmn_bsw_write1(&w, 1), -1);
  EXPECT_EQ(scmn_bsw_write(&w, 1, 1), -1);
}

TEST(BitWriter, StopsAtTheLastByte) {
  std::vector<uint8_t> buf = {0, 0x11, 0x22};
  zen_bit_writer w{};
  scmn_bsw_init(&w, buf.data(), 2, nullptr);
  // A failing write is not undone: the top half of the value is already stored. The third byte
  // lies beyond the size given to init and serves as a guard.
  EXPECT_EQ(scmn_bsw_write(&w, 0xDEADBEEF, 32), -1);  // 16 bits fit
  EXPECT_EQ(buf[0], 0xDE);
  EXPECT_EQ(buf[1], 0xAD);
  EXPECT_EQ(buf[2], 0x22);
  EXPECT_EQ(scmn_bsw_write(&w, 1, 1), -1);

  zen_bit_writer empty{};
  scmn_bsw_init(&empty, nullptr, 0, nullptr);
  EXPECT_EQ(scmn_bsw_write(&empty, 1, 8), -1);
  EXPECT_EQ(scmn_bsw_write1(&empty, 1), -1);

  std::vector<uint8_t> out(4, 0);
  BitWriter bw(out);
  EXPECT_TRUE(bw.write(0x12345678, 32));
  EXPECT_EQ(bw.bytes_done(), 4u);
  EXPECT_FALSE(bw.write_bit(true));
  EXPECT_EQ(out[3], 0x78);

  // What the writer produces, the reader reads back.
  std::vector<uint8_t> round(8, 0);
  BitWriter rw(round);
  // The widths add up to 48 bits, so the last byte is complete; a partial one would be
  // right-aligned and read back wrongly. The 20-bit field covers bits 22 to 41 and so crosses the
  // reader's 32-bit cache.
  const struct {
    uint32_t v;
    int n;
  } fields[] = {{5, 3}, {0x1FFFF, 17}, {0, 2}, {0xABCDE, 20}, {1, 1}, {0x3, 5}};
  for (auto f : fields) ASSERT_TRUE(rw.write(f.v, f.n));
  BitReader rr(round);
  for (auto f : fields) EXPECT_EQ(rr.read(f.n), f.v);
}

TEST(Arithmetic, Logarithms) {
  const struct {
    // For zero the floor is -1 as an unsigned value and the ceiling is 0. 0xFFFFFFFF rounds up to
    // 32, although 2 to the power of 32 does not fit in the argument type.
    uint32_t x, floor, ceil;
  } cases[] = {{0, 0xFFFFFFFF, 0}, {1, 0, 0},  {2, 1, 1},   {3, 1, 2},          {5, 2, 3},
               {8, 3, 3},          {9, 3, 4},  {1024, 10, 10}, {0x80000000, 31, 31}, {0xFFFFFFFF, 31, 32}};
  for (auto c : cases) {
    EXPECT_EQ(scmn_floor_log2(c.x), c.floor) << c.x;
    EXPECT_EQ(scmn_ceil_log2(c.x), c.ceil) << c.x;
  }
}

TEST(Memory, AlignedBlocksAreMultiplesOf32AndFreeable) {
  // Size zero must also yield an aligned, non-null block, where plain malloc may return null.
  // Filling n bytes before the release exposes a block that is too short to memory checkers.
  for (uint32_t n : {0u, 1u, 31u, 32u, 100u, 4096u}) {
    uint8_t* p = scmn_malloc_align32(n);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 32, 0u);
    std::memset(p, 0xAA, n);
    scmn_mfree_align32(p);
    uint8_t* q = scmn_malloc_fast_align32(n);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(q) % 32, 0u);
    scmn_mfree_fast_align32(q);
  }
  scmn_mfree_align32(nullptr);
  scmn_mfree_fast_align32(nullptr);
}

TEST(Memory, BlockCopyStepsByEachStride) {
  const uint8_t src[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};  // 3 rows of stride 3
  uint8_t dst[10];
  std::memset(dst, 0, sizeof dst);
  // The arguments after the pointers are destination stride 4, source stride 3, width 2 and height
  // 3. The last row ends at 2 * 4 + 2 = 10, exactly the size of dst, and the zeros between rows
  // must survive.
  scmn_blk_mcpy(dst, src, 4, 3, 2, 3);
  const uint8_t want[10] = {1, 2, 0, 0, 4, 5, 0, 0, 7, 8};
  EXPECT_EQ(std::memcmp(dst, want, sizeof want), 0);
  uint8_t untouched[4] = {9, 9, 9, 9};
  scmn_blk_mcpy(untouched, src, 4, 3, 2, 0);
  scmn_blk_mcpy(untouched, src, 4, 3, 2, -1);
  scmn_blk_mcpy(untouched, src, 4, 3, 0, 2);
  EXPECT_EQ(untouched[0], 9);
}

TEST(PictureStamp, WritesOnlyTheTopLeftCornerWithinTheFrame) {
  // The luma stride exceeds the width, so columns 70 to 79 are padding that has to keep its fill
  // value. The stamp covers 64x20 luma samples and, at half size both ways, 32x10 in each chroma
  // plane.
  const int w = 70, h = 24, ys = 80, cs = 40;
  std::vector<uint8_t> y(ys * h, 1), u(cs * (h / 2), 2), v(cs * (h / 2), 3);
  zen_yuv_frame f{y.data(), u.data(), v.data(), ys, cs, w, h};
  EXPECT_EQ(scmn_e433890243243829403432432(&f), 0);
  int ink = 0;
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < ys; ++c) {
      const uint8_t p = y[r * ys + c];
      if (r < 20 && c < 64) {
        EXPECT_NE(p, 1);
        // Counting bright samples tells a drawn picture from a uniformly filled rectangle.
        ink += p > 128;
      } else {
        EXPECT_EQ(p, 1) << r << "," << c;
      }
    }
  EXPECT_GT(ink, 100);
  for (int r = 0; r < h / 2; ++r)
    for (int c = 0; c < cs; ++c) {
      EXPECT_EQ(u[r * cs + c] != 2, r < 10 && c < 32);
      EXPECT_EQ(v[r * cs + c] != 3, r < 10 && c < 32);
    }

  // A frame smaller than the picture: clipped (the sanitizer checks the bounds).
  std::vector<uint8_t> sy(9 * 3), su(5 * 2), sv(5 * 2);
  // Odd dimensions round up for chroma: a 9x3 frame has 5x2 samples in each of those planes.
  zen_yuv_frame small{sy.data(), su.data(), sv.data(), 9, 5, 9, 3};
  EXPECT_EQ(scmn_e433890243243829403432432(&small), 0);

  zen_yuv_frame no_v{y.data(), u.data(), nullptr, ys, cs, w, h};
  EXPECT_EQ(scmn_e433890243243829403432432(&no_v), -1);
  EXPECT_EQ(scmn_e433890243243829403432432(nullptr), -1);
  zen_yuv_frame empty{y.data(), u.data(), v.data(), ys, cs, 0, h};
  EXPECT_EQ(scmn_e433890243243829403432432(&empty), -1);
}

// Reference for the table version: bits enter from the top of each byte, the polynomial is 0x8005,
// and nothing is reflected or inverted at the end.
uint16_t crc16_bitwise(std::span<const uint8_t> data, uint16_t crc) {
  for (uint8_t byte : data)
    for (int i = 7; i >= 0; --i) {
      // The bit leaving the register is combined with the next message bit before the shift
      // discards it; the result decides whether the polynomial is applied.
      const bool top = ((crc >> 15) ^ (byte >> i)) & 1;
      crc = static_cast<uint16_t>(crc << 1);
      if (top) crc ^= 0x8005;
    }
  return crc;
}

TEST(Crc16, TableMatchesTheBitwiseCrc) {
  for (int i = 0; i < 256; ++i) {
    const uint8_t b[] = {static_cast<uint8_t>(i)};
    EXPECT_EQ(tbl_crc16[i], crc16_bitwise(b, 0)) << i;  // one byte into a zero register
  }
  const char* check = "123456789";
  // The length 9 leaves out the string's terminating zero, which would change the checksum.
  const auto span = std::span(reinterpret_cast<const uint8_t*>(check), 9);
  EXPECT_EQ(crc16(span), 0xFEE8);
  std::vector<uint8_t> data(1000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + (i >> 3));
  // A nonzero start value checks that the register is carried in; the call after it checks that
  // the default start is zero.
  EXPECT_EQ(crc16(data, 0xFFFF), crc16_bitwise(data, 0xFFFF));
  EXPECT_EQ(crc16(data), crc16_bitwise(data, 0));
}

}  // namespace
}  // namespace zen
