/*
 * libzendra: DFF reader (DSDIFF: one-bit DSD audio in an "FRM8" container of
 * big-endian chunks with form type "DSD ").
 *
 * get_frm hands out the sound data one block at a time in the layout the DSF
 * reader delivers: for each channel its bytes together (4096 per channel in a
 * whole block; a short last block keeps every channel's bytes, each channel's
 * share after the other), each byte least significant bit first. Times come
 * from the file position: position x 8 x 10,000,000 / (sample rate x channels).
 */
#ifndef ZENDRA_DFF_H
#define ZENDRA_DFF_H

#include "zendra/zendra.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes */
#define SDFFFD_OK              0
#define SDFFFD_END             1    /* get_frm: end of data (the short last block comes with it) or a NULL buffer */
#define SDFFFD_ERR_HANDLE     (-1)  /* bad handle or argument */
#define SDFFFD_ERR_NOMEM      (-2)  /* create: out of memory, or info NULL */
#define SDFFFD_ERR_HOST       (-4)  /* create: the host's open returned NULL; get_frm: tell failed */
#define SDFFFD_ERR_NOT_DFF    (-5)  /* not an FRM8/DSD file, a PROP chunk whose sub-chunks do not add
                                       up to its size, no sound data */
#define SDFFFD_ERR_FORMAT     (-6)  /* channels other than 1 or 2, a sample rate of 0 or above 5,644,800 */
#define SDFFFD_ERR_BUF_SMALL  (-7)  /* get_frm: buf_size is smaller than the block; *size holds the
                                       block's size and the block stays the next one */

#define SDFFFD_MAX_RATE 5644800u
#define SDFFFD_BLOCK_PER_CHANNEL 4096u

typedef struct zen_dff_info {
  uint32_t codec_tag;           /* "DSD " 0x20445344, media type MT_AUD_DSD (335) */
  uint32_t reserved1;
  uint64_t frm8_size;           /* the size field of the FRM8 chunk */
  uint32_t format_version;      /* FVER, e.g. 0x01050000 */
  uint32_t sample_rate;         /* FS */
  uint32_t channels;            /* CHNL */
  uint32_t seekable;            /* 1 */
  uint32_t compression;         /* CMPR type: "DSD " or "DST " in memory order */
  uint16_t start_hours;         /* ABSS */
  uint8_t start_minutes;
  uint8_t start_seconds;
  uint32_t start_samples;
  uint16_t loudspeakers;        /* LSCO */
  uint16_t comments;            /* number of comments in COMT */
  int64_t duration;             /* 100 ns */
  const zen_tags* tags;         /* title (DITI) and artist (DIAR), UTF-8; NULL when neither */
} zen_dff_info;

/* info must not be NULL. A non-zero *duration_hint is taken as the duration;
 * the duration used is written back into *duration_hint. */
ZEN_API void* sdfffd_create(const zen_host_io* io, int64_t* duration_hint, zen_dff_info* info, int32_t* err);
ZEN_API int32_t sdfffd_get_info(void* handle, zen_dff_info* info);
/* One block; *size = bytes delivered. */
ZEN_API int32_t sdfffd_get_frm(void* handle, uint8_t* buf, uint32_t buf_size, int32_t* size, int64_t* pts,
                               int64_t* next_pts);
/* Moves to the start of the whole second of the target (negative targets to
 * the start, targets past the end to the end); *actual receives the time of
 * the block the next get_frm delivers. */
ZEN_API int32_t sdfffd_seek(void* handle, const int64_t* target, int64_t* actual);
ZEN_API void sdfffd_delete(void* handle);

/* Steps of create: sdfffd_check_dff reads the FRM8 header at the host
 * position; sdfffd_parse_chunk walks the chunks from the host position to the
 * end of the FRM8 chunk; the per-chunk functions read one chunk (header
 * included) at the host position. */
ZEN_API int32_t sdfffd_check_dff(void* handle);
ZEN_API int32_t sdfffd_parse_chunk(void* handle);
ZEN_API int32_t sdfffd_parse_chunk_FVER(void* handle);
ZEN_API int32_t sdfffd_parse_chunk_PROP(void* handle);
ZEN_API int32_t sdfffd_parse_chunk_DSD(void* handle);
ZEN_API int32_t sdfffd_parse_chunk_DST(void* handle);
ZEN_API int32_t sdfffd_parse_chunk_DSTI(void* handle);
ZEN_API int32_t sdfffd_parse_chunk_DIIN(void* handle);
ZEN_API int32_t sdfffd_parse_chunk_COMT(void* handle);
ZEN_API int32_t sdfffd_parse_chunk_MANF(void* handle);

#ifdef __cplusplus
}
static_assert(sizeof(zen_dff_info) == 64);
static_assert(offsetof(zen_dff_info, format_version) == 16);
static_assert(offsetof(zen_dff_info, compression) == 32);
static_assert(offsetof(zen_dff_info, start_samples) == 40);
static_assert(offsetof(zen_dff_info, comments) == 46);
static_assert(offsetof(zen_dff_info, duration) == 48);
static_assert(offsetof(zen_dff_info, tags) == 56);
#endif

#endif /* ZENDRA_DFF_H */
