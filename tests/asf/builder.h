// Builds small ASF files byte by byte for the reader's tests: a Header
// Object with file and stream properties (and what a test adds), a Data
// Object of fixed-size packets, and an optional Simple Index Object.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "asf/guids.h"

namespace zen::test::asf {

using zen::Guid;
using Bytes = std::vector<uint8_t>;

inline void put_le(Bytes& b, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b.push_back(i < 8 ? uint8_t(v >> (8 * i)) : 0);
}
inline void put(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }
inline void put_guid(Bytes& b, const Guid& g) { b.insert(b.end(), g.b.begin(), g.b.end()); }

inline Bytes object(const Guid& id, const Bytes& payload) {
  Bytes b;
  put_guid(b, id);
  put_le(b, 24 + payload.size(), 8);
  put(b, payload);
  return b;
}

inline Bytes utf16(const std::string& s, bool nul = true) {
  Bytes b;
  for (char c : s) put_le(b, uint8_t(c), 2);
  if (nul) put_le(b, 0, 2);
  return b;
}

// A payload in a packet: the replicated data is 8 bytes {object size, pts}
// unless `replicated` is given.
struct Payload {
  uint8_t stream = 1;
  bool key = false;
  uint8_t object = 0;
  uint32_t offset = 0;
  uint32_t object_size = 0;
  uint32_t pts_ms = 0;
  Bytes data;
  bool compressed = false;  // data then holds sub-payloads {u8 size, bytes}
  uint8_t delta_ms = 0;
  Bytes replicated;         // overrides the 8 bytes when not empty
  bool replicated_set = false;
};

struct Packet {
  std::vector<Payload> payloads;
  uint32_t send_ms = 0;
};

struct Stream {
  bool video = true;
  uint8_t number = 1;
  uint16_t format_tag = 0x161;       // audio
  uint32_t compression = 0x32564D57;  // "WMV2"
  Bytes config;
};

struct File {
  uint32_t packet_size = 256;
  uint64_t preroll_ms = 0;
  uint64_t play_duration = 0;  // 100 ns, preroll included
  std::vector<Stream> streams;
  std::vector<Packet> packets;
  std::vector<Bytes> extra_header_objects;
  // Simple index: packet numbers per interval; empty for none.
  std::vector<uint32_t> index_packets;
  uint64_t index_interval = 10'000'000;
};

inline Bytes stream_properties(const Stream& s) {
  Bytes tsd;
  if (s.video) {
    put_le(tsd, 64, 4);
    put_le(tsd, 48, 4);
    tsd.push_back(2);
    put_le(tsd, 40 + s.config.size(), 2);
    put_le(tsd, 40 + s.config.size(), 4);  // biSize
    put_le(tsd, 64, 4);
    put_le(tsd, 48, 4);
    put_le(tsd, 1, 2);
    put_le(tsd, 24, 2);
    put_le(tsd, s.compression, 4);
    put_le(tsd, 0, 4 * 5);
    put(tsd, s.config);
  } else {
    put_le(tsd, s.format_tag, 2);
    put_le(tsd, 1, 2);
    put_le(tsd, 44100, 4);
    put_le(tsd, 8000, 4);
    put_le(tsd, 743, 2);
    put_le(tsd, 16, 2);
    put_le(tsd, s.config.size(), 2);
    put(tsd, s.config);
  }
  Bytes p;
  put_guid(p, s.video ? zen::asf::kMediaVideo : zen::asf::kMediaAudio);
  put_guid(p, Guid{});
  put_le(p, 0, 8);
  put_le(p, tsd.size(), 4);
  put_le(p, 0, 4);
  put_le(p, s.number, 2);
  put_le(p, 0, 4);
  put(p, tsd);
  return object(zen::asf::kStreamProperties, p);
}

inline Bytes packet_bytes(const Packet& pk, uint32_t size) {
  Bytes b;
  const bool multiple = pk.payloads.size() != 1;
  b.push_back(0x82);  // error correction: 2 bytes
  put_le(b, 0, 2);
  // Length type flags: multiple payloads, padding length as a word, packet length absent.
  b.push_back(uint8_t((multiple ? 1 : 0) | (2 << 3)));
  // Property flags: replicated length byte, offset dword, object number byte, stream number byte.
  b.push_back(0x5D);
  const size_t padding_at = b.size();
  put_le(b, 0, 2);  // padding, filled below
  put_le(b, pk.send_ms, 4);
  put_le(b, 0, 2);
  if (multiple) b.push_back(uint8_t(0x80 | pk.payloads.size()));  // payload length as a word
  for (const Payload& p : pk.payloads) {
    b.push_back(uint8_t(p.stream | (p.key ? 0x80 : 0)));
    b.push_back(p.object);
    put_le(b, p.compressed ? p.pts_ms : p.offset, 4);
    Bytes rep = p.replicated;
    if (!p.replicated_set) {
      if (p.compressed) {
        rep = {p.delta_ms};
      } else {
        put_le(rep, p.object_size, 4);
        put_le(rep, p.pts_ms, 4);
      }
    }
    b.push_back(uint8_t(rep.size()));
    put(b, rep);
    if (multiple) put_le(b, p.data.size(), 2);
    put(b, p.data);
  }
  const size_t padding = b.size() < size ? size - b.size() : 0;
  b[padding_at] = uint8_t(padding);
  b[padding_at + 1] = uint8_t(padding >> 8);
  b.resize(size, 0);
  return b;
}

inline Bytes build(const File& f) {
  Bytes children;
  {
    Bytes p;
    put_le(p, 0, 16);
    put_le(p, 0, 8);  // file size (not used)
    put_le(p, 0, 8);
    put_le(p, f.packets.size(), 8);
    put_le(p, f.play_duration, 8);
    put_le(p, f.play_duration, 8);
    put_le(p, f.preroll_ms, 8);
    put_le(p, 2, 4);
    put_le(p, f.packet_size, 4);
    put_le(p, f.packet_size, 4);
    put_le(p, 1'000'000, 4);
    put(children, object(zen::asf::kFileProperties, p));
  }
  for (const Stream& s : f.streams) put(children, stream_properties(s));
  for (const Bytes& o : f.extra_header_objects) put(children, o);
  Bytes out;
  put_guid(out, zen::asf::kHeader);
  put_le(out, 30 + children.size(), 8);
  put_le(out, 2 + f.streams.size() + f.extra_header_objects.size(), 4);
  out.push_back(1);
  out.push_back(2);
  put(out, children);
  Bytes data;
  put_le(data, 0, 16);
  put_le(data, f.packets.size(), 8);
  put_le(data, 0x0101, 2);
  for (const Packet& pk : f.packets) put(data, packet_bytes(pk, f.packet_size));
  put(out, object(zen::asf::kData, data));
  if (!f.index_packets.empty()) {
    Bytes p;
    put_le(p, 0, 16);
    put_le(p, f.index_interval, 8);
    put_le(p, 1, 4);
    put_le(p, f.index_packets.size(), 4);
    for (uint32_t pn : f.index_packets) {
      put_le(p, pn, 4);
      put_le(p, 1, 2);
    }
    put(out, object(zen::asf::kSimpleIndex, p));
  }
  return out;
}

}  // namespace zen::test::asf
