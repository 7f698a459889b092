/*
 * libzendra: RealMedia reader (.rm, .rmvb, and RealAudio in a RealMedia file).
 *
 * srmfd_create walks the chunks once (.RMF, PROP, MDPR, CONT, DATA, INDX)
 * and fills the container information record; srmfds_open opens one stream
 * with a host handle of its own; srmfds_get_frm hands out its frames:
 *  - RealVideo: one whole frame per call, as a header {u32 total length,
 *    u32 timestamp (ms), u16 sequence number, u16 flags, u32 0, u32 segment
 *    count} (big-endian), the segment table {u32 1, u32 offset} per slice
 *    and the frame data;
 *  - RealAudio "cook", "atrc" and "sipr": one frame-size piece of a
 *    de-interleaved block per call; other RealAudio codecs (AC-3 "dnet",
 *    14.4 "lpcJ" ...): one packet payload per call, as stored;
 *  - AAC ("raac", "racp"): one access unit per call.
 * Times are the packets' milliseconds in 100 ns units; start and end are the
 * same. A call with buf NULL reports the next frame's size; a buffer smaller
 * than the frame gives SRMFDS_ERR_BUF_SMALL with the size reported, nothing
 * written, and the frame kept for the next call. The bytes of a larger buffer
 * past the frame (up to its capacity) may be overwritten: the reader may read
 * the file's next bytes there in the same host call as the frame.
 *
 * Files that start with anything but ".RMF" (plain RealAudio ".ra" files
 * among them) are refused with SRMFD_ERR_FORMAT.
 */
#ifndef ZENDRA_RM_H
#define ZENDRA_RM_H

#include "zendra/zendra.h"

