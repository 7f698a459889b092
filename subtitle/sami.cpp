// SAMI: SYNC blocks with a start in milliseconds, holding paragraphs whose
// CLASS names the stream; the STYLE block gives each class its language.
#include <algorithm>

#include "subtitle/formats.h"
#include "subtitle/markup.h"

namespace zen::sub {

namespace {

// Style text beyond this size is still consumed but not kept.
constexpr size_t kMaxStyleBytes = 64 * 1024;
constexpr int64_t kSameTimeStep = 100'000;  // 10 ms between cues of one stream at one time

// Packs the name in capitals, so case does not matter: "krcc" gives 0x4B524343. Older characters
// are shifted out, so only the last four of a longer name count, and an empty name gives 0.
uint32_t class_id(std::string_view name) {
  uint32_t id = 0;
  for (char c : name) id = id << 8 | ascii_upper(uint8_t(c));
  return id;
}

std::string_view trim(std::string_view v) {
  while (!v.empty() && (is_space(uint8_t(v.front())) || v.front() == '"' || v.front() == '\'')) v.remove_prefix(1);
  while (!v.empty() && (is_space(uint8_t(v.back())) || v.back() == '"' || v.back() == '\'')) v.remove_suffix(1);
  return v;
}

// The language of a rule's lang property ("lang: ko-KR"), or "und".
uint32_t rule_language(std::string_view body) {
  uint32_t lang = SSUB_LANG_UNDEFINED;
  while (!body.empty()) {
    const size_t semi = std::min(body.find(';'), body.size());
    const std::string_view decl = body.substr(0, semi);
    // The last declaration may lack its semicolon; the bound keeps the removal within the text.
    body.remove_prefix(std::min(semi + 1, body.size()));
    const size_t colon = decl.find(':');
    if (colon == std::string_view::npos || !equal_text(trim(decl.substr(0, colon)), "lang", true)) continue;
    const std::string_view value = trim(decl.substr(colon + 1));
    // Only the first two letters count, so "ko-KR" is looked up as "ko". A later lang declaration
    // in the same rule replaces an earlier one.
    if (value.size() >= 2) lang = language_code(uint8_t(value[0]), uint8_t(value[1]));
  }
  return lang;
}

// The style sheet's rules "selector { declarations }": each class selector
// (".KRCC") gets the language of its rule.
void read_style(File& f, std::string_view css) {
  size_t rule_start = 0;
  while (f.class_count < kMaxClasses) {
    const size_t open = css.find('{', rule_start);
    if (open == std::string_view::npos) return;
    // A rule without its '}' takes the rest of the sheet as its body and is the last one read.
    const size_t close = std::min(css.find('}', open), css.size());
    std::string_view selectors = css.substr(rule_start, open - rule_start);
    const uint32_t lang = rule_language(css.substr(open + 1, close - open - 1));
    // Every selector of a comma list gets the same language. The count is tested here as well
    // because one list could otherwise run past the class table.
    while (!selectors.empty() && f.class_count < kMaxClasses) {
      const size_t comma = std::min(selectors.find(','), selectors.size());
      std::string_view sel = trim(selectors.substr(0, comma));
      selectors.remove_prefix(std::min(comma + 1, selectors.size()));
      // The last simple selector, after any comment marker or element name.
      size_t last = sel.size();
      while (last > 0 && !is_space(uint8_t(sel[last - 1]))) --last;
      // From "<!-- P .KRCC" this leaves ".KRCC"; a selector that does not begin with a dot is
      // passed over.
      sel = sel.substr(last);
      if (sel.size() > 1 && sel.front() == '.') f.classes[f.class_count++] = ClassEntry{class_id(sel.substr(1)), lang};
    }
    if (close >= css.size()) return;
    rule_start = close + 1;
  }
}

// Builds the streams in one pass over the tags. A SYNC sets the current time and text offset, and
// each P after it puts a cue into the stream of its class. The cues get length 0 at first, because
// where a text ends is known only after later SYNC blocks have been seen; set_lengths fills the
// lengths in at the end.
class SamiBuilder {
 public:
  SamiBuilder(File& f, TextReader& r) : f_(f), r_(r) {}

  int32_t run() {
    if (!r_.skip_past('<')) return SSUB_OK;  // no markup: no stream
    Tag tag;
    for (;;) {
      // The '<' has just been consumed, so its width is taken off to get the tag's own offset.
      read_tag(r_, r_.offset() - r_.width(), tag);
      if (!tag.closing && !tag.comment) on_tag(tag);
      if (!r_.skip_past('<')) break;
    }
    // A final SYNC without a paragraph goes to the stream that got the latest cue, or to the
    // unclassed one if there is none.
    if (sync_ && !sync_used_) add(last_ ? last_ : stream(SSUB_CLASS_NONE));
    set_lengths(r_.offset());
    return SSUB_OK;
  }

 private:
  struct Sync {
    int64_t time;
    uint64_t offset;
  };

