// The raw-syntax parser: its tables, real encoder output, and malformed blocks.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "audio/aac/aac_tables.h"
#include "audio/aac/raw_syntax.h"
#include "tests/aac/aac_fixtures.h"
#include "tests/support/mem_host.h"
#include "zendra/aac.h"

namespace {

using zen::aac::test::BitWriter;
using zen::aac::test::empty_sce;

int32_t pre(const std::vector<uint8_t>& bytes, uint32_t* length, uint32_t* channels, int32_t rate = 44100) {
  const zen_aac_input in{bytes.data(), static_cast<uint32_t>(bytes.size())};
  return saacfd_saacd_pre(rate, &in, length, channels);
}

TEST(AacTables, EveryCodebookIsCompleteAndPrefixFree) {
  EXPECT_TRUE(zen::aac::is_complete_prefix_code(zen::aac::kScaleFactorCodebook.words));
  EXPECT_EQ(zen::aac::kScaleFactorCodebook.words.size(), 121u);
  const size_t sizes[12] = {0, 81, 81, 81, 81, 81, 81, 64, 64, 169, 169, 289};
  for (int book = 1; book <= 11; ++book) {
    SCOPED_TRACE(book);
    const auto& b = zen::aac::kSpectralBooks[book];
    EXPECT_EQ(b.words.size(), sizes[book]);
    EXPECT_TRUE(zen::aac::is_complete_prefix_code(b.words));
    EXPECT_EQ(b.tree.size(), b.words.size() - 1);
    // The values of a codeword span exactly the codebook.
    const uint32_t modulus = b.is_signed ? 2 * b.lav + 1 : b.lav + 1;
    uint32_t combos = 1;
    for (int i = 0; i < b.dim; ++i) combos *= modulus;
    EXPECT_EQ(combos, b.words.size());
  }
  // The parser peeks 19 bits per codeword: no codeword is longer.
  for (const auto& b : zen::aac::kSpectralBooks)
    for (const auto& c : b.words) EXPECT_LE(c.len, 19);
  for (const auto& c : zen::aac::kScaleFactorCodebook.words) EXPECT_LE(c.len, 19);
  // The checker itself rejects a code with a gap and one with a prefix.
  const zen::aac::Codeword gap[] = {{1, 0}, {2, 2}};
  const zen::aac::Codeword prefix[] = {{1, 0}, {2, 1}, {2, 2}, {2, 3}};
  EXPECT_FALSE(zen::aac::is_complete_prefix_code(gap));
  EXPECT_FALSE(zen::aac::is_complete_prefix_code(prefix));
}

TEST(AacTables, BandLayoutsCoverTheWindows) {
  const uint32_t long_bands[12] = {41, 41, 47, 49, 49, 51, 47, 47, 43, 43, 43, 40};
  const uint32_t short_bands[12] = {12, 12, 12, 14, 14, 14, 15, 15, 15, 15, 15, 15};
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(zen::aac::kLongBands[i].bands(), long_bands[i]);
    EXPECT_EQ(zen::aac::kLongBands[i].lines(), 1024u);
    EXPECT_EQ(zen::aac::kShortBands[i].bands(), short_bands[i]);
    EXPECT_EQ(zen::aac::kShortBands[i].lines(), 128u);
    for (const auto& r : zen::aac::kLongBands[i].runs) EXPECT_EQ(r.width % 4, 0);
    for (const auto& r : zen::aac::kShortBands[i].runs) EXPECT_EQ(r.width % 4, 0);
  }
}

TEST(AacSyntax, DecoderRateRanges) {
  const std::pair<int32_t, uint32_t> cases[] = {{96000, 0}, {92017, 0}, {92016, 1}, {44100, 4}, {46009, 3},
                                                {22050, 7}, {8000, 11},  {7350, 11},  {0, 11},    {-5, 11}};
  for (auto [rate, index] : cases) EXPECT_EQ(zen::aac::decoder_sf_index(rate), index) << rate;
}

struct RealFile {
  const char* name;
  uint32_t rate;
  uint32_t channels;
};

