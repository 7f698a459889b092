// TTML: paragraphs with begin and end times in the body of a tt document;
// the head element is kept for the host (ssub_get_head).
#include "subtitle/formats.h"
#include "subtitle/markup.h"
#include "subtitle/times.h"

namespace zen::sub {

namespace {

// Turns a TTML document into one stream of cues in a single forward pass over its tags, then, for
// a piece of that document, rewrites the markup into script text. Building stores no text: a cue
// holds its times and a byte span, which starts at its paragraph tag and runs to the next one. A
// cue is therefore added with length 0 and gets its length from the following paragraph, or from
// the end of the pass for the last one. The head is measured on the way and its span kept in the
// file object, as are language and encoding. The rewriting step needs none of that state and only
// looks at the text it is given.
class TtmlBuilder {
 public:
  TtmlBuilder(File& f, TextReader& r) : f_(f), r_(r) {}

  int32_t run() {
    Tag tag;
    bool pending = false;  // a tag that ended an unclosed head, still to handle
    while (pending || r_.skip_past('<')) {
      // Steps back by the width of the '<' just passed, so that tag.begin is the position of the
      // '<' itself; cue and head offsets rely on this.
      if (!pending) read_tag(r_, r_.offset() - r_.width(), tag);
      pending = false;
      // A closing paragraph tag does not end a cue here; the span simply runs on to the next
      // paragraph.
      if (tag.closing || tag.comment) continue;
      if (tag.is("?xml", false)) {
        const std::string* enc = tag.attribute("encoding", false);
        // The declaration is ignored once the text is known to be UTF-16, since the bytes are
        // already being read that way.
        if (enc && equal_text(*enc, "UTF-8", true) && !is_utf16(f_.encoding)) f_.encoding = ZEN_TEXT_UTF8;
      } else if (tag.is("tt", false)) {
        uint32_t lang = SSUB_LANG_UNDEFINED;
        // Two letters are enough: "en-US" is looked up as 'e' and 'n'. A shorter value leaves the
        // language undefined.
        if (const std::string* v = tag.attribute(":lang", false); v && v->size() >= 2)
          lang = language_code(uint8_t((*v)[0]), uint8_t((*v)[1]));
        set_language(lang);
      } else if (tag.is("head", false)) {
        // read_head may leave a body or paragraph tag in `tag`; the loop then handles it without
        // reading another, or the first cue would be lost.
        pending = read_head(tag);
      } else if (tag.is("p", false) && !tag.attributes.empty()) {
        // A paragraph without attributes makes no cue, so its text stays inside the span of the
        // cue before it.
        on_paragraph(tag);
      }
    }
    // No later paragraph closes the last cue, so it takes everything up to where reading stopped.
    if (stream_ && !stream_->cues.empty()) {
      Cue& last = stream_->cues.back();
      last.length = span_length(last.offset, r_.offset());
    }
    return SSUB_OK;
  }

 private:
  // Class 0 carries the document's language: an existing entry is overwritten, otherwise one is
  // appended. With the table full the language is dropped.
  void set_language(uint32_t lang) {
    for (uint32_t i = 0; i < f_.class_count; ++i)
      if (f_.classes[i].id == 0) {
        f_.classes[i].language = lang;
        return;
      }
    if (f_.class_count < kMaxClasses) f_.classes[f_.class_count++] = ClassEntry{0, lang};
  }

  // The head element and the smpte:data element inside it. A head that is
  // never closed ends where the body (or a paragraph) begins: true when
  // `tag` then holds that tag for the caller.
  bool read_head(Tag& tag) {
    HeadSpan& h = f_.head;
    // A second head replaces all that was stored for the first.
    h = HeadSpan{};
    h.present = true;
    h.offset = tag.begin;
    uint64_t end = r_.offset();
    bool handed_back = false;
    while (r_.skip_past('<')) {
      read_tag(r_, r_.offset() - r_.width(), tag);
      // The head stops in front of this tag, which is why `end` takes its begin and not its end.
      if (!tag.closing && (tag.is("body", false) || tag.is("p", false))) {
        end = tag.begin;
        handed_back = true;
        break;
      }
      end = tag.end;
      if (tag.is("smpte:data", false)) {
        // Only the first data element is recorded. A length of 0 means it is still open, and its
        // closing tag then sets the length, that tag included.
        if (!tag.closing && !h.has_data) {
          h.has_data = true;
          h.data_offset = tag.begin;
          h.data_length = 0;
        } else if (tag.closing && h.has_data && h.data_length == 0) {
          h.data_length = tag.end - h.data_offset;
        }
      } else if (tag.closing && tag.is("head", false)) {
        break;
      }
    }
    // With no tag left, the text after the last tag also belongs to the head.
    if (!handed_back && r_.at_end()) end = r_.offset();
    h.length = end - h.offset;
    if (h.has_data && h.data_length == 0) h.data_length = end - h.data_offset;  // runs to the head's end
    return handed_back;
  }

