// Codec tags to library-wide media type codes.
//
// A codec tag is either a small WAVE format tag or a fourcc (the little-endian
// value whose bytes spell the code). Matching is exact: every case spelling
// that maps is listed as a row of its own.
#include <cstdint>
#include <optional>
#include <span>

#include "common/cursor.h"
#include "common/wave_format.h"
#include "zendra/media_types.h"

namespace zen {
namespace {

struct TagCode {
  uint32_t tag;
  uint32_t code;
};

constexpr TagCode kVideo[] = {
    {fourcc("XVID"), MT_VID_MPEG4}, {fourcc("xvid"), MT_VID_MPEG4}, {fourcc("DIVX"), MT_VID_MPEG4},
    {fourcc("divx"), MT_VID_MPEG4}, {fourcc("MP4V"), MT_VID_MPEG4}, {fourcc("mp4v"), MT_VID_MPEG4},
    {fourcc("FMP4"), MT_VID_MPEG4}, {fourcc("DIV4"), MT_VID_MPEG4}, {fourcc("div4"), MT_VID_MPEG4},
    {fourcc("DX50"), MT_VID_MPEG4}, {fourcc("dx50"), MT_VID_MPEG4}, {fourcc("M4S2"), MT_VID_MPEG4},
    {fourcc("m4s2"), MT_VID_MPEG4},
    {fourcc("H263"), MT_VID_H263},  {fourcc("d263"), MT_VID_H263},  {fourcc("h263"), MT_VID_H263},
    {fourcc("s263"), MT_VID_H263},
    {fourcc("avc1"), MT_VID_H264},  {fourcc("AVC1"), MT_VID_H264},  {fourcc("avcC"), MT_VID_H264},
    {fourcc("H264"), MT_VID_H264},  {fourcc("X264"), MT_VID_H264},  {fourcc("h264"), MT_VID_H264},
    {fourcc("x264"), MT_VID_H264},
    {fourcc("WMV1"), MT_VID_WMV1},  {fourcc("wmv1"), MT_VID_WMV1},
    {fourcc("WMV2"), MT_VID_WMV2},  {fourcc("wmv2"), MT_VID_WMV2},
    {fourcc("WMV3"), MT_VID_WMV3},  {fourcc("wmv3"), MT_VID_WMV3},
    {fourcc("DIV3"), MT_VID_DIV3},  {fourcc("div3"), MT_VID_DIV3},
    {fourcc("FLV1"), MT_VID_FLV1},
    {fourcc("RV10"), MT_VID_RV10},  {fourcc("RV20"), MT_VID_RV20},  {fourcc("RV30"), MT_VID_RV30},
    {fourcc("RV40"), MT_VID_RV40},
    {fourcc("MP43"), MT_VID_MP43},  {fourcc("mp43"), MT_VID_MP43},
    {fourcc("WVC1"), MT_VID_VC1},   {fourcc("wvc1"), MT_VID_VC1},   {fourcc("vc-1"), MT_VID_VC1},
    {fourcc("VP80"), MT_VID_VP8},
    {fourcc("hvc1"), MT_VID_HEVC},  {fourcc("hev1"), MT_VID_HEVC},  {fourcc("hvcC"), MT_VID_HEVC},
    {fourcc("smhC"), MT_VID_HEVC},
    {fourcc("VP90"), MT_VID_VP9},
};

// WAVE format tags and fourccs; 0xF1AC and 0x2674F are the tags the readers
// assign to FLAC and Vorbis.
constexpr TagCode kAudio[] = {
    {kWavePcm, MT_AUD_PCM},
    {kWaveAlaw, MT_AUD_ALAW},
    {kWaveMulaw, MT_AUD_MULAW},
    {kWaveMpeg, MT_AUD_MPEG},
    {kWaveMp3, MT_AUD_MP3},
    {kWaveAac, MT_AUD_AAC},
    {fourcc("mp4a"), MT_AUD_AAC},
    {fourcc("aac "), MT_AUD_AAC},
    {kWaveAc3, MT_AUD_AC3},
    {fourcc("ac-3"), MT_AUD_AC3},  // the MP4 sample entry of AC-3 audio
    {kWaveDts, MT_AUD_DTS},
    {fourcc("samr"), MT_AUD_AMR_NB},
    {fourcc("sawb"), MT_AUD_AMR_WB},
    {fourcc("sqcp"), MT_AUD_QCELP},
    {fourcc("dqcp"), MT_AUD_QCELP},
    {kWaveWma1, MT_AUD_WMA},
    {kWaveWma2, MT_AUD_WMA},
    {kWaveWmaPro, MT_AUD_WMA_PRO},
    {kWaveWmaLossless, MT_AUD_WMA_LOSSLESS},
    {fourcc("evrc"), MT_AUD_EVRC},
    {kWaveFlac, MT_AUD_FLAC},
    {0x2674F, MT_AUD_VORBIS},
    {fourcc("sipr"), MT_AUD_SIPR},
    {fourcc("cook"), MT_AUD_COOK},
    {fourcc("Opus"), MT_AUD_OPUS},
    {fourcc("DSD "), MT_AUD_DSD},
};

constexpr TagCode kDrm[] = {
    {fourcc("DIVX"), MT_DRM_DIVX},
    {fourcc("divx"), MT_DRM_DIVX},
};

// The subtitle readers' own tags: bytes "SSRT", "SASS" and "SSSA" in memory.
constexpr TagCode kSubtitle[] = {
    {0x54525353, MT_SUB_SRT},
    {fourcc("tx3g"), MT_SUB_TX3G}, {fourcc("TX3G"), MT_SUB_TX3G},
    {fourcc("sbtl"), MT_SUB_TX3G}, {fourcc("SBTL"), MT_SUB_TX3G},
    {0x53534153, MT_SUB_ASS},
    {0x41535353, MT_SUB_SSA},
};

std::optional<uint32_t> lookup(std::span<const TagCode> table, int32_t tag) {
  const uint32_t t = static_cast<uint32_t>(tag);
  for (const TagCode& row : table)
    if (row.tag == t) return row.code;
  return std::nullopt;
}

}  // namespace
}  // namespace zen

extern "C" {

ZEN_API uint32_t scmn_fcc2mt_vid(int32_t tag) { return zen::lookup(zen::kVideo, tag).value_or(MT_VID_UNKNOWN); }
ZEN_API uint32_t scmn_fcc2mt_aud(int32_t tag) { return zen::lookup(zen::kAudio, tag).value_or(MT_AUD_UNKNOWN); }
ZEN_API uint32_t scmn_fcc2mt_drm(int32_t tag) { return zen::lookup(zen::kDrm, tag).value_or(MT_DRM_UNKNOWN); }
ZEN_API uint32_t scmn_fcc2mt_sub(int32_t tag) { return zen::lookup(zen::kSubtitle, tag).value_or(MT_SUB_UNKNOWN); }

// Where the kind of track is not known: audio first, then video, then
// subtitles; a tag in none of them gives the subtitle range's unknown code.
ZEN_API uint32_t scmn_fcc2mt(int32_t tag) {
  if (auto c = zen::lookup(zen::kAudio, tag)) return *c;
  if (auto c = zen::lookup(zen::kVideo, tag)) return *c;
  return zen::lookup(zen::kSubtitle, tag).value_or(MT_SUB_UNKNOWN);
}

}  // extern "C"
