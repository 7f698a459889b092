// Builds ID3v2 tags and frames byte by byte for tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zen::id3::test {

using ByteVec = std::vector<uint8_t>;

inline ByteVec bytes(const std::string& s) { return ByteVec(s.begin(), s.end()); }
inline ByteVec cat(std::initializer_list<ByteVec> parts) {
  ByteVec out;
  for (const ByteVec& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
inline ByteVec syncsafe(uint32_t v) {
  return {uint8_t(v >> 21 & 127), uint8_t(v >> 14 & 127), uint8_t(v >> 7 & 127), uint8_t(v & 127)};
}
inline ByteVec be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

// One frame of a tag of major version `major`.
inline ByteVec frame(int major, const std::string& id, const ByteVec& body) {
  ByteVec out = bytes(id);
  const uint32_t n = static_cast<uint32_t>(body.size());
  if (major == 2) {
    out.insert(out.end(), {uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
  } else {
    const ByteVec size = major == 3 ? be32(n) : syncsafe(n);
    out.insert(out.end(), size.begin(), size.end());
    out.insert(out.end(), {0, 0});
  }
  out.insert(out.end(), body.begin(), body.end());
  return out;
}
// A text frame body: encoding byte, then the bytes.
inline ByteVec text(uint8_t enc, const ByteVec& b) { return cat({{enc}, b}); }
inline ByteVec latin(const std::string& s) { return text(0, bytes(s)); }

// A whole tag: header with a syncsafe size, the frames, `padding` zero bytes.
inline ByteVec tag(int major, const ByteVec& frames, uint32_t padding = 0, uint8_t flags = 0) {
  ByteVec body = frames;
  body.resize(body.size() + padding, 0);
  return cat({bytes("ID3"), {uint8_t(major), 0, flags}, syncsafe(static_cast<uint32_t>(body.size())), body});
}

inline const ByteVec kPng = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 1, 2, 3};
inline const ByteVec kJpeg = {0xFF, 0xD8, 0xFF, 0xE0, 9, 9};

// An APIC body (versions 3 and 4): encoding, MIME type, picture type, description, image.
inline ByteVec apic(uint8_t enc, const ByteVec& description_with_terminator, const ByteVec& image) {
  return cat({{enc}, bytes("image/png"), {0}, {3}, description_with_terminator, image});
}

}  // namespace zen::id3::test
