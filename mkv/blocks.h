// Block decoding: header, lacing, frame bytes, NAL unit rewriting.
#pragma once

#include <cstdint>
#include <span>

#include "mkv/model.h"

namespace zen::mkv {

// The track number and relative timecode of the block `in` (into `ref`);
// false when they cannot be read or leave no room for the flags byte.
bool read_block_start(Source& r, const BlockRef& in, BlockRef& ref);
// Flags and lacing, read after the track number and timecode. 0, or -1
// when the lace sizes cannot be read or do not fit the block, -2 for a
// fixed-laced block of 256 frames.
int32_t decode_lacing(Source& r, Block& b, bool simple);

// What a frame read may fetch beyond the frame in the same host call: up to
// `tail` bytes of the file after it, into the `room` bytes of the buffer
// that follow the frame (they become the source's window).
struct ReadOn {
  size_t room = 0;
  size_t tail = 0;
};

// The stripped bytes and the lace range [first, first + count) of the
// stream's block, into dst.
bool read_with_stripping(Stream& s, uint8_t* dst, int first, int count, ReadOn on = {});
// The whole block: every lace with its stripped bytes, then the bytes that
// fixed lacing leaves over.
bool read_whole_block(Stream& s, uint8_t* dst, ReadOn on = {});

// Block size of the track's first MP3 frame in the first Cluster, read on
// a handle of its own; -1 when no frame of the track is found there.
int32_t mp3_block_size(File& f, const TrackEntry& t);

}  // namespace zen::mkv
