/*
 * Splits an AMR file into speech frames by taking each frame's size from the type in its header
 * byte. open matches the magic line, walks the whole file once to learn the duration, then returns
 * to the first frame. next_frame and seek share the file position and next_time, which must move
 * together: the position stands on a frame header and next_time is that frame's start.
 */
#include "audio/amr/amr_reader.h"

#include <array>
#include <cstring>

#include "common/cursor.h"
#include "common/handle.h"
#include "common/time.h"
#include "zendra/media_types.h"

namespace zen::amr {
namespace {

constexpr const fal::FalPolicy& kFal = fal::kAmr;

// Frame sizes with the header byte, by frame type: narrow band, then wide band.
constexpr std::array<uint8_t, 32> kFrameSizes{
    13, 14, 16, 18, 20, 21, 27, 32, 6, 1, 1, 1, 1, 1, 1, 1,   // AMR-NB
    18, 24, 33, 37, 41, 47, 51, 59, 61, 6, 1, 1, 1, 1, 1, 1,  // AMR-WB
};

struct Variant {
  const char* magic;
  int32_t magic_len;
  uint32_t codec_tag;
  uint32_t media_type;
  uint32_t sample_rate;
  bool wide_band;
};

// The lengths leave out the terminating zero. The two strings already differ at their sixth byte,
// so the order of the entries does not matter.
constexpr Variant kVariants[] = {
    {"#!AMR\n", 6, fourcc("samr"), MT_AUD_AMR_NB, 8000, false},
    {"#!AMR-WB\n", 9, fourcc("sawb"), MT_AUD_AMR_WB, 16000, true},
};

const Variant* match_magic(zen_fal* f) {
  for (const Variant& v : kVariants)
    if (fal::check_str(f, reinterpret_cast<const uint8_t*>(v.magic), v.magic_len, kFal) == 0) return &v;
  return nullptr;
}

// Every frame lasts 20 ms, so the duration is the number of frame headers.
int64_t scan_duration(Reader& r) {
  int64_t duration = 0;
  while (!fal::at_end(&r.fal)) {
    const uint32_t ft = frame_type(fal::peek1(&r.fal, 0, kFal));
    // Counted before the skip, so a last frame that is cut short still adds its 20 ms.
    duration += kFrameTime;
    if (fal::skip(&r.fal, static_cast<int32_t>(frame_size(r.wide_band, ft)), kFal) != 0) break;
  }
  return duration;
}

}  // namespace

// Wide band uses the second half of the table: type 8 reads entry 24, 61 bytes. No entry is 0, so
// a loop that skips by this size moves forward.
uint32_t frame_size(bool wide_band, uint32_t ft) { return kFrameSizes[(wide_band ? 16 : 0) + (ft & 15)]; }

int32_t open(Reader& r, const zen_host_io* io) {
  const int32_t rc = fal::create(&r.fal, io, 4096, kFal);
  if (rc < 0) return rc;
  const Variant* v = match_magic(&r.fal);
  if (!v) return SAMRFD_ERR_NOT_AMR;
  r.wide_band = v->wide_band;
  fal::skip(&r.fal, v->magic_len, kFal);
  int64_t file_size = 0;
  // Taken after the magic line is skipped and before the scan moves on; seek also rewinds to this
  // position.
  fal::getpos(&r.fal, &r.data_start);
  fal::getsize(&r.fal, &file_size, kFal);
  const int64_t duration = scan_duration(r);
  fal::setpos(&r.fal, &r.data_start, kFal);

  r.info = zen_amr_info{};
  r.info.codec_tag = v->codec_tag;
  r.info.media_type = v->media_type;
  r.info.max_frame_size = SAMRFD_MAX_FRAME_SIZE;
  r.info.sample_rate = v->sample_rate;
  r.info.bits_per_sample = 16;
  r.info.channels = 1;
  r.info.avg_byte_rate = static_cast<uint32_t>(byte_rate(file_size, duration));
  r.info.duration = duration;
  r.next_time = 0;
  return 0;
}

void close(Reader& r) { fal::destroy(&r.fal); }

int32_t next_frame(Reader& r, uint8_t* buf, uint32_t buf_size, uint32_t* size, int64_t* pts, int64_t* next_pts) {
  if (fal::at_end(&r.fal)) return SAMRFD_END;
  const uint32_t frame = frame_size(r.wide_band, frame_type(fal::peek1(&r.fal, 0, kFal)));
  // A last frame cut short is only the bytes that are there, in the size
  // query as in the read.
  const uint32_t avail = fal::available(&r.fal);
  const uint32_t deliverable = (r.fal.eof && avail < frame) ? avail : frame;
  put(size, deliverable);
  // A null buffer asks for size and times only. Neither the position nor next_time moves, so the
  // next call gets the same frame.
  if (!buf) {
    put(pts, r.next_time);
    put(next_pts, r.next_time + kFrameTime);
    return SAMRFD_OK;
  }
  // The needed size is already in *size and nothing has been consumed, so the caller can retry
  // with a larger buffer.
  if (buf_size < deliverable) return SAMRFD_ERR_BUF_SMALL;
  const uint32_t got = fal::read(&r.fal, buf, static_cast<int32_t>(frame), kFal);
  put(size, got);
  put(pts, r.next_time);
  r.next_time += kFrameTime;
  put(next_pts, r.next_time);
  return SAMRFD_OK;
}

int32_t seek(Reader& r, int64_t target, int64_t* actual) {
  if (target < r.next_time) {
    fal::setpos(&r.fal, &r.data_start, kFal);
    r.next_time = 0;
  }
  // Every frame header gives the frame's size: step over whole frames.
  for (;;) {
    if (fal::at_end(&r.fal)) {
      put(actual, r.next_time);
      return SAMRFD_END;
    }
    // The frame holds the target when it ends after it. For target 500,000 the loop steps over the
    // frames at 0 and 200,000 and stops at 400,000, since 500,000 < 600,000.
    if (target < r.next_time + kFrameTime) break;
    const uint32_t ft = frame_type(fal::peek1(&r.fal, 0, kFal));
    fal::skip(&r.fal, static_cast<int32_t>(frame_size(r.wide_band, ft)), kFal);
    r.next_time += kFrameTime;
  }
  put(actual, r.next_time);
  return SAMRFD_OK;
}

}  // namespace zen::amr
