/*
 * Pins down the rules of the tag record: which source wins, who owns the bytes and what a failure
 * leaves behind. A text slot keeps its first value unless it is replaced, a number keeps its last,
 * and pictures are appended up to a limit of sixteen. Buffers come from an allocator that can be
 * swapped, which lets a test make an allocation fail between two calls. Results are read through
 * record(), and a reference taken from it once sees later changes, even those of clear().
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/tags.h"

namespace zen {
namespace {

// Measures with strlen, so a text ends at its first zero byte.
std::span<const uint8_t> bytes(const char* s) { return {reinterpret_cast<const uint8_t*>(s), std::strlen(s)}; }

// An allocator reports failure by returning null, not by throwing.
uint8_t* no_memory(size_t) { return nullptr; }

TEST(ImageType, FromTheFirstBytes) {
  // Each format needs only its own leading bytes: two are enough for BMP, and PNG matches here
  // with six of its signature's eight. Shorter heads, down to an empty one, give OTHER.
  const struct {
    std::vector<uint8_t> head;
    uint32_t want;
  } cases[] = {
      {{'B', 'M', 0, 0}, ZEN_IMAGE_BMP},
      {{'B', 'M'}, ZEN_IMAGE_BMP},
      {{0xFF, 0xD8, 0xFF, 0xE0}, ZEN_IMAGE_JPEG},
      {{'G', 'I', 'F', '8', '9', 'a'}, ZEN_IMAGE_GIF},
      {{0x89, 'P', 'N', 'G', 0x0D, 0x0A}, ZEN_IMAGE_PNG},
      {{0x89, 'P', 'N'}, ZEN_IMAGE_OTHER},  // cut short
      {{'G', 'I'}, ZEN_IMAGE_OTHER},
      {{'B'}, ZEN_IMAGE_OTHER},
      {{}, ZEN_IMAGE_OTHER},
      {{'R', 'I', 'F', 'F'}, ZEN_IMAGE_OTHER},
  };
  for (const auto& c : cases) EXPECT_EQ(sniff_image_type(c.head), c.want) << c.head.size();
}

TEST(TagRecord, StartsEmptyAndUnmarked) {
  TagRecord tags;
  // The host gets no record until mark() is called, even though record() already works.
  EXPECT_EQ(tags.host_pointer(), nullptr);
  const zen_tags& r = *tags.record();
  for (const zen_text& t : r.text) EXPECT_EQ(t.data, nullptr);
  EXPECT_EQ(r.year, 0u);
  EXPECT_EQ(r.picture_count, 0u);
  tags.mark();
  EXPECT_EQ(tags.host_pointer(), tags.record());
  // Absent is a value of its own, distinct from the 0 that numbers start with, so a parser has to
  // ask for it.
  tags.mark_numbers_absent();
  EXPECT_EQ(r.year, ZEN_TAG_NUMBER_ABSENT);
  EXPECT_EQ(r.track_number, ZEN_TAG_NUMBER_ABSENT);
  EXPECT_EQ(r.track_count, ZEN_TAG_NUMBER_ABSENT);
  EXPECT_EQ(r.disc_number, ZEN_TAG_NUMBER_ABSENT);
  EXPECT_EQ(r.compilation, ZEN_TAG_NUMBER_ABSENT);
}

TEST(TagRecord, FirstTextWinsWithTerminatorsCountedOrNot) {
  TagRecord tags;
  EXPECT_TRUE(tags.set_text(ZEN_TAG_TITLE, ZEN_TEXT_UTF8, bytes("First")));
  // The slot is taken, so the second text is refused even though its encoding differs; the first
  // stays untouched.
  EXPECT_FALSE(tags.set_text(ZEN_TAG_TITLE, ZEN_TEXT_8BIT, bytes("Second")));
  const zen_text& t = tags.record()->text[ZEN_TAG_TITLE];
  EXPECT_EQ(t.encoding, ZEN_TEXT_UTF8);
  EXPECT_EQ(t.length, 5u);
  // Two zero bytes follow the text by default but are not in its length: 5 counted, 7 compared.
  EXPECT_EQ(std::memcmp(t.data, "First\0\0", 7), 0);

  EXPECT_TRUE(tags.set_text(ZEN_TAG_ARTIST, ZEN_TEXT_8BIT, bytes("v1"), 1));
  EXPECT_EQ(tags.text(ZEN_TAG_ARTIST).length, 2u);
  EXPECT_EQ(tags.text(ZEN_TAG_ARTIST).data[2], 0);
  const uint8_t utf16be_a[] = {0x00, 0x41};
  // The last argument makes the terminator count: 2 bytes of text and 2 zeros give length 4. The
  // empty date below gives 0 + 2 = 2 in the same way.
  EXPECT_TRUE(tags.set_text(ZEN_TAG_ALBUM, ZEN_TEXT_UTF16BE, utf16be_a, 2, true));
  EXPECT_EQ(tags.text(ZEN_TAG_ALBUM).length, 4u);
  EXPECT_EQ(std::memcmp(tags.text(ZEN_TAG_ALBUM).data, "\x00\x41\0\0", 4), 0);
  EXPECT_TRUE(tags.set_text(ZEN_TAG_DATE, ZEN_TEXT_UTF8, {}, 2, true));
  EXPECT_EQ(tags.text(ZEN_TAG_DATE).length, 2u);
  EXPECT_TRUE(tags.set_text(ZEN_TAG_GENRE, ZEN_TEXT_UTF8, {}, 0));
  EXPECT_NE(tags.text(ZEN_TAG_GENRE).data, nullptr);  // an empty text still fills the slot
  EXPECT_EQ(tags.text(ZEN_TAG_GENRE).length, 0u);

  EXPECT_TRUE(tags.replace_text(ZEN_TAG_TITLE, ZEN_TEXT_8BIT, bytes("Third")));
  EXPECT_EQ(std::memcmp(tags.text(ZEN_TAG_TITLE).data, "Third", 5), 0);
  EXPECT_EQ(tags.text(ZEN_TAG_TITLE).encoding, ZEN_TEXT_8BIT);

  // Slots outside 0 to ZEN_TAG_TEXT_SLOTS - 1 are refused when set and read as a text without
  // data.
  EXPECT_FALSE(tags.set_text(-1, ZEN_TEXT_UTF8, bytes("x")));
  EXPECT_FALSE(tags.set_text(ZEN_TAG_TEXT_SLOTS, ZEN_TEXT_UTF8, bytes("x")));
  EXPECT_EQ(tags.text(ZEN_TAG_TEXT_SLOTS).data, nullptr);

  EXPECT_TRUE(tags.set_location(ZEN_TEXT_UTF8, bytes("+48.85+002.29/"), 2, true));
  EXPECT_FALSE(tags.set_location(ZEN_TEXT_UTF8, bytes("+00.00+000.00/")));
  // 14 characters and 2 counted zeros. The location keeps its first value, as the text slots do.
  EXPECT_EQ(tags.record()->location.length, 16u);
}

TEST(TagRecord, LastNumberWins) {
  TagRecord tags;
  tags.set_year(1999);
  tags.set_year(2004);
  tags.set_track(3);
  tags.set_track_count(12);
  tags.set_disc(2);
  tags.set_compilation(1);
  // The frame rate is handed over as the bits of a float and stored unchanged, so it can be
  // compared exactly.
  tags.set_capture_fps_bits(0x41F00000);  // 30.0f
  const zen_tags& r = *tags.record();
  EXPECT_EQ(r.year, 2004u);
  EXPECT_EQ(r.track_number, 3u);
  EXPECT_EQ(r.track_count, 12u);
  EXPECT_EQ(r.disc_number, 2u);
  EXPECT_EQ(r.compilation, 1u);
  EXPECT_EQ(r.capture_fps_bits, 0x41F00000u);
}

TEST(TagRecord, KeepsSixteenPicturesAndPassesOverTheRest) {
  // A borrowed picture is stored as the caller's pointer, so these bytes must outlive the record's
  // use of them; static storage sees to that.
  static const uint8_t kept_payload[] = {0xFF, 0xD8, 0xFF, 0xE0};
  TagRecord tags;
  const uint8_t png[] = {0x89, 'P', 'N', 'G', 1, 2, 3};
  // 14 copies, one borrowed and one adopted picture make 16, so all three ways of adding share one
  // limit.
  for (int i = 0; i < 14; ++i) EXPECT_TRUE(tags.add_picture(png, sniff_image_type(png)));
  EXPECT_TRUE(tags.add_borrowed_picture(kept_payload, sizeof kept_payload, ZEN_IMAGE_JPEG));
  auto own = std::make_unique<uint8_t[]>(3);
  EXPECT_TRUE(tags.adopt_picture(std::move(own), 3, ZEN_IMAGE_OTHER));
  EXPECT_TRUE(tags.pictures_full());
  EXPECT_FALSE(tags.add_picture(png, ZEN_IMAGE_PNG));
  EXPECT_FALSE(tags.add_borrowed_picture(kept_payload, 4, ZEN_IMAGE_JPEG));
  EXPECT_FALSE(tags.adopt_picture(std::make_unique<uint8_t[]>(1), 1, ZEN_IMAGE_OTHER));
  const zen_tags& r = *tags.record();
  EXPECT_EQ(r.picture_count, 16u);
  EXPECT_EQ(r.pictures[0].size, sizeof png);
  EXPECT_EQ(r.pictures[0].image_type, ZEN_IMAGE_PNG);
  EXPECT_NE(r.pictures[0].data, png);  // a copy
  EXPECT_EQ(std::memcmp(r.pictures[13].data, png, sizeof png), 0);
  EXPECT_EQ(r.pictures[14].data, kept_payload);
  EXPECT_EQ(r.pictures[15].size, 3u);
  tags.clear();  // frees the copies and the adopted buffer, leaves the borrowed bytes alone
  EXPECT_EQ(r.picture_count, 0u);
  // clear() also resets the slots themselves, not just the count, so no stale pointer to the
  // borrowed bytes remains.
  EXPECT_EQ(r.pictures[14].data, nullptr);
  EXPECT_EQ(kept_payload[0], 0xFF);
}

TEST(TagRecord, EmptyPictureIsStoredWithSizeZero) {
  TagRecord tags;
  EXPECT_EQ(sniff_image_type({}), ZEN_IMAGE_OTHER);
  EXPECT_TRUE(tags.add_picture({}, ZEN_IMAGE_OTHER));
  EXPECT_EQ(tags.record()->pictures[0].size, 0u);
  // Data is not null even at size 0, which tells a stored empty picture from an unused slot.
  EXPECT_NE(tags.record()->pictures[0].data, nullptr);
}

TEST(TagRecord, AllocationFailureLeavesTheSlotEmptyAndTheNextSourceCanFillIt) {
  TagRecord tags;
  tags.set_allocator(no_memory);
  EXPECT_FALSE(tags.set_text(ZEN_TAG_TITLE, ZEN_TEXT_UTF8, bytes("lost")));
  EXPECT_FALSE(tags.has_text(ZEN_TAG_TITLE));
  EXPECT_FALSE(tags.add_picture(bytes("GIF89a"), ZEN_IMAGE_GIF));
  // A picture whose copy failed is not counted, so there is no entry without data.
  EXPECT_EQ(tags.record()->picture_count, 0u);
  EXPECT_FALSE(tags.set_location(ZEN_TEXT_UTF8, bytes("x")));
  EXPECT_EQ(tags.record()->location.data, nullptr);

  // The nothrow form keeps to the allocator's contract: null on failure, no exception.
  tags.set_allocator([](size_t n) -> uint8_t* { return new (std::nothrow) uint8_t[n]; });
  EXPECT_TRUE(tags.set_text(ZEN_TAG_TITLE, ZEN_TEXT_UTF8, bytes("kept")));
  tags.set_allocator(no_memory);
  EXPECT_FALSE(tags.replace_text(ZEN_TAG_TITLE, ZEN_TEXT_UTF8, bytes("new")));
  // A replacement that fails does not bring the old text back: "kept" is gone and the slot is
  // empty, so a later source can fill it.
  EXPECT_FALSE(tags.has_text(ZEN_TAG_TITLE));
}

TEST(TagRecord, ClearReleasesEverythingAndUnmarks) {
  TagRecord tags;
  tags.set_text(ZEN_TAG_COMPOSER, ZEN_TEXT_UTF16LE, bytes("a\0b\0"));
  tags.set_location(ZEN_TEXT_UTF8, bytes("loc"));
  tags.add_picture(bytes("BM.."), ZEN_IMAGE_BMP);
  tags.set_year(7);
  tags.mark();
  tags.clear();
  EXPECT_EQ(tags.host_pointer(), nullptr);
  EXPECT_FALSE(tags.has_text(ZEN_TAG_COMPOSER));
  EXPECT_EQ(tags.record()->year, 0u);
  // The record can be used again after clear(). This call succeeds only because the slot was
  // really emptied, as a filled one refuses a second text.
  EXPECT_TRUE(tags.set_text(ZEN_TAG_COMPOSER, ZEN_TEXT_UTF8, bytes("again")));
  // The destructor releases the rest (the sanitized run checks for leaks).
}

}  // namespace
}  // namespace zen