#ifdef __cplusplus
extern "C" {
#endif

/* srmfd_create (through err). */
#define SRMFD_OK          0
#define SRMFD_ERR_FORMAT (-3) /* not a RealMedia file, or a stream header it cannot use */
#define SRMFD_ERR_OPEN   (-4) /* the host's open returned NULL */
#define SRMFD_ERR_NOMEM  (-8)

/* Query and stream calls. */
#define SRMFDS_OK             0
#define SRMFDS_END            1
#define SRMFDS_ERR_EMPTY     (-1) /* a frame of size 0 */
#define SRMFDS_ERR_NOT_OPEN  (-2) /* the stream is not open; or a malformed packet */
#define SRMFDS_ERR_BAD       (-3) /* an inconsistent packet, block or frame; seek: no index record */
#define SRMFDS_ERR_SHORT     (-4) /* a short read; open: already open or the host open failed */
#define SRMFDS_ERR_ARG       (-7) /* bad handle, track or argument */
#define SRMFDS_ERR_BUF_SMALL (-8) /* the frame (or table) is larger than the buffer; it stays pending */

#define SRMFD_MAX_STREAMS 32
#define SRMFD_MAX_REGIONS 64

#define SRMFD_KIND_VIDEO 1u
#define SRMFD_KIND_AUDIO 2u

typedef struct zen_rm_info {
  uint32_t track_count;
  uint32_t video_count;
  uint32_t audio_count;
  uint32_t kind[SRMFD_MAX_STREAMS];      /* 1 video, 2 audio, 0 other */
  uint32_t codec_tag[SRMFD_MAX_STREAMS]; /* fourcc ("RV40", "cook" ...) */
  uint64_t duration;                     /* 100 ns */
  uint32_t seekable;                     /* 1 with INDX chunks */
  uint32_t region_count;
  zen_region regions[SRMFD_MAX_REGIONS];
  const zen_tags* tags;                  /* NULL without a CONT chunk */
} zen_rm_info;

typedef struct zen_rm_video_info {
  uint32_t track_index;
  uint32_t codec_tag;
  uint32_t reserved2;
  uint32_t width;
  uint32_t height;
  uint32_t seekable;
  uint32_t reserved6;
  uint32_t avg_bit_rate;
  uint32_t reserved8;
} zen_rm_video_info;

typedef struct zen_rm_audio_info {
  uint32_t track_index;
  uint32_t codec_tag;
  uint32_t block_size;       /* interleave block size in bytes */
  uint32_t sample_rate;
  uint32_t sample_size;
  uint32_t channels;
  uint32_t seekable;
  uint32_t bit_rate;         /* (bytes per minute * 8 + 30) / 60 */
  uint32_t flavor;
  uint32_t coded_frame_bits;
  uint32_t codec_data_size;
  uint8_t codec_data[256];
} zen_rm_audio_info;

/* File object; options is not used. */
ZEN_API void* srmfd_create(const zen_host_io* io, const void* options, zen_rm_info* info, int32_t* err);
ZEN_API void srmfd_delete(void* file);
/* The MDPR type-specific data: buf NULL reports *size; with buf, *size is the
 * capacity on entry (SRMFDS_ERR_BUF_SMALL when smaller, nothing written). */
ZEN_API int32_t srmfd_get_format(void* file, int32_t track, uint8_t* buf, uint32_t* size);
ZEN_API int32_t srmfd_get_info_vid(void* file, int32_t track, zen_rm_video_info* info);
ZEN_API int32_t srmfd_get_info_aud(void* file, int32_t track, zen_rm_audio_info* info);
ZEN_API int32_t srmfd_get_idx_table(void* file, int32_t track, uint8_t* buf, int32_t capacity, int32_t* size,
                                    uint32_t* count);
/* Fills the file's tag record again from its CONT chunk. */
ZEN_API int32_t srmfd_get_tags(void* file);

/* Streams. */
ZEN_API void* srmfds_open(void* file, int32_t track, int32_t* err);
ZEN_API void srmfds_close(void* stream);
ZEN_API int32_t srmfds_get_frm(void* stream, uint8_t* buf, int32_t capacity, uint32_t* size, uint64_t* start,
                               uint64_t* end);
ZEN_API int32_t srmfds_get_frm_rmff(void* stream, uint8_t* buf, int32_t capacity, uint32_t* size, uint64_t* start,
                                    uint64_t* end);
ZEN_API int32_t srmfds_seek(void* stream, int64_t* time, int64_t* actual, int32_t mode);
ZEN_API int32_t srmfds_get_format(void* stream, uint8_t* buf, uint32_t* size);
ZEN_API int32_t srmfds_get_info_vid(void* stream, zen_rm_video_info* info);
ZEN_API int32_t srmfds_get_info_aud(void* stream, zen_rm_audio_info* info);
ZEN_API int32_t srmfds_get_idx_table(void* stream, uint8_t* buf, int32_t capacity, int32_t* size, uint32_t* count);
/* The search-index record for a time (100 ns), -1 when none (loads the index). */
ZEN_API int32_t srmfd_get_searchidx(void* stream, int64_t time);

/* Seek modes. */
#define SRMFDS_SEEK_AT_OR_BEFORE 0
#define SRMFDS_SEEK_FORWARD      1
#define SRMFDS_SEEK_BACKWARD     2
#define SRMFDS_SEEK_NEAREST      3

/* Byte-order helpers (the same as smp4f_conv_u16/u32) and the binary search
 * of the chunk handler table, shared by name. */
ZEN_API void srmfd_conv_u16(void* p);
ZEN_API void srmfd_conv_u32(void* p);
ZEN_API void* srmf_bsearch(const void* base, uint32_t count, uint32_t elem_size, const void* key,
                           int32_t (*compare)(const void* key, const void* elem, void* ctx), void* ctx);
/* The chunk kinds the walk knows: 6 with handlers, 7 tags with the RealAudio magic. */
ZEN_API uint32_t srmfd_handlers_cnt(void);
ZEN_API uint32_t srmfd_handlers_type_cnt(void);

/* RealAudio tables: the "sipr" voice de-interleave table (96), the identity
 * interleave table (100), and the codec flavors (30 rows of 9 values). */
ZEN_API extern const uint32_t srmf_ra_voice_interleave[96];
ZEN_API extern const uint32_t srmf_ra_sequencial[100];
ZEN_API extern const uint32_t srmf_tbl_flavor[30][9];

#ifdef __cplusplus
}  /* extern "C" */

static_assert(offsetof(zen_rm_info, kind) == 12);
static_assert(offsetof(zen_rm_info, duration) == 272);
static_assert(offsetof(zen_rm_info, regions) == 288);
static_assert(offsetof(zen_rm_info, tags) == 288 + 64 * 24);
static_assert(sizeof(zen_rm_info) == 288 + 64 * 24 + 8);
static_assert(sizeof(zen_rm_video_info) == 36);
static_assert(offsetof(zen_rm_audio_info, codec_data) == 44);
static_assert(sizeof(zen_rm_audio_info) == 300);
#endif

#endif /* ZENDRA_RM_H */
