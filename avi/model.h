// The AVI reader's objects: the file object made by the RIFF walk, the
// stream objects it owns (one per stream, opened and closed by the host),
// and the records and limits they share.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "avi/clock.h"
#include "avi/window.h"
#include "common/cursor.h"
#include "common/tags.h"
#include "zendra/avi.h"

namespace zen::avi {

inline constexpr int kMaxStreams = SAVID_MAX_STREAMS;
inline constexpr int kMaxAudioStreams = 16;
inline constexpr int kMaxVideoStreams = 16;
inline constexpr int kMaxRegions = SAVID_MAX_REGIONS;
inline constexpr uint32_t kIdx1Entry = 16;
inline constexpr uint32_t kIdx1ProbeEntries = 100;
inline constexpr int kFirstFrameChunks = 500;
inline constexpr int64_t kFirstFrameResync = 32767;
inline constexpr int kMaxZeroChunks = 10;

// Chunk ids and list types.
inline constexpr uint32_t kRiff = fourcc("RIFF");
inline constexpr uint32_t kList = fourcc("LIST");
inline constexpr uint32_t kAvi = fourcc("AVI ");
inline constexpr uint32_t kAvix = fourcc("AVIX");
inline constexpr uint32_t kHdrl = fourcc("hdrl");
inline constexpr uint32_t kStrl = fourcc("strl");
inline constexpr uint32_t kMovi = fourcc("movi");
inline constexpr uint32_t kRec = fourcc("rec ");
inline constexpr uint32_t kInfo = fourcc("INFO");
inline constexpr uint32_t kAvih = fourcc("avih");
inline constexpr uint32_t kStrh = fourcc("strh");
inline constexpr uint32_t kStrf = fourcc("strf");
inline constexpr uint32_t kStrd = fourcc("strd");
inline constexpr uint32_t kStrn = fourcc("strn");
inline constexpr uint32_t kIndx = fourcc("indx");
inline constexpr uint32_t kIdx1 = fourcc("idx1");
inline constexpr uint32_t kJunk = fourcc("JUNK");
inline constexpr uint32_t kVids = fourcc("vids");
inline constexpr uint32_t kAuds = fourcc("auds");
inline constexpr uint32_t kDrms = fourcc("drms");
inline constexpr uint32_t kDivxLower = fourcc("divx");

inline constexpr uint32_t kIdx1KeyFrame = 0x10;
inline constexpr uint32_t kStdIdxNonKey = 0x80000000u;

// avih as stored: 14 little-endian words.
struct MainHeader {
  uint32_t us_per_frame, max_bytes_per_sec, padding, flags, total_frames, initial_frames, streams,
      suggested_buffer, width, height, reserved[4];
};
static_assert(sizeof(MainHeader) == 56);

// strh as stored.
struct StreamHeader {
  uint32_t type, handler, flags;
  uint16_t priority, language;
  uint32_t initial_frames, scale, rate, start, length, suggested_buffer, quality, sample_size;
  int16_t left, top, right, bottom;
};
static_assert(sizeof(StreamHeader) == 56);

// One movi list: its data, from just after the list type to the end its size gives.
struct MoviRange {
  int64_t start = 0;
  int64_t end = 0;
};

struct SuperEntry {
  uint64_t offset = 0;  // of the standard index chunk
  uint32_t size = 0;
  uint32_t duration = 0;  // frames (or, for audio timed by bytes, chunks) the standard index covers
};

struct ChunkHeader {
  uint32_t id = 0;
  uint32_t size = 0;
  // Located through an index: the payload is read through the stream's
  // chunk window, or straight into the caller's buffer.
  bool indexed = false;
};

// The chunk ids that belong to a stream: NNdc NNdb (video), NNwb (audio), NNdd (DRM).
struct ChunkIds {
  std::array<uint32_t, 4> ids{};
  uint32_t count = 0;
  bool has(uint32_t id) const {
    for (uint32_t i = 0; i < count && i < ids.size(); ++i)
      if (ids[i] == id) return true;
    return false;
  }
};

struct File;
class Strategy;

struct Stream {
  uint32_t tag = 0;  // ZEN_TAG_AVI_STREAM while a handle is out
  Stream* self = nullptr;
  bool open = false;
  File* file = nullptr;

  FrameClock clock;
  FrameClock clock_copy;
  StreamHeader strh{};

