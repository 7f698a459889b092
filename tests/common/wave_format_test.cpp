/*
 * Builds wave format and bitmap info records byte by byte and checks what the parsers make of
 * them. wave() and bitmap() lay out the fields in little-endian order through le(), a ByteCursor
 * is set over the bytes, and the parsed fields are compared with the values that went in. Size
 * fields are passed separately from the extra bytes, so a test can build a record that claims more
 * than it holds.
 */
#include "common/wave_format.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Vec = std::vector<uint8_t>;

// Appends the low n bytes of x, least significant first, and drops the rest: le(v, 0x3F, 4) gives
// 3F 00 00 00.
void le(Vec& v, uint32_t x, int n) {
  for (int i = 0; i < n; ++i) v.push_back(uint8_t(x >> (8 * i)));
}

// A negative cb_size leaves out the size field and gives the bare 16-byte form. Otherwise two size
// bytes come before the extra bytes, and cb_size may differ from extra.size(). For 2 channels of
// 16 bits the block align is 2 * 16 / 8 = 4.
Vec wave(uint16_t tag, uint16_t ch, uint32_t rate, uint16_t bits, int cb_size = -1, const Vec& extra = {}) {
  Vec v;
  le(v, tag, 2);
  le(v, ch, 2);
  le(v, rate, 4);
  le(v, rate * ch * bits / 8, 4);
  le(v, ch * bits / 8, 2);
  le(v, bits, 2);
  if (cb_size >= 0) le(v, uint32_t(cb_size), 2);
  v.insert(v.end(), extra.begin(), extra.end());
  return v;
}

TEST(WaveFormat, PlainFormsWithAndWithoutExtraBytes) {
  const Vec pcm16 = wave(zen::kWavePcm, 2, 44100, 16);
  zen::ByteCursor c(pcm16);
  auto w = zen::parse_wave_format(c);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->channels, 2);
  EXPECT_EQ(w->sample_rate, 44100u);
  EXPECT_EQ(w->block_align, 4);
  EXPECT_EQ(w->extra_size, 0);
  EXPECT_EQ(w->codec_tag(), zen::kWavePcm);

  const Vec mp3 = wave(zen::kWaveMp3, 1, 22050, 0, 12, Vec(12, 7));
  zen::ByteCursor m(mp3);
  w = zen::parse_wave_format(m);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->codec_tag(), 0x55);
  EXPECT_EQ(w->extra.size(), 12u);
  EXPECT_FALSE(w->extra_cut);
  EXPECT_TRUE(m.empty());

  // One byte less than the 16 fixed bytes, so the last field is incomplete and the parse must
  // fail.
  Vec short_form(pcm16.begin(), pcm16.begin() + 15);
  zen::ByteCursor s(short_form);
  EXPECT_FALSE(zen::parse_wave_format(s));
}

TEST(WaveFormat, ExtraSizeBeyondTheRecordIsCut) {
  // The size field claims 40 bytes but 2 follow. The claim is reported unchanged while the data is
  // limited to what is there.
  const Vec aac = wave(zen::kWaveAac, 2, 48000, 16, 40, Vec{0x11, 0x90});
  zen::ByteCursor c(aac);
  const auto w = zen::parse_wave_format(c);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->extra_size, 40);
  EXPECT_EQ(w->extra.size(), 2u);
  EXPECT_TRUE(w->extra_cut);
  EXPECT_TRUE(c.ok());
}

TEST(WaveFormat, ExtensibleFormNamesItsCodecBySubFormat) {
  struct Case {
    zen::Guid sub;
    uint16_t tag;
  };
  const Case cases[] = {
      {zen::wave_sub_format(zen::kWaveIeeeFloat), zen::kWaveIeeeFloat},
      {zen::Guid::parse("00000001-0000-0010-8000-00AA00389B71"), zen::kWavePcm},
      {zen::Guid::parse("6DBA3190-67BD-11CF-A0F7-0020AFD156E4"), zen::kWaveExtensible},  // not a tag GUID
  };
  for (const Case& k : cases) {
    Vec extra;
    le(extra, 24, 2);          // valid bits
    le(extra, 0x3F, 4);        // channel mask: 5.1
    extra.insert(extra.end(), k.sub.b.begin(), k.sub.b.end());
    // The extensible fields take 2 + 4 + 16 = 22 bytes, so this 23rd byte is the one codec_extra()
    // must return.
    extra.push_back(0x99);     // codec bytes after the extensible fields
    const Vec v = wave(zen::kWaveExtensible, 6, 48000, 32, int(extra.size()), extra);
    zen::ByteCursor c(v);
    const auto w = zen::parse_wave_format(c);
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->extensible);
    EXPECT_EQ(w->valid_bits, 24);
    EXPECT_EQ(w->channel_mask, 0x3Fu);
    EXPECT_EQ(w->sub_format, k.sub);
    EXPECT_EQ(w->codec_tag(), k.tag);
    EXPECT_EQ(w->codec_extra().size(), 1u);
  }
  // Fewer than 22 extra bytes: not the extensible form.
  const Vec v = wave(zen::kWaveExtensible, 2, 48000, 16, 4, Vec(4, 0));
  zen::ByteCursor c(v);
  EXPECT_FALSE(zen::parse_wave_format(c)->extensible);
}

// The fields before extra take 40 bytes whatever bi_size says. A negative height is stored as its
// two's complement bits.
Vec bitmap(uint32_t bi_size, int32_t w, int32_t h, const char* fcc, const Vec& extra) {
  Vec v;
  le(v, bi_size, 4);
  le(v, uint32_t(w), 4);
  le(v, uint32_t(h), 4);
  le(v, 1, 2);
  le(v, 24, 2);
  for (int i = 0; i < 4; ++i) v.push_back(uint8_t(fcc[i]));
  le(v, uint32_t(w * h * 3), 4);
  v.insert(v.end(), 16, 0);  // resolution and colour counts
  v.insert(v.end(), extra.begin(), extra.end());
  return v;
}

TEST(BitmapInfo, HeaderAndTheBytesAfterIt) {
  struct Case {
    uint32_t bi_size;
    size_t extra;
  };
  // biSize 40 with codec data after it; biSize covering the codec data; a
  // biSize beyond the record (the extra bytes start after 40).
  const Case cases[] = {{40, 5}, {45, 0}, {1000, 5}};
  // Each record is 45 bytes long. With 45 in biSize the header covers the 5 codec bytes and none
  // are left over; with 40 or 1000 they are returned as extra.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.bi_size);
    const Vec v = bitmap(k.bi_size, 320, -240, "H264", Vec{1, 2, 3, 4, 5});
    zen::ByteCursor c(v);
    const auto b = zen::parse_bitmap_info(c);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->width, 320);
    EXPECT_EQ(b->height, -240);
    EXPECT_EQ(b->bit_count, 24);
    EXPECT_EQ(b->compression, zen::fourcc("H264"));
    EXPECT_EQ(b->extra.size(), k.extra);
    EXPECT_TRUE(c.ok());
  }
  const Vec cut(39, 0);
  zen::ByteCursor c(cut);
  EXPECT_FALSE(zen::parse_bitmap_info(c));
}

}  // namespace
