// Metadata: tags written by ffmpeg, AtomicParsley and ffmpeg's 3GP writer,
// and item forms built byte by byte.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>

#include "mp4_util.h"

namespace zen::test::mp4 {
namespace {

// Checks the tag fields that opening an MP4 or 3GP file fills in. Two tests open sample files and
// compare the result with a tag listing beside the file or with fixed strings. The others build
// boxes from the inside out: item helpers feed ilst(), and TaggedFile puts the outcome at the end
// of the moov of a tiny movie and opens it from memory. Texts are compared through text_of, which
// drops trailing zero bytes and turns a null text into an empty string, so a test that must tell
// absent from empty looks at the data pointer itself.
std::string text_of(const zen_text& t) {
  if (!t.data) return "";
  std::string s(reinterpret_cast<const char*>(t.data), t.length);
  while (!s.empty() && s.back() == '\0') s.pop_back();
  return s;
}

// Only the first '=' splits a line, so a value may hold more of them: "TAG:title=A=B" has it at
// index 9 and gives the key "title" and the value "A=B". A file that can't be opened yields an
// empty map.
std::map<std::string, std::string> probe_tags(const std::string& path) {
  std::map<std::string, std::string> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("TAG:", 0) != 0) continue;
    const auto eq = line.find('=');
    out[line.substr(4, eq - 4)] = line.substr(eq + 1);
  }
  return out;
}

// stoul stops at the first character that is no digit, so "3/12" gives 3. The empty check comes
// first because stoul throws on an empty string.
uint32_t number_before_slash(const std::string& s) { return s.empty() ? ZEN_TAG_NUMBER_ABSENT : std::stoul(s); }
// "3/12" gives 12; a plain "3" has no total and gives the absent value.
uint32_t number_after_slash(const std::string& s) {
  const auto p = s.find('/');
  return p == std::string::npos ? ZEN_TAG_NUMBER_ABSENT : std::stoul(s.substr(p + 1));
}

TEST(MetadataFiles, ItunesItemsAndCoversMatchWhatTheToolsWrote) {
  const struct {
    const char* file;
    uint32_t image_type;
  } cases[] = {{"tags_ffmpeg.m4a", ZEN_IMAGE_PNG}, {"tags_ap.m4a", ZEN_IMAGE_JPEG}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = data_path(std::string("mp4/") + c.file);
    Opened o(read_file(path));
    ASSERT_NE(o.file, nullptr);
    ASSERT_NE(o.info.tags, nullptr);
    const zen_tags& t = *o.info.tags;
    // Not const, because operator[] adds an empty string for a tag the listing lacks; the field is
    // then expected to read as empty too.
    auto want = probe_tags(path + ".tags");
    EXPECT_EQ(text_of(t.text[ZEN_TAG_TITLE]), want["title"]);
    EXPECT_EQ(text_of(t.text[ZEN_TAG_ARTIST]), want["artist"]);
    EXPECT_EQ(text_of(t.text[ZEN_TAG_ALBUM]), want["album"]);
    EXPECT_EQ(text_of(t.text[ZEN_TAG_GENRE]), want["genre"]);
    EXPECT_EQ(text_of(t.text[ZEN_TAG_ALBUM_ARTIST]), want["album_artist"]);
    // Texts from items carry two zero bytes, counted in the length.
    ASSERT_NE(t.text[ZEN_TAG_TITLE].data, nullptr);
    EXPECT_EQ(t.text[ZEN_TAG_TITLE].length, want["title"].size() + 2);
    EXPECT_EQ(t.year, std::stoul(want["date"].substr(0, 4)));
    EXPECT_EQ(t.track_number, number_before_slash(want["track"]));
    EXPECT_EQ(t.track_count, number_after_slash(want["track"]));
    EXPECT_EQ(t.disc_number, number_before_slash(want["disc"]));
    // count() adds nothing to the map, so this asks whether the listing had the tag. The value
    // listed is not compared.
    EXPECT_EQ(t.compilation, want.count("compilation") ? 1u : ZEN_TAG_NUMBER_ABSENT);
    ASSERT_EQ(t.picture_count, 1u);
    EXPECT_EQ(t.pictures[0].image_type, c.image_type);
    EXPECT_GT(t.pictures[0].size, 32u);
  }
}

