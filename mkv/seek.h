// What the seeks by cues and by crawling share.
#pragma once

#include <cstdint>

#include "mkv/model.h"

namespace zen::mkv {

// Blocks a crawl examines for a key frame before it gives up.
inline constexpr int kMaxCrawlBlocks = 1025;

// The file has cue points whose positions were not found wrong.
bool usable_cues(const File& f);
// Once per opening of the stream: the cues checked and the track's seek list
// built; 0, or SMKVDS_ERR_NO_SEEK when the list cannot be allocated.
int32_t check_cues(Stream& s);
// The delivery state after a seek to `target` (100 ns).
void reset_for_seek(Stream& s, int64_t target);
// The stream back at the file's first Cluster, *actual 0.
int32_t to_start(Stream& s, int64_t* actual);

// Whether the track's block is a key frame: 1, 0, or -1 on a read failure.
// Every block of a track other than video is one.
int32_t is_key_block(Stream& s, const BlockRef& ref);

}  // namespace zen::mkv
