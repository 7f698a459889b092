#include "common/nal.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Vec = std::vector<uint8_t>;
using zen::nal::ConfigRules;
using zen::nal::Overrun;

// avcC: version, profile, compatibility, level, 0xFC | (length size - 1),
// 0xE0 | SPS count, SPS..., PPS count, PPS...
const Vec kAvcc = {1, 0x64, 0, 0x1F, 0xFF, 0xE2, 0, 3, 0x67, 1, 2, 0, 2, 0x67, 9, 1, 0, 2, 0x68, 7};
const Vec kAvccAll = {0, 0, 0, 1, 0x67, 1, 2, 0, 0, 0, 1, 0x67, 9, 0, 0, 0, 1, 0x68, 7};
const Vec kAvccFirst = {0, 0, 0, 1, 0x67, 1, 2, 0, 0, 0, 1, 0x68, 7};

Vec convert_avcc(const Vec& rec, const ConfigRules& rules = {}) {
  const auto need = zen::nal::avcc_to_annexb(rec, {}, rules);
  if (!need) return {0xEE};
  Vec out(*need);
  EXPECT_EQ(zen::nal::avcc_to_annexb(rec, out, rules), need);
  return out;
}

TEST(NalConfig, AvccParameterSetsBecomeStartCodeUnits) {
  EXPECT_EQ(zen::nal::avcc_length_size(kAvcc), 4u);
  EXPECT_EQ(convert_avcc(kAvcc), kAvccAll);
  EXPECT_EQ(convert_avcc(kAvcc, {.first_of_each = true}), kAvccFirst);
  // What the record took: a trailing byte after the last PPS is not part of it.
  Vec longer = kAvcc;
  longer.push_back(0xFD);
  size_t consumed = 0;
  EXPECT_EQ(zen::nal::avcc_to_annexb(longer, {}, {}, &consumed), kAvccAll.size());
  EXPECT_EQ(consumed, kAvcc.size());
}

TEST(NalConfig, SmallBufferGetsNothingAndTheSize) {
  Vec out(kAvccAll.size() - 1, 0xAA);
  EXPECT_EQ(zen::nal::avcc_to_annexb(kAvcc, out), kAvccAll.size());
  EXPECT_EQ(out, Vec(kAvccAll.size() - 1, 0xAA));
}

TEST(NalConfig, MalformedAvccRecords) {
  Vec cut = kAvcc;
  cut.pop_back();  // the PPS runs past the record
  EXPECT_FALSE(zen::nal::avcc_to_annexb(cut, {}));
  // Cut-keeping rules keep the units before the cut.
  EXPECT_EQ(convert_avcc(cut, {.cut_keeps = true}), Vec(kAvccAll.begin(), kAvccAll.begin() + 13));
  EXPECT_FALSE(zen::nal::avcc_to_annexb(Vec{1, 2, 3, 4}, {}));
  // A length with its top bit set, under the FLV rules.
  Vec top = {1, 0x64, 0, 0x1F, 0xFF, 0xE1, 0x80, 1, 0x67, 0};
  EXPECT_TRUE(zen::nal::avcc_to_annexb(top, {}, {.cut_keeps = true}));
  EXPECT_FALSE(zen::nal::avcc_to_annexb(top, {}, {.top_bit_fails = true}));
}

TEST(NalConfig, SpsCountMaskDecidesHowManySetsAreRead) {
  // 0xE9: 9 under the 5-bit mask, 1 under a 3-bit mask.
  const Vec rec = {1, 0x42, 0, 0x1E, 0xFF, 0xE9, 0, 1, 0x67, 1, 0, 1, 0x68};
  EXPECT_FALSE(zen::nal::avcc_to_annexb(rec, {}));
  EXPECT_EQ(convert_avcc(rec, {.sps_count_mask = 0x07, .pps_count_mask = 0x07}),
            (Vec{0, 0, 0, 1, 0x67, 0, 0, 0, 1, 0x68}));
}

TEST(NalConfig, HvccEveryUnitOfEveryArray) {
  Vec rec(22, 0);
  rec[21] = 0x0F;  // length size 4
  rec.insert(rec.end(), {2,                               // arrays
                         0xA0, 0, 1, 0, 2, 0x40, 1,       // VPS
                         0xA1, 0, 2, 0, 1, 0x42, 0, 1, 0x43});  // two SPS
  EXPECT_EQ(zen::nal::hvcc_length_size(rec), 4u);
  const auto need = zen::nal::hvcc_to_annexb(rec, {});
  ASSERT_TRUE(need);
  Vec out(*need);
  zen::nal::hvcc_to_annexb(rec, out);
  EXPECT_EQ(out, (Vec{0, 0, 0, 1, 0x40, 1, 0, 0, 0, 1, 0x42, 0, 0, 0, 1, 0x43}));
  rec.pop_back();
  EXPECT_FALSE(zen::nal::hvcc_to_annexb(rec, {}));
  EXPECT_EQ(zen::nal::hvcc_to_annexb(rec, {}, {.cut_keeps = true}), 11u);
}

