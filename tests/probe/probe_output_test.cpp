// The probe's JSON strings: valid UTF-8 passes, everything else is escaped.
#include <gtest/gtest.h>

#include <string>

#include "output.h"

namespace {

TEST(ProbeJson, StringsAreEscapedAndBytesOutsideUtf8BecomeCodePoints) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"plain", "plain"},
      {"\"q\" \\ \n\r\t", "\\\"q\\\" \\\\ \\n\\r\\t"},
      {std::string("\x01\x1f\0", 3), "\\u0001\\u001f\\u0000"},
      {"\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"\xFF\xFE", "\\u00ff\\u00fe"},
      {"cut \xE2\x82", "cut \\u00e2\\u0082"},
      {"\xC0\xAF", "\\u00c0\\u00af"},               // overlong
      {"\xED\xA0\x80", "\\u00ed\\u00a0\\u0080"},     // a surrogate
      {"\xF4\x90\x80\x80", "\\u00f4\\u0090\\u0080\\u0080"},  // above U+10FFFF
      {"\x80" "A", "\\u0080A"},
  };
  for (const auto& c : cases) EXPECT_EQ(probe::json_escape(c.in), c.want) << c.in;
}

}  // namespace
