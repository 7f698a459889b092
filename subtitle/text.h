// Reading subtitle text: a window of bytes over a host handle (the text
// buffer of the C interface) and a character view of it that keeps the file
// offset of every character. In UTF-16 files a character is one 16-bit unit
// in the file's byte order, so markup written in ASCII matches in either
// order and an offset always falls on a unit boundary.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zendra/subtitle.h"

namespace zen::sub {

inline constexpr uint32_t kEnd = 0xFFFFFFFFu;  // no character: the data has ended

inline bool is_utf16(uint32_t encoding) { return encoding == ZEN_TEXT_UTF16LE || encoding == ZEN_TEXT_UTF16BE; }

// Text buffer operations behind the ssub_buf_ entry points.
int32_t buf_init(zen_sub_text_buf& b, const zen_host_io* io, void* handle, uint32_t size, uint32_t encoding);
void buf_deinit(zen_sub_text_buf& b);
void buf_reset(zen_sub_text_buf& b);
// Moves the available bytes to the front and reads up to n more (as many as
// fit); the number read. Stops short of 4 GiB, which a u32 offset cannot pass.
uint32_t buf_fill(zen_sub_text_buf& b, uint32_t n);
// Reads len bytes at offset into the data area (at most its capacity); the number read.
uint32_t buf_read_at(zen_sub_text_buf& b, uint64_t offset, uint32_t len);

// White space of the subtitle formats: NUL, TAB, LF, CR and space.
constexpr bool is_space(uint32_t c) { return c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' '; }
constexpr bool is_digit(uint32_t c) { return c >= '0' && c <= '9'; }
constexpr uint32_t ascii_upper(uint32_t c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }

// A decimal number "digits[.digits]" at the start of s (a leading point is
// allowed); *used receives the characters taken, 0 when no digit was found.
// Locale-independent, unlike the C library's conversions.
inline double parse_decimal(std::string_view s, size_t* used) {
  double whole = 0, frac = 0, scale = 1;
  size_t i = 0;
  bool digit = false;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, digit = true) whole = whole * 10 + (s[i] - '0');
  if (i < s.size() && s[i] == '.') {
    size_t j = i + 1;
    for (; j < s.size() && s[j] >= '0' && s[j] <= '9'; ++j, digit = true) {
      frac = frac * 10 + (s[j] - '0');
      scale *= 10;
    }
    if (digit) i = j;
  }
  *used = digit ? i : 0;
  return digit ? whole + frac / scale : 0;
}

inline bool starts_with(std::string_view s, std::string_view prefix, bool icase) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    const uint32_t a = uint8_t(s[i]), b = uint8_t(prefix[i]);
    if (icase ? ascii_upper(a) != ascii_upper(b) : a != b) return false;
  }
  return true;
}

// Characters of one text buffer. The view keeps no state of its own, so any
// number of them may be made over a buffer.
class TextReader {
 public:
  explicit TextReader(zen_sub_text_buf& b)
      : b_(b), width_(is_utf16(b.encoding) ? 2 : 1), big_endian_(b.encoding == ZEN_TEXT_UTF16BE) {}

  // The character k places ahead, kEnd past the data. k stays small (a few
  // dozen): the window holds capacity / width characters.
  uint32_t peek(size_t k = 0);
  uint32_t get();
  void skip(size_t n) {
    while (n-- > 0 && get() != kEnd) {
    }
  }
  bool at_end() { return peek() == kEnd; }
  // File offset of the next character.
  uint64_t offset() const { return b_.offset; }
  uint32_t width() const { return width_; }

  // True when the next characters spell s (ASCII; icase: letters in either case).
  bool looking_at(std::string_view s, bool icase = false);
  // As looking_at, and consumes them when they do.
  bool accept(std::string_view s, bool icase = false);
  // Consumes up to and including c; false when the data ends first.
  bool skip_past(uint32_t c);
  // Consumes up to and including the sequence s; false when the data ends first.
  bool skip_past(std::string_view s, bool icase = false);
  // Consumes the rest of the line and its LF; false at the end of the data.
  bool skip_line() { return skip_past('\n'); }
  void skip_space() {
    while (is_space(peek())) get();
  }
  void skip_set(std::string_view set);
  // A decimal number (wrapping at 32 bits); nothing when no digit is next.
  std::optional<uint32_t> number();
  // Up to max_chars digits and points as a number; nothing without a digit.
  std::optional<double> decimal(int max_chars = 9);

  // Offset where a block of text lines starting here ends: before the first
  // blank line, or at the end of the data. Leaves the reader at that point.
  uint64_t measure_block();
  // Offset of the end of this line (before its CR LF or LF); leaves the
  // reader after the line break.
  uint64_t measure_line();

 private:
  zen_sub_text_buf& b_;
  uint32_t width_;
  bool big_endian_;
};

}  // namespace zen::sub
