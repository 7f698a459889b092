/*
 * libzendra: FLV reader (Flash Video, file format version 1).
 *
 * sflvd_create checks the file header, finds the audio and video tracks
 * (from the header flags, or from the first tags when the flags name none),
 * reads the onMetaData script object and sets each track up from its first
 * tags; sflvds_open opens one track as a stream object with a host handle of
 * its own; sflvds_get_frm hands out the track's tags as frames with their
 * times in 100 ns units. H.264 frames come in start-code form (00 00 00 01
 * before each NAL unit); an AVC sequence header met during playback comes
 * out as a frame of start-code parameter sets. AAC frames come without their
 * packet-type byte.
 *
 * Frame calls: a call with buf NULL reports the next frame's size and time
 * and keeps the frame; the next call with a buffer delivers it. A buffer
 * smaller than the frame gives SFLVDS_ERR_BUF_SMALL with *size set to the
 * frame's size; nothing is written and the frame stays pending. A buffer
 * larger than the frame may receive, past *size, the bytes that follow the
 * frame in the file (the next tag headers), which the reader reads in the
 * same host read; only the first *size bytes are the frame. A host that
 * passes one large buffer without asking the size first gets each frame in
 * one host read, H.264 frames rewritten in place; a call that ends the
 * stream there (a malformed frame) sets no output but may leave the file's
 * bytes in the buffer.
 *
 * Seeking uses the key-frame table of onMetaData (keyframes.filepositions and
 * keyframes.times) when its first position starts a tag, and otherwise walks
 * the tags around a position estimated from the duration.
 *
 * Fourcc values are the little-endian u32 whose bytes spell the code
 * ("h264" = 0x34363268).
 */
#ifndef ZENDRA_FLV_H
#define ZENDRA_FLV_H

#include "zendra/mblk.h"
#include "zendra/zendra.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Result codes ----------------------------------------------------- */
#define SFLV_OK  0
#define SFLV_END 1 /* get_frm: no further frame; seek without target: no further key frame */

/* sflvd_create (through *err) */
#define SFLVD_ERR_SIGNATURE (-1) /* the first three bytes could not be read */
#define SFLVD_ERR_FORMAT    (-3) /* not "FLV" version 1, or a track could not be set up */
#define SFLVD_ERR_NOMEM     (-5)
#define SFLVD_ERR_IO        (-6) /* the host's open failed, a header read failed, no file size */
/* file queries */
#define SFLVD_ERR_ARG       (-1) /* NULL or foreign handle, bad track, NULL record */
#define SFLVD_ERR_NO_IDX    (-2) /* get_idx_table: an audio track, or no key-frame table */
#define SFLVD_ERR_CONFIG    (-3) /* get_format: configuration pointer and size disagree */

/* sflvds_open (through *err) */
#define SFLVDS_ERR_NOMEM (-5)
#define SFLVDS_ERR_IO    (-6) /* the host's open, a read or a seek failed */
/* stream calls */
#define SFLVDS_ERR_ARG       (-1) /* NULL or foreign handle, bad mode; seek: the crawl failed */
#define SFLVDS_ERR_NO_IDX    (-2) /* get_idx_table: not a video stream with a key-frame table */
#define SFLVDS_ERR_SEEK      (-3) /* seek: no key frame found for the target */
#define SFLVDS_ERR_BUF_SMALL (-4) /* the frame or table is larger than the buffer */
#define SFLVDS_ERR_IO        (-6) /* seek: the host's seek failed */

/* Seek modes of sflvds_seek */
#define SFLVDS_SEEK_BEFORE   0 /* the key frame at or before the target */
#define SFLVDS_SEEK_AFTER    1 /* the key frame after it (NULL target: the next key frame) */
#define SFLVDS_SEEK_PREVIOUS 2 /* NULL target: the key frame before the current tag */
#define SFLVDS_SEEK_NEAREST  3 /* the key frame nearest to the target */

/* Tag types */
#define SFLV_TAG_AUDIO  8u
#define SFLV_TAG_VIDEO  9u
#define SFLV_TAG_SCRIPT 18u

#define SFLVD_MAX_TRACKS  2
#define SFLVD_MAX_REGIONS 16

/* ---- Records the host sees -------------------------------------------- */

