// MPEG audio reader: frame search with a one-frame look-ahead, the
// Xing/Info/VBRI header of the first frame, seek points, ID3 tags.
#pragma once

#include <cstdint>
#include <optional>

#include "common/fal.h"
#include "common/seek_points.h"
#include "common/tags.h"
#include "zendra/mp3.h"

namespace zen::mp3 {

// The most bytes one search passes over before it gives up.
inline constexpr uint32_t kMaxSkip = 131'073;

struct Reader {
  uint32_t tag;
  zen_fal fal;
  zen_mp3_info info;
  int64_t data_start;  // file position of the first audio frame
  int64_t data_size;   // bytes from data_start to the end of the audio
  int64_t next_time;   // time of the next frame
  int64_t file_size;   // 0 when the host cannot tell it
  bool size_known;
  TagRecord tags;
  SeekPointList points{};
};

// A 32-bit header that could start a frame: sync, a valid version, layer,
// bit rate index and sample rate index.
bool looks_like_header(uint32_t h);
// The header as a frame the search can take: also no layer I or II in
// MPEG-2.5 and no free format. nullopt otherwise.
std::optional<zen_mp3_frame> parse_header(uint32_t h);
// Where a Xing/Info/VBRI header starts inside a frame.
uint32_t vbr_offset(const zen_mp3_frame& f);

int32_t open(Reader& r, const zen_host_io* io, const int64_t* duration_hint);
void close(Reader& r);
int32_t scan(Reader& r);
int32_t find_frame(Reader& r, zen_mp3_frame& out);
int32_t next_frame(Reader& r, uint8_t* buf, uint32_t buf_size, uint32_t* size, int64_t* pts, int64_t* next_pts);
int32_t seek(Reader& r, int64_t target, int64_t* actual);
int32_t add_point(Reader& r, int64_t time, int64_t pos);
int32_t parse_id3v1(Reader& r);
int32_t parse_id3v2(Reader& r);

}  // namespace zen::mp3