  void on_paragraph(const Tag& p) {
    if (!stream_) {
      // The stream is made by the first paragraph that needs it, so a document without timed
      // paragraphs has none.
      stream_ = add_stream(f_, 0);
      if (!stream_) return;
    }
    int64_t start = 0, end = 0;
    if (const std::string* v = p.attribute("begin", false)) start = parse_ttml_time(*v).value_or(0);
    // "end" wins over "dur", which counts from the start: begin 10 s and dur 5 s end at 15 s. With
    // neither, the cue ends when it starts.
    if (const std::string* v = p.attribute("end", false)) {
      end = parse_ttml_time(*v).value_or(0);
    } else if (const std::string* d = p.attribute("dur", false)) {
      end = clamp_time(start + parse_ttml_time(*d).value_or(0));
    } else {
      end = start;
    }
    // The previous cue ends exactly where this tag begins, so the spans follow each other without
    // gaps.
    if (!stream_->cues.empty()) {
      Cue& prev = stream_->cues.back();
      prev.length = span_length(prev.offset, p.begin);
    }
    add_cue(*stream_, Cue{start, p.begin, 0, static_cast<uint64_t>(end)});
  }

  File& f_;
  TextReader& r_;
  Stream* stream_ = nullptr;
};

// Compares the whole name, not just its beginning: "div>" and "div " match "div", "divider" does
// not.
bool tag_named(std::string_view s, std::string_view name) {
  if (!starts_with(s, name, false)) return false;
  if (s.size() == name.size()) return true;
  const uint32_t after = uint8_t(s[name.size()]);
  return is_space(after) || after == '>' || after == '/';
}

}  // namespace

int32_t build_ttml(File& f, const float*) {
  IndexReader ir(f);
  if (!ir.ok()) return SSUB_ERR_OPEN;
  return TtmlBuilder(f, ir.text()).run();
}

// Appends to `out` without clearing it. True means a div, body or tt tag was met and nothing from
// it on was copied; false means the paragraph was closed or the input ran out.
bool ttml_script(std::string_view in, std::string& out) {
  size_t i = 0;
  while (i < in.size()) {
    const char c = in[i];
    // Drops the CR of a pair, because the LF branch writes both characters; a lone CR is copied as
    // it is.
    if (c == '\r' && i + 1 < in.size() && in[i + 1] == '\n') {
      ++i;
    } else if (c == '\n') {
      // A line break inside the paragraph; the indentation after it goes.
      out += "\r\n";
      ++i;
      // At most four blanks are removed, so deeper indentation partly survives.
      for (int k = 0; k < 4 && i < in.size() && (in[i] == ' ' || in[i] == '\t'); ++k) ++i;
    } else if (c == '&' && starts_with(in.substr(i), "&nbsp", true)) {
      // The entity counts with or without its semicolon; 5 is the length of "&nbsp".
      out.push_back(' ');
      i += 5;
      if (i < in.size() && in[i] == ';') ++i;
    } else if (c == '<') {
      const std::string_view tag = in.substr(i + 1);
      // The character after the 'p' is checked so that a longer name such as "</pre>" is not taken
      // for the paragraph's end.
      if (tag.size() >= 2 && tag[0] == '/' && (tag[1] == 'p' || tag[1] == 'P') &&
          (tag.size() == 2 || tag[2] == '>' || is_space(uint8_t(tag[2])))) {
        const size_t close = in.find('>', i);
        const size_t stop = close == std::string_view::npos ? in.size() : close + 1;
        out.append(in.substr(i, stop - i));
        return false;
      }
      // A leading slash is skipped, so both opening and closing forms of the three container tags
      // stop the copy.
      const std::string_view name = tag.substr(tag.empty() || tag[0] != '/' ? 0 : 1);
      if (tag_named(name, "div") || tag_named(name, "body") || tag_named(name, "tt")) return true;
      out.push_back(c);
      ++i;
    } else {
      out.push_back(c);
      ++i;
    }
  }
  return false;
}

}  // namespace zen::sub
