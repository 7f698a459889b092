// ASF streams: media objects from the data packets, seeks, key-frame tables.
#pragma once

#include <cstdint>

#include "asf/model.h"

namespace zen::asf {

// The largest media object the reader gathers; a larger claim is malformed.
inline constexpr uint32_t kMaxMediaObject = 64u << 20;
// Tries the index seeks make before they give up, and media-object starts a
// crawl passes.
inline constexpr int kMaxIndexTries = 20;
inline constexpr int kMaxCrawlStarts = 1023;

int32_t open_stream(Stream& s, File& f, int32_t index);
void close_stream(Stream& s);

int32_t next_frame(Stream& s, uint8_t* buf, int32_t buf_size, uint32_t* size, int64_t* pts, int64_t* end,
                   zen_asf_fragments* frags);

int32_t seek(Stream& s, int64_t* time, int64_t* actual, uint32_t mode);
int32_t time_seek(Stream& s, const uint64_t* time, int64_t* actual, const int64_t* position);
int32_t index_search(const Stream& s, int64_t time);
int32_t crawl_get_ts(Stream& s, int64_t position, int64_t* time);
// at_or_before: only a key frame at or before target ends a backward crawl.
int32_t seek_crawl(Stream& s, int64_t target, int64_t* actual, bool forward, bool at_or_before = false);

// The key-frame table of an open stream.
int32_t idx_table(Stream& s, uint8_t* buf, uint32_t buf_size, uint32_t* bytes, uint32_t* count);

}  // namespace zen::asf
