/*
 * Builds FLAC byte streams for the reader tests. The body builders make STREAMINFO, comment and
 * picture bodies, block() puts a header before such a body, and stream() joins the marker, the
 * blocks and numbered frames. Length, count and CRC arguments can override the true value, so a
 * test can make a field lie without touching the bytes around it.
 */
#include "tests/flac/flac_fixture.h"

namespace zen::test::flac {

// The two arguments must be different vectors, as insert may not take its range from the vector it
// grows.
void append(Buf& to, const Buf& b) { to.insert(to.end(), b.begin(), b.end()); }

uint8_t crc8(const Buf& b) {
  uint8_t crc = 0;
  for (uint8_t byte : b) {
    crc ^= byte;
    for (int i = 0; i < 8; ++i) crc = static_cast<uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
  }
  return crc;
}

namespace {

void be(Buf& b, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void le32(Buf& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void utf8(Buf& b, uint64_t v) {
  if (v < 0x80) {
    b.push_back(static_cast<uint8_t>(v));
    return;
  }
  // n bytes carry 5 * n + 1 bits, so 0x80 needs two: the lead byte becomes 0xC0 | 2 and one
  // continuation byte 0x80 follows.
  int n = 2;
  while (n < 7 && v >= (uint64_t{1} << (5 * n + 1))) ++n;
  b.push_back(static_cast<uint8_t>((0xFF00 >> n) | (v >> (6 * (n - 1)))));
  for (int i = n - 2; i >= 0; --i) b.push_back(static_cast<uint8_t>(0x80 | ((v >> (6 * i)) & 0x3F)));
}

}  // namespace

Buf stream_info(const StreamInfo& si) {
  Buf b;
  be(b, si.min_block, 2);
  be(b, si.max_block, 2);
  be(b, si.min_frame, 3);
  be(b, si.max_frame, 3);
  // The rate has 20 bits, channels - 1 three, bits - 1 five and the total 36; a rate, channel or
  // bit count too large would spill into its neighbour.
  const uint64_t packed = (uint64_t{si.rate} << 44) | (uint64_t{si.channels - 1} << 41) |
                          (uint64_t{si.bits - 1} << 36) | (si.total & ((uint64_t{1} << 36) - 1));
  be(b, packed, 8);
  b.resize(34, 0xAB);  // the MD5
  return b;
}

Buf block(uint8_t type, const Buf& body, bool last, int64_t length) {
  Buf b;
  b.push_back(static_cast<uint8_t>((last ? 0x80 : 0) | type));
  be(b, length < 0 ? body.size() : static_cast<uint64_t>(length), 3);
  append(b, body);
  return b;
}

Buf comments(const std::vector<std::string>& items, int64_t count) {
  Buf b;
  const std::string vendor = "fixture";
  le32(b, static_cast<uint32_t>(vendor.size()));
  b.insert(b.end(), vendor.begin(), vendor.end());
  le32(b, count < 0 ? static_cast<uint32_t>(items.size()) : static_cast<uint32_t>(count));
  for (const std::string& s : items) {
    le32(b, static_cast<uint32_t>(s.size()));
    b.insert(b.end(), s.begin(), s.end());
  }
  return b;
}

Buf picture(const Buf& image, int64_t data_length) {
  Buf b;
  be(b, 3, 4);
  const std::string mime = "image/png", desc = "d";
  be(b, mime.size(), 4);
  b.insert(b.end(), mime.begin(), mime.end());
  be(b, desc.size(), 4);
  b.insert(b.end(), desc.begin(), desc.end());
  be(b, 8, 4);
  be(b, 8, 4);
  be(b, 24, 4);
  be(b, 0, 4);
  be(b, data_length < 0 ? image.size() : static_cast<uint64_t>(data_length), 4);
  append(b, image);
  return b;
}

Buf frame(uint64_t n, uint32_t size, bool good_crc) {
  Buf b{0xFF, 0xF8, 0x89, 0x18};  // 256 samples, 44100 Hz; stereo, 16 bits
  utf8(b, n);
  b.push_back(static_cast<uint8_t>(crc8(b) ^ (good_crc ? 0 : 0x5A)));
  b.push_back(0x00);  // constant subframe
  // The size only pads: a value below the header's length leaves the header whole. The zeros hold
  // no 0xFF, so no sync code appears inside.
  if (b.size() < size) b.resize(size, 0);
  return b;
}

Buf stream(const std::vector<Buf>& blocks, uint32_t frames, uint32_t frame_size) {
  Buf b{'f', 'L', 'a', 'C'};
  // Blocks keep their own last flag, so frames may follow without any block marked as last.
  for (const Buf& blk : blocks) append(b, blk);
  for (uint32_t i = 0; i < frames; ++i) append(b, frame(i, frame_size));
  return b;
}

}  // namespace zen::test::flac
