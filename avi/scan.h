// Scanning the movi data for a stream's chunks: the scanning strategy's
// own state, shared with the strategies that scan between index lookups.
#pragma once

#include <cstdint>
#include <vector>

#include "avi/strategy.h"

namespace zen::avi {

inline constexpr int64_t kScanResync = 32768;
inline constexpr int64_t kOdmlResync = 262144;
inline constexpr uint32_t kKeyProbeBytes = 256;
inline constexpr int64_t kAudioKeySpacing = 10'000'000;

// A scan that keeps its own clock, key flags and key points.
struct ScanState {
  FrameClock clock;
  uint32_t entry = 0;  // number of the next chunk of the stream
  KeyPoints<KeyPoint24> keys;
};

struct ScanRules {
  ScanState* own = nullptr;  // null: chunks are only located
  int64_t resync = kScanResync;
};

// Finds the next chunk of the stream from the stream file's position; on
// success s.pending holds it and the file stands at its payload. 0 or -1.
int32_t scan_chunk(Stream& s, Strategy& st, const ScanRules& rules);

// Seek to a key point already scanned (the scanning strategies).
int32_t scan_seek_key(Stream& s, Strategy& st, ScanState& scan, int64_t target, int64_t* t);

// Reads the first bytes of the payload at the stream file's position (the
// whole payload for codecs whose first slice may come late) and restores
// the position; whether they make a key frame.
bool probe_key(Stream& s, uint32_t media_type, uint32_t size);

}  // namespace zen::avi
