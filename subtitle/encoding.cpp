#include "subtitle/encoding.h"

#include "zendra/zendra.h"

namespace zen::sub {

namespace {

// Number of continuation bytes a lead byte asks for; -1 for a byte that
// cannot lead.
int continuation_count(uint8_t b) {
  if (b < 0x80) return 0;
  if (b < 0xC0) return -1;
  if (b < 0xE0) return 1;
  if (b < 0xF0) return 2;
  if (b < 0xF5) return 3;
  return -1;
}

bool is_continuation(uint8_t b) { return (b & 0xC0) == 0x80; }

// Checks the sequences that start in [from, to); their continuation bytes
// may lie up to the end of the data.
bool check_range(Bytes data, size_t from, size_t to) {
  size_t i = from;
  while (i < to) {
    const int n = continuation_count(data[i]);
    if (n < 0) return false;
    for (int k = 1; k <= n; ++k) {
      if (i + k >= data.size()) return true;  // cut by the end of the window
      if (!is_continuation(data[i + k])) return false;
    }
    i += 1 + n;
  }
  return true;
}

}  // namespace

bool is_utf8(Bytes data) { return check_range(data, 0, data.size()); }

uint32_t detect_encoding(Bytes head) {
  if (head.size() >= 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) return ZEN_TEXT_UTF8;
  if (head.size() >= 2 && head[0] == 0xFE && head[1] == 0xFF) return ZEN_TEXT_UTF16BE;
  if (head.size() >= 2 && head[0] == 0xFF && head[1] == 0xFE) return ZEN_TEXT_UTF16LE;
  const size_t len = head.size();
  size_t from = len / 10;
  const size_t to = len >= 5 ? len - 5 : 0;
  for (int k = 0; k < 3 && from < to && is_continuation(head[from]); ++k) ++from;
  if (from >= to) return ZEN_TEXT_UTF8;
  return check_range(head, from, to) ? ZEN_TEXT_UTF8 : ZEN_TEXT_8BIT;
}

size_t bom_length(Bytes head, uint32_t encoding) {
  if (encoding == ZEN_TEXT_UTF8)
    return head.size() >= 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF ? 3 : 0;
  if (encoding == ZEN_TEXT_UTF16LE) return head.size() >= 2 && head[0] == 0xFF && head[1] == 0xFE ? 2 : 0;
  if (encoding == ZEN_TEXT_UTF16BE) return head.size() >= 2 && head[0] == 0xFE && head[1] == 0xFF ? 2 : 0;
  return 0;
}

void utf16_to_utf8(Bytes units, bool big_endian, std::string& out) {
  const size_t at = out.size();
  out.resize(at + utf16_to_utf8_bound(units.size()));
  const Utf16Result r =
      zen::utf16_to_utf8(units, big_endian ? ByteOrder::kBig : ByteOrder::kLittle,
                         std::span<uint8_t>(reinterpret_cast<uint8_t*>(out.data()) + at, out.size() - at), false);
  out.resize(at + r.written);
}

}  // namespace zen::sub
