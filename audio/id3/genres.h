// The ID3v1 genre list (the 148 names of the extended list, index 0 to 147).
#pragma once

#include <cstdint>
#include <string_view>

namespace zen::id3 {

inline constexpr uint32_t kGenreCount = 148;

// The name of genre `index`, or an empty view for an index beyond the list.
std::string_view genre_name(uint64_t index);

}  // namespace zen::id3