// Every raw block of ffmpeg's output measures exactly its frame's payload.
TEST(AacSyntax, MeasuresEveryBlockOfRealFrames) {
  const RealFile files[] = {{"lc_stereo_44100.aac", 44100, 2},
                            {"mono_22050_tags.aac", 22050, 1},
                            {"mpeg2_48000_crc.aac", 48000, 2},
                            {"pce_3ch_32000.aac", 32000, 3},
                            {"noise_51_48000.aac", 48000, 6}};
  for (const RealFile& f : files) {
    SCOPED_TRACE(f.name);
    const auto data = zen::test::read_file(zen::test::data_path(std::string("aac/") + f.name));
    ASSERT_FALSE(data.empty());
    size_t pos = 0;
    if (data.size() > 10 && data[0] == 'I' && data[1] == 'D' && data[2] == '3')
      pos = 10 + ((data[6] << 21) | (data[7] << 14) | (data[8] << 7) | data[9]);
    int frames = 0;
    while (pos + 7 <= data.size() && data[pos] == 0xFF && (data[pos + 1] & 0xF0) == 0xF0) {
      const size_t hl = (data[pos + 1] & 1) ? 7 : 9;
      const size_t fl = ((data[pos + 3] & 3) << 11) | (data[pos + 4] << 3) | (data[pos + 5] >> 5);
      ASSERT_LE(pos + fl, data.size());
      const std::vector<uint8_t> payload(data.begin() + pos + hl, data.begin() + pos + fl);
      uint32_t length = 0, channels = 0;
      ASSERT_EQ(pre(payload, &length, &channels, f.rate), 0) << "frame " << frames;
      EXPECT_EQ(length, payload.size()) << "frame " << frames;
      EXPECT_EQ(channels, f.channels) << "frame " << frames;
      pos += fl;
      ++frames;
    }
    EXPECT_GT(frames, 20);
  }
}

// Main profile blocks that use prediction are refused; the others measure exactly.
TEST(AacSyntax, RefusesPredictionInRealMainProfileFrames) {
  const auto data = zen::test::read_file(zen::test::data_path("aac/main_pred_44100.aac"));
  ASSERT_FALSE(data.empty());
  int measured = 0, refused = 0;
  for (size_t pos = 0; pos + 7 <= data.size();) {
    const size_t fl = ((data[pos + 3] & 3) << 11) | (data[pos + 4] << 3) | (data[pos + 5] >> 5);
    const std::vector<uint8_t> payload(data.begin() + pos + 7, data.begin() + pos + fl);
    uint32_t length = 0, channels = 0;
    const int32_t rc = pre(payload, &length, &channels);
    if (rc == 0) {
      EXPECT_EQ(length, payload.size());
      ++measured;
    } else {
      EXPECT_EQ(rc, SAACFD_SYNTAX_UNSUPPORTED);
      ++refused;
    }
    pos += fl;
  }
  EXPECT_GT(measured, 0);
  EXPECT_GT(refused, 0);
}

TEST(AacSyntax, StepsGiveTheSameResultsAsOneCall) {
  BitWriter w;
  empty_sce(w).put(7, 3);
  zen_aac_syntax* s = saacfd_saacd_ready();
  ASSERT_NE(s, nullptr);
  const zen_aac_input in{w.bytes().data(), static_cast<uint32_t>(w.bytes().size())};
  uint32_t length = 0;
  EXPECT_EQ(saacfd_saacd_vld(s, 44100, &in, &length), 0);
  EXPECT_EQ(length, 4u);
  EXPECT_EQ(saacfd_saacd_get_ch_num(s), 1u);
  saacfd_saacd_flush(s);
  saacfd_saacd_flush(nullptr);
  EXPECT_EQ(saacfd_saacd_pre(44100, nullptr, &length, nullptr), SAACFD_ERR_ARG);
}

struct BlockCase {
  const char* what;
  std::vector<uint8_t> bytes;
  int32_t result;
  uint32_t length;
  uint32_t channels;
};

std::vector<uint8_t> bits(const std::function<void(BitWriter&)>& f) {
  BitWriter w;
  f(w);
  return w.bytes();
}

