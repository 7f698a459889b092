// MPSub: a format line, then cues of a timing line "wait duration" (seconds,
// each start counted from the end of the cue before) and text lines up to a
// blank line.
#include <cmath>

#include "subtitle/formats.h"

namespace zen::sub {

namespace {

int64_t seconds_to_time(double s) {
  const double t = s * 1000.0 * 10000.0;
  if (!(t > 0)) return 0;
  return t >= double(kMaxTime) ? kMaxTime : static_cast<int64_t>(t);
}

}  // namespace

int32_t build_mpsub(File& f, const float*) {
  IndexReader ir(f);
  if (!ir.ok()) return SSUB_ERR_OPEN;
  Stream* s = add_stream(f, 0);
  if (!s) return SSUB_ERR_NOMEM;
  TextReader& r = ir.text();
  GapFiller cues(*s);
  r.skip_line();  // FORMAT=...
  r.skip_set("\t\n\r");
  int64_t base = 0;
  while (!r.at_end()) {
    r.skip_set(" \t");
    const auto wait = r.decimal();
    std::optional<double> duration;
    if (wait && r.peek() == ' ') {
      r.skip_set(" \t");
      duration = r.decimal();
    }
    if (!duration) {  // a header or stray line
      r.skip_line();
      r.skip_space();
      continue;
    }
    const int64_t start = clamp_time(base + seconds_to_time(*wait));
    const int64_t end = clamp_time(start + seconds_to_time(*duration));
    base = end;
    if (!r.skip_line()) break;
    const uint64_t text_at = r.offset();
    cues.add(start, end, text_at, r.measure_block());
    r.skip_space();
  }
  cues.finish();
  return SSUB_OK;
}

}  // namespace zen::sub