/* Container information record. */
typedef struct zen_flv_info {
  uint32_t track_count;
  uint32_t audio_count;
  uint32_t video_count;
  uint32_t kind[SFLVD_MAX_TRACKS];      /* tag type per track: 8 audio, 9 video */
  uint32_t codec_tag[SFLVD_MAX_TRACKS];
  int64_t duration;                     /* 100 ns */
  uint32_t seekable;                    /* 1 */
  uint32_t region_count;                /* 1: kind 0, the tags after the script data */
  zen_region regions[SFLVD_MAX_REGIONS];
} zen_flv_info;

/* Track information records: nine u32, the same record read either way. */
typedef struct zen_flv_video_info {
  uint32_t track_index;
  uint32_t codec_tag;      /* "FLV1", "h264", "vp6 " ... */
  uint32_t max_frame_size; /* width * height * 3 / 2 */
  uint32_t width;
  uint32_t height;
  uint32_t frame_count;    /* onMetaData duration * framerate */
  uint32_t one;            /* 1 */
  uint32_t byte_rate;      /* videosize / frame count * framerate */
  uint32_t frame_rate;     /* onMetaData framerate, truncated */
} zen_flv_video_info;

typedef struct zen_flv_audio_info {
  uint32_t track_index;
  uint32_t codec_tag;       /* 85 MP3, 255 AAC, "lpcm", "alaw" ... */
  uint32_t byte_rate;       /* bit rate / 8 */
  uint32_t sample_rate;
  uint32_t bits_per_sample; /* 8 or 16 */
  uint32_t channels;
  uint32_t one;             /* 1 */
  uint32_t avg_byte_rate;   /* bit rate / 8 */
  uint32_t bit_rate;
} zen_flv_audio_info;

/* A track as the reader keeps it; the codec handlers fill it. */
typedef struct zen_flv_track {
  union {
    zen_flv_video_info video;
    zen_flv_audio_info audio;
  } info;
  uint32_t codec_tag;
  uint8_t tag_type;       /* 8 audio, 9 video */
  int64_t duration;       /* 100 ns */
  uint8_t* config;        /* codec configuration, owned by the file object */
  uint32_t config_size;
  int64_t first_tag;      /* position of the first tag frame delivery uses */
  int64_t data_start;     /* position after the script-data tag */
  int64_t data_size;
  int64_t file_size;
  uint32_t nal_length_size; /* AVC: bytes of each NAL unit's length, 1 to 4 */
} zen_flv_track;

/* A tag header as read from the file. */
typedef struct zen_flv_tag {
  uint8_t type;
  uint32_t data_size;
  int64_t time;        /* (timestamp | extended << 24) ms, as 100 ns */
  uint32_t stream_id;
  int64_t pos;         /* file position of the tag's first byte */
  uint32_t found;      /* set by the searches for a tag of one type */
} zen_flv_tag;

/* The onMetaData values the reader keeps. */
typedef struct zen_flv_numbers {
  uint32_t count;
  double* values;
} zen_flv_numbers;

typedef struct zen_flv_meta {
  uint8_t has_keyframes;
  uint8_t has_video;
  uint8_t has_metadata;
  uint8_t has_cue_points;
  uint8_t can_seek_to_end;
  double duration; /* seconds */
  double lasttimestamp;
  double lastkeyframetimestamp;
  double filesize;
  double datasize;
  double videocodecid;
  double width;
  double height;
  double framerate;
  double videodatarate;
  double videosize;
  double audiocodecid;
  double audiosize;
  double audiodatarate;
  double audiodelay;
  uint32_t keyframe_count;       /* the smaller of the two counts below */
  zen_flv_numbers filepositions; /* keyframes.filepositions */
  zen_flv_numbers times;         /* keyframes.times, seconds */
} zen_flv_meta;

/* A read buffer over caller memory: the body of one tag. */
typedef struct zen_flv_rdbuf {
  uint8_t* data;
  uint32_t size;
  uint32_t pos;     /* next byte */
  uint32_t bit_pos; /* bits of data[pos] already taken by sflvd_rdbuf_bits */
  uint32_t nomem;   /* set by a handler that failed for want of memory */
} zen_flv_rdbuf;

/* The H.264 bit-stream reader and writer. */
typedef struct zen_flv_bs {
  uint8_t* start;
  uint8_t* cur;
  uint32_t bit;     /* bit offset within *cur, 0 = most significant */
  uint8_t* last;    /* the last byte */
  uint32_t size;
  uint32_t removed; /* emulation-prevention bytes removed */
  uint32_t written; /* bytes written */
} zen_flv_bs;

