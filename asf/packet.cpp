/*
 * Decodes a single packet already in memory and keeps no state between calls. The header parser
 * turns the flag bits into a PacketHeader whose length, padding and header_size bound the payload
 * walk. The caller starts pos at header_size, then alternates packet_done and parse_payload,
 * counting the payloads itself.
 */
#include "asf/packet.h"

#include <algorithm>

namespace zen::asf {
namespace {

// A field of length type 0 (absent), 1 (byte), 2 (word) or 3 (dword).
[[gnu::always_inline]] inline uint32_t read_typed(ByteCursor& c, uint32_t type) {
  // Only the low two bits count, so callers can pass a shifted flags byte without masking it.
  switch (type & 3) {
    case 1: return c.u8();
    case 2: return c.u16le();
    case 3: return c.u32le();
    default: return 0;
  }
}

constexpr uint8_t kErrorCorrectionPresent = 0x80;
constexpr uint8_t kErrorCorrectionTwoBytes = 0x02;  // 2 bytes of data, no opaque data, length type 0

}  // namespace

int64_t presentation_time(uint32_t ms, int64_t preroll) {
  // Widened before multiplying, since ms * 10'000 can exceed 32 bits. 5000 ms with a preroll of
  // 30'000'000 gives 20'000'000.
  return std::max<int64_t>(0, int64_t(ms) * 10'000 - preroll);
}

ParseResult parse_packet_header(Bytes bytes, uint32_t packet_size, PacketHeader& h) {
  h = PacketHeader{};
  ByteCursor c(bytes);
  uint8_t flags = c.u8();
  if (flags & kErrorCorrectionPresent) {
    if ((flags & 0x7F) != kErrorCorrectionTwoBytes) return ParseResult::kCorrupt;
    c.skip(2);
    flags = c.u8();
  }
  h.multiple = flags & 1;
  const uint32_t sequence_type = (flags >> 1) & 3;
  const uint32_t padding_type = (flags >> 3) & 3;
  const uint32_t length_type = (flags >> 5) & 3;
  h.property_flags = c.u8();
  h.length = length_type ? read_typed(c, length_type) : packet_size;
  // Read only to move the cursor on to the padding field.
  read_typed(c, sequence_type);
  h.padding = read_typed(c, padding_type);
  h.send_time = c.u32le();
  c.u16le();  // duration
  if (h.multiple) {
    const uint8_t p = c.u8();
    // 0x83 means 3 payloads whose lengths are words (type 2).
    h.payload_count = p & 0x3F;
    h.payload_length_type = p >> 6;
  }
  // The length is compared with the position before the subtraction, which would otherwise wrap.
  // Nothing is checked against bytes.size(), so the first bytes of a packet are enough.
  if (!c.ok() || h.length > packet_size || h.length < c.position() || h.padding > h.length - c.position())
    return ParseResult::kCorrupt;
  h.header_size = uint32_t(c.position());
  return ParseResult::kOk;
}

bool packet_done(const PacketHeader& h, uint32_t pos, uint32_t seen) {
  // The sum is 64-bit so it cannot wrap. With length 3200 and padding 200, the walk ends at 3000.
  return seen >= h.payload_count || uint64_t(pos) + h.padding >= h.length;
}

ParseResult parse_payload(Bytes packet, const PacketHeader& h, uint32_t& pos, int64_t preroll, PayloadInfo& out) {
  // Every field is set below (no zeroing of the whole record per payload).
  out.header_pos = pos;
  out.compressed = false;
  out.malformed = false;
  out.object_size = 0;
  out.delta = 0;
  out.pts = 0;
  out.replicated = {};
  out.data = {};
  // The payloads end where the packet's padding starts.
  const uint32_t end = h.length - h.padding;
  if (pos >= end || end > packet.size()) return ParseResult::kCorrupt;
  ByteCursor c(packet.first(end));
  c.seek(pos);
  const uint8_t number = c.u8();
  out.stream = number & 0x7F;
  out.key = number & 0x80;
  // Property flags 0x5D give a byte object number, a dword offset and a byte replicated size.
  out.object_number = read_typed(c, h.property_flags >> 4);
  out.offset = read_typed(c, h.property_flags >> 2);
  const uint32_t replicated = read_typed(c, h.property_flags);
  out.replicated_size = replicated;
  if (!c.ok() || replicated > c.remaining()) return ParseResult::kCorrupt;
  out.replicated = c.bytes(replicated);
  if (replicated >= 8) {
    out.object_size = load_le32(out.replicated, 0);
    out.pts = presentation_time(load_le32(out.replicated, 4), preroll);
  } else if (replicated == 1) {
    out.compressed = true;
    // Here the offset field holds a time in ms.
    out.pts = presentation_time(out.offset, preroll);
    out.delta = int64_t(out.replicated[0]) * 10'000;
  } else if (replicated == 0) {
    out.pts = presentation_time(h.send_time, preroll);
  } else {
    out.malformed = true;  // 2 to 7 bytes hold no object size and time: the payload is passed over
  }
  uint32_t length = 0;
  if (h.multiple) {
    // Without a stored length the next payload could not be found.
    if (h.payload_length_type == 0) return ParseResult::kCorrupt;
    length = read_typed(c, h.payload_length_type);
  } else {
    length = uint32_t(c.remaining());
  }
  if (!c.ok() || length > c.remaining()) return ParseResult::kCorrupt;
  out.data = c.bytes(length);
  if (replicated == 0) out.object_size = length;  // no replicated data: the payload is the object
  // Written only on success; a corrupt payload leaves the caller's pos unchanged.
  pos = uint32_t(c.position());
  return ParseResult::kOk;
}

}  // namespace zen::asf