// MP4 keeps only the parameter sets, VPS first, whatever order the arrays
// come in; some records hold only the length size before the arrays.
TEST(NalConfig, HevcParameterSetsInOrder) {
  const Vec arrays = {3,
                      0xA1, 0, 1, 0, 1, 0x42,   // SPS
                      0x27, 0, 1, 0, 1, 0x4E,   // SEI (type 39)
                      0xA0, 0, 1, 0, 1, 0x40};  // VPS
  for (const uint8_t prefix : {uint8_t{22}, uint8_t{1}}) {
    SCOPED_TRACE(int(prefix));
    Vec rec(prefix, 0);
    rec.back() = 0x0D;  // length size 2
    rec.insert(rec.end(), arrays.begin(), arrays.end());
    EXPECT_EQ(zen::nal::hvcc_length_size(rec, prefix), 2u);
    const ConfigRules rules{.hevc_parameter_sets_only = true, .hevc_prefix = prefix};
    const auto need = zen::nal::hvcc_to_annexb(rec, {}, rules);
    ASSERT_TRUE(need);
    Vec out(*need);
    zen::nal::hvcc_to_annexb(rec, out, rules);
    EXPECT_EQ(out, (Vec{0, 0, 0, 1, 0x40, 0, 0, 0, 1, 0x42}));
    EXPECT_EQ(zen::nal::hvcc_to_annexb(rec, {}, {.hevc_prefix = prefix}), 15u);  // all three units
  }
}

TEST(NalUnits, LengthPrefixesOfEverySizeBecomeStartCodes) {
  for (uint32_t ls = 1; ls <= 4; ++ls) {
    SCOPED_TRACE(ls);
    Vec in;
    for (const Vec& unit : {Vec{0x65, 1, 2}, Vec{0x41}}) {
      for (uint32_t i = 0; i < ls; ++i) in.push_back(i + 1 == ls ? uint8_t(unit.size()) : 0);
      in.insert(in.end(), unit.begin(), unit.end());
    }
    const Vec want = {0, 0, 0, 1, 0x65, 1, 2, 0, 0, 0, 1, 0x41};
    EXPECT_EQ(zen::nal::annexb_size(in, ls), want.size());
    Vec out(want.size());
    EXPECT_EQ(zen::nal::to_annexb(in, ls, out), want.size());
    EXPECT_EQ(out, want);
    Vec small(want.size() - 1, 0xAA);
    EXPECT_FALSE(zen::nal::to_annexb(in, ls, small));
    EXPECT_EQ(small, Vec(want.size() - 1, 0xAA));
  }
}

TEST(NalUnits, OverrunsAndBadLengthSizes) {
  const Vec past = {0, 0, 0, 9, 0x65, 1};  // claims 9 bytes, has 2
  EXPECT_FALSE(zen::nal::annexb_size(past, 4));
  EXPECT_EQ(zen::nal::annexb_size(past, 4, Overrun::kCut), 6u);
  Vec out(6);
  EXPECT_EQ(zen::nal::to_annexb(past, 4, out, Overrun::kCut), 6u);
  EXPECT_EQ(out, (Vec{0, 0, 0, 1, 0x65, 1}));
  const Vec only_length = {0, 0, 0, 0};  // a length field that ends the data
  EXPECT_EQ(zen::nal::annexb_size(only_length, 4), 4u);
  EXPECT_FALSE(zen::nal::annexb_size(only_length, 4, Overrun::kCut));
  EXPECT_FALSE(zen::nal::annexb_size(Vec{0, 0, 1}, 4));  // length field cut short
  EXPECT_FALSE(zen::nal::annexb_size(Vec{1, 0}, 0));
  EXPECT_FALSE(zen::nal::annexb_size(Vec{1, 0}, 5));
  EXPECT_EQ(zen::nal::annexb_size(Vec{}, 4), 0u);
}

TEST(NalUnits, InPlaceForFourByteLengths) {
  Vec data = {0, 0, 0, 2, 0x65, 9, 0, 0, 0, 1, 0x41};
  ASSERT_TRUE(zen::nal::to_annexb_in_place(data));
  EXPECT_EQ(data, (Vec{0, 0, 0, 1, 0x65, 9, 0, 0, 0, 1, 0x41}));
  Vec bad = {0, 0, 0, 2, 0x65, 9, 0, 0, 0, 7, 0x41};
  const Vec before = bad;
  EXPECT_FALSE(zen::nal::to_annexb_in_place(bad));
  EXPECT_EQ(bad, before);
}

}  // namespace
