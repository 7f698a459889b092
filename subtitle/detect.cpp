/*
 * Slides over the first bytes and tries the same tests at each offset, so the earliest marker that
 * matches names the format. WEBVTT is looked for beforehand, at offsets 0 to 9, and ends the
 * search as unknown. Probe hides the character width from the tests.
 */
#include "subtitle/detect.h"

#include <string_view>

#include "subtitle/text.h"
#include "zendra/media_types.h"

namespace zen::sub {

namespace {

// The first rule that matches at a position decides.
struct Probe {
  Bytes head;
  size_t step;

  // The character k steps after pos, or -1 past the bytes.
  int at(size_t pos, size_t k) const {
    const size_t i = pos + k * step;
    return i < head.size() ? head[i] : -1;
  }
  bool spells(size_t pos, std::string_view s) const {
    for (size_t k = 0; k < s.size(); ++k)
      if (at(pos, k) != uint8_t(s[k])) return false;
    return true;
  }
};

}  // namespace

uint32_t detect_format(Bytes head, uint32_t encoding) {
  const Probe p{head, is_utf16(encoding) ? size_t{2} : size_t{1}};
  for (size_t pos = 0; pos < 10; ++pos)
    if (p.spells(pos, "WEBVTT")) return MT_SUB_UNKNOWN;
  const size_t last = p.step == 2 ? 4089 : 4092;
  bool xml = false;
  // pos moves one byte even in UTF-16, so both byte orders line up: big-endian "FOR" is 00 46 00
  // 4F 00 52 and matches at offset 1.
  for (size_t pos = 0; pos <= last && pos < head.size(); ++pos) {
    const int c = p.at(pos, 0);
    if (c == '{') {
      const int n = p.at(pos, 1);
      if ((n >= '0' && n <= '9') || n == '}') return MT_SUB_MICRODVD;
    }
    if (p.spells(pos, "xml")) xml = true;
    if (p.spells(pos, "-->")) return MT_SUB_SRT;
    // Counts only once "xml" has been met.
    if (xml && p.spells(pos, "<tt")) return MT_SUB_TTML;
    if (c == '<') {
      const int s = p.at(pos, 1), n = p.at(pos, 2);
      if ((s == 'S' || s == 's') && (n == 'A' || n == 'Y' || n == 'a' || n == 'y')) return MT_SUB_SAMI;
    }
    if (p.spells(pos, "FOR")) return MT_SUB_MPSUB;
    if (p.spells(pos, "[Scr")) return MT_SUB_SSA;
    if (p.spells(pos, "[IN")) return MT_SUB_SUBVIEWER;
  }
  return MT_SUB_UNKNOWN;
}

}  // namespace zen::sub
