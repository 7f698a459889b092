// Output helpers of zendra-probe: JSON lines, readable text, tag texts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "family.h"

namespace probe {

std::string json_escape(const std::string& s);

// A JSON object built member by member, printed on one line.
class JsonLine {
 public:
  explicit JsonLine(const std::string& type) { add("type", type); }
  JsonLine& add(const std::string& key, const std::string& value);
  JsonLine& add(const std::string& key, int64_t value);
  JsonLine& add_raw(const std::string& key, const std::string& json);
  JsonLine& add(const Param& p) { return p.quoted ? add(p.key, p.value) : add_raw(p.key, p.value); }
  std::string str() const { return "{" + body_ + "}"; }

 private:
  void key(const std::string& k);
  std::string body_;
};

// A codec tag as text: the four characters of a fourcc, or the number.
std::string codec_tag_text(uint32_t tag, bool is_fourcc);
// A text value of the tag record decoded into UTF-8 (trailing zeros dropped).
std::string text_to_utf8(const zen_text& t);
// Seconds with three decimals from 100 ns units.
std::string seconds_text(int64_t t);

// The tag record as `key: value` lines and as one JSON line.
std::vector<std::pair<std::string, std::string>> tag_fields(const zen_tags& tags);
std::string tags_json(const zen_tags& tags);

}  // namespace probe