TEST(MetadataFiles, ThreeGppAssetBoxes) {
  Opened o(read_file(data_path("mp4/assets.3gp")));
  ASSERT_NE(o.info.tags, nullptr);
  const zen_tags& t = *o.info.tags;
  // What make.sh told ffmpeg to write; 'perf' comes before 'auth'.
  EXPECT_EQ(text_of(t.text[ZEN_TAG_TITLE]), "3GP Title");
  EXPECT_EQ(text_of(t.text[ZEN_TAG_ARTIST]), "3GP Artist");
  EXPECT_EQ(text_of(t.text[ZEN_TAG_ALBUM]), "3GP Album");
  EXPECT_EQ(text_of(t.text[ZEN_TAG_GENRE]), "Pop");
  EXPECT_EQ(t.text[ZEN_TAG_TITLE].encoding, ZEN_TEXT_UTF8);
  EXPECT_EQ(t.year, 2020u);
  EXPECT_EQ(t.track_number, ZEN_TAG_NUMBER_ABSENT);
}

// ---- items built byte by byte ------------------------------------------------------------

std::vector<uint8_t> data_item(const char* type, uint32_t indicator, const std::vector<uint8_t>& value) {
  // The data box starts with a type indicator (1 UTF-8 text, 13 JPEG, 21 integer) and a zero
  // locale word. Two bytes of value make a data box of 8 + 8 + 2 = 18 bytes and an item of 26.
  return box(type, box("data", cat({words({indicator, 0}), value})));
}
std::vector<uint8_t> text_item(const char* type, const std::string& s) {
  return data_item(type, 1, std::vector<uint8_t>(s.begin(), s.end()));
}
std::vector<uint8_t> asset(const char* type, const std::string& s) {
  std::vector<uint8_t> p = words({0});
  // The language, three letters of 5 bits each, counted from a = 1: "eng" is 5, 14, 7, and 5 << 10
  // | 14 << 5 | 7 is 0x15C7.
  be16(p, 0x15C7);
  p.insert(p.end(), s.begin(), s.end());
  p.push_back(0);
  return box(type, p);
}
// udta { meta { hdlr, ilst { items } }, then `after` }
std::vector<uint8_t> ilst(std::initializer_list<std::vector<uint8_t>> items, const std::vector<uint8_t>& after = {}) {
  // The handler word spells 'mdir', the type used for iTunes item lists. `after` becomes a sibling
  // of meta, so a reader going through udta in order meets it after the items.
  return box("udta", cat({full_box("meta", 0, cat({full_box("hdlr", 0, words({0, 0x6D646972, 0, 0, 0})),
                                                   box("ilst", cat(items))})),
                          after}));
}

// A movie with one audio track of a single one-byte sample, there only to give the metadata a file
// to live in. tags() needs a non-null info.tags.
struct TaggedFile {
  Opened o;
  explicit TaggedFile(const std::vector<uint8_t>& moov_extra)
      : o(movie({[] {
                  TrackPlan t;
                  // TrackPlan describes video by default, so the handler and the sample entry have
                  // to be replaced together.
                  t.handler = "soun";
                  t.entry = audio_entry("samr", 1, 8000);
                  t.samples = {bytes_of({1})};
                  return t;
                }()},
                false, "M4A ", moov_extra)) {}
  const zen_tags& tags() const { return *o.info.tags; }
};

