#include "subtitle/formats.h"

#include <algorithm>
#include <new>

#include "zendra/media_types.h"

namespace zen::sub {

namespace {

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

void GapFiller::add(int64_t start, int64_t end, uint64_t offset, uint64_t text_end) {
  Cue cue{clamp_time(start), offset, span_length(offset, text_end), static_cast<uint64_t>(clamp_time(end))};
  if (!texts_.empty() && cue.start < texts_.back().start) unordered_ = true;
  try {
    texts_.push_back(cue);
  } catch (const std::bad_alloc&) {
    // A cue that finds no room is dropped.
  }
}

void GapFiller::finish() {
  if (texts_.empty()) return;
  if (unordered_)
    std::stable_sort(texts_.begin(), texts_.end(), [](const Cue& a, const Cue& b) { return a.start < b.start; });
  int64_t prev_end = 0;
  for (const Cue& c : texts_) {
    if (prev_end < c.start) add_cue(s_, Cue{prev_end, 0, 0, 0});
    add_cue(s_, Cue{c.start, c.offset, c.length, 0});
    prev_end = static_cast<int64_t>(c.end);
  }
  add_cue(s_, Cue{prev_end, 0, 0, 0});
  texts_ = {};
}

}  // namespace zen::sub
