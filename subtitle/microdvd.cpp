// MicroDVD: one cue per line, "{start}{end}text" in frame numbers; a first
// line "{1}{1}rate" gives the frame rate; '|' breaks lines.
#include "subtitle/formats.h"

namespace zen::sub {

namespace {

constexpr float kDefaultFrameRate = 23.976f;

int64_t frames_to_time(uint32_t frame, float rate) {
  float t = static_cast<float>(frame) / rate;
  t *= 1000.0f;
  t *= 10000.0f;
  if (!(t > 0)) return 0;
  return t >= float(kMaxTime) ? kMaxTime : static_cast<int64_t>(t);
}

// "{" number "}" with blanks around the number.
std::optional<uint32_t> braced_number(TextReader& r) {
  r.skip_set(" \t");
  if (r.peek() != '{') return std::nullopt;
  r.get();
  r.skip_set(" \t");
  const auto n = r.number();
  r.skip_set(" \t");
  if (!n || r.peek() != '}') return std::nullopt;
  r.get();
  return n;
}

bool usable_rate(double rate) { return rate > 0.001 && rate < 1e6; }

}  // namespace

int32_t build_microdvd(File& f, const float* frame_rate) {
  IndexReader ir(f);
  if (!ir.ok()) return SSUB_ERR_OPEN;
  Stream* s = add_stream(f, 0);
  if (!s) return SSUB_ERR_NOMEM;
  TextReader& r = ir.text();
  GapFiller cues(*s);
  float rate = frame_rate && usable_rate(*frame_rate) ? *frame_rate : kDefaultFrameRate;
  for (;;) {
    while (r.peek() != '{' && r.peek() != kEnd) r.get();
    if (r.at_end()) break;
    const auto first = braced_number(r);
    if (!first) continue;  // the '{' is behind: look for the next one
    const auto last = braced_number(r);
    if (!last) continue;
    if (*first == 1 && *last == 1) {
      r.skip_set(" \t");
      if (auto v = r.decimal(); v && usable_rate(*v)) rate = static_cast<float>(*v);
      r.skip_line();
      continue;
    }
    const uint64_t text_at = r.offset();
    cues.add(frames_to_time(*first, rate), frames_to_time(*last, rate), text_at, r.measure_line());
  }
  cues.finish();
  return SSUB_OK;
}

namespace {

// Drops the formatting codes ({y:i}, {C:$0000FF} ...) at the start of a line.
std::string_view without_codes(std::string_view line) {
  while (line.size() >= 3 && line[0] == '{' && line[2] == ':' &&
         (line[1] == 'y' || line[1] == 'Y' || line[1] == 'c' || line[1] == 'C')) {
    const size_t close = line.find('}');
    if (close == std::string_view::npos) break;
    line.remove_prefix(close + 1);
  }
  return line;
}

}  // namespace

void microdvd_text(std::string_view in, std::string& out) {
  for (;;) {
    const size_t bar = in.find('|');
    out += without_codes(in.substr(0, bar));
    if (bar == std::string_view::npos) return;
    out += "\r\n";
    in.remove_prefix(bar + 1);
  }
}

}  // namespace zen::sub
