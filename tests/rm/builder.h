// Builds small RealMedia files byte by byte for the reader's tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zen::test::rm {

using Bytes = std::vector<uint8_t>;

// Big-endian: the low n bytes of v, most significant first, with n at most 8.
inline void be(Bytes& b, uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
}
inline void put(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }
inline void put(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }

// A chunk: fourcc, u32 size (header included), u16 version, body.
inline Bytes chunk(const std::string& id, const Bytes& body, uint16_t version = 0) {
  Bytes b;
  put(b, id);
  // The 10 is the header itself: 4 bytes of id, 4 of size, 2 of version.
  be(b, 10 + body.size(), 4);
  be(b, version, 2);
  put(b, body);
  return b;
}

inline Bytes rmf() {
  Bytes body;
  be(body, 0, 4);
  // Stays 4 however many chunks a test adds.
  be(body, 4, 4);
  return chunk(".RMF", body);
}

inline Bytes mdpr(uint16_t number, const std::string& mime, const Bytes& type_data, uint32_t duration_ms = 10'000) {
  Bytes b;
  be(b, number, 2);
  // Only the third field, the largest packet size, is 4096. Start and preroll become 1000, yet the
  // tests expect frames at their packets' own times.
  for (int i = 0; i < 6; ++i) be(b, i == 2 ? 4096 : 1000, 4);  // bit rates, packet sizes, start, preroll
  be(b, duration_ms, 4);
  b.push_back(4);
  put(b, "name");
  // One length byte, so the MIME type can have at most 255 characters.
  b.push_back(uint8_t(mime.size()));
  put(b, mime);
  be(b, type_data.size(), 4);
  put(b, type_data);
  return chunk("MDPR", b);
}

inline Bytes cont(const std::string& title, const std::string& author, const std::string& comment) {
  Bytes b;
  for (const std::string* s : {&title, &author, static_cast<const std::string*>(nullptr), &comment}) {
    const std::string v = s ? *s : "";
    be(b, v.size(), 2);
    put(b, v);
  }
  return chunk("CONT", b);
}

inline Bytes packet(uint16_t stream, uint32_t time_ms, const Bytes& payload, uint8_t flags = 0) {
  Bytes b;
  be(b, 0, 2);
  // The length covers the 12 header bytes too: a whole frame of 30 data bytes, with its 2-byte
  // part header, makes a 44-byte packet.
  be(b, 12 + payload.size(), 2);
  be(b, stream, 2);
  be(b, time_ms, 4);
  b.push_back(0);
  b.push_back(flags);
  put(b, payload);
  return b;
}

// A DATA chunk of packets; `next` is the next-data-header position.
inline Bytes data(const std::vector<Bytes>& packets, uint32_t next = 0) {
  Bytes b;
  // With the 10-byte chunk header, these two fields put the first packet 18 bytes into the chunk,
  // which index offsets must allow for.
  be(b, packets.size(), 4);
  be(b, next, 4);
  for (const Bytes& p : packets) put(b, p);
  return chunk("DATA", b);
}

struct IndexRecord {
  uint32_t time_ms;
  // Counted from the start of the file, not of the DATA chunk.
  uint32_t offset;
  uint32_t packet;
};

inline Bytes indx(uint16_t stream, const std::vector<IndexRecord>& records) {
  Bytes b;
  be(b, records.size(), 4);
  be(b, stream, 2);
  be(b, 0, 4);
  for (const IndexRecord& r : records) {
    be(b, 0, 2);
    be(b, r.time_ms, 4);
    be(b, r.offset, 4);
    be(b, r.packet, 4);
  }
  return chunk("INDX", b);
}

// RealVideo type-specific data: "VIDO"-less layout with a fourcc at 8.
inline Bytes video_header(const std::string& fourcc = "RV40") {
  Bytes b;
  // The length of this whole block, itself included. It holds only for a fourcc of four
  // characters.
  be(b, 34, 4);
  put(b, "VIDO");
  put(b, fourcc);
  be(b, 320, 2);
  be(b, 240, 2);
  be(b, 12, 2);
  be(b, 0, 2);
  be(b, 25, 2);
  be(b, 0, 4);
  be(b, 0, 8);
  return b;
}

// A RealAudio version-5 header.
struct Audio5 {
  std::string fourcc = "cook";
  // A block is height * frame_size bytes, 6 * 160 = 960 by default, and takes six packets of 160
  // to fill.
  uint16_t height = 6;
  uint16_t frame_size = 160;
  uint16_t sub_packet_size = 160;
  // 8000 / 60 gives 133 bytes a second in whole numbers, so 160 bytes last 160 * 1000 / 133 = 1203
  // ms.
  uint32_t bytes_per_minute = 8000;
  uint8_t interleaved = 0;
  Bytes codec_data;
};

inline Bytes audio5(const Audio5& a) {
  // The numbers at the line ends are byte offsets; a field added or resized moves all those after
  // it.
  Bytes b;
  put(b, ".ra");
  b.push_back(0xFD);
  be(b, 5, 2);
  be(b, 0, 2);
  put(b, ".ra5");
  be(b, 0, 4);          // 12
  be(b, 5, 2);          // 16
  be(b, 70, 4);         // 18: header size
  be(b, 3, 2);          // 22: flavor
  be(b, 1000, 4);       // 24: coded frame size
  be(b, 0, 4);          // 28
  be(b, a.bytes_per_minute, 4);  // 32
  be(b, 0, 4);          // 36
  be(b, a.height, 2);   // 40
  be(b, a.frame_size, 2);       // 42
  be(b, a.sub_packet_size, 2);  // 44
  be(b, 0, 4);          // 46
  be(b, 44100, 2);      // 50
  be(b, 0, 6);          // 52
  be(b, 16, 2);         // 58
  be(b, 2, 2);          // 60
  put(b, "genr");       // 62: interleaver
  put(b, a.fourcc);     // 66
  b.push_back(a.interleaved);  // 70
  b.push_back(0);
  b.push_back(0);
  b.push_back(0);       // 73: no table
  be(b, a.codec_data.size(), 4);
  put(b, a.codec_data);
  return b;
}

// The header the reader needs before packets: .RMF and a PROP.
inline Bytes head() {
  Bytes out = rmf();
  Bytes prop;
  // The index and data offsets are among these zeros, so the reader has to find both chunks
  // without them.
  for (int i = 0; i < 9; ++i) be(prop, 0, 4);
  // One stream, even in files to which a test adds two MDPR chunks.
  be(prop, 1, 2);
  be(prop, 0, 2);
  put(out, chunk("PROP", prop));
  return out;
}

}  // namespace zen::test::rm
