/*
 * Turns the characters after a '<' into a Tag and answers questions about its names afterwards.
 * read_tag moves the reader through one tag and stores names and values through keep, which drops
 * characters beyond a limit while the reader still consumes them, so long input does not shift the
 * parse. Tag::is and Tag::attribute then compare the stored text through equal_text.
 */
#include "subtitle/markup.h"

namespace zen::sub {

bool equal_text(std::string_view a, std::string_view b, bool icase) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const uint32_t x = uint8_t(a[i]), y = uint8_t(b[i]);
    if (icase ? ascii_upper(x) != ascii_upper(y) : x != y) return false;
  }
  return true;
}

bool Tag::is(std::string_view n, bool icase) const { return equal_text(name, n, icase); }

const std::string* Tag::attribute(std::string_view n, bool icase) const {
  for (const Attribute& a : attributes) {
    if (equal_text(a.name, n, icase)) return &a.value;
    // The size test is strict: ":lang" finds "xml:lang" here, while an attribute named exactly
    // ":lang" has matched above.
    if (!n.empty() && n.front() == ':' && a.name.size() > n.size() &&
        equal_text(std::string_view(a.name).substr(a.name.size() - n.size()), n, icase))
      return &a.value;
  }
  return nullptr;
}

namespace {

void keep(std::string& s, uint32_t c, size_t limit) {
  if (s.size() < limit) s.push_back(c < 0x100 ? static_cast<char>(c) : '?');
}

bool ends_name(uint32_t c) { return c == kEnd || is_space(c) || c == '>' || c == '/' || c == '<' || c == '='; }

}  // namespace

void read_tag(TextReader& r, uint64_t begin, Tag& tag) {
  tag = Tag{};
  tag.begin = begin;
  if (r.accept("!--")) {
    tag.comment = true;
    tag.name = "!--";
    r.skip_past("-->");
    tag.end = r.offset();
    return;
  }
  if (r.peek() == '/') {
    tag.closing = true;
    r.get();
  }
  while (!ends_name(r.peek())) keep(tag.name, r.get(), kMaxNameChars);
  for (;;) {
    r.skip_space();
    const uint32_t c = r.peek();
    // The '<' stays unread, so the caller can find it as the start of the next tag.
    if (c == kEnd || c == '<') break;
    if (c == '>') {
      r.get();
      break;
    }
    // A '/' or '=' ends a name at once, so without this step the loop would spin on it without
    // consuming anything.
    if (c == '/' || c == '?' || c == '=') {
      r.get();
      continue;
    }
    Attribute a;
    while (!ends_name(r.peek())) keep(a.name, r.get(), kMaxNameChars);
    r.skip_space();
    if (r.peek() == '=') {
      r.get();
      r.skip_space();
      const uint32_t q = r.peek();
      if (q == '"' || q == '\'') {
        r.get();
        // Inside quotes a '>' belongs to the value, but a '<' still ends it.
        for (uint32_t v = r.peek(); v != kEnd && v != q && v != '<'; v = r.peek()) keep(a.value, r.get(), kMaxValueChars);
        if (r.peek() == q) r.get();
      } else {
        for (uint32_t v = r.peek(); v != kEnd && !is_space(v) && v != '>' && v != '<'; v = r.peek())
          keep(a.value, r.get(), kMaxValueChars);
      }
    }
    if (tag.attributes.size() < kMaxAttributes) tag.attributes.push_back(std::move(a));
  }
  tag.end = r.offset();
}

}  // namespace zen::sub