/* Sorenson H.263 picture header. */
typedef struct zen_flv_h263_pic {
  uint32_t width;
  uint32_t height;
  uint32_t temporal_ref;
  uint32_t quantizer;
  uint32_t picture_type;
  uint32_t deblocking;
  uint32_t extra_info;
} zen_flv_h263_pic;

/* A codec handler: reads the tag body (positioned after its first byte)
 * into the track. 0 success, -1 failure; the AVC handler also gives 1 (stop
 * without a configuration) and -1 for a tag that is not a sequence header. */
typedef int32_t (*zen_flv_handler)(uint32_t codec, zen_flv_track* track, zen_flv_rdbuf* rb);

/* ---- File object -------------------------------------------------------- */

/* duration: a duration in 100 ns the host knows (0 for none); must not be NULL. */
ZEN_API void* sflvd_create(const zen_host_io* io, const int64_t* duration, zen_flv_info* info, int32_t* err);
ZEN_API void sflvd_delete(void* file);
ZEN_API int32_t sflvd_get_info(void* file, zen_flv_info* info);
ZEN_API int32_t sflvd_get_info_vid(void* file, int32_t track, zen_flv_video_info* info);
ZEN_API int32_t sflvd_get_info_aud(void* file, int32_t track, zen_flv_audio_info* info);
/* Codec configuration: *size always receives its size; buf NULL copies nothing. */
ZEN_API int32_t sflvd_get_format(void* file, int32_t track, uint8_t* buf, uint32_t* size);
/* Key-frame table of a video track: entries {0, time}; entries NULL asks the size. */
ZEN_API int32_t sflvd_get_idx_table(void* file, int32_t track, zen_idx_entry* entries, uint32_t buf_size,
                                    uint32_t* bytes, uint32_t* count);

/* ---- Stream objects ------------------------------------------------------- */

ZEN_API void* sflvds_open(void* file, int32_t track, int32_t* err);
ZEN_API void sflvds_close(void* stream);
ZEN_API int32_t sflvds_get_frm(void* stream, uint8_t* buf, int32_t buf_size, uint32_t* size, int64_t* pts,
                               int64_t* next_pts);
/* target NULL: modes 1 and 2 step to the next or previous key frame. */
ZEN_API int32_t sflvds_seek(void* stream, const int64_t* target, int64_t* actual, uint32_t mode);
ZEN_API int32_t sflvds_get_idx_table(void* stream, zen_idx_entry* entries, uint32_t buf_size, uint32_t* bytes,
                                     uint32_t* count);
ZEN_API int32_t sflvds_get_format(void* stream, uint8_t* buf, uint32_t* size);
/* One function: both copy the stream's track record. */
ZEN_API int32_t sflvds_get_info_vid(void* stream, zen_flv_video_info* info);
ZEN_API int32_t sflvds_get_info_aud(void* stream, zen_flv_audio_info* info);

/* ---- Steps of the reader ---------------------------------------------------- */

/* The tag header at the handle's position: 0, 1 on a short read, -6 when the
 * position cannot be told. */
ZEN_API int32_t sflvd_tag_read(const zen_host_io* io, void* handle, zen_flv_tag* tag);
/* From *start, the first tag of `type` (limit > 0: among at most that many
 * tags) before *end: 0 with *tag (found set), -1 when none. */
ZEN_API int32_t sflvd_tag_next(const zen_host_io* io, void* handle, const int64_t* start, uint8_t type,
                               int32_t limit, const int64_t* end, zen_flv_tag* tag);
/* onMetaData of the script tag at *pos into meta; *next receives the end of
 * the tag. 0 (also when the tag is no script data), -3, -5 or -6. */
ZEN_API int32_t sflvd_metadata_init(const zen_host_io* io, void* handle, const int64_t* pos, zen_flv_meta* meta,
                                    int64_t* next);
ZEN_API void sflvd_metadata_deinit(zen_flv_meta* meta);

/* Codec handlers by video codec id (8) and by sound format (14). */
ZEN_API extern const zen_flv_handler sh_video_handlr[8];
ZEN_API extern const zen_flv_handler sh_audio_handlr[14];
/* AVCDecoderConfigurationRecord -> start-code parameter sets (out NULL:
 * measure only). 0 or -1. */
