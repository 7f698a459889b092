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
  int64_t data_start;  // file position of the first frame
  bool wide_band;
};

// Size in bytes, header included, of a frame of type ft (0..15).
uint32_t frame_size(bool wide_band, uint32_t ft);
// The frame type in a frame header byte.
constexpr uint32_t frame_type(uint32_t header) { return (header >> 3) & 15; }

int32_t open(Reader& r, const zen_host_io* io);
void close(Reader& r);
int32_t next_frame(Reader& r, uint8_t* buf, uint32_t buf_size, uint32_t* size, int64_t* pts, int64_t* next_pts);
// Moves to the frame that holds `target`: from the current frame when it lies
// ahead, else from the first. *actual = that frame's time; SAMRFD_END (with
// *actual the time at the end) when the target lies past the last frame.
int32_t seek(Reader& r, int64_t target, int64_t* actual);

}  // namespace zen::amr
