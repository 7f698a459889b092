// The EBML primitives through their exported names.
#include <gtest/gtest.h>

#include <vector>

#include "builder.h"
#include "tests/support/mem_host.h"
#include "zendra/mkv.h"

namespace zen::mkv::test {
namespace {

using zen::test::MemHost;

// Runs the EBML readers over short hand-written byte strings: leading-zero counts, big-endian
// values, and element headers read through a host handle or straight from memory. Handle puts the
// bytes in an in-memory host, opens it once and closes it when it leaves scope. Its host member
// must stay declared before h, because h is opened through it. A test passes host and handle to a
// reader, compares the code and values, and may ask pos() where reading stopped.
struct Handle {
  explicit Handle(const Buf& data) : host(data), h(host.io()->open(host.io(), 0)) {}
  ~Handle() { host.io()->close(h); }
  int64_t pos() const {
    // If tell writes nothing, the -1 comes back and cannot pass for a real position.
    int64_t p = -1;
    host.io()->tell(h, &p);
    return p;
  }
  MemHost host;
  void* h;
};

TEST(Ebml, LeadingZerosAndBigEndianValues) {
  EXPECT_EQ(smkvd_get_clz(0), 8u);
  EXPECT_EQ(smkvd_get_clz(1), 7u);
  EXPECT_EQ(smkvd_get_clz(0x10), 3u);
  EXPECT_EQ(smkvd_get_clz(0x7F), 1u);
  EXPECT_EQ(smkvd_get_clz(0x80), 0u);
  // Rising byte values show which bytes a result was built from: length 5 into 32 bits gives
  // 0x02030405, so the leading 1 is shifted out.
  const uint8_t v[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_EQ(smkvd_b2v_u64(v, 0), 0u);
  EXPECT_EQ(smkvd_b2v_u64(v, -1), 0u);
  EXPECT_EQ(smkvd_b2v_u64(v, 2), 0x0102u);
  EXPECT_EQ(smkvd_b2v_u64(v, 8), 0x0102030405060708u);
  EXPECT_EQ(smkvd_b2v_u32(v, 5), 0x02030405u);
  EXPECT_EQ(smkvd_b2v_u32(v, 8), 0x05060708u);  // the low 32 bits
  // Compares every byte value with a plain scan from bit 7 down: 0x10 has bit 4 highest, so 7 - 4
  // = 3, and 0 finds no bit and keeps 8.
  for (int b = 0; b < 256; ++b) {
    uint32_t want = 8;
    for (int bit = 7; bit >= 0; --bit) {
      if (b & (1 << bit)) {
        want = 7 - bit;
        break;
      }
    }
    EXPECT_EQ(smkvd_get_clz(static_cast<uint8_t>(b)), want) << b;
  }
}

struct IdCase {
  Buf bytes;
  int32_t rc;
  uint32_t id;
  uint64_t size;
  int64_t end_pos;
};

TEST(Ebml, IdAndSizeFromHandle) {
  // The highest set bit of the first size byte tells the size's length and is not part of the
  // value: 0x9F is one byte worth 31, and 0x40 0x05 is two bytes worth 5.
  const IdCase cases[] = {
      {{0x1A, 0x45, 0xDF, 0xA3, 0x9F}, 0, 0x1A45DFA3, 31, 5},
      {{0xA3, 0x40, 0x05}, 0, 0xA3, 5, 3},
      {{0xA3, 0x01, 0, 0, 0, 0, 0, 1, 2}, 0, 0xA3, 0x102, 9},
      {{0xA3, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0, 0xA3, 0xFFFFFFFFFFFFFF, 9},  // plain number
      {{0x00, 0x81}, -1, 0, 0, -1},                  // zero first ID byte
      {{0x08, 1, 2, 3, 4, 0x81}, -1, 0, 0, -1},      // 5-byte ID
      {{0xA3, 0x00, 0x81}, -1, 0, 0, -1},            // zero first size byte
      {{0x1A, 0x45}, -1, 0, 0, -1},                  // short
  };
  for (const IdCase& c : cases) {
    Handle h(c.bytes);
    uint32_t id = 0;
    uint64_t size = 0;
    EXPECT_EQ(smkvd_ebml_get_id_len64(h.host.io(), h.h, &id, &size), c.rc);
    // Failing rows check the return code alone; their id, size and end_pos are not compared.
    if (c.rc == 0) {
      EXPECT_EQ(id, c.id);
      EXPECT_EQ(size, c.size);
      EXPECT_EQ(h.pos(), c.end_pos);
    }
  }
}

TEST(Ebml, ThirtyTwoBitReadersTakeAtMostFourSizeBytes) {
  {
    // 0x10 has three leading zeros, so the size takes four bytes. The 0x08 of the next block makes
    // it five, refused although its value is also 7.
    Handle h({0xA3, 0x10, 0, 0, 7});
    uint32_t id = 0, size = 0;
    EXPECT_EQ(smkvd_ebml_get_id_len32(h.host.io(), h.h, &id, &size), 0);
    EXPECT_EQ(size, 7u);
  }
  {
    Handle h({0xA3, 0x08, 0, 0, 0, 7});
    uint32_t id = 0, size = 0;
    EXPECT_EQ(smkvd_ebml_get_id_len32(h.host.io(), h.h, &id, &size), -1);
  }
  {
    // 0x5FFF without its length marker 0x4000 is 0x1FFF. No lacing bias is taken off, and the
    // length 2 is returned separately.
    Handle h({0x5F, 0xFF});
    uint32_t v = 0, len = 0;
    EXPECT_EQ(smkvd_ebml_get_len32_rel(h.host.io(), h.h, &v, &len), 0);
    EXPECT_EQ(v, 0x1FFFu);
    EXPECT_EQ(len, 2u);
  }
  {
    Handle h({0x01, 0, 0, 0, 0, 0, 0, 9});
    uint64_t v = 0;
    EXPECT_EQ(smkvd_ebml_get_len64(h.host.io(), h.h, &v), 0);
    EXPECT_EQ(v, 9u);
    uint32_t v32 = 0;
    // The first handle already stands past its eight bytes, so the 32-bit reader needs a fresh
    // one.
    Handle h2({0x01, 0, 0, 0, 0, 0, 0, 9});
    EXPECT_EQ(smkvd_ebml_get_len32(h2.host.io(), h2.h, &v32), -1);
  }
}

TEST(Ebml, HeaderFromMemoryMustFitTheBytesGiven) {
  // Four ID bytes and the two-byte size 0x42 0x10 make a header of 6, the value returned. A limit
  // of 5 cuts the size in half, and 4 leaves none.
  const uint8_t b[] = {0x1A, 0x45, 0xDF, 0xA3, 0x42, 0x10};
  uint32_t id = 0;
  uint64_t size = 0;
  EXPECT_EQ(smkvd_ebml_get_id_len64_buff(b, 6, &id, &size), 6);
  EXPECT_EQ(id, 0x1A45DFA3u);
  EXPECT_EQ(size, 0x210u);
  EXPECT_EQ(smkvd_ebml_get_id_len64_buff(b, 5, &id, &size), -1);
  EXPECT_EQ(smkvd_ebml_get_id_len64_buff(b, 4, &id, &size), -1);
  EXPECT_EQ(smkvd_ebml_get_id_len64_buff(b, 0, &id, &size), -1);
  const uint8_t zero[] = {0x00, 0x81};
  EXPECT_EQ(smkvd_ebml_get_id_len64_buff(zero, 2, &id, &size), -1);
}

}  // namespace
}  // namespace zen::mkv::test
