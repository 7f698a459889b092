/*
 * Turns container data into text for both output forms. Strings of unknown origin pass through
 * UTF-8 checks before they are printed: tag texts are decoded from their own encoding first, and
 * json_escape guards every quoted key and value. JsonLine gathers members into one object, and
 * tag_fields supplies the same list of fields to the summary and to tags_json.
 */
#include "output.h"

#include <cstdio>

namespace probe {

// Unquoted, so JsonLine writes the digits as a JSON number.
Param num(std::string key, int64_t value) { return {std::move(key), std::to_string(value), false}; }
Param str(std::string key, std::string value) { return {std::move(key), std::move(value), true}; }

namespace {

// The length of the well-formed UTF-8 sequence at p (at most n bytes), or 0:
// no overlong forms, no surrogates, nothing above U+10FFFF.
uint32_t utf8_sequence(const uint8_t* p, size_t n) {
  const uint8_t c = p[0];
  // The lead byte's top bits give the length: 0xE2 >> 4 is 14, so three bytes. A continuation byte
  // such as 0x80 matches no case and gives 0. E2 82 AC then builds up 2, 0x82 and 0x20AC.
  const uint32_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (len == 0 || n < len) return 0;
  uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (uint32_t k = 1; k < len; ++k) {
    if ((p[k] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[k] & 0x3F);
  }
  static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  // kMin is the smallest code point that needs each length: C0 80 decodes to 0, below 0x80, and is
  // refused as overlong.
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) return 0;
  return len;
}

}  // namespace

// Quotes, backslashes and control bytes escaped; a byte that does not belong
// to a well-formed UTF-8 sequence is written as \u00XX, so that the line is
// valid UTF-8 JSON whatever bytes a file held.
std::string json_escape(const std::string& s) {
  std::string out;
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  for (size_t i = 0; i < s.size();) {
    const uint8_t c = p[i];
    const uint32_t len = utf8_sequence(p + i, s.size() - i);
    if (len > 1) {
      out.append(s, i, len);
      i += len;
      continue;
    }
    ++i;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || len == 0) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

// The constructor adds "type" first, so every later member finds a non-empty body and gets its
// comma.
void JsonLine::key(const std::string& k) {
  if (!body_.empty()) body_ += ",";
  body_ += "\"" + json_escape(k) + "\":";
}
JsonLine& JsonLine::add(const std::string& k, const std::string& value) {
  key(k);
  body_ += "\"" + json_escape(value) + "\"";
  return *this;
}
JsonLine& JsonLine::add(const std::string& k, int64_t value) {
  key(k);
  body_ += std::to_string(value);
  return *this;
}
// The text goes in unescaped, so the caller must pass complete, valid JSON.
JsonLine& JsonLine::add_raw(const std::string& k, const std::string& json) {
  key(k);
  body_ += json;
  return *this;
}

std::string codec_tag_text(uint32_t tag, bool is_fourcc) {
  if (!is_fourcc) return std::to_string(tag);
  std::string s;
  for (int i = 0; i < 4; ++i) {
    // The lowest byte comes first: 0x31637661 gives "avc1". One unprintable byte turns the whole
    // tag into a decimal number.
    const unsigned char c = static_cast<unsigned char>(tag >> (8 * i));
    if (c < 0x20 || c > 0x7E) return std::to_string(tag);
    s += static_cast<char>(c);
  }
  return s;
}

namespace {

void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

constexpr uint32_t kReplacement = 0xFFFD;

// UTF-16 up to the first zero unit. A byte-order mark is dropped (a swapped
// one switches the byte order); unpaired surrogates show as U+FFFD.
std::string utf16_to_utf8(const uint8_t* p, uint32_t n, bool big_endian) {
  std::string out;
  // big_endian is captured by reference, so flipping it below changes how all later units are
  // read.
  auto unit = [&](uint32_t i) -> uint32_t {
    return big_endian ? (p[i] << 8 | p[i + 1]) : (p[i + 1] << 8 | p[i]);
  };
  uint32_t i = 0;
  if (n >= 2 && (unit(0) == 0xFEFF || unit(0) == 0xFFFE)) {
    if (unit(0) == 0xFFFE) big_endian = !big_endian;
    i = 2;
  }
  // Needs two whole bytes, so an odd last byte is ignored.
  for (; i + 1 < n; i += 2) {
    uint32_t cp = unit(i);
    if (cp == 0) break;
    if (cp >= 0xD800 && cp < 0xDC00) {
      const uint32_t lo = i + 3 < n ? unit(i + 2) : 0;
      if (lo >= 0xDC00 && lo < 0xE000) {
        // Example: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra step of 2 skips
        // the low half just used.
        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        i += 2;
      } else {
        cp = kReplacement;
      }
    } else if (cp >= 0xDC00 && cp < 0xE000) {
      cp = kReplacement;
    }
    append_utf8(out, cp);
  }
  return out;
}

// UTF-8 up to the first zero byte, with every malformed sequence shown as
// U+FFFD so that the output stays valid UTF-8.
std::string utf8_checked(const uint8_t* p, uint32_t n) {
  std::string out;
  for (uint32_t i = 0; i < n && p[i];) {
    const uint32_t len = utf8_sequence(p + i, n - i);
    if (len == 0) {
      append_utf8(out, kReplacement);
      // Skips one byte only: in E2 41 the first becomes U+FFFD and the "A" survives.
      ++i;
      continue;
    }
    out.append(reinterpret_cast<const char*>(p + i), len);
    i += len;
  }
  return out;
}

const char* image_type_name(uint32_t type) {
  switch (type) {
    case ZEN_IMAGE_BMP: return "bmp";
    case ZEN_IMAGE_JPEG: return "jpeg";
    case ZEN_IMAGE_GIF: return "gif";
    case ZEN_IMAGE_PNG: return "png";
    default: return "other";
  }
}

}  // namespace

std::string text_to_utf8(const zen_text& t) {
  if (!t.data) return {};
  switch (t.encoding) {
    case ZEN_TEXT_UTF16LE: return utf16_to_utf8(t.data, t.length, false);
    case ZEN_TEXT_UTF16BE: return utf16_to_utf8(t.data, t.length, true);
    case ZEN_TEXT_UTF8: return utf8_checked(t.data, t.length);
    default: {  // single-byte text (or no code), shown as ISO-8859-1
      std::string out;
      // An ISO-8859-1 byte equals its code point, so E9 becomes C3 A9.
      for (uint32_t i = 0; i < t.length && t.data[i]; ++i) append_utf8(out, t.data[i]);
      return out;
    }
  }
}

// Truncates, not rounds: 12345678 gives "1.234". The sign is written separately because -5000000
// divides to 0 seconds and would lose it; the result is "-0.500".
std::string seconds_text(int64_t t) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%s%lld.%03lld", t < 0 ? "-" : "", static_cast<long long>((t < 0 ? -t : t) / 10000000),
                static_cast<long long>(((t < 0 ? -t : t) / 10000) % 1000));
  return buf;
}

