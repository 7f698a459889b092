// Which subtitle format a file is, from its first bytes.
#pragma once

#include <cstdint>

#include "common/cursor.h"

namespace zen::sub {

// MT_SUB_* of the format; MT_SUB_UNKNOWN when nothing decides (WebVTT is
// refused). UTF-16 text is compared two bytes a character.
uint32_t detect_format(Bytes head, uint32_t encoding);

}  // namespace zen::sub
