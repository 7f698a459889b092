// AMR storage-format reader: a magic line, then speech frames each led by a
// one-byte header whose frame type gives the frame's size.
#pragma once

#include <cstdint>

#include "common/fal.h"
#include "zendra/amr.h"

namespace zen::amr {

inline constexpr int64_t kFrameTime = 200'000;  // 20 ms

struct Reader {
  uint32_t tag;
  zen_fal fal;
  zen_amr_info info;
  int64_t next_time;
  bool wide_band;
};

// Size in bytes, header included, of a frame of type ft (0..15).
uint32_t frame_size(bool wide_band, uint32_t ft);
// The frame type in a frame header byte.
constexpr uint32_t frame_type(uint32_t header) { return (header >> 3) & 15; }

int32_t open(Reader& r, const zen_host_io* io);
void close(Reader& r);
int32_t next_frame(Reader& r, uint8_t* buf, uint32_t buf_size, uint32_t* size, int64_t* pts, int64_t* next_pts);

}  // namespace zen::amr
