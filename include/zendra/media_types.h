/* libzendra: library-wide media type codes and the codec-tag mappings. */
#ifndef ZENDRA_MEDIA_TYPES_H
#define ZENDRA_MEDIA_TYPES_H

#include "zendra/zendra.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Video 100..299 */
#define MT_VID_MPEG4   102u
#define MT_VID_H263    103u
#define MT_VID_H264    104u
#define MT_VID_WMV1    105u
#define MT_VID_WMV2    106u
#define MT_VID_WMV3    107u
/* 108 and 109 have no name here, so the codes are not contiguous and can't serve as a dense table
   index without allowing for holes. */
#define MT_VID_DIV3    110u
#define MT_VID_FLV1    111u
#define MT_VID_RV10    113u
#define MT_VID_RV20    114u
#define MT_VID_RV30    115u
#define MT_VID_RV40    116u
#define MT_VID_MP43    117u
#define MT_VID_VC1     118u
#define MT_VID_VP8     119u
#define MT_VID_HEVC    120u
#define MT_VID_VP9     121u
/* Last value of the video range; audio starts at 300, so a new video code has to stay below 299 to
   remain distinct. */
#define MT_VID_UNKNOWN 299u

/* Audio 300..499 */
#define MT_AUD_PCM          300u
#define MT_AUD_ALAW         301u
#define MT_AUD_MULAW        302u
/* Kept apart from MT_AUD_MP3, so a test for one does not match the other. */
#define MT_AUD_MPEG         304u
#define MT_AUD_MP3          305u
#define MT_AUD_AAC          306u
#define MT_AUD_AC3          307u
#define MT_AUD_DTS          308u
#define MT_AUD_AMR_NB       309u
#define MT_AUD_AMR_WB       310u
#define MT_AUD_QCELP        311u
#define MT_AUD_WMA          312u
#define MT_AUD_WMA_PRO      313u
#define MT_AUD_WMA_LOSSLESS 314u
#define MT_AUD_EVRC         321u
#define MT_AUD_FLAC         322u
#define MT_AUD_VORBIS       323u
#define MT_AUD_SIPR         331u
#define MT_AUD_COOK         332u
#define MT_AUD_OPUS         334u
#define MT_AUD_DSD          335u
/* The four UNKNOWN codes differ, so testing for an unidentified codec means comparing with the one
   of its own range. */
#define MT_AUD_UNKNOWN      499u

/* DRM 1100..1299 */
#define MT_DRM_DIVX    1100u
#define MT_DRM_UNKNOWN 1299u

/* Subtitles 3000..3199 */
#define MT_SUB_SRT       3000u
#define MT_SUB_SAMI      3001u
#define MT_SUB_MICRODVD  3002u
#define MT_SUB_MPSUB     3003u
#define MT_SUB_SUBVIEWER 3004u
#define MT_SUB_TX3G      3006u
#define MT_SUB_ASS       3007u
#define MT_SUB_SSA       3008u
#define MT_SUB_TTML      3009u
#define MT_SUB_UNKNOWN   3199u

/* The tag is signed, while the track records hold it as uint32_t: "h264" (0x34363268) stays
   positive, but a last byte of 0x80 or above makes it negative. */
ZEN_API uint32_t scmn_fcc2mt_vid(int32_t tag);
ZEN_API uint32_t scmn_fcc2mt_aud(int32_t tag);
ZEN_API uint32_t scmn_fcc2mt_drm(int32_t tag);
ZEN_API uint32_t scmn_fcc2mt_sub(int32_t tag);
/* Takes no track kind; the ranges don't overlap, so a code such as 306 can only be audio. */
ZEN_API uint32_t scmn_fcc2mt(int32_t tag);

#ifdef __cplusplus
}
#endif

#endif /* ZENDRA_MEDIA_TYPES_H */