  std::vector<uint8_t> name;
  bool has_name = false;
  zen_text name_text{};

  int64_t indx_pos = 0;  // header of the indx chunk; 0 = none
  uint32_t indx_size = 0;
  std::vector<SuperEntry> super;

  std::vector<uint8_t> format;
  bool has_format = false;
  std::vector<uint8_t> drm_data;
  bool has_drm = false;

  uint32_t index = 0;   // among the accepted streams
  uint32_t number = 0;  // in the file, for the chunk ids
  uint32_t kind = SAVID_KIND_OTHER;
  ChunkIds ids;

  zen_avi_audio_info aud{};
  zen_avi_video_info vid{};
  zen_avi_drm_info drm{};
  uint32_t media_type = 0;
  Stream* protected_video = nullptr;
  int64_t duration = 0;
  uint32_t frame_rate = 0;

  // Open state.
  HostFile host;
  ChunkWindow window;
  std::unique_ptr<Strategy> strategy;
  bool need_next = true;
  ChunkHeader pending;
  int64_t highest_end = 0;
  bool key_found = false;
  uint32_t start_frames = 0;
  std::vector<zen_idx_entry> idx_table;
  bool idx_table_built = false;

  Stream();
  ~Stream();
};

struct File {
  uint32_t tag = 0;
  File* self = nullptr;
  zen_avi_info info{};
  MainHeader avih{};
  zen_host_io io{};

  std::array<std::unique_ptr<Stream>, kMaxStreams> streams;
  int32_t stream_count = 0, video_count = 0, audio_count = 0, drm_count = 0;
  uint32_t headers_seen = 0;

  int64_t idx1_pos = 0;  // first entry; 0 = none
  uint32_t idx1_size = 0;
  uint32_t idx1_count = 0;
  bool idx1_absolute = false;
  bool all_odml = false;

  std::vector<MoviRange> movi;
  int64_t first_movi_start = 0, last_movi_end = 0;

  int64_t file_size = 0;
  uint32_t mode = SAVID_MODE_FULL_INDEX;
  bool idx1_seen = false, avih_seen = false, info_seen = false, second_avih = false;
  bool in_strl = false;  // the walk is inside a stream list
  int zero_chunks = 0;

  std::vector<uint8_t> info_list;
  TagRecord tags;

  Stream* current() { return stream_count > 0 ? streams[stream_count - 1].get() : nullptr; }
  Stream* stream(int32_t i) {
    return i >= 0 && i < stream_count ? streams[static_cast<size_t>(i)].get() : nullptr;
  }
  // The movi range that holds pos, or -1.
  int find_movi(int64_t pos) const;
};

// Creating and parsing (headers.cpp).
int32_t create(File& f, const zen_host_io* io, uint32_t mode, zen_avi_info* info);
void destroy(File* f);
// 1 for the stream chunk ids NNxx with NN from 00 to 09 and the known suffixes, and ixNN.
bool is_known_fourcc(uint32_t id);
// From the current position of h: the header position of the first known
// chunk (entering "rec " lists, skipping others), or by resynchronising.
bool first_frame_pos(HostFile& h, int64_t end, int64_t& pos);
// Whether the size bytes from the current position can be read (the position is kept).
bool can_read(HostFile& h, int64_t size);

// Getters (info.cpp).
int32_t get_format(const Stream& s, uint8_t* buf, uint32_t* size);
int32_t get_strd(const File& f, uint8_t* buf, uint32_t* size);
int32_t file_dump(const File& f, uint8_t* buf, uint32_t* size, int32_t buf_size);
int32_t stream_dump(Stream& s, uint8_t* buf, uint32_t* size, int32_t buf_size);
void refresh_duration(File& f);

// Streams (stream.cpp).
int32_t stream_open(Stream& s);
void stream_close(Stream& s);
int32_t get_frame(Stream& s, uint8_t* buf, int32_t buf_size, uint32_t* size, int64_t* pts, int64_t* end);
int32_t seek(Stream& s, int64_t* time, int64_t* actual, int32_t mode);

// Key-frame tables (tables.cpp).
int32_t idx_table(Stream& s, uint8_t* buf, uint32_t buf_size, uint32_t* bytes, uint32_t* count);
int32_t keyframe_interval(Stream& s, int64_t* interval);

}  // namespace zen::avi
