// Opening an MP4 file: the walk, track completion and the host's records.
#pragma once

#include "mp4/file.h"

namespace zen::mp4 {

// Fills the file object from the file; 0 or a create code (SMP4FD_ERR_*).
int32_t create(File& f, const zen_host_io* io, smp4_info* info);

// The configuration the host gets for a track: the codec configuration,
// then the stereo packing record when both exist.
uint32_t format_size(const Track& t);
void copy_format(const Track& t, void* buf);

}  // namespace zen::mp4
