// ID3v1: the 128 bytes at the end of a file, "TAG" followed by fixed fields.
#pragma once

#include <cstdint>
#include <span>

#include "common/tags.h"

namespace zen::id3 {

inline constexpr uint32_t kV1Size = 128;

// How a reader's copy of the ID3v1 parser differs.
struct V1Rules {
  // The value a number holds while no source has set it; a number is filled
  // only while it still holds this value.
  uint32_t unset_number;
};
inline constexpr V1Rules kMp3V1{ZEN_TAG_NUMBER_ABSENT};
inline constexpr V1Rules kApeV1{0};

// True when `tag` (the last 128 bytes of a file) starts with "TAG"; then the
// title, artist, album and genre fill the slots that are still empty, and the
// year and track number the fields that are still unset. Texts keep the
// field's bytes up to the first zero byte (code 700) with one zero byte
// appended and not counted; the comment is not kept.
bool parse_v1(std::span<const uint8_t> tag, TagRecord& tags, const V1Rules& rules);

}  // namespace zen::id3