  void on_tag(const Tag& tag) {
    if (tag.is("SYNC", true)) {
      // The SYNC before had no paragraph, so its cue goes to the unclassed stream before its time
      // is overwritten.
      if (sync_ && !sync_used_) add(stream(SSUB_CLASS_NONE));
      int64_t ms = 0;
      if (const std::string* v = tag.attribute("START", true)) {
        uint64_t n = 0;
        for (char c : *v) {
          if (!is_digit(uint8_t(c))) break;
          // The cap keeps both this sum and the later multiplication by 10,000 within range.
          // Reading stops at the first non-digit: "1500ms" gives 1500, stored as 15,000,000.
          n = std::min<uint64_t>(n * 10 + (c - '0'), uint64_t(kMaxTime) / 10'000);
        }
        ms = static_cast<int64_t>(n);
      }
      // The text begins right after the SYNC tag, so all paragraphs of the block share one offset
      // and their tags are part of the text.
      sync_ = Sync{ms * 10'000, tag.end};
      sync_used_ = false;
      added_.clear();
    } else if (tag.is("P", true)) {
      if (!sync_) return;
      sync_used_ = true;
      uint32_t id = SSUB_CLASS_NONE;
      if (!tag.attributes.empty()) {
        const std::string* cls = tag.attribute("CLASS", true);
        // A paragraph with no attributes at all belongs to the unclassed stream; one that has
        // attributes but no CLASS, or an empty one, gets 0 and is ignored.
        id = cls ? class_id(*cls) : 0;
      }
      if (id == 0) return;  // a paragraph that names no class
      if (Stream* s = stream(id)) add(s);
    } else if (tag.is("STYLE", true)) {
      std::string css;
      // Style text is taken raw, since a "<!--" in it would otherwise be read as a comment tag and
      // swallow the rules.
      while (!r_.at_end() && !r_.looking_at("</STYLE", true)) {
        const uint32_t c = r_.get();
        if (css.size() < kMaxStyleBytes) css.push_back(c < 0x80 ? static_cast<char>(c) : '?');
      }
      read_style(f_, css);
    }
  }

  Stream* stream(uint32_t id) {
    for (uint32_t i = 0; i < f_.stream_count; ++i)
      if (f_.streams[i]->class_id == id) return f_.streams[i];
    return add_stream(f_, id);  // a 33rd class is ignored
  }

  // The SYNC's cue in a stream (once per stream).
  void add(Stream* s) {
    // A second paragraph of the same class in one SYNC adds nothing, as the first cue already
    // covers the block's text.
    if (!s || !sync_ || std::find(added_.begin(), added_.end(), s) != added_.end()) return;
    added_.push_back(s);
    last_ = s;
    int64_t t = sync_->time;
    // A cue at the same time as the one before is moved on: after 20,000,000 it starts at
    // 20,100,000.
    if (!s->cues.empty() && t == s->cues.back().start) t += kSameTimeStep;
    add_cue(*s, Cue{t, sync_->offset, 0, 0});
  }

  // Each cue's text runs to the next SYNC's text (of any stream), the last
  // to the end of the file.
  void set_lengths(uint64_t file_end) {
    std::vector<uint64_t> starts;
    for (uint32_t i = 0; i < f_.stream_count; ++i)
      for (const Cue& c : f_.streams[i]->cues) starts.push_back(c.offset);
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    for (uint32_t i = 0; i < f_.stream_count; ++i)
      for (Cue& c : f_.streams[i]->cues) {
        // The search is for a strictly greater offset, so a cue does not find its own. With
        // offsets 100 and 250 and a file end of 400, the first text ends at 250 and the second at
        // 400.
        auto next = std::upper_bound(starts.begin(), starts.end(), c.offset);
        c.length = span_length(c.offset, next == starts.end() ? file_end : *next);
      }
  }

  File& f_;
  TextReader& r_;
  // Empty until the first SYNC; paragraphs before it are ignored.
  std::optional<Sync> sync_;
  bool sync_used_ = false;
  // Streams that already have a cue from the current SYNC.
  std::vector<Stream*> added_;
  Stream* last_ = nullptr;
};

}  // namespace

int32_t build_sami(File& f, const float*) {
  IndexReader ir(f);
  if (!ir.ok()) return SSUB_ERR_OPEN;
  return SamiBuilder(f, ir.text()).run();
}

// Appends the plain text of one block to out. It stops with false at the next SYNC or the end of
// the input, and with true at a SAMI, HEAD or BODY tag, opening or closing.
bool sami_script(std::string_view in, std::string& out) {
  size_t i = 0;
  while (i < in.size()) {
    const char c = in[i];
    // Line breaks of the source are dropped; only a BR tag makes one.
    if (c == '\r' || c == '\n') {
      ++i;
    } else if (c == '<') {
      size_t n = i + 1;
      if (n < in.size() && in[n] == '/') ++n;
      const std::string_view name = in.substr(n);
      auto named = [&](std::string_view tag) {
        // A matching prefix is not enough: the name must end there, so "BR/" counts as BR and
        // "BRX" does not.
        if (!starts_with(name, tag, true)) return false;
        if (name.size() == tag.size()) return true;
        const uint32_t after = uint8_t(name[tag.size()]);
        return is_space(after) || after == '>' || after == '/';
      };
      if (named("SYNC")) return false;
      if (named("SAMI") || named("HEAD") || named("BODY")) return true;
      if (starts_with(name, "!--", false)) {
        // A comment may contain '>', so it is skipped to its "-->"; an unclosed one swallows the
        // rest.
        const size_t close = in.find("-->", n + 3);
        i = close == std::string_view::npos ? in.size() : close + 3;
        continue;
      }
      if (named("BR")) out += "\r\n";
      const size_t close = in.find('>', n);
      i = close == std::string_view::npos ? in.size() : close + 1;
    } else if (c == '&' && starts_with(in.substr(i), "&nbsp", true)) {
      out.push_back(' ');
      i += 5;
      // The semicolon is optional. Other entities are copied as they stand.
      if (i < in.size() && in[i] == ';') ++i;
    } else {
      out.push_back(c);
      ++i;
    }
  }
  return false;
}

}  // namespace zen::sub
