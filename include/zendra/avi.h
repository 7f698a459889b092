/*
 * libzendra: AVI reader (RIFF form "AVI ", with OpenDML "AVIX" extensions).
 *
 * savid_create walks the file once and fills the container information
 * record; savids_open opens one stream as a stream object with a host
 * handle of its own and an index strategy chosen from the file and the open
 * mode: the legacy idx1 index, the OpenDML two-level index, either of them
 * read only for seeking, or no index (the movi data are scanned).
 * savids_get_frm hands out chunk payloads (without the chunk header and the
 * pad byte) with their start and end times (100 ns units). Every stream is
 * closed before savid_delete, which also closes a stream that is still open.
 *
 * Frame calls: a call with buf NULL reports the next frame's size and keeps
 * it pending. A buffer smaller than the frame gives SAVIDS_ERR_BUF_SMALL
 * with *size set to the frame's size; nothing is written and the frame stays
 * pending. An empty chunk is delivered as a frame of size 0; in an audio
 * stream it carries no audio and does not move the clock.
 */
#ifndef ZENDRA_AVI_H
#define ZENDRA_AVI_H

#include "zendra/mblk.h"
#include "zendra/zendra.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Open modes of savid_create. */
#define SAVID_MODE_FULL_INDEX 0u /* the idx1 or OpenDML index drives delivery and seeks */
#define SAVID_MODE_NO_INDEX   1u /* frames are found by scanning the movi data */
#define SAVID_MODE_SEEK_INDEX 2u /* frames are scanned, the index is read only to seek */

/* Result codes of savid_create (through err) and of the file calls. */
#define SAVID_OK              0
#define SAVID_ERR_SIZE      (-1)  /* the file size could not be obtained */
#define SAVID_ERR_NO_STREAM (-2)  /* no stream, no movi range, audio without strf, or out of memory for the DRM stream */
#define SAVID_ERR_DRM       (-3)  /* a second DivX DRM stream would be needed, or the stream list is full */
#define SAVID_ERR_OPEN      (-4)  /* the host's open returned NULL */
#define SAVID_ERR_PARSE     (-6)  /* not a RIFF AVI file, the walk failed, or no movi list */
#define SAVID_ERR_ARG       (-7)  /* bad handle, stream index, kind or NULL pointer */
#define SAVID_ERR_BUF_SMALL (-8)  /* dump: the buffer is too small */
#define SAVID_ERR_NOMEM     (-10)

/* Result codes of the stream calls. */
#define SAVIDS_OK              0
#define SAVIDS_END             1    /* no further frame */
#define SAVIDS_ERR_NO_INDEX   (-1)  /* dump: the strategy cannot dump */
#define SAVIDS_ERR_NOT_OPEN   (-2)  /* the stream is not open (or already open, for open); seek: no key frame reached */
#define SAVIDS_ERR_NO_SEEK    (-3)  /* seek: no such seek for this strategy, or stepping failed */
#define SAVIDS_ERR_READ       (-4)  /* a host open, read or seek failed */
#define SAVIDS_ERR_ARG        (-7)  /* bad handle or argument */
#define SAVIDS_ERR_BUF_SMALL  (-8)  /* the frame is larger than the buffer; it stays pending */

/* Result codes of the key-frame tables and the average interval. */
#define SAVID_IDX_ERR_LIST      (-2)  /* the stream could not be opened, a list failed, no key entry */
#define SAVID_IDX_ERR_NO_INDEX  (-3)  /* not a video stream, or no usable index */
#define SAVID_IDX_ERR_READ      (-4)
#define SAVID_IDX_ERR_BUF_SMALL (-8)
#define SAVID_IDX_ERR_BAD_INDEX (-9)  /* a standard index of the OpenDML index is malformed */
#define SAVID_IDX_ERR_NOMEM     (-10)

/* Seek modes of savids_seek. */
#define SAVIDS_SEEK_AT_OR_BEFORE 0
#define SAVIDS_SEEK_NEXT         1
#define SAVIDS_SEEK_PREVIOUS     2
#define SAVIDS_SEEK_NEAREST      3

