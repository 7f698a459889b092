// The codec handlers that set a track up from its first tags, and the read
// buffer they read a tag body through.
#pragma once

#include <cstdint>

#include "common/cursor.h"
#include "flv/model.h"

namespace zen::flv {

// A cursor over the unread bytes of a read buffer.
inline ByteCursor rest_of(const zen_flv_rdbuf& rb) {
  return ByteCursor(rb.data + std::min(rb.pos, rb.size), rb.size - std::min(rb.pos, rb.size));
}
// Moves the read buffer on by what a cursor made by rest_of consumed.
inline void advance(zen_flv_rdbuf& rb, const ByteCursor& c) {
  rb.pos += static_cast<uint32_t>(c.position());
  rb.bit_pos = 0;
}

// Replaces the track's configuration with a copy of bytes; false when out
// of memory (the track then has none).
bool set_config(zen_flv_track& t, Bytes bytes);

// Width and height of the first SPS of an AVC configuration, read from the
// NAL header byte 0x67 on; false when it does not parse.
bool sps_size(Bytes sps, uint32_t& width, uint32_t& height);

// The codec tag of a video codec id (0 for ids without one) and of a sound format.
uint32_t video_codec_tag(uint32_t id);
uint32_t audio_codec_tag(uint32_t format);

}  // namespace zen::flv
