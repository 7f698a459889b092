/*
 * Builds the 256-entry CRC table at compile time and exports it under a C name, so crc16 can
 * process a byte per lookup with no start-up initialisation.
 */
#include "common/crc16.h"

#include <array>

namespace {

constexpr std::array<uint16_t, 256> make_table() {
  std::array<uint16_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t crc = i << 8;
    // For i = 1, seven shifts give 0x8000 and the eighth yields 0x18005, cut to 0x8005 below. Bits
    // above 15 pile up but are never tested.
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? (crc << 1) ^ zen::kCrc16Poly : crc << 1;
    t[i] = static_cast<uint16_t>(crc);
  }
  return t;
}

constexpr std::array<uint16_t, 256> kTable = make_table();
static_assert(kTable[1] == 0x8005 && kTable[255] == 0x0202);

}  // namespace

extern "C" {
const uint16_t tbl_crc16[256] = {
#define ROW(i) kTable[i], kTable[i + 1], kTable[i + 2], kTable[i + 3], kTable[i + 4], kTable[i + 5], kTable[i + 6], kTable[i + 7]
#define ROWS(i) ROW(i), ROW(i + 8), ROW(i + 16), ROW(i + 24), ROW(i + 32), ROW(i + 40), ROW(i + 48), ROW(i + 56)
    ROWS(0), ROWS(64), ROWS(128), ROWS(192)
#undef ROWS
#undef ROW
};
}