/* Stream kinds. */
#define SAVID_KIND_OTHER 0u
#define SAVID_KIND_AUDIO 1u
#define SAVID_KIND_VIDEO 2u
#define SAVID_KIND_DRM   3u

#define SAVID_MAX_STREAMS 32
#define SAVID_MAX_REGIONS 16

/* Container information record. */
typedef struct zen_avi_info {
  int32_t stream_count;  /* all streams, a synthetic DRM stream included */
  int32_t video_count;
  int32_t audio_count;
  int32_t drm_count;     /* 0 or 1 */
  uint32_t kind[SAVID_MAX_STREAMS];      /* SAVID_KIND_* */
  uint32_t codec_tag[SAVID_MAX_STREAMS]; /* audio: format tag; video: compression fourcc; DRM: "divx" */
  int64_t duration;      /* 100 ns */
  uint32_t seekable;     /* 3 or 1 */
  int32_t region_count;
  zen_region regions[SAVID_MAX_REGIONS]; /* kind 0 per movi list, kind 2 idx1 and OpenDML indexes */
  const zen_tags* tags;  /* NULL when the file has no INFO list */
} zen_avi_info;

typedef struct zen_avi_audio_info {
  uint32_t stream_index;
  uint32_t codec_tag;       /* WAVEFORMATEX format tag */
  uint32_t max_frame_size;
  uint32_t sample_rate;
  uint32_t bits_per_sample;
  uint32_t channels;
  uint32_t seekable;
  uint32_t avg_bytes_per_sec;
  uint32_t media_type;
  char language[4];         /* "und" */
  zen_text name;            /* strn text (encoding 700), or all zero */
} zen_avi_audio_info;

typedef struct zen_avi_video_info {
  uint32_t stream_index;
  uint32_t codec_tag;       /* BITMAPINFOHEADER compression */
  uint32_t max_frame_size;
  uint32_t width;
  uint32_t height;
  uint32_t total_frames;
  uint32_t seekable;
  uint32_t avg_bytes_per_sec;
  uint32_t frame_rate;      /* rounded to an integer */
  uint32_t media_type;
} zen_avi_video_info;

typedef struct zen_avi_drm_info {
  uint32_t stream_index;
  uint32_t codec_tag;        /* "divx" */
  uint32_t max_chunk_size;
  uint32_t seekable;
  uint32_t protected_stream; /* index of the video stream this stream belongs to */
  uint32_t total_frames;
  uint32_t media_type;       /* MT_DRM_DIVX */
} zen_avi_drm_info;

/* File object. open_mode may be NULL (SAVID_MODE_FULL_INDEX). */
ZEN_API void* savid_create(const zen_host_io* io, const uint32_t* open_mode, zen_avi_info* info, int32_t* err);
ZEN_API void savid_delete(void* file);
/* Raises the duration to what the open streams' indexes say, then copies the record. */
ZEN_API int32_t savid_get_info(void* file, zen_avi_info* out);
ZEN_API int32_t savid_get_info_vid(void* file, int32_t stream, zen_avi_video_info* info);
ZEN_API int32_t savid_get_info_aud(void* file, int32_t stream, zen_avi_audio_info* info);
ZEN_API int32_t savid_get_info_drm(void* file, int32_t stream, zen_avi_drm_info* info);
/* Codec configuration: the strf bytes after the BITMAPINFOHEADER (40) or the
 * WAVEFORMATEX (18). *size always receives the count; buf NULL asks only. */
ZEN_API int32_t savid_get_format(void* file, int32_t stream, uint8_t* buf, uint32_t* size);
/* The DivX DRM data of the first video stream with strd, without its first 8 bytes. */
ZEN_API int32_t savid_get_strd(void* file, uint8_t* buf, uint32_t* size);
/* A snapshot of the parse state; *size receives the bytes needed. */
ZEN_API int32_t savid_dump(void* file, uint8_t* buf, uint32_t* size, int32_t buf_size);

/* Key-frame tables of a video stream: entries of 16 bytes {number, time}. The
 * number is the entry's ordinal in the whole idx1, or the frame number with
 * the OpenDML index. entries NULL asks for the size. The file variant opens
 * and closes the stream (SAVID_IDX_ERR_LIST when it is open already). */
