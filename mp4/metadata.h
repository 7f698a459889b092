// The MP4 file's tag record from the kept 'udta' and 'meta' payloads, and the
// recording parameters of 'smta'.
#pragma once

#include <cstdint>

#include "mp4/file.h"

namespace zen::mp4 {

// The boxes whose presence makes a later 'udta' replace the kept one.
bool is_metadata(uint32_t fourcc);
// Fills the tag record (the numbers start as "not present").
void get_tags(File& f);
// The children of an 'smta' payload into the recording parameters.
void get_vndtags(File& f, Bytes payload);
// An 'ID32' payload (version and flags, language, ID3v2 tag); -2 when the
// tag's major version is not 2, 3 or 4.
int32_t parse_id3v2(File& f, Bytes payload);

}  // namespace zen::mp4
