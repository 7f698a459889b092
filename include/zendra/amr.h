/*
 * libzendra: AMR reader (RFC 4867 storage format, narrow band and wide band).
 *
 * One speech frame per get_frm call, each 20 ms (200,000 units) after the
 * one before. samrfd_seek steps over the frames to the one holding the
 * target time.
 */
#ifndef ZENDRA_AMR_H
#define ZENDRA_AMR_H

#include "zendra/zendra.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes */
#define SAMRFD_OK               0
#define SAMRFD_END              1  /* get_frm: no frame left; seek: the target lies past the last frame */
#define SAMRFD_ERR_HANDLE      (-1) /* NULL handle or not an AMR reader */
#define SAMRFD_ERR_NOMEM       (-2)
#define SAMRFD_ERR_OPEN        (-4) /* the host's open returned NULL */
#define SAMRFD_ERR_NOT_AMR     (-5) /* neither "#!AMR\n" nor "#!AMR-WB\n" */
#define SAMRFD_ERR_BUF_SMALL   (-6) /* get_frm: buf_size is smaller than the frame; *size holds
                                       the frame's size and the frame stays unconsumed */

#define SAMRFD_MAX_FRAME_SIZE 64u

typedef struct zen_amr_info {
  uint32_t codec_tag;       /* 'samr' 0x726D6173 or 'sawb' 0x62776173 */
  uint32_t reserved1;
  uint32_t media_type;      /* MT_AUD_AMR_NB (309) or MT_AUD_AMR_WB (310) */
  uint32_t max_frame_size;  /* 64 */
  uint32_t sample_rate;     /* 8000 or 16000 */
  uint32_t bits_per_sample; /* 16 */
  uint32_t channels;        /* 1 */
  uint32_t reserved7;
  uint32_t avg_byte_rate;   /* file size * 10,000,000 / duration; 0 for no duration */
  uint32_t reserved9;
  int64_t duration;         /* 100 ns */
  uint64_t reserved11;
} zen_amr_info;

/* duration_hint is not used. *err receives 0 or a negative code. */
ZEN_API void* samrfd_create(const zen_host_io* io, const int64_t* duration_hint, zen_amr_info* info,
                            int32_t* err);
/* buf NULL: reports the next frame's size and times without consuming it. */
ZEN_API int32_t samrfd_get_frm(void* handle, uint8_t* buf, uint32_t buf_size, uint32_t* size, int64_t* pts,
                               int64_t* next_pts);
/* Moves to the frame that holds *target (a NULL target is 0): it steps over
 * the frames from the current one when the target lies ahead, else from the
 * first. *actual (when not NULL) = the time of the frame get_frm hands out
 * next. Returns 0, or SAMRFD_END when the target lies past the last frame
 * (then *actual is the time at the end and get_frm returns SAMRFD_END). */
ZEN_API int32_t samrfd_seek(void* handle, const int64_t* target, int64_t* actual);
/* AMR has no configuration data: returns 0 and delivers nothing. */
ZEN_API int32_t samrfd_get_fmt(void* handle, void* buf, void* size);
ZEN_API void samrfd_delete(void* handle);

#ifdef __cplusplus
}
static_assert(sizeof(zen_amr_info) == 56);
static_assert(offsetof(zen_amr_info, avg_byte_rate) == 32);
static_assert(offsetof(zen_amr_info, duration) == 40);
#endif

#endif /* ZENDRA_AMR_H */