TEST(Metadata, ItemFormsAndTheirSlots) {
  std::vector<uint8_t> jpeg = bytes_of({0xFF, 0xD8, 0xFF, 0xE0});
  // Padded to 40 bytes to stay clear of the 32-byte minimum for covers.
  jpeg.resize(40, 0x11);
  // gnre counts from one, so 18 is entry 17 of the zero-based ID3v1 list. The literals for the day
  // and ART items are split after \xA9 because a hex escape swallows every hex digit that follows,
  // and 'd', 'a' and 'A' are such digits.
  TaggedFile f(cat({ilst({text_item("\xA9nam", "Item Title"), data_item("gnre", 0, bytes_of({0, 18})),
                          data_item("trkn", 0, bytes_of({0, 0, 0, 5, 0, 12, 0, 0})),
                          data_item("disk", 0, bytes_of({0, 0, 0, 2, 0, 3})), data_item("cpil", 21, bytes_of({1})),
                          text_item("\xA9" "day", "1987-01-01"), data_item("covr", 13, jpeg),
                          box("\xA9xyz", cat({bytes_of({0, 5, 0x15, 0xC7}), std::vector<uint8_t>{'+', '1', '/'}}))},
                         // The asset title comes after the item: the item's stays.
                         asset("titl", "Asset Title"))}));
  ASSERT_NE(f.o.info.tags, nullptr);
  const zen_tags& t = f.tags();
  EXPECT_EQ(text_of(t.text[ZEN_TAG_TITLE]), "Item Title");
  // Genre 18 of the ID3v1 list: "Rock", single-byte text of its own length.
  EXPECT_EQ(text_of(t.text[ZEN_TAG_GENRE]), "Rock");
  EXPECT_EQ(t.text[ZEN_TAG_GENRE].encoding, ZEN_TEXT_8BIT);
  EXPECT_EQ(t.text[ZEN_TAG_GENRE].length, 4u);
  EXPECT_EQ(t.track_number, 5u);
  EXPECT_EQ(t.track_count, 12u);
  EXPECT_EQ(t.disc_number, 2u);
  EXPECT_EQ(t.compilation, 1u);
  EXPECT_EQ(t.year, 1987u);
  ASSERT_EQ(t.picture_count, 1u);
  EXPECT_EQ(t.pictures[0].image_type, ZEN_IMAGE_JPEG);
  EXPECT_EQ(t.pictures[0].size, 40u);
  // This item has no data box: two 16-bit fields stand before the characters and must not show up
  // in the text.
  EXPECT_EQ(text_of(t.location), "+1/");
}

TEST(Metadata, WalkEndsAndSourcesThatSayNothing) {
  // A cover shorter than 32 bytes ends the walk: the artist after it is not read.
  TaggedFile short_cover(ilst({data_item("covr", 13, bytes_of({0xFF, 0xD8, 0xFF, 0xE0, 1, 2})),
                               text_item("\xA9" "ART", "Never")}));
  ASSERT_NE(short_cover.o.info.tags, nullptr);
  EXPECT_EQ(short_cover.tags().text[ZEN_TAG_ARTIST].data, nullptr);
  EXPECT_EQ(short_cover.tags().picture_count, 0u);
  // An ID3 tag of major version 5 in an ID32 box gives nothing; version 3 does.
  auto id32 = [](uint8_t major) {
    // The last four bytes are the tag size without this 10-byte header: a 10-byte frame header
    // plus 7 bytes of content make 17. Below 128 the 7-bits-per-byte form equals the plain number.
    std::vector<uint8_t> tag = {'I', 'D', '3', major, 0, 0, 0, 0, 0, 17};
    // The frame size 7 covers the encoding byte 3 (UTF-8) and the six characters of "ID3 Ti".
    const std::vector<uint8_t> frame = {'T', 'I', 'T', '2', 0, 0, 0, 7, 0, 0, 3, 'I', 'D', '3', ' ', 'T', 'i'};
    tag.insert(tag.end(), frame.begin(), frame.end());
    std::vector<uint8_t> p = words({0});
    be16(p, 0x15C7);
    return box("udta", box("meta", cat({words({0}), box("ID32", cat({p, tag}))})));
  };
  TaggedFile v5(id32(5)), v3(id32(3));
  EXPECT_EQ(v5.tags().text[ZEN_TAG_TITLE].data, nullptr);
  EXPECT_EQ(text_of(v3.tags().text[ZEN_TAG_TITLE]), "ID3 Ti");
  // No udta and no meta: numbers absent, no text but the creation date.
  TaggedFile none({});
  ASSERT_NE(none.o.info.tags, nullptr);
  const zen_tags& t = none.tags();
  for (uint32_t n : {t.year, t.track_number, t.track_count, t.disc_number, t.compilation})
    EXPECT_EQ(n, ZEN_TAG_NUMBER_ABSENT);
  // The loop stops before the date slot, since that one holds the creation date even here.
  for (int slot = 0; slot < ZEN_TAG_DATE; ++slot) EXPECT_EQ(t.text[slot].data, nullptr);
  // Starting at -1 shows that the call itself stores the 0.
  int32_t size = -1;
  EXPECT_EQ(smp4fd_get_udta(none.o.file, nullptr, &size), 0);
  EXPECT_EQ(size, 0);
}

