// The FLV reader's objects: the file object made by create and the stream
// object of one track, with the limits the reader works within.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "common/host_handle.h"
#include "zendra/flv.h"

namespace zen::flv {

inline constexpr uint32_t kTagHeaderSize = 11;
// A tag header, its body and the PreviousTagSize after it.
inline constexpr int64_t kTagOverhead = kTagHeaderSize + 4;
inline constexpr int64_t kMsTo100ns = 10'000;
// Tags the track setup looks through for a track's first tags.
inline constexpr int32_t kSetupTags = 100;
// Tag-type bytes the track probe reads when the header flags name no track.
inline constexpr int kProbeBytes = 10;
// Deepest nesting of AMF objects and arrays the metadata reader follows.
inline constexpr int kMaxAmfDepth = 32;
inline constexpr uint32_t kMaxKeyName = 32;
// Strict arrays of this many values or more are refused.
inline constexpr uint32_t kMaxArrayCount = 1u << 28;

// Video codec ids below this have a codec tag and a handler.
inline constexpr uint32_t kVideoCodecs = 8;
// Sound formats with a handler.
inline constexpr uint32_t kAudioCodecs = 14;
inline constexpr uint32_t kSoundAac = 10;
inline constexpr uint32_t kVideoAvc = 7;
inline constexpr uint32_t kTagAac = 255;
inline constexpr uint32_t kTagMp3 = 85;

struct File {
  uint32_t tag;
  File* self;
  zen_host_io io;
  uint32_t track_count;
  uint32_t audio_count;
  uint32_t video_count;
  zen_flv_track tracks[SFLVD_MAX_TRACKS];
  int64_t first_tag;   // header size + 4
  int64_t data_start;  // after the script-data tag, or the first tag
  int64_t file_size;
  int64_t data_size;   // file size - data start
  zen_flv_meta meta;
  zen_flv_info info;
  int64_t host_duration;
  int64_t duration;

  ~File();
};

// One entry of a stream's key-frame index.
struct KeyPoint {
  int64_t time;
  int64_t pos;
};

// Bytes a stream keeps of what it read beyond a frame: the tag headers that
// follow it and the start of the next tag of its track.
inline constexpr size_t kStreamWindow = 8192;
// Bytes a read reaches ahead where the window lacks a tag header, and over
// small tags of the track that lie close together.
inline constexpr size_t kReadAhead = 4096;
// The most bytes of other tracks' tags a frame read takes along to reach the
// next tag of its own track (for frames below 32 KiB an eighth of the frame,
// but at least 1 KiB).
inline constexpr size_t kMaxGapRead = 4096;
// Bytes of other tags between the track's tags (each of the last few) below
// which reads reach over several of the track's small tags at once.
inline constexpr uint32_t kCloseGap = 1024;
// Earlier distances between the stream's tags it predicts the next one from.
inline constexpr size_t kGapHistory = 3;

struct Stream {
  uint32_t tag;
  Stream* self;
  File* file;
  zen_flv_track track;
  uint8_t* config;  // a copy of the track's configuration
  int64_t first_frame;
  HostHandle handle;  // the stream's own host handle
  // Read through without read-ahead (the window below serves instead).
  std::optional<HostFile> host_file;
  zen_mblk index;    // KeyPoint elements; empty without a usable key-frame table
  zen_host_io io;
  zen_flv_tag cur;   // the tag being delivered
  zen_flv_tag ahead; // the lookahead tag, valid while pending
  bool pending;
  bool need_next;
  bool ended;        // get_frm answered 1; stays so until a seek
  int64_t scan_pos;  // where the search for the next tag of the track starts
  // The payload of an H.264 tag read to measure its frame, kept for delivery
  // (its first scratch_len bytes; the vector only grows).
  std::vector<uint8_t> scratch;
  size_t scratch_len;
  bool scratch_ready;
  uint32_t frame_size;  // of cur, once measured
  uint8_t avc_packet;   // of cur, for H.264
  // File bytes [win_pos, win_pos + win_len), read along with earlier frames.
  int64_t win_pos;
  size_t win_len;
  uint32_t gaps[kGapHistory];  // bytes of other tags before each of the last tags found (UINT32_MAX: none yet)
  uint32_t gap_at;
  uint8_t win[kStreamWindow];

  HostFile& host() { return *host_file; }
  ~Stream();
};

// Saturating conversions of script numbers, which a file may set to anything.
int32_t to_i32(double v);
uint32_t to_u32(double v);
int64_t to_i64(double v);

}  // namespace zen::flv
