// FLAC frame headers: the sync code and fixed fields, the UTF-8 coded frame
// number, the optional block-size and sample-rate bytes, the CRC-8, and a
// look at the first subframe header.
#pragma once

#include <cstdint>
#include <optional>

#include "common/cursor.h"

namespace zen::flac {

// Sync (14 bits), reserved bit, blocking strategy, ... the longest header:
// 4 fixed bytes, 7 number bytes, 2 block-size bytes, 2 sample-rate bytes,
// the CRC-8, then the first subframe header byte that the check looks at.
inline constexpr uint32_t kMaxHeaderBytes = 4 + 7 + 2 + 2 + 1;
inline constexpr uint32_t kMaxHeaderCheckBytes = kMaxHeaderBytes + 1;

struct FrameHeader {
  uint64_t number = 0;      // frame number (or sample number in variable-blocking streams)
  uint8_t rate_code = 0;
  uint8_t channels = 0;
  uint8_t size_code = 0;    // sample size code
  uint8_t length = 0;       // header bytes, CRC-8 included
};

// CRC-8 with polynomial 0x07 and initial value 0, as FLAC frame headers use it.
uint8_t crc8(Bytes bytes);

// True when the first four bytes of a frame could start a header: the sync
// code with both reserved bits clear and no invalid code in the fixed fields.
bool is_candidate(uint32_t first4);

// The full check over the bytes at a frame's start (up to
// kMaxHeaderCheckBytes; fewer near the end of the data, which fails when the
// header needs them).
std::optional<FrameHeader> check_header(Bytes head);

// Consecutive frames of one stream agree on these.
inline bool same_stream(const FrameHeader& a, const FrameHeader& b) {
  return a.rate_code == b.rate_code && a.channels == b.channels && a.size_code == b.size_code;
}

}  // namespace zen::flac
