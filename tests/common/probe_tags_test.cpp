// The probe's display of the tag record: texts in every encoding shown as
// UTF-8, numbers that are present, pictures as type and size.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/tags.h"
#include "output.h"

namespace zen {
namespace {

// The length is passed in because many of these texts hold zero bytes: strlen would see one byte
// in "H\0i\0".
std::span<const uint8_t> b(const char* s, size_t n) { return {reinterpret_cast<const uint8_t*>(s), n}; }

TEST(ProbeTags, TextsAreShownAsUtf8WhateverTheirEncoding) {
  // A byte order mark beats the declared encoding: FE FF in a text marked little-endian switches
  // it to big-endian. The surrogate pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600,
  // four bytes in UTF-8. A zero unit ends the text, and an odd last byte is dropped.
  const struct {
    uint32_t encoding;
    std::string bytes, want;
  } cases[] = {
      {ZEN_TEXT_8BIT, "Caf\xE9", "Caf\xC3\xA9"},
      {0, "plain", "plain"},
      {ZEN_TEXT_UTF8, "\xE2\x82\xAC 5", "\xE2\x82\xAC 5"},
      {ZEN_TEXT_UTF8, std::string("ok\0junk", 7), "ok"},
      {ZEN_TEXT_UTF8, "bad\xC3", "bad\xEF\xBF\xBD"},                      // cut sequence
      {ZEN_TEXT_UTF8, "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},            // overlong
      {ZEN_TEXT_UTF16LE, std::string("H\0i\0", 4), "Hi"},
      {ZEN_TEXT_UTF16LE, std::string("\xFF\xFEH\0", 4), "H"},             // BOM dropped
      {ZEN_TEXT_UTF16LE, std::string("\xFE\xFF\0H", 4), "H"},             // swapped BOM
      {ZEN_TEXT_UTF16BE, std::string("\0H\0i\0\0\0x", 8), "Hi"},
      {ZEN_TEXT_UTF16BE, std::string("\xD8\x3D\xDE\x00", 4), "\xF0\x9F\x98\x80"},  // surrogate pair
      {ZEN_TEXT_UTF16BE, std::string("\xD8\x3D\0A", 4), "\xEF\xBF\xBD" "A"},      // lone surrogate
      {ZEN_TEXT_UTF16BE, std::string("\0A\0", 3), "A"},                   // odd length
  };
  for (const auto& c : cases) {
    // A fresh record for each case, since a filled title slot would refuse the next text.
    TagRecord tags;
    ASSERT_TRUE(tags.set_text(ZEN_TAG_TITLE, c.encoding, b(c.bytes.data(), c.bytes.size())));
    EXPECT_EQ(probe::text_to_utf8(tags.text(ZEN_TAG_TITLE)), c.want) << c.encoding << " " << c.bytes;
  }
}

TEST(ProbeTags, JsonLineHoldsTextsPresentNumbersAndPictures) {
  TagRecord tags;
  // Has to come before the setters: numbers start at 0, which is not the absent value. Those left
  // unset afterwards, such as the track count, stay out of the JSON.
  tags.mark_numbers_absent();
  tags.set_text(ZEN_TAG_TITLE, ZEN_TEXT_UTF8, b("A \"quoted\" title", 16));
  tags.set_text(ZEN_TAG_ALBUM_ARTIST, ZEN_TEXT_UTF16LE, b("V\0A\0", 4));
  tags.set_year(2001);
  tags.set_track(4);
  const uint8_t jpeg[] = {0xFF, 0xD8, 0xFF, 0xE0, 0, 0};
  tags.add_picture(jpeg, sniff_image_type(jpeg));
  // An empty picture is still listed, with size 0.
  tags.add_picture({}, ZEN_IMAGE_OTHER);
  EXPECT_EQ(probe::tags_json(*tags.record()),
            "{\"type\":\"tags\",\"title\":\"A \\\"quoted\\\" title\",\"album_artist\":\"VA\",\"year\":2001,"
            "\"track\":4,\"pictures\":[{\"image_type\":501,\"format\":\"jpeg\",\"size\":6},"
            "{\"image_type\":699,\"format\":\"other\",\"size\":0}]}");
  const auto fields = probe::tag_fields(*tags.record());
  // Two texts and two numbers; the pictures add no field.
  ASSERT_EQ(fields.size(), 4u);
  EXPECT_EQ(fields[1].first, "album_artist");
  EXPECT_EQ(fields[1].second, "VA");
}

}  // namespace
}  // namespace zen
