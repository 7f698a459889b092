/*
 * Decodes tag headers: parse_v2_header checks the signature and version, decode_size turns the
 * size bytes into a length, and v2_tag_length adds the header and footer.
 */
#include "audio/id3/id3v2_header.h"

namespace zen::id3 {

uint32_t syncsafe32(std::span<const uint8_t> four) {
  if (four.size() < 4) return 0;
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 7) | (four[i] & 0x7Fu);
  return v;
}

uint32_t decode_size(std::span<const uint8_t> four) {
  if (four.size() < 4) return 0;
  // One top bit anywhere rules out syncsafe: 00 00 02 01 gives 257, but 00 00 02 80 gives 640.
  if (((four[0] | four[1] | four[2] | four[3]) & 0x80) == 0) return syncsafe32(four);
  return uint32_t{four[0]} << 24 | uint32_t{four[1]} << 16 | uint32_t{four[2]} << 8 | four[3];
}

std::optional<V2Header> parse_v2_header(std::span<const uint8_t> head) {
  if (head.size() < kV2HeaderSize) return std::nullopt;
  if (head[0] != 'I' || head[1] != 'D' || head[2] != '3') return std::nullopt;
  if (head[3] == 0xFF || head[4] == 0xFF) return std::nullopt;
  return V2Header{head[3], head[4], head[5], decode_size(head.subspan(6, 4))};
}

uint64_t v2_tag_length(std::span<const uint8_t> head) {
  const auto h = parse_v2_header(head);
  if (!h) return 0;
  // The sum is 64-bit because a plain size can come close to the 32-bit limit.
  uint64_t length = uint64_t{kV2HeaderSize} + h->size;
  if (h->major == 4 && (h->flags & kV2FlagFooter)) length += kV2FooterSize;
  return length;
}

}  // namespace zen::id3
