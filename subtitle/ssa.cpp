// SSA and ASS: the Dialogue lines of the [Events] section. A cue's text
// holds the fields from Style to Text; the frame keeps the Text field with
// its override blocks removed and \N as a line break.
#include <algorithm>

#include "subtitle/formats.h"
#include "subtitle/times.h"

extern "C" {
ZEN_API uint8_t prev_text[4096];
ZEN_API uint32_t prev_text_len;
}

namespace zen::sub {

bool move_to_dialogue(TextReader& r) { return r.skip_past("Dialogue:"); }

namespace {

// Consumes up to and including c on this line; false at a line end or the end of the data.
bool skip_in_line(TextReader& r, uint32_t c) {
  for (;;) {
    const uint32_t u = r.peek();
    if (u == kEnd || u == '\n') return false;
    r.get();
    if (u == c) return true;
  }
}

}  // namespace

int32_t build_ssa(File& f, const float*) {
  prev_text_len = 0;
  IndexReader ir(f);
  if (!ir.ok()) return SSUB_ERR_OPEN;
  Stream* s = add_stream(f, 0);
  if (!s) return SSUB_ERR_NOMEM;
  TextReader& r = ir.text();
  do {
    if (!r.skip_past('[')) return SSUB_OK;  // no Events section: no cues
  } while (!r.looking_at("Events"));
  bool first = true;
  while (move_to_dialogue(r)) {
    if (!skip_in_line(r, ',')) continue;  // the Layer (ASS) or Marked (SSA) field
    r.skip_set(" \t");
    const auto start = read_clock(r, kSsaClock);
    if (!start) continue;
    r.skip_set(" \t");
    if (r.peek() != ',') continue;
    r.get();
    r.skip_set(" \t");
    const auto end = read_clock(r, kSsaClock);
    if (!end || !skip_in_line(r, ',')) continue;
    const uint64_t text_at = r.offset();
    const uint64_t text_end = r.measure_line();
    if (first) add_cue(*s, Cue{0, 0, 0, static_cast<uint64_t>(*start)});
    first = false;
    add_cue(*s, Cue{*start, text_at, span_length(text_at, text_end), static_cast<uint64_t>(*end)});
  }
  // The empty cue shows nothing until the earliest cue, wherever it stands in the file.
  if (s->cues.size() > 1) {
    int64_t earliest = s->cues[1].start;
    for (const Cue& c : s->cues) earliest = c.length ? std::min(earliest, c.start) : earliest;
    s->cues[0].end = static_cast<uint64_t>(earliest);
  }
  return SSUB_OK;
}

void ssa_text(std::string_view in, std::string& out) {
  // Skip Style, Name, MarginL, MarginR, MarginV and Effect.
  size_t at = 0;
  int commas = 0, depth = 0;
  for (size_t i = 0; i < in.size() && commas < 6; ++i) {
    if (in[i] == '{') ++depth;
    else if (in[i] == '}' && depth > 0) --depth;
    else if (in[i] == ',' && depth == 0 && ++commas == 6) at = i + 1;
  }
  if (commas == 6) in.remove_prefix(at);
  for (size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    if (c == '{') {
      const size_t close = in.find('}', i);
      if (close == std::string_view::npos) return;
      i = close;
    } else if (c == '\\' && i + 1 < in.size() && (in[i + 1] == 'n' || in[i + 1] == 'N')) {
      out += "\r\n";
      ++i;
    } else {
      out.push_back(c);
    }
  }
}

}  // namespace zen::sub
