// Byte-built AAC fixtures: a bit writer and ADTS/ADIF builders.
#pragma once

#include <cstdint>
#include <vector>

namespace zen::aac::test {

class BitWriter {
 public:
  BitWriter& put(uint32_t value, unsigned n) {
    for (unsigned i = n; i-- > 0;) {
      if (bits_ % 8 == 0) bytes_.push_back(0);
      if ((value >> i) & 1) bytes_.back() |= static_cast<uint8_t>(0x80 >> (bits_ % 8));
      ++bits_;
    }
    return *this;
  }
  BitWriter& align() {
    while (bits_ % 8) put(0, 1);
    return *this;
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  uint64_t bits() const { return bits_; }

 private:
  std::vector<uint8_t> bytes_;
  uint64_t bits_ = 0;
};

struct AdtsHeader {
  uint32_t id = 0;  // 0 MPEG-4, 1 MPEG-2
  uint32_t layer = 0;
  bool crc = false;
  uint32_t profile = 1;
  uint32_t sf_index = 4;
  uint32_t channel_config = 2;
  uint32_t fullness = 0x7FF;
};

// One ADTS frame: header (frame length = header + payload) and payload.
inline std::vector<uint8_t> adts_frame(const AdtsHeader& h, const std::vector<uint8_t>& payload,
                                       int32_t length_override = -1) {
  const uint32_t hl = h.crc ? 9 : 7;
  const uint32_t fl = length_override >= 0 ? static_cast<uint32_t>(length_override)
                                           : hl + static_cast<uint32_t>(payload.size());
  BitWriter w;
  w.put(0xFFF, 12).put(h.id, 1).put(h.layer, 2).put(h.crc ? 0 : 1, 1).put(h.profile, 2).put(h.sf_index, 4);
  w.put(0, 1).put(h.channel_config, 3).put(0, 4).put(fl, 13).put(h.fullness, 11).put(0, 2);
  if (h.crc) w.put(0xBEEF, 16);
  std::vector<uint8_t> out = w.bytes();
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// A payload of n bytes that never holds an ADTS sync word (0xFF is avoided).
inline std::vector<uint8_t> filler(size_t n, uint8_t seed) {
  std::vector<uint8_t> p(n);
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>((seed + i * 37) % 0xFE);
  return p;
}

// n frames with payloads of `payload` bytes.
inline std::vector<uint8_t> adts_file(const AdtsHeader& h, int n, size_t payload) {
  std::vector<uint8_t> out;
  for (int i = 0; i < n; ++i) {
    const auto f = adts_frame(h, filler(payload, static_cast<uint8_t>(i)));
    out.insert(out.end(), f.begin(), f.end());
  }
  return out;
}

// The smallest raw data block: one single channel element with no bands,
// then ID_END (32 bits).
inline BitWriter& empty_sce(BitWriter& w, uint32_t max_sfb = 0, uint32_t predictor = 0) {
  w.put(0, 3).put(0, 4).put(100, 8);                 // SCE, tag, global gain
  w.put(0, 1).put(0, 2).put(0, 1).put(max_sfb, 6).put(predictor, 1);  // ics_info, long window
  if (max_sfb == 0) w.put(0, 3);                     // no pulse, TNS or gain control data
  return w;
}

}  // namespace zen::aac::test
