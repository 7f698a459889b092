// Clock times of the subtitle formats (H:MM:SS with a fraction), read from
// a TextReader or from a string such as an attribute value.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "subtitle/text.h"

namespace zen::sub {

// Characters of a string with the reader's peek/get interface.
class StringSource {
 public:
  explicit StringSource(std::string_view s) : s_(s) {}
  uint32_t peek(size_t k = 0) const { return pos_ + k < s_.size() ? uint8_t(s_[pos_ + k]) : kEnd; }
  uint32_t get() { return pos_ < s_.size() ? uint8_t(s_[pos_++]) : kEnd; }
  std::string_view rest() const { return s_.substr(pos_); }

 private:
  std::string_view s_;
  size_t pos_ = 0;
};

// How the last field of a clock time counts.
enum class Fraction : uint8_t {
  kMillis,     // a number of milliseconds as written (",5" is 5 ms)
  kDecimal,    // decimal digits of a second (".5" is 500 ms, ".05" 50 ms)
};

struct ClockSyntax {
  std::string_view last_separators;  // characters allowed before the last field
  Fraction fraction;
  bool fraction_optional;  // H:MM:SS alone is a time
  bool wrap32;             // the millisecond sum wraps at 32 bits
};

inline constexpr ClockSyntax kSrtClock{".,", Fraction::kMillis, false, true};
inline constexpr ClockSyntax kSsaClock{".", Fraction::kDecimal, false, false};
inline constexpr ClockSyntax kTtmlColonClock{":", Fraction::kMillis, true, false};
inline constexpr ClockSyntax kTtmlPointClock{".", Fraction::kDecimal, true, false};

// H:M:S<sep>fraction in 100 ns units; nothing when a field or separator is
// missing (the characters read stay consumed).
template <class Source>
std::optional<int64_t> read_clock(Source& src, const ClockSyntax& syntax);

// A TTML time expression: a clock time (HH:MM:SS, with ":nnn" milliseconds
// or a decimal fraction) or an offset time ("1.5s", "1500ms", "2m", "1h").
std::optional<int64_t> parse_ttml_time(std::string_view text);

}  // namespace zen::sub
