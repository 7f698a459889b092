// FLAC reader: the object behind a sflacfd_ handle and its steps.
#pragma once

#include <cstdint>
#include <memory>

#include "common/fal.h"
#include "common/tags.h"
#include "zendra/flac.h"

namespace zen::flac {

inline constexpr const fal::FalPolicy& kFal = fal::kFlac;
inline constexpr uint32_t kOpenHint = 4096;
inline constexpr uint8_t kExactFrames = 100;  // numbered frames handed out whole after a start or seek
inline constexpr uint32_t kRingSlack = 13;     // the ring holds a whole frame and this much more

struct Reader {
  uint32_t tag;
  zen_fal fal;
  zen_flac_info info;
  int64_t first_frame_pos;
  TagRecord tags;
  std::unique_ptr<uint8_t[]> config;  // SFLACFD_CONFIG_SIZE bytes once STREAMINFO was read
  uint8_t exact_frames;
  bool have_streaminfo;
};

// The file size, or -1 when the host cannot tell it.
int64_t file_size(Reader& r);

int32_t check_flac(zen_fal& f);
int32_t open(Reader& r, const zen_host_io* io, int64_t duration_hint);
void close(Reader& r);

int32_t find_frame(Reader& r, uint32_t* frame_size, uint64_t* frame_number);
int32_t find_piece(Reader& r, uint32_t* frame_size, uint64_t* frame_number);
int32_t find_prev_frame(Reader& r, uint64_t* frame_number);

int32_t next_frame(Reader& r, uint8_t* buf, uint32_t buf_size, uint32_t* size, int64_t* pts, int64_t* next_pts);
int32_t seek(Reader& r, int64_t target, int64_t* actual);

// The time at which frame n starts.
int64_t frame_time(const Reader& r, uint64_t n);

}  // namespace zen::flac
