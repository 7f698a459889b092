// Builds small Matroska files in memory for the tests and the fuzz seeds.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace zen::mkv::test {

using Buf = std::vector<uint8_t>;

// Writes the ID most significant byte first without leading zero bytes: 0xA3 gives one byte,
// 0x1A45DFA3 four. Once a byte is out, later zeros are kept. The length marker is already part of
// the ID constant.
inline Buf id_bytes(uint32_t id) {
  Buf b;
  for (int s = 24; s >= 0; s -= 8) {
    if ((id >> s) || !b.empty() || s == 0) b.push_back(static_cast<uint8_t>(id >> s));
  }
  return b;
}

// A size field of `len` bytes (0: the shortest).
inline Buf size_bytes(uint64_t v, int len = 0) {
  // A value of all ones is reserved for unknown size, hence the -1 in the limit: 126 fits in one
  // byte (FE), while 127 needs two (40 7F).
  if (len == 0) {
    len = 1;
    while (len < 8 && v >= (uint64_t{1} << (7 * len)) - 1) ++len;
  }
  Buf b(len);
  for (int i = len - 1; i >= 0; --i, v >>= 8) b[i] = static_cast<uint8_t>(v);
  // The leading 1 bit tells the reader the length. With an explicit len, v must fit in 7 * len
  // bits or it collides with this marker.
  b[0] |= static_cast<uint8_t>(0x80 >> (len - 1));
  return b;
}

inline Buf cat(std::initializer_list<Buf> parts) {
  Buf out;
  for (const Buf& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline Buf el(uint32_t id, const Buf& data) { return cat({id_bytes(id), size_bytes(data.size()), data}); }
inline Buf el(uint32_t id, std::initializer_list<Buf> children) { return el(id, cat(children)); }
// An element whose size field says all ones (unknown size).
inline Buf el_unknown(uint32_t id, const Buf& data) { return cat({id_bytes(id), Buf{0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, data}); }

// With len 0 the shortest form is used, and the do-while still writes one byte for 0. A fixed len
// lets a caller patch the value later without moving anything.
inline Buf uint_el(uint32_t id, uint64_t v, int len = 0) {
  Buf b;
  if (len == 0) {
    do {
      b.insert(b.begin(), static_cast<uint8_t>(v));
      v >>= 8;
    } while (v);
  } else {
    b.resize(len);
    for (int i = len - 1; i >= 0; --i, v >>= 8) b[i] = static_cast<uint8_t>(v);
  }
  return el(id, b);
}
inline Buf str_el(uint32_t id, const std::string& s) { return el(id, Buf(s.begin(), s.end())); }
// The bits are written most significant byte first, whatever the byte order of the machine.
inline Buf float_el(uint32_t id, double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  Buf b(8);
  for (int i = 7; i >= 0; --i, bits >>= 8) b[i] = static_cast<uint8_t>(bits);
  return el(id, b);
}

inline Buf ebml_header(const std::string& doc = "matroska") {
  return el(0x1A45DFA3, {uint_el(0x4286, 1), uint_el(0x42F7, 1), str_el(0x4282, doc), uint_el(0x4287, 4),
                         uint_el(0x4285, 2)});
}

// The scale is nanoseconds per tick and the duration counts ticks, so the defaults describe one
// second in milliseconds.
inline Buf info(uint64_t scale = 1'000'000, double duration = 1000.0) {
  return el(0x1549A966, {uint_el(0x2AD7B1, scale), float_el(0x4489, duration)});
}

struct TrackSpec {
  uint32_t number = 1;
  uint8_t type = 2;
  std::string codec = "A_AAC";
  Buf priv;
  Buf extra;  // more children (Video, Audio, ContentEncodings ...)
};

inline Buf track_entry(const TrackSpec& t) {
  // The track number doubles as the UID, so numbers must differ within a file.
  Buf b = cat({uint_el(0xD7, t.number), uint_el(0x73C5, t.number), uint_el(0x83, t.type), str_el(0x86, t.codec)});
  if (!t.priv.empty()) b = cat({b, el(0x63A2, t.priv)});
  return el(0xAE, cat({b, t.extra}));
}

inline Buf tracks(std::initializer_list<TrackSpec> ts) {
  Buf b;
  for (const TrackSpec& t : ts) b = cat({b, track_entry(t)});
  return el(0x1654AE6B, b);
}

// A SimpleBlock: track number, relative timecode, flags, then the payload
// (lacing header included by the caller).
inline Buf simple_block(uint32_t track, int16_t rel, uint8_t flags, const Buf& payload) {
  // The track number is coded like a size, so 1 becomes 0x81. Going through uint16_t keeps
  // negative times in two's complement: -2 gives FF FE.
  Buf b = cat({size_bytes(track), Buf{uint8_t(uint16_t(rel) >> 8), uint8_t(rel), flags}, payload});
  return el(0xA3, b);
}
inline Buf block_group(uint32_t track, int16_t rel, const Buf& payload, int64_t duration = -1) {
  Buf blk = cat({size_bytes(track), Buf{uint8_t(uint16_t(rel) >> 8), uint8_t(rel), 0}, payload});
  Buf g = el(0xA1, blk);
  // A negative duration leaves the element out; 0 is still written.
  if (duration >= 0) g = cat({g, uint_el(0x9B, static_cast<uint64_t>(duration))});
  return el(0xA0, g);
}
inline Buf cluster(uint64_t timecode, std::initializer_list<Buf> blocks) {
  // The timecode comes first because block times are relative to it.
  Buf b = uint_el(0xE7, timecode);
  for (const Buf& x : blocks) b = cat({b, x});
  return el(0x1F43B675, b);
}

inline Buf segment(std::initializer_list<Buf> children) { return el(0x18538067, cat(children)); }
inline Buf file(std::initializer_list<Buf> children) { return cat({ebml_header(), segment(children)}); }

// The step of 7 makes neighbouring bytes differ: bytes(4, 1) is 1, 8, 15, 22.
inline Buf bytes(size_t n, uint8_t seed) {
  Buf b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
  return b;
}

}  // namespace zen::mkv::test
