// FLAC metadata blocks: the walk over the block headers and the readers of
// STREAMINFO, SEEKTABLE, VORBIS_COMMENT and PICTURE.
#pragma once

#include <cstdint>
#include <span>

#include "audio/flac/flac_reader.h"

namespace zen::flac {

// Where Vorbis comments go: the reader's tag record, or a plain record whose
// texts the caller owns (the exported comment parser).
class CommentTarget {
 public:
  virtual ~CommentTarget() = default;
  virtual zen_tags& record() = 0;
  // Stores UTF-8 text with one zero byte appended (not counted) when the slot
  // is empty; an allocation failure leaves it empty.
  virtual void set_text(int slot, std::span<const uint8_t> text) = 0;
};

// Reads a VORBIS_COMMENT block body of `length` bytes; 0, or
// SFLACFD_ERR_COMMENT when a comment does not fit in what is left of it.
int32_t parse_vorbis_comment(zen_fal& f, uint32_t length, CommentTarget& target);

// The same into a plain record whose texts the caller owns: each text is
// malloc'd (the caller frees it with free), a filled slot is kept.
int32_t parse_vorbis_comment_into(zen_fal& f, uint32_t length, zen_tags& rec);

// Walks the metadata blocks from the layer's position.
int32_t parse_meta(Reader& r);

// The maximum frame size a stream can have when STREAMINFO does not say:
// every sample stored verbatim in whole bytes, plus the frame header, one
// subframe header per channel, the alignment byte and the CRC-16.
uint32_t computed_max_frame_size(uint32_t bits_per_sample, uint32_t max_block_size, uint32_t channels);

}  // namespace zen::flac
