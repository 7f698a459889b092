// ASF data packets: the packet header (error correction data and payload
// parsing information) and the payloads, parsed from a packet in memory.
#pragma once

#include <cstdint>

#include "asf/model.h"

namespace zen::asf {

enum class ParseResult { kOk, kCorrupt };

// Parses the header at the start of `bytes` (a whole packet, or its first
// bytes), for a packet of packet_size bytes.
ParseResult parse_packet_header(Bytes bytes, uint32_t packet_size, PacketHeader& h);

// The stream-number length type every payload must have (one byte).
inline constexpr uint8_t kStreamNumberByte = 1;

// Parses the payload whose header starts at `pos` (h.header_size for the
// first); on success `pos` is the next payload's start. preroll in 100 ns.
ParseResult parse_payload(Bytes packet, const PacketHeader& h, uint32_t& pos, int64_t preroll, PayloadInfo& out);

// Whether the payloads of a packet are used up after `pos` and `seen`.
bool packet_done(const PacketHeader& h, uint32_t pos, uint32_t seen);

// A presentation time in ms as the reader reports it: 100 ns, the preroll
// taken off, never below 0.
int64_t presentation_time(uint32_t ms, int64_t preroll);

}  // namespace zen::asf
