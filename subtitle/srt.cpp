// SubRip: numbered cues of a timing line "H:M:S,ms --> H:M:S,ms" and text
// lines up to a blank line.
#include "subtitle/formats.h"
#include "subtitle/times.h"

namespace zen::sub {

int32_t build_srt(File& f, const float*) {
  IndexReader ir(f);
  if (!ir.ok()) return SSUB_ERR_OPEN;
  Stream* s = add_stream(f, 0);
  if (!s) return SSUB_ERR_NOMEM;
  TextReader& r = ir.text();
  GapFiller cues(*s);
  int64_t start = 0, end = 0;
  for (;;) {
    r.number();  // the cue number
    r.skip_space();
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
