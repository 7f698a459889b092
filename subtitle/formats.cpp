/*
 * Maps a media type to its row of build and text functions, and turns timed cues into a table
 * without gaps. GapFiller takes cues in order through add, and finish must follow the last one to
 * close it.
 */
#include "subtitle/formats.h"

#include "zendra/media_types.h"

namespace zen::sub {

namespace {

// Drops the bool result to fit Format::transform.
void sami_frame(std::string_view in, std::string& out) { sami_script(in, out); }
void ttml_frame(std::string_view in, std::string& out) { ttml_script(in, out); }

constexpr std::string_view kCrLf = "\r\n";

constexpr Format kFormats[] = {
    {MT_SUB_SRT, build_srt, nullptr, EndTime::kNextStart, true, kCrLf, 1},
    {MT_SUB_SAMI, build_sami, sami_frame, EndTime::kNextStart, false, "", 1},
    {MT_SUB_SSA, build_ssa, ssa_text, EndTime::kOwn, true, kCrLf, 1},
    {MT_SUB_TTML, build_ttml, ttml_frame, EndTime::kOwn, false, "", 2},
    {MT_SUB_MICRODVD, build_microdvd, microdvd_text, EndTime::kNextStart, true, kCrLf, 2},
    {MT_SUB_MPSUB, build_mpsub, nullptr, EndTime::kNextStart, true, kCrLf, 1},
    {MT_SUB_SUBVIEWER, build_subviewer, subviewer_text, EndTime::kNextStart, true, kCrLf, 1},
};

}  // namespace

const Format* find_format(uint32_t media_type) {
  for (const Format& f : kFormats)
    if (f.media_type == media_type) return &f;
  return nullptr;
}

// Cues 1000-2000 and 3000-4000 give starts 0 (empty), 1000, 2000 (empty), 3000, and finish adds
// 4000 (empty). An overlapping start gets no filler.
void GapFiller::add(int64_t start, int64_t end, uint64_t offset, uint64_t text_end) {
  if (prev_end_ < start) add_cue(s_, Cue{prev_end_, 0, 0, 0});
  add_cue(s_, Cue{start, offset, span_length(offset, text_end), 0});
  prev_end_ = end;
  any_ = true;
}

void GapFiller::finish() {
  if (any_) add_cue(s_, Cue{prev_end_, 0, 0, 0});
}

}  // namespace zen::sub
