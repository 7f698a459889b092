// Byte-built FLAC streams for the reader tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zen::test::flac {

using Buf = std::vector<uint8_t>;

struct StreamInfo {
  uint32_t min_block = 256, max_block = 256;
  uint32_t min_frame = 0, max_frame = 4096;
  uint32_t rate = 44100, channels = 2, bits = 16;
  uint64_t total = 0;
};

uint8_t crc8(const Buf& b);

// 34 STREAMINFO bytes.
Buf stream_info(const StreamInfo& si);
// A metadata block: header (last bit, type, 24-bit length) and body.
Buf block(uint8_t type, const Buf& body, bool last = false, int64_t length = -1);
// VORBIS_COMMENT body with a vendor string and the given comments.
Buf comments(const std::vector<std::string>& items, int64_t count = -1);
// PICTURE body holding `image`.
Buf picture(const Buf& image, int64_t data_length = -1);

// A frame of `size` bytes with a valid header for frame number n (block
// size code 8: 256 samples; 44100 Hz; independent stereo; 16 bits), a
// constant subframe header, and zero bytes after it.
Buf frame(uint64_t n, uint32_t size, bool good_crc = true);

// "fLaC", the blocks, then frames 0..count-1 of `frame_size` bytes each.
Buf stream(const std::vector<Buf>& blocks, uint32_t frames, uint32_t frame_size);

void append(Buf& to, const Buf& b);

}  // namespace zen::test::flac
