// Drives the ID3v2 and ID3v1 parsers over arbitrary bytes held in memory,
// with the rules of each reader that uses them.
#include <cstdint>
#include <span>

#include "audio/id3/id3v1.h"
#include "audio/id3/id3v2.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  const zen::id3::V2Rules* const all[] = {&zen::id3::kMp3V2, &zen::id3::kDsfV2, &zen::id3::kMp4V2};
  for (const zen::id3::V2Rules* rules : all) {
    zen::TagRecord tags;
    tags.mark_numbers_absent();
    zen::id3::MemorySource src(bytes);
    zen::id3::parse_v2(src, tags, *rules);
    if (size >= zen::id3::kV1Size) zen::id3::parse_v1(bytes.last(zen::id3::kV1Size), tags, zen::id3::kMp3V1);
  }
  zen::id3::v2_tag_length(bytes);
  return 0;
}