std::vector<std::pair<std::string, std::string>> tag_fields(const zen_tags& tags) {
  // The names follow the slot order of tags.text. A slot added without a name here would leave a
  // null pointer to build a string from.
  static const char* kSlots[ZEN_TAG_TEXT_SLOTS] = {"title",  "artist",   "album",    "genre", "album_artist",
                                                   "author", "composer", "lyricist", "date"};
  std::vector<std::pair<std::string, std::string>> out;
  for (int i = 0; i < ZEN_TAG_TEXT_SLOTS; ++i)
    if (tags.text[i].data) out.emplace_back(kSlots[i], text_to_utf8(tags.text[i]));
  auto number = [&](const char* name, uint32_t v) {
    // Zero counts as not set, so a compilation value of 0 is not shown.
    if (v != ZEN_TAG_NUMBER_ABSENT && v != 0) out.emplace_back(name, std::to_string(v));
  };
  number("year", tags.year);
  number("track", tags.track_number);
  number("tracks", tags.track_count);
  number("disc", tags.disc_number);
  number("compilation", tags.compilation);
  if (tags.location.data) out.emplace_back("location", text_to_utf8(tags.location));
  return out;
}

std::string tags_json(const zen_tags& tags) {
  JsonLine line("tags");
  for (const auto& [k, v] : tag_fields(tags)) {
    // These must be the names tag_fields passes to number(); a name missing here would come out as
    // a quoted string.
    const bool numeric = k == "year" || k == "track" || k == "tracks" || k == "disc" || k == "compilation";
    if (numeric)
      line.add_raw(k, v);
    else
      line.add(k, v);
  }
  std::string pics = "[";
  const uint32_t count = tags.picture_count <= ZEN_TAG_MAX_PICTURES ? tags.picture_count : ZEN_TAG_MAX_PICTURES;
  for (uint32_t i = 0; i < count; ++i) {
    if (i) pics += ",";
    pics += "{\"image_type\":" + std::to_string(tags.pictures[i].image_type) + ",\"format\":\"" +
            image_type_name(tags.pictures[i].image_type) + "\",\"size\":" + std::to_string(tags.pictures[i].size) + "}";
  }
  pics += "]";
  line.add_raw("pictures", pics);
  return line.str();
}

}  // namespace probe
