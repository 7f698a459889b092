#include "audio/flac/flac_frame.h"

#include <array>

namespace zen::flac {
namespace {

constexpr std::array<uint8_t, 256> make_crc8_table() {
  std::array<uint8_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int b = 0; b < 8; ++b) c = (c & 0x80) ? ((c << 1) ^ 0x07) : (c << 1);
    t[i] = static_cast<uint8_t>(c);
  }
  return t;
}
constexpr std::array<uint8_t, 256> kCrc8 = make_crc8_table();

constexpr uint32_t kSyncMask = 0xFFFE0001u;
constexpr uint32_t kSync = 0xFFF80000u;

// The number of bytes of a UTF-8 style coded number from its first byte; 0 for
// a byte that cannot start one (0xFF, or a continuation byte).
uint32_t utf8_length(uint8_t first) {
  if (first < 0x80) return 1;
  if (first < 0xC0) return 0;
  uint32_t n = 0;
  for (uint8_t b = first; b & 0x80; b = static_cast<uint8_t>(b << 1)) ++n;
  return n <= 7 ? n : 0;
}

std::optional<uint64_t> read_utf8_number(ByteCursor& c) {
  const uint8_t first = c.u8();
  const uint32_t n = utf8_length(first);
  if (!c.ok() || n == 0) return std::nullopt;
  // The lead byte keeps 7 - n value bits (all 7 for a single byte, none for 0xFE).
  uint64_t v = n == 1 ? first : (first & ((1u << (7 - n)) - 1));
  for (uint32_t i = 1; i < n; ++i) {
    const uint8_t b = c.u8();
    if (!c.ok() || (b & 0xC0) != 0x80) return std::nullopt;
    v = (v << 6) | (b & 0x3F);
  }
  return v;
}

// The first subframe header: a zero padding bit and a type that is not reserved.
bool subframe_header_ok(uint8_t b) {
  if (b & 0x80) return false;
  const uint32_t type = (b >> 1) & 0x3F;
  if (type >= 0x02 && type <= 0x07) return false;
  return (type & 0x30) != 0x10;
}

}  // namespace

uint8_t crc8(Bytes bytes) {
  uint8_t crc = 0;
  for (uint8_t b : bytes) crc = kCrc8[crc ^ b];
  return crc;
}

bool is_candidate(uint32_t h) {
  if ((h & kSyncMask) != kSync) return false;
  const uint32_t block_code = (h >> 12) & 15;
  const uint32_t rate_code = (h >> 8) & 15;
  const uint32_t assignment = (h >> 4) & 15;
  const uint32_t size_code = (h >> 1) & 7;
  return block_code != 0 && rate_code != 15 && assignment < 11 && size_code != 3 && size_code != 7;
}

std::optional<FrameHeader> check_header(Bytes head) {
  ByteCursor c(head);
  const uint32_t h = c.u32be();
  if (!c.ok() || !is_candidate(h)) return std::nullopt;
  FrameHeader fh;
  const auto number = read_utf8_number(c);
  if (!number) return std::nullopt;
  fh.number = *number;
  const uint32_t block_code = (h >> 12) & 15;
  const uint32_t rate_code = (h >> 8) & 15;
  if (block_code == 6) c.skip(1);
  if (block_code == 7) c.skip(2);
  if (rate_code == 12) c.skip(1);
  if (rate_code == 13 || rate_code == 14) c.skip(2);
  const size_t crc_at = c.position();
  const uint8_t crc = c.u8();
  const uint8_t subframe = c.u8();
  if (!c.ok() || crc8(head.first(crc_at)) != crc || !subframe_header_ok(subframe)) return std::nullopt;
  const uint32_t assignment = (h >> 4) & 15;
  fh.rate_code = static_cast<uint8_t>(rate_code);
  fh.channels = static_cast<uint8_t>(assignment < 8 ? assignment + 1 : 2);
  fh.size_code = static_cast<uint8_t>((h >> 1) & 7);
  fh.length = static_cast<uint8_t>(crc_at + 1);
  return fh;
}

}  // namespace zen::flac
