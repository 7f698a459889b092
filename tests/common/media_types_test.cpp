/*
 * Checks how four-character codes and numeric format tags map to media type codes. Tables of tag
 * and expected code are run through the lookup for their own kind, through the combined lookup and
 * through lookups of another kind, which must answer unknown. Near misses then show that spelling
 * is matched exactly, and a separate lookup for DRM is tried on its own. The tables hold the
 * expected codes as plain numbers, so renumbering a constant in the header fails here.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "common/cursor.h"
#include "zendra/media_types.h"

namespace zen {
namespace {

// The array of five chars accepts only a literal of four characters and its terminator: "aac" does
// not compile and has to be written "aac ".
int32_t tag(const char (&s)[5]) { return static_cast<int32_t>(fourcc(s)); }

struct Row {
  int32_t tag;
  uint32_t code;
};

// Case is not folded, so each accepted spelling needs a row of its own even where several share a
// code.
const Row kVideoRows[] = {
    {tag("XVID"), 102}, {tag("xvid"), 102}, {tag("DIVX"), 102}, {tag("divx"), 102}, {tag("MP4V"), 102},
    {tag("mp4v"), 102}, {tag("FMP4"), 102}, {tag("DIV4"), 102}, {tag("div4"), 102}, {tag("DX50"), 102},
    {tag("dx50"), 102}, {tag("M4S2"), 102}, {tag("m4s2"), 102}, {tag("H263"), 103}, {tag("d263"), 103},
    {tag("h263"), 103}, {tag("s263"), 103}, {tag("avc1"), 104}, {tag("AVC1"), 104}, {tag("avcC"), 104},
    {tag("H264"), 104}, {tag("X264"), 104}, {tag("h264"), 104}, {tag("x264"), 104}, {tag("WMV1"), 105},
    {tag("wmv1"), 105}, {tag("WMV2"), 106}, {tag("wmv2"), 106}, {tag("WMV3"), 107}, {tag("wmv3"), 107},
    {tag("DIV3"), 110}, {tag("div3"), 110}, {tag("FLV1"), 111}, {tag("RV10"), 113}, {tag("RV20"), 114},
    {tag("RV30"), 115}, {tag("RV40"), 116}, {tag("MP43"), 117}, {tag("mp43"), 117}, {tag("WVC1"), 118},
    {tag("wvc1"), 118}, {tag("vc-1"), 118}, {tag("VP80"), 119}, {tag("hvc1"), 120}, {tag("hev1"), 120},
    {tag("hvcC"), 120}, {tag("smhC"), 120}, {tag("VP90"), 121},
};

// Plain numbers and four-character codes share one lookup and may meet in one result: 255, mp4a
// and "aac " all give 306.
const Row kAudioRows[] = {
    {1, 300},          {6, 301},           {7, 302},           {80, 304},          {85, 305},
    {255, 306},        {tag("mp4a"), 306}, {tag("aac "), 306}, {0x2000, 307},      {tag("ac-3"), 307}, {0x2001, 308},
    {tag("samr"), 309}, {tag("sawb"), 310}, {tag("sqcp"), 311}, {tag("dqcp"), 311}, {0x160, 312},
    {0x161, 312},      {0x162, 313},       {0x163, 314},       {tag("evrc"), 321}, {0xF1AC, 322},
    {0x2674F, 323},    {tag("sipr"), 331}, {tag("cook"), 332}, {tag("Opus"), 334}, {tag("DSD "), 335},
};

const Row kSubtitleRows[] = {
    {0x54525353, 3000}, {tag("tx3g"), 3006}, {tag("TX3G"), 3006}, {tag("sbtl"), 3006},
    {tag("SBTL"), 3006}, {0x53534153, 3007}, {0x41535353, 3008},
};

TEST(MediaTypes, EveryListedSpellingMapsInItsOwnTableAndTheCombinedOne) {
  for (const Row& r : kVideoRows) {
    EXPECT_EQ(scmn_fcc2mt_vid(r.tag), r.code) << std::hex << r.tag;
    EXPECT_EQ(scmn_fcc2mt(r.tag), r.code) << std::hex << r.tag;
    // No video tag is known to the other two lookups, so the combined answer for it cannot depend
    // on the order in which the kinds are tried.
    EXPECT_EQ(scmn_fcc2mt_aud(r.tag), MT_AUD_UNKNOWN);
    EXPECT_EQ(scmn_fcc2mt_sub(r.tag), MT_SUB_UNKNOWN);
  }
  for (const Row& r : kAudioRows) {
    EXPECT_EQ(scmn_fcc2mt_aud(r.tag), r.code) << std::hex << r.tag;
    EXPECT_EQ(scmn_fcc2mt(r.tag), r.code) << std::hex << r.tag;
    EXPECT_EQ(scmn_fcc2mt_vid(r.tag), MT_VID_UNKNOWN);
  }
  for (const Row& r : kSubtitleRows) {
    EXPECT_EQ(scmn_fcc2mt_sub(r.tag), r.code) << std::hex << r.tag;
    EXPECT_EQ(scmn_fcc2mt(r.tag), r.code) << std::hex << r.tag;
    EXPECT_EQ(scmn_fcc2mt_vid(r.tag), MT_VID_UNKNOWN);
  }
}

TEST(MediaTypes, OnlyTheListedCaseSpellingsMap) {
  // Mostly listed tags with their case changed, such as Xvid beside XVID and xvid. The numbers are
  // edge values and neighbours of listed ones: 2 lies between 1 and 6, 0x164 follows 0x163.
  const int32_t unlisted[] = {tag("Xvid"), tag("x263"), tag("S264"), tag("Avc1"), tag("vp80"), tag("HVC1"),
                              tag("flv1"), tag("rv40"), tag("VC-1"), tag("MP4A"), tag("opus"), tag("dsd "),
                              tag("SAMR"), tag("Tx3g"), 0, -1, 2, 0x164};
  for (int32_t t : unlisted) {
    EXPECT_EQ(scmn_fcc2mt_vid(t), MT_VID_UNKNOWN) << std::hex << t;
    EXPECT_EQ(scmn_fcc2mt_aud(t), MT_AUD_UNKNOWN) << std::hex << t;
    EXPECT_EQ(scmn_fcc2mt_sub(t), MT_SUB_UNKNOWN) << std::hex << t;
    EXPECT_EQ(scmn_fcc2mt(t), MT_SUB_UNKNOWN) << std::hex << t;
  }
  // "aac" without its trailing space is a different tag.
  EXPECT_EQ(scmn_fcc2mt_aud(0x00636161), MT_AUD_UNKNOWN);
}

TEST(MediaTypes, FormatTagsAreAudioOnlyAndTheCombinedMappingNeverGivesAnAudioOrVideoUnknown) {
  EXPECT_EQ(scmn_fcc2mt_aud(255), 306u);
  EXPECT_EQ(scmn_fcc2mt(255), 306u);
  // Each kind has its own unknown: 299 for video, 499 for audio, 3199 for subtitles. The combined
  // lookup ends with the subtitle one, so a caller must compare with the value of the lookup it
  // called.
  EXPECT_EQ(scmn_fcc2mt_vid(255), 299u);
  EXPECT_EQ(scmn_fcc2mt(tag("avc1")), 104u);
  EXPECT_EQ(scmn_fcc2mt_aud(tag("avc1")), 499u);
  EXPECT_EQ(scmn_fcc2mt(tag("zzzz")), 3199u);
  EXPECT_EQ(scmn_fcc2mt_sub(0x41535353), 3008u);
  EXPECT_EQ(scmn_fcc2mt_sub(0x53534153), 3007u);
}

TEST(MediaTypes, DrmKnowsOnlyTwoSpellingsOfDivx) {
  EXPECT_EQ(scmn_fcc2mt_drm(tag("DIVX")), MT_DRM_DIVX);
  EXPECT_EQ(scmn_fcc2mt_drm(tag("divx")), MT_DRM_DIVX);
  EXPECT_EQ(scmn_fcc2mt_drm(tag("DivX")), MT_DRM_UNKNOWN);
  // XVID shares video code 102 with DIVX but is unknown here, so the DRM answer cannot be derived
  // from the media type.
  EXPECT_EQ(scmn_fcc2mt_drm(tag("XVID")), MT_DRM_UNKNOWN);
  EXPECT_EQ(scmn_fcc2mt_drm(0), MT_DRM_UNKNOWN);
}

}  // namespace
}  // namespace zen
