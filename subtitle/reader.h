// The subtitle file and stream operations behind the C entry points.
#pragma once

#include <cstdint>

#include "subtitle/formats.h"
#include "subtitle/model.h"

namespace zen::sub {

// Detects the encoding and format, builds every stream's cue table and
// fills the information record. Returns the code for *err.
int32_t open_file(File& f, const zen_host_io* io, const float* frame_rate, zen_sub_file_info& info);
int32_t build_index(File& f, const float* frame_rate);
void close_file(File& f);

void stream_info(const Stream& s, zen_sub_stream_info& info);
int32_t open_stream(Stream& s);
void close_stream(Stream& s);
// Delivers the stream's current cue as the format makes it.
int32_t next_frame(Stream& s, const Format& format, uint8_t* buf, int32_t capacity, int32_t* size,
                   uint64_t* start, uint64_t* end);
int32_t seek(Stream& s, int64_t* time);

// The TTML head into out (kHeadBytes), without its smpte:data element.
int32_t ttml_head(File& f, uint8_t* out, uint32_t* size);

}  // namespace zen::sub
