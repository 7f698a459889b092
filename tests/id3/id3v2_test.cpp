/*
 * Runs the ID3v2 and ID3v1 parsers over tags built in memory and compares the record they fill.
 * Each v2 case goes through one helper, which prepares a record, parses from a memory source and
 * notes how far the source moved. The rules argument selects the behaviour of a given reader, with
 * the MP3 rules as the default. The v1 tests build a fixed-layout tag and parse it into a fresh
 * record, or into one that already holds values, to show which of them survive.
 */
#include <gtest/gtest.h>

#include <string>

using namespace std::string_literals;

#include "audio/id3/id3v1.h"
#include "audio/id3/id3v2.h"
#include "tests/id3/id3_builder.h"

namespace zen::id3 {
namespace {

using namespace zen::id3::test;

std::string str(const zen_text& t) { return t.data ? std::string(reinterpret_cast<const char*>(t.data), t.length) : "<none>"; }

struct Parsed {
  TagRecord tags;
  V2Result result{};
  size_t consumed = 0;
};

// Numbers are marked absent before parsing, so a number that no frame supplies compares equal to
// ZEN_TAG_NUMBER_ABSENT. Under rules that leave pictures pointing into the payload, data has to
// outlive the use of p.
void parse(const ByteVec& data, Parsed& p, const V2Rules& rules = kMp3V2) {
  p.tags.mark_numbers_absent();
  MemorySource src(data);
  p.result = parse_v2(src, p.tags, rules);
  p.consumed = src.position();
}

TEST(Id3v2, TextEncodingsAndByteOrderMarks) {
  struct Case {
    ByteVec body;
    uint32_t encoding;
    ByteVec text;
  } cases[] = {
      {latin("Song"), ZEN_TEXT_8BIT, bytes("Song")},
      {text(1, {0xFF, 0xFE, 'S', 0, 'o', 0}), ZEN_TEXT_UTF16LE, {'S', 0, 'o', 0}},
      {text(1, {0xFE, 0xFF, 0, 'S', 0, 'o'}), ZEN_TEXT_UTF16BE, {0, 'S', 0, 'o'}},
      {text(2, {0xFF, 0xFE, 'S', 0}), ZEN_TEXT_UTF16LE, {'S', 0}},  // the mark decides
      {text(2, {0, 'S'}), ZEN_TEXT_UTF16BE, {0, 'S'}},
      {text(3, {0xEF, 0xBB, 0xBF, 0xC3, 0xA9}), ZEN_TEXT_UTF8, {0xC3, 0xA9}},
      {text(7, bytes("odd")), ZEN_TEXT_8BIT, bytes("odd")},  // encoding byte out of range
      {{0}, ZEN_TEXT_8BIT, {}},                             // only the encoding byte
  };
  for (const Case& c : cases) {
    Parsed p;
    parse(tag(3, frame(3, "TIT2", c.body)), p);
    const zen_text& t = p.tags.text(ZEN_TAG_TITLE);
    // This holds for the body with nothing but an encoding byte too: the slot is set, with length
    // 0, rather than left null.
    ASSERT_NE(t.data, nullptr) << testing::PrintToString(c.body);
    EXPECT_EQ(t.encoding, c.encoding) << testing::PrintToString(c.body);
    EXPECT_EQ(ByteVec(t.data, t.data + t.length), c.text) << testing::PrintToString(c.body);
    // Both reads lie just past the counted length. Two zero bytes are needed because one would not
    // end a UTF-16 string.
    EXPECT_EQ(t.data[t.length], 0);
    EXPECT_EQ(t.data[t.length + 1], 0);  // two zero bytes, not counted
  }
}

TEST(Id3v2, FramesFillSlotsAndNumbersByVersion) {
  // Version 2 names its frames with three letters, later versions with four, so the same content
  // is built under both sets of names and must give the same record.
  for (int major : {2, 3, 4}) {
    const bool v2 = major == 2;
    const ByteVec frames = cat({
        frame(major, v2 ? "TT2" : "TIT2", latin("First")),
        frame(major, v2 ? "TT2" : "TIT2", latin("Second")),  // the first one wins
        frame(major, v2 ? "TP1" : "TPE1", latin("Artist")),
        frame(major, v2 ? "TAL" : "TALB", latin("Album")),
        frame(major, v2 ? "TP2" : "TPE2", latin("Band")),
        frame(major, v2 ? "TXT" : "TEXT", latin("Writer")),
        frame(major, v2 ? "TCM" : "TCOM", latin("Composer")),
        frame(major, v2 ? "TYE" : "TYER", latin("1984")),
        frame(major, v2 ? "TRK" : "TRCK", latin("3/12")),
        frame(major, v2 ? "TPA" : "TPOS", latin("2/3")),
        frame(major, v2 ? "TCP" : "TCMP", latin("1")),
        frame(major, v2 ? "TYE" : "TYER", latin("1985")),  // the last number wins
        frame(major, v2 ? "COM" : "COMM", latin("skipped")),
    });
    Parsed p;
    parse(tag(major, frames), p);
    EXPECT_EQ(p.result, V2Result::kOk);
    const zen_tags& r = p.tags.raw();
    EXPECT_EQ(str(r.text[ZEN_TAG_TITLE]), "First") << major;
    EXPECT_EQ(str(r.text[ZEN_TAG_ARTIST]), "Artist");
    EXPECT_EQ(str(r.text[ZEN_TAG_ALBUM]), "Album");
    EXPECT_EQ(str(r.text[ZEN_TAG_ALBUM_ARTIST]), "Band");
    EXPECT_EQ(str(r.text[ZEN_TAG_AUTHOR]), "Writer");
    EXPECT_EQ(str(r.text[ZEN_TAG_COMPOSER]), "Composer");
    // Texts and numbers differ on repeats: the title stays "First", while the later year frame
    // replaces 1984.
    EXPECT_EQ(r.year, 1985u);
    EXPECT_EQ(r.track_number, 3u);
    EXPECT_EQ(r.track_count, 12u);
    EXPECT_EQ(r.disc_number, 2u);
    EXPECT_EQ(r.compilation, 1u);
    // The source must stand right behind the tag, so that whatever follows it can be read next.
    EXPECT_EQ(p.consumed, tag(major, frames).size());
  }
}

TEST(Id3v2, TrackNumbersInEveryEncoding) {
  struct Case {
    ByteVec body;
    uint32_t track, count;
  } cases[] = {
      {latin("3/12"), 3, 12},
      {latin("7"), 7, ZEN_TAG_NUMBER_ABSENT},
      {text(9, bytes("4/5")), 4, 5},
      {text(3, {0xEF, 0xBB, 0xBF, '8', '/', '9'}), 8, 9},
      {text(1, {0xFF, 0xFE, '3', 0, '/', 0, '1', 0, '2', 0}), 3, 12},
      {text(1, {0xFE, 0xFF, 0, '3', 0, '/', 0, '1', 0, '2'}), 3, 12},
      {text(2, {0, '6', 0, '/', 0, '8'}), 6, 8},  // big-endian without a mark
      {text(1, {'5', 0}), 5, ZEN_TAG_NUMBER_ABSENT},
      {latin("x/2"), 0, ZEN_TAG_NUMBER_ABSENT},  // digits stop at once: no "/" test passes
  };
  // A missing "/" leaves the count absent, as "7" shows. In "x/2" the track becomes 0, not absent,
  // because the frame was read but gave no digits. Encoding 1 without a mark is taken as
  // little-endian, so '5', 0 reads as 5.
  for (const Case& c : cases) {
    Parsed p;
    parse(tag(4, frame(4, "TRCK", c.body)), p);
    EXPECT_EQ(p.tags.raw().track_number, c.track) << testing::PrintToString(c.body);
    EXPECT_EQ(p.tags.raw().track_count, c.count) << testing::PrintToString(c.body);
  }
}

TEST(Id3v2, GenreNumbersAndTexts) {
  struct Case {
    std::string body;
    std::string want;
  } cases[] = {
      {"(17)", "Rock"}, {"(147)", "Synthpop"}, {"(200)", "<none>"}, {"(99999999999999999999)", "<none>"},
      {"Trance", "Trance"}, {"(x)", "(x)"}, {"", ""},
  };
  // A number in brackets is looked up, and one outside the genre table leaves the slot unset. The
  // twenty nines exceed 64 bits and must not wrap round to a valid genre. "(x)" has no number, so
  // it is kept as text.
  for (const Case& c : cases) {
    Parsed p;
    parse(tag(3, frame(3, "TCON", latin(c.body))), p);
    EXPECT_EQ(str(p.tags.text(ZEN_TAG_GENRE)), c.want) << c.body;
    if (c.want == "Rock") {
      EXPECT_EQ(p.tags.text(ZEN_TAG_GENRE).encoding, ZEN_TEXT_8BIT);
    }
  }
  Parsed p;  // the first genre frame wins
  parse(tag(3, cat({frame(3, "TCON", latin("(17)")), frame(3, "TCON", latin("Pop"))})), p);
  EXPECT_EQ(str(p.tags.text(ZEN_TAG_GENRE)), "Rock");
}

TEST(Id3v2, PicturesKeepKnownImagesOnly) {
  const ByteVec frames = cat({
      frame(3, "APIC", apic(0, bytes("front\0"s), kPng)),
      frame(3, "APIC", apic(1, {0xFF, 0xFE, 'a', 0, 0, 0}, kJpeg)),  // UTF-16 description
      frame(3, "APIC", apic(0, {0}, bytes("no signature"))),          // not counted
      frame(3, "APIC", apic(0, {0}, {})),                             // no image bytes
      frame(3, "APIC", {0}),                                          // cut inside the MIME type
  });
  Parsed p;
  parse(tag(3, frames), p);
  const zen_tags& r = p.tags.raw();
  // Five frames go in and two come out. The rejected ones take up no place, so the JPEG lands at
  // index 1. The assertion stops the test before it reads entries that were not filled.
  ASSERT_EQ(r.picture_count, 2u);
  EXPECT_EQ(r.pictures[0].image_type, ZEN_IMAGE_PNG);
  EXPECT_EQ(ByteVec(r.pictures[0].data, r.pictures[0].data + r.pictures[0].size), kPng);
  EXPECT_EQ(r.pictures[1].image_type, ZEN_IMAGE_JPEG);
  EXPECT_EQ(r.pictures[1].size, kJpeg.size());

  // Version 2: a three-byte image format instead of the MIME type.
  Parsed v2;
  // The body is the encoding byte, the format "JPG", picture type 3, an empty description (one
  // zero byte) and then the image.
  parse(tag(2, frame(2, "PIC", cat({{0}, bytes("JPG"), {3}, {0}, kJpeg}))), v2);
  ASSERT_EQ(v2.tags.raw().picture_count, 1u);
  EXPECT_EQ(v2.tags.raw().pictures[0].image_type, ZEN_IMAGE_JPEG);

  // At most 16.
  ByteVec many;
  // Each of the 17 pictures is valid by itself, so only the limit can drop one.
  for (int i = 0; i < 17; ++i) many = cat({many, frame(4, "APIC", apic(0, {0}, kPng))});
  Parsed full;
  parse(tag(4, many), full);
  EXPECT_EQ(full.tags.raw().picture_count, 16u);
}

TEST(Id3v2, PaddingOversizeAndEmptyFrames) {
  // Padding ends the walk, and the whole tag is consumed.
  const ByteVec padded = cat({tag(3, frame(3, "TIT2", latin("A")), 64), bytes("after")});
  Parsed p;
  parse(padded, p);
  EXPECT_EQ(str(p.tags.text(ZEN_TAG_TITLE)), "A");
  // The five bytes of "after" stay unread, although the 64 bytes of padding were not walked as
  // frames.
  EXPECT_EQ(p.consumed, padded.size() - 5);

  // A zero-size frame is passed over; a frame larger than what remains ends the walk.
  ByteVec oversize = frame(3, "TALB", latin("too long"));
  // In a version 3 frame header, bytes 4 to 7 hold the size, most significant first, so this sets
  // the low byte. The frame now claims 200 bytes while far fewer remain in the tag.
  oversize[7] = 200;
  const ByteVec frames = cat({frame(3, "TPE1", {}), frame(3, "TIT2", latin("T")), oversize,
                              frame(3, "TCOM", latin("unreached"))});
  Parsed q;
  parse(tag(3, frames), q);
  EXPECT_EQ(str(q.tags.text(ZEN_TAG_TITLE)), "T");
  EXPECT_FALSE(q.tags.has_text(ZEN_TAG_ARTIST));
  EXPECT_FALSE(q.tags.has_text(ZEN_TAG_ALBUM));
  EXPECT_FALSE(q.tags.has_text(ZEN_TAG_COMPOSER));
  // Ending the walk early does not leave the source in the middle of the tag: the rest is consumed
  // as well.
  EXPECT_EQ(q.consumed, tag(3, frames).size());
}

TEST(Id3v2, ExtendedHeaderAndPlainSizes) {
  // Version 3 extended header: its size, then that many bytes.
  const ByteVec ext = cat({be32(6), ByteVec(6, 0xAA)});
  const ByteVec frames = frame(3, "TIT2", latin("X"));
  Parsed p;
  // The frame is found only if all ten bytes of the extended header are passed, four for the size
  // and six of content.
  parse(tag(3, cat({ext, frames}), 0, kV2FlagExtendedHeader), p);
  EXPECT_EQ(str(p.tags.text(ZEN_TAG_TITLE)), "X");

  // Version 4 frame sizes are syncsafe: 200 bytes is 01 48.
  const ByteVec long_title(199, 'L');
  // The body is 199 letters plus the encoding byte. Syncsafe 01 48 is 128 + 72 = 200. Read as a
  // plain number it would be 328, more than the tag holds, and the artist frame after it would be
  // lost.
  Parsed q;
  parse(tag(4, cat({frame(4, "TIT2", latin(std::string(long_title.begin(), long_title.end()))),
                    frame(4, "TPE1", latin("B"))})),
        q);
  EXPECT_EQ(q.tags.text(ZEN_TAG_TITLE).length, 199u);
  EXPECT_EQ(str(q.tags.text(ZEN_TAG_ARTIST)), "B");
}

TEST(Id3v2, OtherVersionsAndCutTags) {
  Parsed p;
  parse(cat({bytes("ID3"), {5, 0, 0, 0, 0, 0, 10}, ByteVec(10, 0)}), p);
  EXPECT_EQ(p.result, V2Result::kBadVersion);
  // Only "ID3" and the version byte have been read when the version is refused.
  EXPECT_EQ(p.consumed, 4u);

  // A tag whose size and last frame run past the data: what is whole is kept.
  ByteVec cut = tag(3, cat({frame(3, "TIT2", latin("Kept")), frame(3, "TALB", latin("Cut short"))}));
  // The album body is ten bytes, the encoding byte and nine letters, so seven are left. The tag
  // header still gives the full size, and the result is nevertheless kOk.
  cut.resize(cut.size() - 3);
  Parsed q;
  parse(cut, q);
  EXPECT_EQ(q.result, V2Result::kOk);
  EXPECT_EQ(str(q.tags.text(ZEN_TAG_TITLE)), "Kept");
  EXPECT_FALSE(q.tags.has_text(ZEN_TAG_ALBUM));
  EXPECT_EQ(q.consumed, cut.size());
}

TEST(Id3v2, RulesOfOtherReaders) {
  // The MP4 copy: no author, the first number wins, the mark does not decide
  // the code, "(" starts a numbered genre, pictures point into the payload and
  // their description ends at one zero byte.
  const ByteVec frames = cat({frame(3, "TEXT", latin("Writer")), frame(3, "TYER", latin("1990")),
                              frame(3, "TYER", latin("1991")), frame(3, "TIT2", text(2, {0xFF, 0xFE, 'a', 0})),
                              frame(3, "TCON", bytes("(17)")), frame(3, "APIC", apic(1, {'d', 0}, kJpeg))});
  const ByteVec data = tag(3, frames);
  Parsed p;
  // The frames are chosen so that the MP3 rules would give other answers: the year would be 1991
  // and the title UTF-16LE.
  parse(data, p, kMp4V2);
  EXPECT_FALSE(p.tags.has_text(ZEN_TAG_AUTHOR));
  EXPECT_EQ(p.tags.raw().year, 1990u);
  EXPECT_EQ(p.tags.text(ZEN_TAG_TITLE).encoding, ZEN_TEXT_UTF16BE);
  // The mark is still removed from the text, leaving the two bytes of 'a', even though the
  // encoding byte alone picks the code.
  EXPECT_EQ(p.tags.text(ZEN_TAG_TITLE).length, 2u);
  EXPECT_EQ(str(p.tags.text(ZEN_TAG_GENRE)), "Rock");
  ASSERT_EQ(p.tags.raw().picture_count, 1u);
  // The picture frame is last in the tag, so its image ends where data ends. Comparing addresses,
  // not contents, proves that no copy was made.
  EXPECT_EQ(p.tags.raw().pictures[0].data, data.data() + data.size() - kJpeg.size());

  // The DSF copy: zero bytes are read as frame headers until the tag ends.
  const ByteVec padded = cat({tag(3, frame(3, "TIT2", latin("A")), 40), bytes("next")});
  Parsed q;
  // The 40 zero bytes make four ten-byte headers of size 0, which brings the walk exactly to the
  // end of the tag. The four bytes of "next" remain.
  parse(padded, q, kDsfV2);
  EXPECT_EQ(str(q.tags.text(ZEN_TAG_TITLE)), "A");
  EXPECT_EQ(q.consumed, padded.size() - 4);
}

TEST(Id3v2, AllocationFailureLeavesTheSlotEmptyAndGoesOn) {
  Parsed p;
  // Every allocation fails from here on. Track numbers are stored in the record itself, so they
  // must still arrive from the frame after the two failures.
  p.tags.set_allocator([](size_t) -> uint8_t* { return nullptr; });
  parse(tag(3, cat({frame(3, "TIT2", latin("Lost")), frame(3, "APIC", apic(0, {0}, kPng)),
                    frame(3, "TRCK", latin("4/7"))})),
        p);
  EXPECT_FALSE(p.tags.has_text(ZEN_TAG_TITLE));
  EXPECT_EQ(p.tags.raw().picture_count, 0u);
  EXPECT_EQ(p.tags.raw().track_number, 4u);
  EXPECT_EQ(p.tags.raw().track_count, 7u);
}

// Builds the fixed 128-byte layout: 3 + 30 + 30 + 30 + 4 + 28 + 3 bytes. The parser finds fields
// by offset, so the order and widths here must not change.
ByteVec v1(const std::string& title, const std::string& year, uint8_t track_zero, uint8_t track, uint8_t genre) {
  ByteVec t = bytes("TAG");
  auto field = [&](const std::string& s, size_t n) {
    ByteVec f(n, 0);
    // Longer strings are cut at the field width and shorter ones padded with zeros. A string that
    // fills its field therefore has no terminator.
    std::copy_n(s.begin(), std::min(s.size(), n), f.begin());
    t.insert(t.end(), f.begin(), f.end());
  };
  field(title, 30);
  field("Artist", 30);
  field("Album", 30);
  field(year, 4);
  field("comment", 28);
  // This is byte 28 of the 30-byte comment. Only when it is zero does the next byte count as a
  // track number.
  t.push_back(track_zero);
  t.push_back(track);
  t.push_back(genre);
  return t;
}

TEST(Id3v1, FieldsGenresAndTrack) {
  struct Case {
    ByteVec tag;
    std::string title, genre;
    uint32_t year, track;
  } cases[] = {
      {v1("Title", "2004", 0, 9, 17), "Title", "Rock", 2004, 9},
      {v1(std::string(30, 'x'), "20x4", 0, 0, 147), std::string(30, 'x'), "Synthpop", ZEN_TAG_NUMBER_ABSENT,
       ZEN_TAG_NUMBER_ABSENT},
      {v1("T", "1999", 5, 9, 255), "T", "<none>", 1999, ZEN_TAG_NUMBER_ABSENT},  // comment byte 28 not 0
  };
  // The title of 30 letters must stop at its field's end and not run on into "Artist". A non-digit
  // in "20x4" leaves the year absent, and so does a track byte of 0 for the track. Genre 255 has
  // no name.
  for (const Case& c : cases) {
    TagRecord tags;
    tags.mark_numbers_absent();
    ASSERT_TRUE(parse_v1(c.tag, tags, kMp3V1));
    EXPECT_EQ(str(tags.text(ZEN_TAG_TITLE)), c.title);
    // The stored copy is terminated even when the 30-byte field was not.
    EXPECT_EQ(tags.text(ZEN_TAG_TITLE).data[tags.text(ZEN_TAG_TITLE).length], 0);
    EXPECT_EQ(str(tags.text(ZEN_TAG_ARTIST)), "Artist");
    EXPECT_EQ(str(tags.text(ZEN_TAG_GENRE)), c.genre);
    EXPECT_EQ(tags.raw().year, c.year);
    EXPECT_EQ(tags.raw().track_number, c.track);
  }
  TagRecord none;
  ByteVec not_tag = v1("T", "2000", 0, 1, 1);
  not_tag[0] = 'X';
  EXPECT_FALSE(parse_v1(not_tag, none, kMp3V1));
  EXPECT_FALSE(none.has_text(ZEN_TAG_TITLE));
}

TEST(Id3v1, FillsOnlyWhatIsStillEmpty) {
  TagRecord tags;
  tags.mark_numbers_absent();
  tags.set_text(ZEN_TAG_TITLE, ZEN_TEXT_UTF8, bytes("From v2"));
  tags.set_year(1970);
  // Title and year are already set and stay, while the track and genre are filled in. Genre byte 0
  // is a real entry, "Blues", and does not mean unset.
  ASSERT_TRUE(parse_v1(v1("From v1", "2004", 0, 4, 0), tags, kMp3V1));
  EXPECT_EQ(str(tags.text(ZEN_TAG_TITLE)), "From v2");
  EXPECT_EQ(tags.raw().year, 1970u);
  EXPECT_EQ(tags.raw().track_number, 4u);
  EXPECT_EQ(str(tags.text(ZEN_TAG_GENRE)), "Blues");

  // The APE copy treats 0 as unset.
  TagRecord ape;
  // No mark_numbers_absent call comes first here, so the numbers still hold 0 and these rules let
  // the tag fill them.
  ASSERT_TRUE(parse_v1(v1("A", "2004", 0, 4, 0), ape, kApeV1));
  EXPECT_EQ(ape.raw().year, 2004u);
  EXPECT_EQ(ape.raw().track_number, 4u);
}

}  // namespace
}  // namespace zen::id3
