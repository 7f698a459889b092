// The objects of the subtitle readers: the file object with its streams,
// each stream's cue table, and what the format readers share to build them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "subtitle/text.h"
#include "zendra/subtitle.h"

namespace zen::sub {

inline constexpr uint32_t kIndexBufferBytes = 4096;
inline constexpr uint32_t kCueGrowth = 2048;        // cues added to a full table at once
inline constexpr uint32_t kMaxCueBytes = 1u << 20;  // longer cue texts are cut
inline constexpr uint32_t kMaxClasses = 32;
inline constexpr int64_t kMaxTime = INT64_MAX / 4;  // times from a file are clamped here

// One cue: its start, where its text lies in the file, and (SSA, TTML) its end.
struct Cue {
  int64_t start = 0;
  uint64_t offset = 0;
  uint32_t length = 0;  // 0: an empty cue, nothing shown from its start
  uint64_t end = 0;
};
static_assert(sizeof(Cue) == 32);

struct File;

struct Stream {
  uint32_t tag = 0;
  Stream* self = nullptr;
  File* file = nullptr;
  std::vector<Cue> cues;
  int32_t current = 0;
  void* handle = nullptr;  // open between ssubs_open and ssubs_close
  const zen_host_io* io = nullptr;
  uint32_t max_frame = 0;
  zen_sub_text_buf text{};
  bool needs_sort = false;
  uint32_t format = 0;
  uint32_t class_id = 0;
  std::string work;  // the text of the frame being delivered
};

struct ClassEntry {
  uint32_t id = 0;
  uint32_t language = SSUB_LANG_UNDEFINED;
};

// Where the TTML head element lies, and the smpte:data element inside it.
struct HeadSpan {
  bool present = false;
  uint64_t offset = 0, length = 0;
  bool has_data = false;
  uint64_t data_offset = 0, data_length = 0;
};

struct File {
  uint32_t tag = 0;
  File* self = nullptr;
  uint32_t format = 0;
  uint32_t encoding = 0;
  zen_host_io io{};
  Stream* streams[SSUB_MAX_STREAMS] = {};
  uint32_t stream_count = 0;
  uint32_t class_count = 0;
  ClassEntry classes[kMaxClasses];
  HeadSpan head;
};

// A new stream of the file (NULL when 32 exist or memory runs out).
Stream* add_stream(File& f, uint32_t class_id);
void free_streams(File& f);

// Appends a cue; a table that cannot grow drops it. A start earlier than the
// last cue's marks the stream for sorting. Cue texts are cut to kMaxCueBytes.
void add_cue(Stream& s, Cue cue);

inline int64_t clamp_time(int64_t t) { return t < 0 ? 0 : t > kMaxTime ? kMaxTime : t; }

// Opens a host handle and a text buffer over it for an index builder,
// positioned after any byte order mark; closes both when it goes.
class IndexReader {
 public:
  explicit IndexReader(File& f);
  ~IndexReader();
  IndexReader(const IndexReader&) = delete;
  IndexReader& operator=(const IndexReader&) = delete;
  bool ok() const { return ok_; }
  TextReader& text() { return reader_; }

 private:
  static zen_sub_text_buf open_buffer(File& f);
  File& file_;
  zen_sub_text_buf buf_;
  TextReader reader_;
  bool ok_ = false;
};

// The ISO 639-2/B code (packed as in the stream information record) of a
// two-letter language code, or "und".
uint32_t language_code(uint32_t first, uint32_t second);

}  // namespace zen::sub