ZEN_API int32_t savid_get_idx_table(void* file, int32_t stream, uint8_t* entries, uint32_t buf_size, uint32_t* bytes,
                                    uint32_t* count);
ZEN_API int32_t savid_get_keyfrm_avg_interval(void* file, int32_t stream, int64_t* interval);

/* Stream objects. */
ZEN_API void* savids_open(void* file, int32_t stream, int32_t* err);
ZEN_API void savids_close(void* stream);
ZEN_API int32_t savids_get_frm(void* stream, uint8_t* buf, int32_t buf_size, uint32_t* size, int64_t* pts,
                               int64_t* end);
/* time may be NULL for modes 1 and 2 (the target is the stream's position);
 * actual is required. */
ZEN_API int32_t savids_seek(void* stream, int64_t* time, int64_t* actual, int32_t mode);
ZEN_API int32_t savids_get_format(void* stream, uint8_t* buf, uint32_t* size);
ZEN_API int32_t savids_get_info_vid(void* stream, zen_avi_video_info* info);
ZEN_API int32_t savids_get_info_aud(void* stream, zen_avi_audio_info* info);
ZEN_API int32_t savids_get_info_drm(void* stream, zen_avi_drm_info* info);
ZEN_API int32_t savids_get_idx_table(void* stream, uint8_t* entries, uint32_t buf_size, uint32_t* bytes,
                                     uint32_t* count);
ZEN_API int32_t savids_get_keyfrm_avg_interval(void* stream, int64_t* interval);
ZEN_API int32_t savids_dump(void* stream, uint8_t* buf, uint32_t* size, int32_t buf_size);

/* Steps of the reader, exported for hosts that walk a file themselves. */

/* The chunk ids of a stream: NNdc NNdb (video), NNwb (audio), NNdd (DRM). */
typedef struct zen_avi_chunk_ids {
  uint32_t ids[4];
  uint32_t count;
} zen_avi_chunk_ids;

/* One movi list's data: from just after the list type to the end its size gives. */
typedef struct zen_avi_movi_range zen_avi_movi_range;
struct zen_avi_movi_range {
  int64_t start;
  int64_t end;
  zen_avi_movi_range* next;
};

/* The frame clock of a stream: a fixed duration per chunk, or the chunk's
 * bytes at the stream's byte rate; each step is truncated to 100 ns. */
typedef struct zen_avi_frmtime {
  int64_t bytes_per_sec;
  float frame_duration;   /* 100 ns */
  uint32_t counts_frames; /* 0: time follows the bytes */
  int64_t current;        /* start of the last frame passed */
  int64_t next;           /* its end */
} zen_avi_frmtime;

/* The clock of a stream (an open stream object) from its headers: 0, or -1
 * for a bad stream or an audio stream without a format. */
ZEN_API int32_t savid_frmtime_ctor(zen_avi_frmtime* clock, void* stream);
ZEN_API void savid_frmtime_cpy_ctor(zen_avi_frmtime* copy, const zen_avi_frmtime* clock);
/* Sets both times to *t (0 for NULL). */
ZEN_API void savid_frmtime_set(zen_avi_frmtime* clock, const int64_t* t);
/* n frames (negative: backward), or a chunk of bytes for a byte clock; pts
 * and end (may be NULL) receive the new current and next times. */
ZEN_API void savid_frmtime_upd(zen_avi_frmtime* clock, int32_t n, int32_t bytes, int64_t* pts, int64_t* end);
ZEN_API int64_t savid_frmtime_to_frm(const zen_avi_frmtime* clock, int64_t t);
ZEN_API int64_t savid_frmtime_to_time(const zen_avi_frmtime* clock, int64_t frame);

/* 0 when the size bytes from the handle's position can be read; the
 * position is kept. -1 otherwise. */
ZEN_API int32_t savi_check_file_read(const zen_host_io* io, void* h, int64_t size);
/* From the handle's position (and before *end when end is not NULL): the
 * position of the first known stream chunk, entering "rec " lists and
 * skipping others, else by sliding byte by byte; its 8-byte header goes to
 * header when not NULL. 0, or -1 when none is found. */
