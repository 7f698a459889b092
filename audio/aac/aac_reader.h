// AAC reader: ADTS frames found by header search, ADIF raw data blocks
// measured by the raw-syntax parser.
#pragma once

#include <cstdint>

#include "audio/aac/raw_syntax.h"
#include "common/fal.h"
#include "common/seek_points.h"
#include "zendra/aac.h"

namespace zen::aac {

inline constexpr uint32_t kAdtsSync = 0xFFF00000;  // 12 sync bits; the 4 bytes at a frame start are at least this
inline constexpr uint32_t kMaxFrameSize = SAACFD_MAX_FRAME_SIZE;
inline constexpr uint32_t kMaxPayload = kMaxFrameSize - 1;  // larger ADTS payloads are not delivered
inline constexpr uint32_t kSamplesPerFrame = 1024;
inline constexpr uint32_t kRingHint = 4612;
// Bytes handed to the raw-syntax parser: the largest block six channels can
// fill (6144 bits per channel).
inline constexpr uint32_t kSyntaxWindow = 4608;
// Bytes an ADIF header may take: sixteen program configurations with their
// comments.
inline constexpr uint32_t kAdifHeaderWindow = 8192;
inline constexpr int32_t kEstimateFrames = 1000;

// A parsed ADTS header or ADIF header.
struct FrameHeader {
  uint32_t sample_rate = 0;
  uint32_t channels = 0;
  uint32_t bit_rate = 0;  // ADIF only
  uint32_t vbr = 0;
  uint32_t frame_length = 0;   // ADTS: bytes, header included
  uint32_t header_length = 0;  // ADTS: 7, or 9 with a CRC
  int64_t duration = 0;
  uint32_t profile = 0;
};

struct Reader {
  uint32_t tag;
  zen_fal fal;
  zen_aac_info info;
  int64_t next_time;
  SeekPointList points{};
  uint32_t profile;
  int64_t data_start;  // the first ADTS frame or ADIF raw data block
  int64_t hint;        // the duration hint create was given
  FrameHeader frame;   // the current ADTS frame, or the ADIF header
  RawBlockParser syntax;
};

// Sample rate of a sampling frequency index (0 for 12..15).
uint32_t sample_rate_of(uint32_t sf_index);
int32_t frequency_index(uint32_t sample_rate);

int32_t open(Reader& r, const zen_host_io* io, const int64_t* duration_hint);
void close(Reader& r);
int32_t scan(Reader& r);
int32_t seek_first_frame(Reader& r);
int32_t find_frame(Reader& r);
int32_t next_frame(Reader& r, uint8_t* buf, uint32_t buf_size, uint32_t* size, int64_t* pts, int64_t* next_pts);
int32_t seek(Reader& r, int64_t target, int64_t* actual);
int32_t time_seek(Reader& r, int64_t time, int64_t position);
int32_t get_fmt(const Reader& r, void* buf, uint32_t buf_size, uint32_t* size);

// Runs the raw-syntax parser on bytes; results as saacfd_saacd_pre.
int32_t parse_block(RawBlockParser& p, int32_t sample_rate, const uint8_t* data, uint32_t size, uint32_t* bytes);

}  // namespace zen::aac
