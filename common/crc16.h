// CRC-16 with polynomial 0x8005, most significant bit first, no reflection
// and no final xor (the CRC of FLAC frames with init 0, of MPEG audio frames
// with init 0xFFFF). The table is exported as tbl_crc16.
#pragma once

#include <cstdint>
#include <span>

#include "zendra/common.h"

namespace zen {

constexpr uint16_t kCrc16Poly = 0x8005;

inline uint16_t crc16(std::span<const uint8_t> data, uint16_t crc = 0) {
  for (uint8_t b : data) crc = static_cast<uint16_t>((crc << 8) ^ tbl_crc16[(crc >> 8) ^ b]);
  return crc;
}

}  // namespace zen