ZEN_API int32_t sh_video_avc_dec_cfg(zen_flv_track* track, zen_flv_rdbuf* rb, uint32_t* out, uint32_t* out_size,
                                     uint32_t* consumed, uint32_t* total);
ZEN_API int32_t sflvd_h263_read(zen_flv_rdbuf* rb, zen_flv_h263_pic* pic);
/* The track setup of sflvd_create on a track record whose tag type is set,
 * with the positions and metadata of file; 0 or -3. */
ZEN_API int32_t sflvd_sh_init(zen_flv_track* track, const zen_host_io* io, void* handle, void* file, uint32_t index,
                              uint32_t* codec_tag);
/* Walks every tag of `type` from *start to the end of the file; *last gets
 * the last one's time. 0, or -1 when there is none. */
ZEN_API int32_t sflvd_crawl_init_find_duration(const zen_host_io* io, void* handle, const int64_t* start,
                                               uint8_t type, int64_t* last);
/* Raises the track's third information field to size. */
ZEN_API void sflvd_sh_upd(zen_flv_track* track, uint32_t size);

/* Read buffer: with fresh set, size bytes are read from the handle into
 * buffer first. Reads past the end fail with -1. */
ZEN_API int32_t sflvd_rdbuf_init(zen_flv_rdbuf* rb, uint8_t* buffer, uint32_t size, const zen_host_io* io,
                                 void* handle, uint32_t fresh);
ZEN_API void sflvd_rdbuf_deinit(zen_flv_rdbuf* rb);
ZEN_API void set_mtag(zen_flv_rdbuf* rb); /* the same as sflvd_rdbuf_deinit */
ZEN_API int32_t sflvd_rdbuf_read(zen_flv_rdbuf* rb, uint8_t* dst, uint32_t n);
ZEN_API int32_t sflvd_rdbuf_byte(zen_flv_rdbuf* rb, uint8_t* v);
ZEN_API int32_t sflvd_rdbuf_int16(zen_flv_rdbuf* rb, uint32_t* v);
ZEN_API int32_t sflvd_rdbuf_int24(zen_flv_rdbuf* rb, uint32_t* v);
ZEN_API int32_t sflvd_rdbuf_int32(zen_flv_rdbuf* rb, uint32_t* v);
ZEN_API int32_t sflvd_rdbuf_bits(zen_flv_rdbuf* rb, uint32_t n, uint32_t* v); /* n 1..32, MSB first */
/* u16 length (at most max), then the bytes into dst; *len gets the length. */
ZEN_API int32_t sflvd_rdbuf_ecma_str(zen_flv_rdbuf* rb, uint8_t* dst, uint32_t max, uint32_t* len);
ZEN_API int32_t sflvd_rdbuf_rewind(zen_flv_rdbuf* rb, uint32_t pos); /* back to an absolute position */
ZEN_API uint8_t* sflvd_rdbuf_cur(const zen_flv_rdbuf* rb);
ZEN_API uint32_t sflvd_rdbuf_remained(const zen_flv_rdbuf* rb);
ZEN_API int32_t sflvd_rdbuf_eob(const zen_flv_rdbuf* rb); /* 1 when no byte remains */

/* ---- Byte order, time and allocation statistics ---------------------------- */

ZEN_API void sflv_conv_u16(uint16_t* v);
ZEN_API void sflv_conv_u24(uint32_t* v); /* the low three bytes reversed */
ZEN_API void sflv_conv_u32(uint32_t* v);
ZEN_API void sflv_conv_u64(uint64_t* v);
ZEN_API void sflv_conv_buf_u16(uint8_t* p);
ZEN_API void sflv_conv_buf_u32(uint8_t* p);
ZEN_API void sflv_conv_buf_u64(uint8_t* p);
ZEN_API void sflv_conv(uint8_t* p, uint32_t n);         /* reverses n bytes in place (n <= 8) */
ZEN_API void sflv_conv_reverse(uint8_t* p, uint32_t n);
ZEN_API int64_t sflv_conv_time(int64_t value, int64_t rate); /* value * 10^7 / rate; 0 for rate 0 */

/* Allocation statistics over a table of 512 entries; no reader uses them. */
ZEN_API int32_t sflv_memstat_init(void);
ZEN_API void sflv_memstat_deinit(void);
ZEN_API void* sflv_malloc_ext(uint32_t size, uint32_t caller0, uint32_t caller1, uint32_t tag);
ZEN_API void sflv_mfree_ext(void* p);

