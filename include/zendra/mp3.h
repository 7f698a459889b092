/*
 * libzendra: MPEG audio reader (MPEG-1, MPEG-2 and MPEG-2.5, layers I to III)
 * with ID3v2 tags before the audio and an ID3v1 tag at the end.
 *
 * Frames are found by their header and confirmed by what follows them (the
 * next header, "TAG", "APE", or the end of the audio). A "Xing", "Info" or
 * "VBRI" header in the first frame gives the frame count, the byte count and
 * a seek table; that frame carries no audio and is not handed out. Seeking
 * goes through seek points (time, file position) taken from the table and
 * added every 5 s of playback; beyond the last point the position is
 * estimated from the average byte rate.
 */
#ifndef ZENDRA_MP3_H
#define ZENDRA_MP3_H

#include "zendra/zendra.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes */
#define SMP123FD_OK              0
#define SMP123FD_END             1  /* create (*err): empty file; get_frm: no frame left;
                                       seek: no frame after the estimated position */
#define SMP123FD_ERR_NOMEM      (-1) /* create: object, first seek-point block or ring */
#define SMP123FD_ERR_HANDLE     (-2) /* NULL handle or not an MPEG audio reader; seek, add_idx:
                                        a NULL target, time or position */
#define SMP123FD_ERR_NO_FRAME   (-3) /* create: no frame found; parse_id3v1: no "TAG" */
#define SMP123FD_ERR_OPEN       (-4) /* the host's open returned NULL */
#define SMP123FD_ERR_BUF_SMALL  (-5) /* get_frm: buf_size is smaller than the frame; nothing is
                                        written, *size holds the frame's size and the frame
                                        stays unconsumed */
#define SMP123FD_ERR_ID3_VERSION (-6) /* parse_id3v2: major version other than 2, 3 or 4 */

#define SMP123FD_CODEC_TAG      85u   /* the MP3 format tag, for every layer */
#define SMP123FD_MAX_FRAME_SIZE 2048u

/* A frame header as the frame search parsed it. */
typedef struct zen_mp3_frame {
  uint32_t version;       /* 0 MPEG-2.5, 2 MPEG-2, 3 MPEG-1 */
  uint32_t layer;         /* 1, 2 or 3 */
  uint32_t byte_rate;     /* bit rate / 8 */
  uint32_t samples;       /* samples per frame */
  uint32_t sample_rate;
  uint32_t channels;      /* 1 or 2 */
  uint32_t frame_size;    /* bytes, padding included */
  int64_t duration;       /* 100 ns, truncated */
} zen_mp3_frame;

typedef struct zen_mp3_info {
  uint32_t codec_tag;          /* 85 */
  uint32_t max_frame_size;     /* 2048 */
  uint32_t sample_rate;        /* of the first frame */
  uint32_t bits_per_sample;    /* 16 */
  uint32_t channels;           /* of the first frame */
  uint32_t samples_per_frame;  /* of the first frame */
  uint32_t flag;               /* always 1 */
  uint32_t avg_byte_rate;      /* the first frame's bit rate / 8 */
  uint32_t vbr;                /* 1 with a "Xing" or "VBRI" header ("Info" gives 0) */
  uint32_t layer;              /* of the first frame */
  int64_t duration;            /* 100 ns */
  const zen_tags* tags;        /* NULL when the file has no tag */
} zen_mp3_info;

/* *duration_hint (duration_hint may be NULL) goes into info->duration, which the
   duration the scan finds then replaces. */
ZEN_API void* smp123fd_create(const zen_host_io* io, const int64_t* duration_hint, zen_mp3_info* info,
                              int32_t* err);
/* buf NULL: reports the next frame's size and times without consuming it. */
ZEN_API int32_t smp123fd_get_frm(void* handle, uint8_t* buf, uint32_t buf_size, uint32_t* size, int64_t* pts,
                                 int64_t* next_pts);
/* *actual receives the time of the frame get_frm hands out next. */
ZEN_API int32_t smp123fd_seek(void* handle, const int64_t* target, int64_t* actual);
ZEN_API void smp123fd_delete(void* handle);

/* The steps create and get_frm use. */
/* Repeats the scan of create (tags, VBR header, duration, seek points) and fills *info. */
ZEN_API int32_t smp123fd_get_info(void* handle, zen_mp3_info* info);
/* The frame search from the current position: 0 with *frame, 1 when none is found. */
ZEN_API int32_t smp123fd_seek_frm(void* handle, zen_mp3_frame* frame);
/* Adds a seek point; -1 when its block cannot be allocated. */
ZEN_API int32_t smp123fd_add_idx(void* handle, const int64_t* time, const int64_t* position);
/* Reads an ID3v1 tag from the last 128 bytes: 0, or -3 without "TAG". */
ZEN_API int32_t smp123fd_parse_id3v1(void* handle);
/* Reads the ID3v2 tag at the current position: 0, or -6 for another major version. */
ZEN_API int32_t smp123fd_parse_id3v2(void* handle);

#ifdef __cplusplus
}
static_assert(sizeof(zen_mp3_frame) == 40);
static_assert(offsetof(zen_mp3_frame, duration) == 32);
static_assert(sizeof(zen_mp3_info) == 56);
static_assert(offsetof(zen_mp3_info, vbr) == 32);
static_assert(offsetof(zen_mp3_info, duration) == 40);
static_assert(offsetof(zen_mp3_info, tags) == 48);
#endif

#endif /* ZENDRA_MP3_H */
