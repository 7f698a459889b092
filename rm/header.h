// The RealMedia chunk walk and stream headers, filled once at create.
#pragma once

#include <cstdint>

#include "common/chunk_walk.h"
#include "rm/model.h"

namespace zen::rm {

// Walks the chunks on the probe handle. SRMFD_OK or SRMFD_ERR_FORMAT.
int32_t parse_file(File& f, void* handle);
Step on_data_or_index(File& f, const Chunk& ch, HostReader& r, uint64_t& jump);

// Type-specific data of an audio or video MDPR; false when unusable.
bool parse_audio_header(Bytes data, AudioHeader& out);
bool parse_video_header(Bytes data, VideoHeader& out);

// The kind, codec tag and frame function of a stream from its MDPR;
// SRMFD_ERR_FORMAT when its header cannot be used.
int32_t set_up_stream(File& f, Stream& s);
// The de-interleave order of a "cook" or "atrc" block; false when none fits.
bool set_up_interleave(Stream& s);
// Whether the codec's blocks are reordered before delivery.
bool reorders(const Stream& s);

// The tag record from the CONT chunk.
void fill_tags(File& f);

}  // namespace zen::rm
