// The ten-byte ID3v2 tag header ("ID3", major version, revision, flags, four
// size bytes) and the length of a whole tag, for readers that only need to
// step over a tag standing before their own data.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace zen::id3 {

inline constexpr uint32_t kV2HeaderSize = 10;
inline constexpr uint32_t kV2FooterSize = 10;
inline constexpr uint8_t kV2FlagExtendedHeader = 0x40;
inline constexpr uint8_t kV2FlagFooter = 0x10;  // ID3v2.4: a copy of the header follows the frames

struct V2Header {
  uint8_t major;
  uint8_t revision;
  uint8_t flags;
  uint32_t size;  // bytes after the header (frames, padding, extended header)
};

// Four size bytes as ID3v2 writers use them: a syncsafe integer (7 bits per
// byte) when no byte has its top bit set, otherwise a plain big-endian value
// (some writers ignore the syncsafe rule). Needs 4 bytes; 0 when shorter.
uint32_t decode_size(std::span<const uint8_t> four);

// A strict syncsafe integer: the low 7 bits of each of the four bytes.
uint32_t syncsafe32(std::span<const uint8_t> four);

// The header at the start of `head` (at least 10 bytes): "ID3" followed by a
// version and revision other than 0xFF. Any major version is accepted; the
// caller decides which it reads.
std::optional<V2Header> parse_v2_header(std::span<const uint8_t> head);

// The number of bytes a tag occupies from its first byte: header, body and,
// for an ID3v2.4 tag with the footer flag, the footer. 0 when `head` does not
// start with an ID3v2 header (or holds fewer than 10 bytes).
uint64_t v2_tag_length(std::span<const uint8_t> head);

}  // namespace zen::id3