ZEN_API int32_t savid_first_frame_fpos(const zen_host_io* io, void* h, int64_t* pos, const int64_t* end,
                                       uint8_t* header);
/* Reads one byte and shifts it into the top of *id (the oldest byte leaves
 * at the bottom); -1 when no byte can be read. */
ZEN_API int32_t strm_read_next_byte(const zen_host_io* io, void* h, uint32_t* id);
/* 1 when the fourcc is one of the stream's chunk ids. */
ZEN_API int32_t savid_fcc_belongs_to_strm(uint32_t fourcc, const zen_avi_chunk_ids* ids);
/* Sets the ids to NNdb and NNdc from the two digit bytes digits[0] (tens) and digits[1]. */
ZEN_API void savid_fcc_vid_from_drm(zen_avi_chunk_ids* ids, const uint16_t* digits);
/* The range of the list that holds *pos, or NULL. */
ZEN_API const zen_avi_movi_range* savid_find_movi(const int64_t* pos, const zen_avi_movi_range* list);

/* The key-point list of the index strategies: the shared block list under
 * this family's prefix, with the operations the reader adds. */
ZEN_MBLK_DECLARE_CORE(savid_mblk)
/* Builds the block index again when blocks were added since it was built. */
ZEN_API int32_t savid_mblk_update(zen_mblk* list, zen_mblk_key_fn key);
/* Walking in order: the first element, and the one after elem (NULL at the end). */
ZEN_API void* savid_mblk_elem_first(const zen_mblk* list);
ZEN_API void* savid_mblk_elem_next(const zen_mblk* list, const void* elem);
/* The first element of the list's storage (NULL when empty). */
ZEN_API void* savid_mblk_data(const zen_mblk* list);
/* u32 block count, then per block u32 element count and its elements; *bytes
 * receives the size. 0, or SAVID_ERR_BUF_SMALL when buf is smaller. */
ZEN_API int32_t savid_mblk_dump(const zen_mblk* list, uint8_t* buf, uint32_t buf_size, uint32_t* bytes);

/* Helpers of the reader. */
/* 1 when the fourcc is a stream chunk id NNdc, NNwb, NNdb, NNdd, NNsb, NNst,
 * NNch, NNpc or ixNN with NN from 00 to 09. */
ZEN_API int32_t savi_is_known_fourcc(uint32_t fourcc);
/* Index of the first element equal to value, or -1. */
ZEN_API int32_t savid_array_find(uint32_t value, const uint32_t* array, int32_t n);
/* Binary search over n sorted elements of the given size: the element that
 * compares equal to key, or NULL. */
ZEN_API void* savid_bsearch(const void* key, const void* base, int32_t n, int32_t size,
                            int32_t (*compare)(const void* key, const void* elem));
ZEN_API void savid_print_fourcc(uint32_t fourcc);

#ifdef __cplusplus
}  /* extern "C" */
static_assert(sizeof(zen_avi_info) == 680);
static_assert(offsetof(zen_avi_info, kind) == 16);
static_assert(offsetof(zen_avi_info, codec_tag) == 144);
static_assert(offsetof(zen_avi_info, duration) == 272);
static_assert(offsetof(zen_avi_info, seekable) == 280);
static_assert(offsetof(zen_avi_info, regions) == 288);
static_assert(offsetof(zen_avi_info, tags) == 672);
static_assert(sizeof(zen_avi_audio_info) == 64);
static_assert(offsetof(zen_avi_audio_info, media_type) == 32);
static_assert(offsetof(zen_avi_audio_info, language) == 36);
static_assert(offsetof(zen_avi_audio_info, name) == 40);
static_assert(sizeof(zen_avi_video_info) == 40);
static_assert(offsetof(zen_avi_video_info, frame_rate) == 32);
static_assert(sizeof(zen_avi_drm_info) == 28);
static_assert(sizeof(zen_avi_chunk_ids) == 20);
static_assert(sizeof(zen_avi_movi_range) == 24);
static_assert(sizeof(zen_avi_frmtime) == 32);
static_assert(offsetof(zen_avi_frmtime, current) == 16);
#endif

#endif /* ZENDRA_AVI_H */
