// A tolerant tokenizer for the tag markup of SAMI and TTML: names and
// attributes of one tag, wherever its '>' is (or is not). It never reads
// past the next '<', so an unterminated tag ends where the next one starts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "subtitle/text.h"

namespace zen::sub {

struct Attribute {
  std::string name;
  std::string value;
};

struct Tag {
  bool closing = false;  // "</name"
  bool comment = false;  // "<!-- ... -->", read to its end
  std::string name;
  std::vector<Attribute> attributes;
  uint64_t begin = 0;  // offset of the '<'
  uint64_t end = 0;    // offset after the tag

  bool is(std::string_view n, bool icase) const;
  // The value of an attribute (the first one of that name); nullptr when absent.
  // A name given as ":lang" matches any prefix ("xml:lang").
  const std::string* attribute(std::string_view n, bool icase) const;
};

inline constexpr size_t kMaxNameChars = 32;
inline constexpr size_t kMaxValueChars = 256;
inline constexpr size_t kMaxAttributes = 32;

// Reads the tag whose '<' the reader has just consumed (at offset begin).
void read_tag(TextReader& r, uint64_t begin, Tag& tag);

bool equal_text(std::string_view a, std::string_view b, bool icase);

}  // namespace zen::sub