TEST(AacSyntax, ElementsAndErrors) {
  const BlockCase cases[] = {
      {"one channel", bits([](BitWriter& w) { empty_sce(w).put(7, 3); }), 0, 4, 1},
      {"the end in the middle of a byte", bits([](BitWriter& w) { empty_sce(w).put(7, 3).put(0, 5).put(0xAB, 8); }),
       0, 4, 1},
      {"an LFE element counts one channel",
       bits([](BitWriter& w) {
         empty_sce(w);
         w.put(3, 3).put(0, 4).put(100, 8).put(0, 1).put(0, 2).put(0, 1).put(0, 6).put(0, 1).put(0, 3);
         w.put(7, 3);
       }),
       0, 8, 2},
      {"a pair with a common window and a mid/side mask",
       bits([](BitWriter& w) {
         w.put(1, 3).put(0, 4).put(1, 1);                                   // CPE, common window
         w.put(0, 1).put(0, 2).put(0, 1).put(2, 6).put(0, 1);               // ics_info, max_sfb 2
         w.put(1, 2).put(3, 2);                                             // ms_mask_present 1, 2 mask bits
         for (int ch = 0; ch < 2; ++ch) {
           w.put(100, 8);                                                   // global gain
           w.put(0, 4).put(2, 5);                                           // one zero section of 2 bands
           w.put(0, 3);                                                     // no pulse, TNS, gain control
         }
         w.put(7, 3);
       }),
       0, 9, 2},
      {"a data stream element", bits([](BitWriter& w) {
         empty_sce(w);
         w.put(4, 3).put(0, 4).put(1, 1).put(3, 8).align().put(0xFFFFFF, 24).put(7, 3);
       }), 0, 10, 1},
      {"a fill element with fill data", bits([](BitWriter& w) {
         empty_sce(w);
         w.put(6, 3).put(3, 4).put(1, 4).put(0, 4).put(0xA5A5, 16).put(7, 3);
       }), 0, 8, 1},
      {"SBR data after a channel element", bits([](BitWriter& w) {
         empty_sce(w);
         w.put(6, 3).put(2, 4).put(13, 4).put(0x123, 12).put(7, 3);
       }), 0, 7, 1},
      {"SBR data with no channel element before it", bits([](BitWriter& w) {
         w.put(6, 3).put(2, 4).put(13, 4).put(0x123, 12);
         empty_sce(w).put(7, 3);
       }), SAACFD_SYNTAX_INCONSISTENT, 0, 0},
      {"only ID_END", bits([](BitWriter& w) { w.put(7, 3); }), SAACFD_SYNTAX_INCONSISTENT, 0, 0},
      {"predictor data", bits([](BitWriter& w) { empty_sce(w, 0, 1).put(7, 3); }), SAACFD_SYNTAX_UNSUPPORTED, 0, 0},
      {"max_sfb beyond the bands of 44100 Hz",
       bits([](BitWriter& w) { empty_sce(w, 50).put(0, 32).put(0, 32).put(7, 3); }), SAACFD_SYNTAX_INCONSISTENT, 0, 0},
      {"ms_mask_present 3", bits([](BitWriter& w) {
         w.put(1, 3).put(0, 4).put(1, 1).put(0, 1).put(0, 2).put(0, 1).put(0, 6).put(0, 1).put(3, 2).put(0, 32);
       }), SAACFD_SYNTAX_UNSUPPORTED, 0, 0},
      {"a seventh channel", bits([](BitWriter& w) {
         for (int i = 0; i < 7; ++i) empty_sce(w);
         w.put(7, 3);
       }), SAACFD_SYNTAX_UNSUPPORTED, 0, 0},
      {"six channels", bits([](BitWriter& w) {
         for (int i = 0; i < 6; ++i) empty_sce(w);
         w.put(7, 3);
       }), 0, 23, 6},
      {"reserved codebook 12", bits([](BitWriter& w) {
         w.put(0, 3).put(0, 4).put(100, 8).put(0, 1).put(0, 2).put(0, 1).put(1, 6).put(0, 1);
         w.put(12, 4).put(1, 5).put(0, 32);
       }), SAACFD_SYNTAX_INCONSISTENT, 0, 0},
      {"a section past max_sfb", bits([](BitWriter& w) {
         w.put(0, 3).put(0, 4).put(100, 8).put(0, 1).put(0, 2).put(0, 1).put(1, 6).put(0, 1);
         w.put(1, 4).put(2, 5).put(0, 32);
       }), SAACFD_SYNTAX_INCONSISTENT, 0, 0},
      {"a block that never reaches ID_END", bits([](BitWriter& w) {
         for (int i = 0; i < 40; ++i) w.put(4, 3).put(0, 4).put(0, 1).put(0, 8);  // empty data streams
       }), SAACFD_SYNTAX_OVERRUN, 0, 0},
      {"a block cut short", bits([](BitWriter& w) { empty_sce(w); }), SAACFD_SYNTAX_OVERRUN, 0, 0},
      {"no bytes", {}, SAACFD_SYNTAX_OVERRUN, 0, 0},
  };
  for (const BlockCase& c : cases) {
    SCOPED_TRACE(c.what);
    uint32_t length = 99, channels = 99;
    EXPECT_EQ(pre(c.bytes, &length, &channels), c.result);
    if (c.result == 0) {
      EXPECT_EQ(length, c.length);
      EXPECT_EQ(channels, c.channels);
    } else {
      EXPECT_EQ(length, 99u);  // nothing reported on failure
    }
  }
}

