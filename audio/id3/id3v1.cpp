/*
 * Fills the gaps in a tag record from the fixed 128-byte block at the end of a file. One cursor
 * reads the fields strictly in file order, so each read decides where the next one starts. A value
 * already in the record wins over the one found here.
 */
#include "audio/id3/id3v1.h"

#include <algorithm>

#include "audio/id3/genres.h"
#include "common/cursor.h"

namespace zen::id3 {
namespace {

constexpr size_t kTextField = 30;
constexpr uint32_t kTerminator = 1;

// A fixed text field up to its first zero byte.
Bytes field_text(Bytes field) {
  const auto end = std::find(field.begin(), field.end(), uint8_t{0});
  return field.first(static_cast<size_t>(end - field.begin()));
}

bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }

}  // namespace

bool parse_v1(std::span<const uint8_t> tag, TagRecord& tags, const V1Rules& rules) {
  if (tag.size() < kV1Size || tag[0] != 'T' || tag[1] != 'A' || tag[2] != 'G') return false;
  ByteCursor c(tag.first(kV1Size));
  c.skip(3);
  for (int slot : {ZEN_TAG_TITLE, ZEN_TAG_ARTIST, ZEN_TAG_ALBUM}) {
    const Bytes text = field_text(c.bytes(kTextField));
    if (!tags.has_text(slot)) tags.set_text(slot, ZEN_TEXT_8BIT, text, kTerminator);
  }
  const Bytes year = c.bytes(4);
  // All four bytes must be digits: "1999" gives 1999, while "199 " or a zeroed field leaves the
  // year as it was.
  if (tags.raw().year == rules.unset_number && std::all_of(year.begin(), year.end(), is_digit)) {
    uint32_t v = 0;
    for (uint8_t d : year) v = v * 10 + (d - '0');
    tags.set_year(v);
  }
  const Bytes comment = c.bytes(kTextField);
  // A zero in byte 28 and a nonzero byte 29 mean that the comment's last byte is a track number.
  if (tags.raw().track_number == rules.unset_number && comment[28] == 0 && comment[29] != 0)
    tags.set_track(comment[29]);
  const std::string_view genre = genre_name(c.u8());
  if (!genre.empty() && !tags.has_text(ZEN_TAG_GENRE))
    tags.set_text(ZEN_TAG_GENRE, ZEN_TEXT_8BIT,
                  Bytes(reinterpret_cast<const uint8_t*>(genre.data()), genre.size()), kTerminator);
  return true;
}

}  // namespace zen::id3
