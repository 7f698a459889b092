// The subtitle formats as rows of one table: how each builds its cue
// tables and how it turns a cue's text into the frame it delivers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "subtitle/model.h"

namespace zen::sub {

enum class EndTime : uint8_t {
  kNextStart,  // a cue lasts until the next cue of the table starts
  kOwn,        // the cue keeps its own end (SSA, TTML)
};

struct Format {
  uint32_t media_type;
  int32_t (*build)(File& f, const float* frame_rate);
  // The delivered text of a cue from its text in UTF-8 (or single-byte) form;
  // nullptr: delivered as read.
  void (*transform)(std::string_view in, std::string& out);
  EndTime end_time;
  bool last_with_end;          // the last cue comes with SSUB_END
  std::string_view empty_text;  // what an empty cue delivers
  uint32_t growth;             // the transform makes a text at most this many times longer
};

const Format* find_format(uint32_t media_type);

// Index builders.
int32_t build_srt(File& f, const float*);
int32_t build_sami(File& f, const float*);
int32_t build_ssa(File& f, const float*);
int32_t build_ttml(File& f, const float*);
int32_t build_microdvd(File& f, const float* frame_rate);
int32_t build_mpsub(File& f, const float*);
int32_t build_subviewer(File& f, const float*);

// Frame texts.
// SAMI: the visible text of a SYNC block; true when it stopped at a SAMI,
// HEAD or BODY tag.
bool sami_script(std::string_view in, std::string& out);
// TTML: a paragraph with its markup up to its closing tag; true when it
// stopped before a div, body or tt tag.
bool ttml_script(std::string_view in, std::string& out);
void ssa_text(std::string_view in, std::string& out);
void microdvd_text(std::string_view in, std::string& out);
void subviewer_text(std::string_view in, std::string& out);

// Formats whose cues follow one another, with an empty cue wherever one
// ends before the next starts, and one after the last.
class GapFiller {
 public:
  explicit GapFiller(Stream& s) : s_(s) {}
  void add(int64_t start, int64_t end, uint64_t offset, uint64_t text_end);
  void finish();

 private:
  Stream& s_;
  int64_t prev_end_ = 0;
  bool any_ = false;
};

inline uint32_t span_length(uint64_t from, uint64_t to) {
  return to > from ? static_cast<uint32_t>(std::min<uint64_t>(to - from, kMaxCueBytes)) : 0;
}

}  // namespace zen::sub