/* ---- H.264 bit-stream reader and writer ------------------------------------- */

ZEN_API void sflvd_bs_init(zen_flv_bs* bs, uint8_t* bytes, uint32_t size, uint32_t clear);
ZEN_API uint32_t sflvd_bs_read(zen_flv_bs* bs, uint32_t n);
ZEN_API uint32_t sflvd_bs_peek(zen_flv_bs* bs, uint32_t n);
ZEN_API int32_t sflvd_bs_peek_max(zen_flv_bs* bs, uint32_t n, uint32_t* out); /* bits available (<= n) */
ZEN_API void sflvd_bs_skip(zen_flv_bs* bs, uint32_t n);
ZEN_API uint32_t sflvd_bs_read1(zen_flv_bs* bs);
ZEN_API void sflvd_bs_read1_skip(zen_flv_bs* bs);
ZEN_API uint32_t sflvd_bs_read_ue(zen_flv_bs* bs);
ZEN_API int32_t sflvd_bs_read_se(zen_flv_bs* bs);
ZEN_API uint32_t sflvd_bs_read_te(zen_flv_bs* bs, int32_t range);
ZEN_API uint32_t sflvd_bs_peek_clz(zen_flv_bs* bs);
ZEN_API uint32_t sflvd_bs_clz_in_code(uint32_t value);
ZEN_API int32_t sflvd_bs_is_more_rbsp_data(zen_flv_bs* bs);
ZEN_API int32_t sflvd_bs_read_rbsp_trailing_bits(zen_flv_bs* bs);
ZEN_API int32_t sflvd_bs_annexb_to_ebsp(zen_flv_bs* bs);
ZEN_API int32_t sflvd_bs_ebsp_to_rbsp(zen_flv_bs* bs);
ZEN_API int32_t sflvd_bs_write(zen_flv_bs* bs, uint32_t value, uint32_t n);
ZEN_API int32_t sflvd_bs_write1(zen_flv_bs* bs, uint32_t bit);
ZEN_API uint32_t sflvd_bs_bytes_written(const zen_flv_bs* bs);
ZEN_API uint32_t sflvd_bs_bits_written(const zen_flv_bs* bs);

/* The key-frame index of the stream objects: elements {i64 time, i64 position}. */
ZEN_MBLK_DECLARE(sflvd_mblk)

#ifdef __cplusplus
} /* extern "C" */

static_assert(sizeof(zen_flv_info) == 48 + SFLVD_MAX_REGIONS * 24);
static_assert(offsetof(zen_flv_info, kind) == 12);
static_assert(offsetof(zen_flv_info, codec_tag) == 20);
static_assert(offsetof(zen_flv_info, duration) == 32);
static_assert(offsetof(zen_flv_info, seekable) == 40);
static_assert(offsetof(zen_flv_info, regions) == 48);
static_assert(sizeof(zen_flv_video_info) == 36);
static_assert(sizeof(zen_flv_audio_info) == 36);
static_assert(offsetof(zen_flv_video_info, frame_rate) == 32);
static_assert(offsetof(zen_flv_audio_info, bit_rate) == 32);
static_assert(offsetof(zen_flv_track, codec_tag) == 36);
static_assert(offsetof(zen_flv_track, tag_type) == 40);
static_assert(offsetof(zen_flv_track, duration) == 48);
static_assert(offsetof(zen_flv_track, config) == 56);
static_assert(offsetof(zen_flv_track, first_tag) == 72);
static_assert(offsetof(zen_flv_track, nal_length_size) == 104);
static_assert(sizeof(zen_flv_track) == 112);
static_assert(sizeof(zen_flv_tag) == 40);
static_assert(offsetof(zen_flv_tag, time) == 8);
static_assert(offsetof(zen_flv_tag, pos) == 24);
static_assert(offsetof(zen_flv_meta, duration) == 8);
static_assert(offsetof(zen_flv_meta, audiodelay) == 120);
static_assert(offsetof(zen_flv_meta, keyframe_count) == 128);
static_assert(offsetof(zen_flv_meta, filepositions) == 136);
static_assert(sizeof(zen_flv_meta) == 168);
static_assert(sizeof(zen_flv_rdbuf) == 24);
static_assert(sizeof(zen_flv_bs) == 48);
#endif

#endif /* ZENDRA_FLV_H */
