// Stream objects: frame delivery, seeking and the key-frame table of one track.
#pragma once

#include <cstdint>
#include <vector>

#include "flv/model.h"

namespace zen::flv {

// Opens track `index` of f into s (tagged by the caller): 0 or a negative
// code of sflvds_open.
int32_t open_stream(Stream& s, File& f, uint32_t index);

int32_t get_frame(Stream& s, uint8_t* buf, int32_t buf_size, uint32_t* size, int64_t* pts, int64_t* next_pts);

int32_t seek(Stream& s, const int64_t* target, int64_t* actual, uint32_t mode);

// The key-frame table: {0, time} per index entry; empty without one.
std::vector<zen_idx_entry> idx_entries(const Stream& s);

// File bytes [at, at + n) (n at most a tag header and a few bytes), from
// what the stream read along with earlier frames or read now with some
// bytes after them; nullptr when the file does not hold them. Valid until
// the stream reads again.
const uint8_t* peek(Stream& s, int64_t at, size_t n);

// The next tag of the track's type from the stream's scan position.
bool next_frame_tag(Stream& s, zen_flv_tag& out);

bool is_avc(const zen_flv_track& t);
bool is_aac(const zen_flv_track& t);

}  // namespace zen::flv
