#include "audio/aac/audio_config.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Vec = std::vector<uint8_t>;
using zen::aac::parse_audio_specific_config;

// Packs fields MSB first into bytes, zero-padded.
struct Bits {
  Vec out;
  int used = 0;
  Bits& put(uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) {
      if (used % 8 == 0) out.push_back(0);
      if ((v >> i) & 1) out.back() |= uint8_t(0x80 >> (used % 8));
      ++used;
    }
    return *this;
  }
};

TEST(AudioSpecificConfig, OneRateTableWithItsReservedAndEscapeIndexes) {
  EXPECT_EQ(zen::aac::sample_rate_of_index(0), 96000u);
  EXPECT_EQ(zen::aac::sample_rate_of_index(4), 44100u);
  EXPECT_EQ(zen::aac::sample_rate_of_index(11), 8000u);
  EXPECT_EQ(zen::aac::sample_rate_of_index(12), 7350u);
  for (uint32_t i : {13u, 14u, 15u, 99u}) EXPECT_EQ(zen::aac::sample_rate_of_index(i), 0u);
  for (uint32_t i = 0; i <= 12; ++i) EXPECT_EQ(zen::aac::index_of_sample_rate(zen::aac::kSampleRates[i]), int32_t(i));
  EXPECT_EQ(zen::aac::index_of_sample_rate(44000), -1);
  EXPECT_EQ(zen::aac::index_of_sample_rate(0), -1);
  EXPECT_EQ(zen::aac::channels_of_config(7), 8u);
  EXPECT_EQ(zen::aac::channels_of_config(8), 0u);
}

TEST(AudioSpecificConfig, CoreFields) {
  struct Case {
    Vec bytes;
    uint32_t object_type, sf_index, rate, channel_config, channels;
  };
  const Case cases[] = {
      {{0x12, 0x10}, 2, 4, 44100, 2, 2},                                     // LC, 44.1 kHz, stereo
      {{0x11, 0x88}, 2, 3, 48000, 1, 1},                                     // LC, 48 kHz, mono
      {{0x13, 0x90}, 2, 7, 22050, 2, 2},
      {{0x12, 0x38}, 2, 4, 44100, 7, 8},                                     // 7.1
      {Bits{}.put(2, 5).put(15, 4).put(44000, 24).put(2, 4).put(0, 3).out, 2, 15, 44000, 2, 2},  // explicit rate
      {Bits{}.put(31, 5).put(10, 6).put(3, 4).put(1, 4).out, 42, 3, 48000, 1, 1},               // escaped type
      {Bits{}.put(2, 5).put(13, 4).put(2, 4).put(0, 3).out, 2, 13, 0, 2, 2},                    // reserved index
  };
  for (const Case& k : cases) {
    const auto c = parse_audio_specific_config(k.bytes);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->object_type, k.object_type);
    EXPECT_EQ(c->sf_index, k.sf_index);
    EXPECT_EQ(c->sample_rate, k.rate);
    EXPECT_EQ(c->channel_config, k.channel_config);
    EXPECT_EQ(c->channels, k.channels);
    EXPECT_EQ(c->sbr, -1);
  }
  EXPECT_FALSE(parse_audio_specific_config(Vec{0x12}));
  EXPECT_FALSE(parse_audio_specific_config(Bits{}.put(2, 5).put(15, 4).put(44100, 16).out));
}

