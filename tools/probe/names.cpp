/*
 * Turns a numeric media type code into the short lower-case name shown in the summary and in the
 * JSON track lines.
 */
#include <utility>

#include "family.h"
#include "zendra/media_types.h"

namespace probe {

// The result is a string literal: the caller need not free it and may keep it. It must not be
// null, because print_summary hands it straight to printf.
const char* media_type_name(uint32_t mt) {
  static constexpr std::pair<uint32_t, const char*> kNames[] = {
      {MT_VID_MPEG4, "mpeg4"},
      {MT_VID_H263, "h263"},
      {MT_VID_H264, "h264"},
      {MT_VID_WMV1, "wmv1"},
      {MT_VID_WMV2, "wmv2"},
      {MT_VID_WMV3, "wmv3"},
      {MT_VID_DIV3, "div3"},
      {MT_VID_FLV1, "flv1"},
      {MT_VID_RV10, "rv10"},
      {MT_VID_RV20, "rv20"},
      {MT_VID_RV30, "rv30"},
      {MT_VID_RV40, "rv40"},
      {MT_VID_MP43, "mp43"},
      {MT_VID_VC1, "vc1"},
      {MT_VID_VP8, "vp8"},
      {MT_VID_HEVC, "hevc"},
      {MT_VID_VP9, "vp9"},
      {MT_VID_UNKNOWN, "unknown-video"},
      {MT_AUD_PCM, "pcm"},
      {MT_AUD_ALAW, "alaw"},
      {MT_AUD_MULAW, "mulaw"},
      {MT_AUD_MPEG, "mpeg-audio"},
      {MT_AUD_MP3, "mp3"},
      {MT_AUD_AAC, "aac"},
      {MT_AUD_AC3, "ac3"},
      {MT_AUD_DTS, "dts"},
      {MT_AUD_AMR_NB, "amr-nb"},
      {MT_AUD_AMR_WB, "amr-wb"},
      {MT_AUD_QCELP, "qcelp"},
      {MT_AUD_WMA, "wma"},
      {MT_AUD_WMA_PRO, "wma-pro"},
      {MT_AUD_WMA_LOSSLESS, "wma-lossless"},
      {MT_AUD_EVRC, "evrc"},
      {MT_AUD_FLAC, "flac"},
      {MT_AUD_VORBIS, "vorbis"},
      {MT_AUD_SIPR, "sipr"},
      {MT_AUD_COOK, "cook"},
      {MT_AUD_OPUS, "opus"},
      {MT_AUD_DSD, "dsd"},
      {MT_AUD_UNKNOWN, "unknown-audio"},
      {MT_DRM_DIVX, "divx-drm"},
      {MT_DRM_UNKNOWN, "unknown-drm"},
      {MT_SUB_SRT, "srt"},
      {MT_SUB_SAMI, "sami"},
      {MT_SUB_MICRODVD, "microdvd"},
      {MT_SUB_MPSUB, "mpsub"},
      {MT_SUB_SUBVIEWER, "subviewer"},
      {MT_SUB_TX3G, "tx3g"},
      {MT_SUB_ASS, "ass"},
      {MT_SUB_SSA, "ssa"},
      {MT_SUB_TTML, "ttml"},
      {MT_SUB_UNKNOWN, "unknown-subtitle"},
  };
  // A plain search from the top, so if a code had two rows the first would win. It runs once per
  // printed track, which makes its cost unimportant.
  for (const auto& [code, name] : kNames)
    if (code == mt) return name;
  // Callers print the number next to the name, so a code without a row can still be identified.
  return "?";
}

}  // namespace probe
