// sflvd_create: header check, tracks, onMetaData and track setup.
#pragma once

#include <cstdint>

#include "flv/model.h"

namespace zen::flv {

// Fills the file object (tagged by the caller) and info; a negative code of
// sflvd_create on failure. The host handle is closed before it returns.
int32_t create(File& f, const zen_host_io* io, int64_t host_duration, zen_flv_info* info);

// Sets track t (its tag type set) up from its first tags, with the file's
// positions and metadata. 0, or -3 when the track cannot be set up.
int32_t setup_track(const File& f, HostFile& h, zen_flv_track& t, uint32_t index);

}  // namespace zen::flv
