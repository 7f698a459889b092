// Key-frame detection in coded video frames, from their start codes and
// picture headers. The C export is scmn_is_vkeyfrm (include/zendra/common.h).
#pragma once

#include <cstdint>
#include <span>

namespace zen {

// True when the frame of the given media type (MT_VID_*) can be decoded on
// its own. Reads nothing outside `frame`; a frame too short for the bytes its
// rule looks at is not a key frame. Media types without a rule give false.
bool is_key_frame(uint32_t media_type, std::span<const uint8_t> frame);

}  // namespace zen