// Writers of codewords from the tables (themselves checked above).
BitWriter& sf_word(BitWriter& w, int diff) {
  const auto& c = zen::aac::kScaleFactorCodebook.words[static_cast<size_t>(diff + 60)];
  return w.put(c.word, c.len);
}
BitWriter& spectral_word(BitWriter& w, int book, uint32_t index) {
  const auto& c = zen::aac::kSpectralBooks[book].words[index];
  return w.put(c.word, c.len);
}
// ics_info of a long window without prediction, or of eight short windows.
BitWriter& long_ics(BitWriter& w, uint32_t max_sfb) {
  return w.put(0, 1).put(0, 2).put(1, 1).put(max_sfb, 6).put(0, 1);
}
BitWriter& short_ics(BitWriter& w, uint32_t max_sfb, uint32_t grouping) {
  return w.put(0, 1).put(2, 2).put(0, 1).put(max_sfb, 4).put(grouping, 7);
}

// Each block is built field by field as the syntax lays it out; the parse
// must end exactly at its ID_END (bytes after it hold 0xFF).
TEST(AacSyntax, ElementsParsedInFull) {
  struct Case {
    const char* what;
    std::function<void(BitWriter&)> build;
    uint32_t channels;
  };
  const Case cases[] = {
      {"pulse, TNS and gain control data of a long window",
       [](BitWriter& w) {
         w.put(0, 3).put(5, 4).put(100, 8);
         long_ics(w, 1);
         w.put(0, 4).put(1, 5);                           // one zero section
         w.put(1, 1).put(1, 2).put(0, 6);                 // two pulses from band 0
         w.put(0x1F, 5).put(0xA, 4).put(0x3, 5).put(0xF, 4);
         w.put(1, 1).put(1, 2).put(1, 1);                 // TNS: one filter, 4-bit coefficients
         w.put(20, 6).put(3, 5).put(1, 1).put(0, 1).put(0xABC, 12);
         w.put(1, 1).put(1, 2).put(2, 3).put(0x1FF, 9).put(0x155, 9);  // gain control: two adjustments
       },
       1},
      {"a TNS filter with compressed coefficients and one of order 0",
       [](BitWriter& w) {
         w.put(0, 3).put(0, 4).put(100, 8);
         long_ics(w, 0);
         w.put(0, 1).put(1, 1);                           // no pulse; TNS
         w.put(2, 2).put(0, 1);                           // two filters, 3-bit coefficients
         w.put(33, 6).put(4, 5).put(0, 1).put(1, 1).put(0x55, 8);  // compressed: 2 bits each
         w.put(5, 6).put(0, 5);                           // order 0: nothing more
         w.put(0, 1);
       },
       1},
      {"eight short windows in three groups with TNS, gain control and spectral data",
       [](BitWriter& w) {
         w.put(0, 3).put(0, 4).put(100, 8);
         short_ics(w, 2, 0b1101101);                      // groups of 3, 3 and 2 windows
         for (int g = 0; g < 3; ++g) w.put(1, 4).put(2, 3);  // codebook 1 over both bands
         for (int i = 0; i < 6; ++i) sf_word(w, i % 3 - 1);
         w.put(0, 1).put(1, 1);                           // TNS in every window
         for (int win = 0; win < 8; ++win) {
           w.put(win & 1, 1);
           if (win & 1) w.put(1, 1).put(7, 4).put(2, 3).put(0, 1).put(0, 1).put(0xFF, 8);
         }
         w.put(1, 1).put(1, 2);                           // gain control, eight short windows
         for (int win = 0; win < 8; ++win) w.put(1, 3).put(0x2A, 6);
         // 44100 Hz short bands 0 and 1 are 4 lines: a quadruple per window per band.
         for (int g = 0, groups[3] = {3, 3, 2}; g < 3; ++g)
           for (int q = 0; q < 2 * groups[g]; ++q) spectral_word(w, 1, static_cast<uint32_t>(q * 7 % 81));
       },
       1},
      {"sections longer than the escape, unsigned quadruples and pairs with sign bits",
       [](BitWriter& w) {
         w.put(0, 3).put(0, 4).put(100, 8);
         long_ics(w, 40);
         w.put(0, 4).put(31, 5).put(4, 5);                // bands 0..34: zero (31 + 4)
         w.put(3, 4).put(2, 5);                           // bands 35, 36: codebook 3
         w.put(7, 4).put(3, 5);                           // bands 37..39: codebook 7
         for (int i = 0; i < 5; ++i) sf_word(w, 2 - i);
         w.put(0, 3);
         // Bands 35, 36 at 44100 Hz are 32 lines: 16 quadruples. Index 80 = (2,2,2,2), 4 signs.
         for (int q = 0; q < 16; ++q) {
           const uint32_t index = q % 2 ? 80 : 1;         // (0,0,0,1): one sign
           spectral_word(w, 3, index).put(q % 2 ? 0b1010 : 1, q % 2 ? 4 : 1);
         }
         // Bands 37..39 are 32 lines: 48 pairs. Index 9 = (1,1), two signs; index 0 none.
         for (int q = 0; q < 48; ++q) {
           spectral_word(w, 7, q % 3 ? 9 : 0);
           if (q % 3) w.put(0b01, 2);
         }
       },
       1},
      {"signed pairs: no sign bits",
       [](BitWriter& w) {
         w.put(0, 3).put(0, 4).put(100, 8);
         long_ics(w, 2);
         w.put(5, 4).put(1, 5).put(6, 4).put(1, 5);
         sf_word(w, 0);
         sf_word(w, 1);
         w.put(0, 3);
         for (int q = 0; q < 2; ++q) spectral_word(w, 5, 0);   // (-4,-4)
         for (int q = 0; q < 2; ++q) spectral_word(w, 6, 80);  // (4,4)
       },
       1},
      {"a pair sharing its window: noise and intensity bands, no spectral data",
       [](BitWriter& w) {
         w.put(1, 3).put(0, 4).put(1, 1);
         long_ics(w, 3);
         w.put(2, 2);                                     // ms_mask_present 2: no mask bits
         w.put(100, 8).put(13, 4).put(2, 5).put(0, 4).put(1, 5);  // noise, noise, zero
         w.put(0x155, 9);                                 // first noise energy: 9 bits
         sf_word(w, -3);                                  // second noise band: a codeword
         w.put(0, 3);
         w.put(100, 8).put(15, 4).put(1, 5).put(14, 4).put(1, 5).put(0, 4).put(1, 5);
         sf_word(w, 4);
         sf_word(w, -4);
         w.put(0, 3);
       },
       2},
      {"a pair without a common window, each with its own ics_info",
       [](BitWriter& w) {
         w.put(1, 3).put(0, 4).put(0, 1);
         w.put(100, 8);
         long_ics(w, 1);
         w.put(1, 4).put(1, 5);
         sf_word(w, 0);
         w.put(0, 3);
         spectral_word(w, 1, 40);                          // band 0: one quadruple
         w.put(100, 8);
         short_ics(w, 1, 0b1111111);                      // one group of eight windows
         w.put(2, 4).put(1, 3);
         sf_word(w, 0);
         w.put(0, 3);
         for (int q = 0; q < 8; ++q) spectral_word(w, 2, 40);
       },
       2},
      {"a coupling channel with three gain element lists",
       [](BitWriter& w) {
         empty_sce(w);
         w.put(2, 3).put(0, 4).put(0, 1).put(1, 3);       // CCE, not independently switched, 2 targets
         w.put(1, 1).put(0, 4).put(1, 1).put(1, 1);       // a pair, both channels: two lists
         w.put(0, 1).put(1, 4);                           // a single channel: one more
         w.put(0, 1).put(0, 1).put(0, 2);                 // domain, sign, scale
         w.put(100, 8);
         long_ics(w, 2);
         w.put(1, 4).put(1, 5).put(0, 4).put(1, 5);
         sf_word(w, 0);
         w.put(0, 3);
         spectral_word(w, 1, 40);
         w.put(1, 1);
         sf_word(w, 7);                                   // list 1: common gain
         w.put(0, 1);
         sf_word(w, -7);                                  // list 2: one gain per non-zero band
       },
       1},
      {"a dynamic range payload in a fill element",
       [](BitWriter& w) {
         empty_sce(w);
         w.put(6, 3).put(10, 4).put(11, 4);               // fill, 10 bytes, dynamic range
         w.put(1, 1).put(3, 4).put(0, 4);                 // program config tag
         w.put(1, 1).put(0x7F, 7).put(1, 1).put(0x01, 7).put(0, 1);  // excluded channels, two bytes
         w.put(1, 1).put(1, 4).put(0, 4).put(0x40, 8).put(0x80, 8);  // two bands
         w.put(1, 1).put(0x33, 7).put(0, 1);              // program reference level
         w.put(0x81, 8).put(0x7E, 8);                     // sign and control per band
       },
       1},
      {"a fill element with an escaped count and a data stream without alignment",
       [](BitWriter& w) {
         empty_sce(w);
         w.put(6, 3).put(15, 4).put(20, 8).put(1, 4).put(0, 4);  // 34 bytes of fill data
         for (int i = 0; i < 33; ++i) w.put(0xA5, 8);
         w.put(4, 3).put(0, 4).put(0, 1).put(255, 8).put(2, 8);  // 257 bytes, no alignment
         for (int i = 0; i < 257; ++i) w.put(0x5A, 8);
       },
       1},
      {"a program config element inside a block, aligned from the block's start",
       [](BitWriter& w) {
         w.put(5, 3).put(0, 4).put(1, 2).put(4, 4).put(1, 4).put(0, 4).put(1, 4).put(1, 2).put(0, 3).put(1, 4);
         w.put(1, 1).put(2, 4).put(1, 1).put(3, 4).put(1, 1).put(1, 2).put(1, 1);
         w.put(1, 1).put(0, 4);                           // front: a pair
         w.put(0, 1).put(1, 4);                           // back: a single channel
         w.put(2, 4);                                     // LFE
         w.put(1, 1).put(0, 4);                           // a coupling element
         w.align().put(3, 8).put(0x414243, 24);           // comment "ABC"
         empty_sce(w);
       },
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BitWriter w;
    c.build(w);
    w.put(7, 3);
    const uint64_t bits = w.bits();
    w.align().put(0xFFFFFFFF, 32).put(0xFFFFFFFF, 32);
    uint32_t length = 0, channels = 0;
    ASSERT_EQ(pre(w.bytes(), &length, &channels), 0);
    EXPECT_EQ(length, (bits + 7) / 8);
    EXPECT_EQ(channels, c.channels);
  }
}

// A long window with real spectral data: one band of codebook 11 with escapes.
TEST(AacSyntax, EscapesAndSignBitsOfCodebook11) {
  const auto& book = zen::aac::kSpectralBooks[11];
  // Index of the pair (16, 3): an escape for y and a plain 3 for z.
  const zen::aac::Codeword esc = book.words[16 * 17 + 3];
  const zen::aac::Codeword zero = book.words[0];
  BitWriter w;
  w.put(0, 3).put(0, 4).put(100, 8);                    // SCE, global gain
  w.put(0, 1).put(0, 2).put(0, 1).put(1, 6).put(0, 1);  // long window, max_sfb 1
  w.put(11, 4).put(1, 5);                               // band 0 in codebook 11
  w.put(zen::aac::kScaleFactorCodebook.words[60].word, zen::aac::kScaleFactorCodebook.words[60].len);
  w.put(0, 3);
  // Band 0 at 44100 Hz is 4 lines: two pairs.
  w.put(esc.word, esc.len).put(0, 1).put(1, 1);  // two sign bits
  w.put(0b110, 3).put(0x2A, 6);                  // escape: prefix of 2 ones, then 6 bits
  w.put(zero.word, zero.len);
  w.put(7, 3);
  uint32_t length = 0, channels = 0;
  ASSERT_EQ(pre(w.bytes(), &length, &channels), 0);
  EXPECT_EQ(length, (w.bits() + 7) / 8);
  EXPECT_EQ(channels, 1u);
}

}  // namespace
