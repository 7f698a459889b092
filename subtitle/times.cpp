/*
 * Turns clock times and TTML time expressions into 100 ns units. read_clock needs just peek and
 * get from its source, so one template serves both file readers and strings, while a ClockSyntax
 * sets the separators, the meaning of the last field and the treatment of large sums.
 * parse_ttml_time counts colons to choose between read_clock and a number with a unit.
 */
#include "subtitle/times.h"

#include <algorithm>

#include "subtitle/model.h"

namespace zen::sub {

namespace {

// Digits accumulate in 32 bits and wrap there; the wider return type gives read_clock room for its
// products.
template <class Source>
std::optional<uint64_t> field(Source& src) {
  if (!is_digit(src.peek())) return std::nullopt;
  uint32_t v = 0;
  while (is_digit(src.peek())) v = v * 10 + (src.get() - '0');
  return v;
}

// Decimal digits of a second as milliseconds (first three digits count).
template <class Source>
std::optional<uint64_t> decimal_millis(Source& src) {
  if (!is_digit(src.peek())) return std::nullopt;
  uint64_t ms = 0;
  int digits = 0;
  while (is_digit(src.peek())) {
    const uint32_t d = src.get() - '0';
    // Later digits are consumed but not counted: ".4567" gives 456, while ".45" is padded to 450
    // below.
    if (digits < 3) ms = ms * 10 + d;
    ++digits;
  }
  for (; digits < 3; ++digits) ms *= 10;
  return ms;
}

}  // namespace

template <class Source>
std::optional<int64_t> read_clock(Source& src, const ClockSyntax& syntax) {
  auto h = field(src);
  if (!h || src.peek() != ':') return std::nullopt;
  src.get();
  auto m = field(src);
  if (!m || src.peek() != ':') return std::nullopt;
  src.get();
  auto s = field(src);
  if (!s) return std::nullopt;
  std::optional<uint64_t> frac = 0;
  const uint32_t sep = src.peek();
  if (sep != kEnd && sep < 0x80 && syntax.last_separators.find(static_cast<char>(sep)) != std::string_view::npos) {
    src.get();
    frac = syntax.fraction == Fraction::kMillis ? field(src) : decimal_millis(src);
    // A separator without digits fails even where the fraction is optional.
    if (!frac) return std::nullopt;
  } else if (!syntax.fraction_optional) {
    return std::nullopt;
  }
  if (syntax.wrap32) {
    // The sum is cut to 32 bits: 0:00:01,500 gives 1500 ms, and 1193:02:47,296 is exactly 2^32 ms
    // and wraps to 0.
    const uint32_t ms = static_cast<uint32_t>(*h * 3'600'000u + *m * 60'000u + *s * 1'000u + *frac);
    return int64_t{ms} * 10'000;
  }
  // Fields are at most 2^32 - 1: the sum stays far inside 64 bits.
  const uint64_t ms = *h * 3'600'000 + *m * 60'000 + *s * 1'000 + *frac;
  // Compared before multiplying, so the product cannot overflow.
  return clamp_time(static_cast<int64_t>(ms > uint64_t(kMaxTime) / 10'000 ? uint64_t(kMaxTime) : ms * 10'000));
}

// The header only declares the template, so each source type used elsewhere needs an instantiation
// here.
template std::optional<int64_t> read_clock<TextReader>(TextReader&, const ClockSyntax&);
template std::optional<int64_t> read_clock<StringSource>(StringSource&, const ClockSyntax&);

std::optional<int64_t> parse_ttml_time(std::string_view text) {
  while (!text.empty() && is_space(uint8_t(text.front()))) text.remove_prefix(1);
  while (!text.empty() && is_space(uint8_t(text.back()))) text.remove_suffix(1);
  const size_t colons = std::count(text.begin(), text.end(), ':');
  if (colons >= 2) {
    StringSource src(text);
    // HH:MM:SS:nnn when a third colon follows the seconds, else HH:MM:SS(.fff).
    auto t = read_clock(src, colons >= 3 ? kTtmlColonClock : kTtmlPointClock);
    // Text left after the time makes the whole value invalid.
    return t && src.rest().empty() ? t : std::nullopt;
  }
  // Offset time: a number and a unit.
  size_t used = 0;
  const double value = parse_decimal(text, &used);
  if (used == 0) return std::nullopt;
  const std::string_view unit = text.substr(used);
  double scale = 0;
  if (unit == "h") scale = 3600.0 * 1e7;
  else if (unit == "m") scale = 60.0 * 1e7;
  else if (unit == "s") scale = 1e7;
  else if (unit == "ms") scale = 1e4;
  else return std::nullopt;
  // "1.5s" gives 15,000,000. The limit is tested as a double because converting an out-of-range
  // double to an integer is undefined.
  const double t = value * scale;
  return t >= double(kMaxTime) ? kMaxTime : static_cast<int64_t>(t);
}

}  // namespace zen::sub