TEST(Metadata, CaptureFrameRateAndRecordingParameters) {
  const std::string key = "com.android.capture.fps";
  // One key entry: its size counts its own 8-byte header, so 23 characters give 31, and the
  // namespace word spells 'mdta'.
  std::vector<uint8_t> keys_p = words({0, 1, static_cast<uint32_t>(key.size() + 8), 0x6D647461});
  keys_p.insert(keys_p.end(), key.begin(), key.end());
  // The item's type is a number, the one-based index into keys, so its header is written as words
  // instead of through box(). Its size 28 is the item header, the data header, indicator with
  // locale, and a 4-byte value. Indicator 23 marks a 32-bit float.
  const auto item = box("ilst", cat({words({8 + 8 + 8 + 4, 1}), box("data", words({23, 0, 0x42F00000}))}));
  const auto meta = box("meta", cat({words({0}), full_box("hdlr", 0, words({0, 0x6D647461, 0, 0, 0})),
                                     box("keys", keys_p), item}));
  std::vector<uint8_t> saut_p = words({7});
  // The high byte picks the field and the low byte is the value. The second field comes first in
  // the box, so going by position would swap the two.
  be16(saut_p, 0x0105);  // high byte 1: the second value
  be16(saut_p, 0x0033);  // below 256: the first
  const auto smta = box("smta", cat({words({0}), box("swtr", words({11})), box("saut", saut_p),
                                     box("scid", words({0, 99})), box("srfr", words({0x001E0000}))}));
  TaggedFile f(cat({meta, box("udta", smta)}));
  ASSERT_NE(f.o.info.tags, nullptr);
  EXPECT_EQ(f.tags().capture_fps_bits, 0x42F00000u);  // 120.0f
  smp4_vndtag v;
  // The fill pattern makes any byte the call leaves alone recognisable afterwards.
  std::memset(&v, 0xAB, sizeof v);
  ASSERT_EQ(smp4fd_get_info_vndtag(f.o.file, &v), 0);
  EXPECT_EQ(v.swtr, 11u);
  EXPECT_EQ(v.saut, 7u);
  EXPECT_EQ(v.saut_a, 0x33u);
  EXPECT_EQ(v.saut_b, 5u);
  EXPECT_EQ(v.scid, 99u);
  // The box holds 16.16 fixed point: 0x001E0000 >> 16 is 30.
  EXPECT_EQ(v.srfr, 30u);
  EXPECT_EQ(v.reserved[0], 0xAB);  // left as it was
  // Without the box: the initial value.
  TaggedFile none({});
  ASSERT_EQ(smp4fd_get_info_vndtag(none.o.file, &v), 0);
  // v still holds 7 from the first file, so the call has to write this field even when the box is
  // absent.
  EXPECT_EQ(v.saut, 73'617'574u);
  // The type is the four characters loaded as a little-endian word: 's' (0x73) is the lowest byte,
  // 'a' (0x61) the highest.
  EXPECT_EQ(isMetadata(0x61746D73u /* smta */), 1);
  EXPECT_EQ(isMetadata(0x74736C69u /* ilst */), 0);
}

}  // namespace
}  // namespace zen::test::mp4
