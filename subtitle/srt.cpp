// SubRip: numbered cues of a timing line "H:M:S,ms --> H:M:S,ms" and text
// lines up to a blank line.
#include "subtitle/formats.h"
#include "subtitle/times.h"

namespace zen::sub {

namespace {

// True when the line ahead holds an arrow: a timing line, with no cue
// number before it.
bool timing_line_ahead(TextReader& r) {
  for (size_t k = 0; k < 96; ++k) {
    const uint32_t c = r.peek(k);
    if (c == kEnd || c == '\n') return false;
    if (c == '-' && r.peek(k + 1) == '-' && r.peek(k + 2) == '>') return true;
  }
  return false;
}

}  // namespace

int32_t build_srt(File& f, const float*) {
  IndexReader ir(f);
  if (!ir.ok()) return SSUB_ERR_OPEN;
  Stream* s = add_stream(f, 0);
  if (!s) return SSUB_ERR_NOMEM;
  TextReader& r = ir.text();
  GapFiller cues(*s);
  int64_t start = 0, end = 0;
  for (;;) {
    if (!timing_line_ahead(r)) {
      r.number();  // the cue number
      r.skip_space();
    }
    if (auto t = read_clock(r, kSrtClock)) start = *t;
    r.skip_space();
    const uint32_t a = r.get(), b = r.get(), c = r.get();
    if (c == kEnd) break;
    if (a != '-' || b != '-' || c != '>') continue;  // look for the next cue from here
    r.skip_space();
    if (auto t = read_clock(r, kSrtClock)) end = *t;
    if (!r.skip_line()) break;
    const uint64_t text_at = r.offset();
    const uint64_t text_end = r.measure_block();
    cues.add(start, end, text_at, text_end);
    r.skip_space();
    if (r.at_end()) break;
  }
  cues.finish();
  return SSUB_OK;
}

}  // namespace zen::sub
