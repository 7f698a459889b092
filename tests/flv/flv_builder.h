// Builds FLV files byte by byte for the tests: a header, tags with their
// PreviousTagSize, AMF0 script values, and the bodies of common tags.
#pragma once

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

namespace zen::test {

using Buf = std::vector<uint8_t>;

inline void put_be(Buf& b, uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline Buf cat(std::initializer_list<Buf> parts) {
  Buf out;
  for (const Buf& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// AMF0 values.
inline Buf amf_name(const std::string& s) {
  Buf b;
  put_be(b, s.size(), 2);
  b.insert(b.end(), s.begin(), s.end());
  return b;
}
inline Buf amf_num(double v) {
  Buf b{0};
  put_be(b, std::bit_cast<uint64_t>(v), 8);
  return b;
}
inline Buf amf_bool(bool v) { return Buf{1, static_cast<uint8_t>(v)}; }
inline Buf amf_str(const std::string& s) { return cat({Buf{2}, amf_name(s)}); }
inline Buf amf_end() { return Buf{0, 0, 9}; }
inline Buf amf_strict(const std::vector<double>& v, uint32_t count_field) {
  Buf b{10};
  put_be(b, count_field, 4);
  for (double x : v) {
    const Buf n = amf_num(x);
    b.insert(b.end(), n.begin(), n.end());
  }
  return b;
}
inline Buf amf_strict(const std::vector<double>& v) { return amf_strict(v, static_cast<uint32_t>(v.size())); }
// A member: name and value.
inline Buf member(const std::string& name, const Buf& value) { return cat({amf_name(name), value}); }
// onMetaData with an ECMA array of the members.
inline Buf on_meta(const std::vector<Buf>& members) {
  Buf b = amf_str("onMetaData");
  b.push_back(8);
  put_be(b, members.size(), 4);
  for (const Buf& m : members) b.insert(b.end(), m.begin(), m.end());
  const Buf e = amf_end();
  b.insert(b.end(), e.begin(), e.end());
  return b;
}

class FlvBuilder {
 public:
  static constexpr uint8_t kAudio = 0x04, kVideo = 0x01;
  explicit FlvBuilder(uint8_t flags) {
    d_ = {'F', 'L', 'V', 1, flags};
    put_be(d_, 9, 4);
    put_be(d_, 0, 4);  // PreviousTagSize0
  }
  // Appends a tag; returns its position. prev_size overrides the PreviousTagSize.
  int64_t tag(uint8_t type, uint32_t ms, const Buf& body, int64_t prev_size = -1) {
    const int64_t pos = static_cast<int64_t>(d_.size());
    d_.push_back(type);
    put_be(d_, body.size(), 3);
    put_be(d_, ms & 0xFFFFFF, 3);
    d_.push_back(static_cast<uint8_t>(ms >> 24));
    put_be(d_, 0, 3);
    d_.insert(d_.end(), body.begin(), body.end());
    put_be(d_, prev_size >= 0 ? static_cast<uint64_t>(prev_size) : body.size() + 11, 4);
    return pos;
  }
  Buf& bytes() { return d_; }

 private:
  Buf d_;
};

// Tag bodies.
// MP3 audio: sound format 2, 44 kHz, 16 bits, mono; then an MPEG-1 layer III
// frame header of 128 kbit/s at 44.1 kHz, mono, and some payload.
inline Buf mp3_body(size_t payload = 20) {
  Buf b{0x2E, 0xFF, 0xFB, 0x90, 0xC4};
  b.resize(b.size() + payload, 0x55);
  return b;
}
// Sorenson H.263: a frame type (1 key, 2 inter), then a picture header with
// the given size code (0: 8-bit sizes, 1: 16-bit sizes).
inline Buf flv1_body(int frame_type, uint32_t size_code, uint32_t w = 0, uint32_t h = 0) {
  // 17 bits start code 1, 5 bits version 0, 8 bits temporal reference 0,
  // 3 bits size code, [sizes], 2 bits type, 1 deblocking, 5 quantizer, 1 extra 0.
  std::vector<bool> bits;
  auto put = [&](uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) bits.push_back((v >> i) & 1);
  };
  put(1, 17);
  put(0, 5);
  put(0, 8);
  put(size_code, 3);
  if (size_code == 0) put(w, 8), put(h, 8);
  if (size_code == 1) put(w, 16), put(h, 16);
  put(frame_type == 1 ? 0 : 1, 2);
  put(0, 1);
  put(5, 5);
  put(0, 1);
  Buf b{static_cast<uint8_t>(frame_type << 4 | 2)};
  for (size_t i = 0; i < bits.size(); i += 8) {
    uint8_t v = 0;
    for (size_t k = 0; k < 8; ++k) v = static_cast<uint8_t>(v << 1 | (i + k < bits.size() && bits[i + k]));
    b.push_back(v);
  }
  b.resize(b.size() + 6, 0xAA);
  return b;
}

// A baseline SPS of 64 x 48 (4 x 3 macroblocks) and a PPS.
inline const Buf kSps = {0x67, 0x42, 0xC0, 0x0A, 0xDA, 0x11, 0xEC, 0x04, 0x40};
inline const Buf kPps = {0x68, 0xCE, 0x3C, 0x80};

inline Buf avc_record(const Buf& sps, const Buf& pps, uint8_t length_byte = 0xFF) {
  Buf b{1, 0x42, 0xC0, 0x0A, length_byte, 0xE1};
  put_be(b, sps.size(), 2);
  b.insert(b.end(), sps.begin(), sps.end());
  b.push_back(1);
  put_be(b, pps.size(), 2);
  b.insert(b.end(), pps.begin(), pps.end());
  return b;
}
// AVC tag bodies: the sequence header, and a frame of length-prefixed NAL units.
inline Buf avc_seq_body(const Buf& record) { return cat({Buf{0x17, 0, 0, 0, 0}, record}); }
inline Buf avc_frame_body(bool key, const std::vector<Buf>& units) {
  Buf b{static_cast<uint8_t>(key ? 0x17 : 0x27), 1, 0, 0, 0};
  for (const Buf& u : units) {
    put_be(b, u.size(), 4);
    b.insert(b.end(), u.begin(), u.end());
  }
  return b;
}

}  // namespace zen::test
