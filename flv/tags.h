// Tag headers over a host handle: reading one, finding the next tag of a
// type, and finding a tag again from an arbitrary byte position.
#pragma once

#include <cstdint>

#include "flv/model.h"

namespace zen::flv {

// The 11-byte tag header at an in-memory position.
zen_flv_tag parse_tag_header(const uint8_t* b, int64_t pos);

// The header at the handle's position: 0, 1 on a short read, -6 when the
// position cannot be told. The handle is left after the header.
int32_t read_tag(HostFile& f, zen_flv_tag& tag);

// The position of the tag after `tag` (its header, body and PreviousTagSize),
// or -1 when that does not fit in 64 bits.
inline int64_t tag_end(const zen_flv_tag& tag) { return tag.pos + kTagOverhead + tag.data_size; }

// From start, the first tag of `type` that starts before end; with limit > 0
// among at most that many tags. 0 with tag (found set); -1 when none.
int32_t next_tag_of(HostFile& f, int64_t start, uint8_t type, int32_t limit, int64_t end, zen_flv_tag& tag);

// Looks for a tag from byte position p up to end through a 2,048-byte
// window: a type byte 8, 9 or 18, a zero stream id, and a PreviousTagSize
// after the body that matches the data size. 0 with tag, 1 when end is
// reached, -1 on a read or seek failure.
int32_t resync(HostFile& f, int64_t p, int64_t end, zen_flv_tag& tag);

}  // namespace zen::flv
