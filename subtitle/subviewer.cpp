// SubViewer 2: an [INFORMATION] header, then cues of a timing line
// "HH:MM:SS.cc,HH:MM:SS.cc" and one text line with [br] for line breaks.
#include "subtitle/formats.h"
#include "subtitle/times.h"

namespace zen::sub {

int32_t build_subviewer(File& f, const float*) {
  IndexReader ir(f);
  if (!ir.ok()) return SSUB_ERR_OPEN;
  Stream* s = add_stream(f, 0);
  if (!s) return SSUB_ERR_NOMEM;
  TextReader& r = ir.text();
  GapFiller cues(*s);
  for (;;) {
    r.skip_space();
    if (r.at_end()) break;
    const auto start = read_clock(r, kSsaClock);
    r.skip_set(" \t");
    if (!start || r.peek() != ',') {  // a header line, or no timing line
      r.skip_line();
      continue;
    }
    r.get();
    r.skip_set(" \t");
    const auto end = read_clock(r, kSsaClock);
    if (!end) {
      r.skip_line();
      continue;
    }
    if (!r.skip_line()) break;
    const uint64_t text_at = r.offset();
    cues.add(*start, *end, text_at, r.measure_line());
  }
  cues.finish();
  return SSUB_OK;
}

void subviewer_text(std::string_view in, std::string& out) {
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '[' && starts_with(in.substr(i), "[br]", true)) {
      out += "\r\n";
      i += 3;
    } else {
      out.push_back(in[i]);
    }
  }
}

}  // namespace zen::sub
