// What zendra-probe needs from a reader family: an adapter per family turns
// the family's C interface into this small C++ view.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zendra/zendra.h"

namespace probe {

// One named parameter of a track or container, printed as `key=value` in the
// summary and as a JSON member.
struct Param {
  std::string key;
  std::string value;
  bool quoted = false;  // a string in JSON (else a number)
};
Param num(std::string key, int64_t value);
Param str(std::string key, std::string value);
// A text field of a fixed-size record array, up to its first zero byte or its end.
template <size_t N>
std::string fixed_text(const char (&field)[N]) {
  size_t n = 0;
  while (n < N && field[n]) ++n;
  return std::string(field, n);
}

struct Track {
  std::string kind;  // "video", "audio" or "text"
  uint32_t media_type = 0;
  uint32_t codec_tag = 0;
  bool tag_is_fourcc = true;  // else a numeric format tag
  std::vector<Param> params;
};

struct Container {
  int64_t duration = 0;  // 100 ns
  bool seekable = false;
  std::vector<Track> tracks;
  std::vector<Param> params;
  const zen_tags* tags = nullptr;
};

struct Frame {
  std::vector<uint8_t> data;
  int64_t pts = 0;
  int64_t next_pts = 0;
};

class Source {
 public:
  virtual ~Source() = default;
  virtual const Container& container() const = 0;
  // The next frame of a track: 0 with a frame, 1 at the end, a negative code on error.
  virtual int32_t next_frame(int track, Frame& out) = 0;
  // Seeks a track; *actual receives the time of the next frame.
  virtual int32_t seek(int track, int64_t target, int64_t* actual) = 0;
  // The key-frame index table of a track; false when the family or track has none.
  virtual bool index(int /*track*/, std::vector<zen_idx_entry>& /*out*/) { return false; }
};

// A single-track reader (the audio families): its calls as data. The source
// asks for the next frame's size, then reads it into a buffer of that size.
struct SingleTrackCalls {
  int32_t (*get_frm)(void* reader, uint8_t* buf, uint32_t buf_size, uint32_t* size, int64_t* pts,
                     int64_t* next_pts);
  int32_t (*seek)(void* reader, const int64_t* target, int64_t* actual);
  void (*destroy)(void* reader);
  // A get_frm code that says the reader passed a frame over and the next
  // call goes on (0: none).
  int32_t passed_over = 0;
};
// The source of one track over an open reader, which it deletes.
std::unique_ptr<Source> single_track_source(void* reader, const SingleTrackCalls& calls, Container c);

// A container reader (file object, one stream object per track): its calls
// as data. Streams are opened when a track is first read; a frame is a size
// query, then a read into a buffer of that size.
struct MultiTrackCalls {
  void* (*open_stream)(void* file, int32_t track);
  void (*close_stream)(void* stream);
  void (*destroy)(void* file);
  int32_t (*frame_size)(void* stream, uint32_t* size, int64_t* pts, int64_t* next_pts);
  int32_t (*read_frame)(void* stream, uint8_t* buf, uint32_t buf_size, uint32_t* size, int64_t* pts,
                        int64_t* next_pts);
  int32_t (*seek)(void* stream, int64_t target, int64_t* actual);
  // The key-frame table of a track; nullptr when the family has none.
  bool (*index)(void* file, int32_t track, std::vector<zen_idx_entry>& out) = nullptr;
};
// The source over an open file object with `c.tracks.size()` tracks; it
// closes the streams and deletes the file.
std::unique_ptr<Source> multi_track_source(void* file, const MultiTrackCalls& calls, Container c);

struct Family {
  std::string name;
  std::vector<std::string> extensions;  // lower case, without the dot
  // Opens the file through the host table; nullptr (with the family's code in
  // *err) when the family cannot read it.
  std::unique_ptr<Source> (*open)(const zen_host_io* io, int32_t* err);
};

std::vector<Family>& families();

// Registers a family from its adapter file: `static probe::Registrar reg{{...}};`
struct Registrar {
  explicit Registrar(Family f) { families().push_back(std::move(f)); }
};

// Readable names for media type codes ("h264", "aac", "srt" ...).
const char* media_type_name(uint32_t media_type);

}  // namespace probe
