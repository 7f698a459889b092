// RealMedia streams: frames, seeks and key-frame tables of an open stream.
#pragma once

#include <cstdint>

#include "rm/model.h"

namespace zen::rm {

int32_t open_stream(Stream& s);
void close_stream(Stream& s);
// The next frame: buf NULL reports it (and keeps it); a capacity below its
// size gives SRMFDS_ERR_BUF_SMALL and keeps it too.
int32_t get_frame(Stream& s, uint8_t* buf, int32_t capacity, uint32_t* size, uint64_t* start, uint64_t* end);
int32_t seek(Stream& s, int64_t* time, int64_t* actual, int32_t mode);
int32_t search_index(Stream& s, int64_t time);
int32_t idx_table(Stream& s, uint8_t* buf, int32_t capacity, int32_t* size, uint32_t* count);

}  // namespace zen::rm