TEST(AudioSpecificConfig, SbrAndPsSignalling) {
  // Explicit: object type 5 (or 29), the core's rate and channels, the output
  // rate, then the core object type.
  const Vec he = Bits{}.put(5, 5).put(6, 4).put(2, 4).put(3, 4).put(2, 5).put(0, 3).out;
  auto c = parse_audio_specific_config(he);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->object_type, 2u);
  EXPECT_EQ(c->sample_rate, 24000u);
  EXPECT_EQ(c->extension_sample_rate, 48000u);
  EXPECT_EQ(c->sbr, 1);
  EXPECT_EQ(c->ps, -1);
  const Vec hev2 = Bits{}.put(29, 5).put(6, 4).put(1, 4).put(3, 4).put(2, 5).put(0, 3).out;
  c = parse_audio_specific_config(hev2);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->sbr, 1);
  EXPECT_EQ(c->ps, 1);
  EXPECT_EQ(c->channels, 1u);

  // Backward compatible: an LC configuration followed by the 0x2B7 sync
  // extension, SBR, the output rate, and the 0x548 PS extension.
  const Vec compat =
      Bits{}.put(2, 5).put(6, 4).put(1, 4).put(0, 3).put(0x2B7, 11).put(5, 5).put(1, 1).put(3, 4).put(0x548, 11).put(1, 1).out;
  c = parse_audio_specific_config(compat);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->object_type, 2u);
  EXPECT_EQ(c->sample_rate, 24000u);
  EXPECT_EQ(c->sbr, 1);
  EXPECT_EQ(c->extension_sample_rate, 48000u);
  EXPECT_EQ(c->ps, 1);
  // SBR signalled absent.
  const Vec none = Bits{}.put(2, 5).put(3, 4).put(2, 4).put(0, 3).put(0x2B7, 11).put(5, 5).put(0, 1).out;
  c = parse_audio_specific_config(none);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->sbr, 0);
  EXPECT_EQ(c->extension_sample_rate, 0u);
}

TEST(AudioSpecificConfig, ChannelConfigurationZeroTakesTheProgramConfiguration) {
  // LC 48 kHz, channel configuration 0, then a program configuration with
  // one front channel pair and one LFE: 3 channels.
  Bits b;
  b.put(2, 5).put(3, 4).put(0, 4).put(0, 3);  // frame length, core coder, extension
  b.put(0, 4).put(1, 2).put(3, 4);            // element tag, object type, sf index
  b.put(1, 4).put(0, 4).put(0, 4).put(1, 2).put(0, 3).put(0, 4);  // front, side, back, lfe, assoc, cc
  b.put(0, 1).put(0, 1).put(0, 1);            // mixdowns
  b.put(1, 1).put(0, 4);                      // front element: a pair
  b.put(0, 4);                                // lfe element
  b.put(0, 8 - b.used % 8);                   // byte alignment
  b.put(0, 8);                                // comment length
  const auto c = parse_audio_specific_config(b.out);
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->has_program_config);
  EXPECT_EQ(c->channels, 3u);
  // Cut inside the program configuration: the core fields stand.
  const auto cut = parse_audio_specific_config(Vec(b.out.begin(), b.out.begin() + 3));
  ASSERT_TRUE(cut);
  EXPECT_FALSE(cut->has_program_config);
  EXPECT_EQ(cut->sample_rate, 48000u);
  EXPECT_EQ(cut->channels, 0u);
}

TEST(AudioSpecificConfig, BuildsWhatParses) {
  struct Case {
    uint32_t object_type, rate, channels;
    Vec want;
  };
  const Case cases[] = {
      {2, 44100, 2, {0x12, 0x10}},
      {2, 48000, 1, {0x11, 0x88}},
      {2, 44000, 2, Bits{}.put(2, 5).put(15, 4).put(44000, 24).put(2, 4).put(0, 3).out},
      {42, 48000, 1, Bits{}.put(31, 5).put(10, 6).put(3, 4).put(1, 4).out},
  };
  for (const Case& k : cases) {
    uint8_t out[8] = {};
    const size_t n = zen::aac::build_audio_specific_config(k.object_type, k.rate, k.channels, out);
    EXPECT_EQ(Vec(out, out + n), k.want);
    const auto c = parse_audio_specific_config(Vec(out, out + n));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->object_type, k.object_type);
    EXPECT_EQ(c->sample_rate, k.rate);
  }
  uint8_t one[1];
  EXPECT_EQ(zen::aac::build_audio_specific_config(2, 44100, 2, one), 0u);
  uint8_t out[8];
  EXPECT_EQ(zen::aac::build_audio_specific_config(0, 44100, 2, out), 0u);
  EXPECT_EQ(zen::aac::build_audio_specific_config(2, 0, 2, out), 0u);
  EXPECT_EQ(zen::aac::build_audio_specific_config(2, 1u << 24, 2, out), 0u);
}

}  // namespace
