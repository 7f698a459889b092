/*
 * libzendra: AAC reader, ADTS (frames with 7- or 9-byte headers) and ADIF
 * (one header, then raw data blocks without frame markers).
 *
 * ADTS frames are handed out without their header. ADIF raw data blocks are
 * found by parsing the AAC syntax of each block (saacfd_saacd_pre), which
 * measures its length; the same parse counts the channels of ADTS files whose
 * header says channel configuration 0. Every frame or block lasts 1024
 * samples (10,240,000,000 / sample rate in 100 ns units).
 */
#ifndef ZENDRA_AAC_H
#define ZENDRA_AAC_H

#include "zendra/zendra.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes */
#define SAACFD_OK             0
#define SAACFD_END            1    /* get_frm, seek: no frame left */
#define SAACFD_ERR_NOMEM     (-1)  /* create: out of memory (object, ring, first seek-point block) */
#define SAACFD_ERR_ARG       (-2)  /* NULL or wrong handle, or a bad argument */
#define SAACFD_ERR_NO_FRAME  (-3)  /* create: no AAC frame found; get_frm: ADTS payload above 4607 bytes
                                      (the frame is skipped) */
#define SAACFD_ERR_OPEN      (-4)  /* the host's open returned NULL */
#define SAACFD_ERR_FORMAT    (-6)  /* get_frm: unknown format; seek: ADIF block parse failed;
                                      get_fmt: sample rate without an index */
#define SAACFD_ERR_BUF_SMALL (-7)  /* get_frm: buf_size is smaller than the frame; *size holds the
                                      frame's size, nothing is written and the frame stays unconsumed */

/* Results of the raw-syntax parse (saacfd_saacd_pre, saacfd_saacd_vld) */
#define SAACFD_SYNTAX_UNSUPPORTED (-3) /* predictor data, ms_mask_present 3, more than 6 channels */
#define SAACFD_SYNTAX_INCONSISTENT (-5) /* max_sfb beyond the bands, bad section, SBR data without its
                                          channel element, a block without any channel element ... */
#define SAACFD_SYNTAX_OVERRUN     (-9) /* the block runs past the bytes given */

#define SAACFD_FORMAT_ADIF 0u
#define SAACFD_FORMAT_ADTS 1u
#define SAACFD_CODEC_TAG 255u          /* the AAC format tag; media type MT_AUD_AAC (306) */
#define SAACFD_MAX_FRAME_SIZE 4608u

/* Duration hints (the i64 that create's duration_hint points to) */
#define SAACFD_HINT_MEASURE   0        /* walk every ADTS frame */
#define SAACFD_HINT_ESTIMATE  (-1)     /* estimate from the first 1000 frames */
#define SAACFD_HINT_NONE      (-2)     /* report no duration; the file is then not seekable */

typedef struct zen_aac_info {
  uint32_t codec_tag;       /* 255 */
  uint32_t format;          /* SAACFD_FORMAT_ADIF or SAACFD_FORMAT_ADTS */
  uint32_t max_frame_size;  /* 4608 */
  uint32_t sample_rate;
  uint32_t bits_per_sample; /* 16 */
  uint32_t channels;        /* ADTS: the channels of the channel configuration (1..6,
                               8 for configuration 7), or the count the syntax parse
                               found (1..6) when it is 0; ADIF: the channels of the last
                               program configuration */
  uint32_t seekable;        /* 1; 0 with the hint SAACFD_HINT_NONE */
  uint32_t avg_byte_rate;   /* bytes per second */
  uint32_t vbr;             /* ADTS: buffer fullness 0x7FF in the first frame; ADIF: bitstream_type */
  uint32_t reserved9;
  int64_t duration;         /* 100 ns */
  uint64_t reserved11;
} zen_aac_info;

/* The bytes the raw-syntax parse reads. */
typedef struct zen_aac_input {
  const uint8_t* data;
  uint32_t size;
} zen_aac_input;

/* Parse state of the raw-syntax parse, made by saacfd_saacd_ready. */
typedef struct zen_aac_syntax zen_aac_syntax;

/* duration_hint may be NULL (measure). *err receives 0 or a negative code. */
ZEN_API void* saacfd_create(const zen_host_io* io, const int64_t* duration_hint, zen_aac_info* info,
                            int32_t* err);
/* Runs the scan again (first frame, format, duration) and copies the record. */
ZEN_API int32_t saacfd_get_info(void* handle, zen_aac_info* info);
/* buf NULL: reports the next frame's size (ADTS: and its times) without consuming it. ADTS
 * frames come without their header; ADIF raw blocks as they are. A payload above 4607 bytes
 * is skipped with SAACFD_ERR_NO_FRAME; buf_size below the frame's size gives
 * SAACFD_ERR_BUF_SMALL. pts and next_pts of an ADIF block are set only when both are given. */
ZEN_API int32_t saacfd_get_frm(void* handle, uint8_t* buf, uint32_t buf_size, uint32_t* size, int64_t* pts,
                               int64_t* next_pts);
/* ADTS: to the frame holding the target (beyond the seek points collected so far: a jump in
 * proportion to the file size, and *actual = target); ADIF: to the first block at or after
 * the target. *actual receives the time of the next frame. */
ZEN_API int32_t saacfd_seek(void* handle, const int64_t* target, int64_t* actual);
/* The host states that the frame at file position *position starts at *time. */
ZEN_API int32_t saacfd_time_seek(void* handle, const int64_t* time, const int64_t* position);
/* The 2-byte AudioSpecificConfig. *size = 2; buf NULL with buf_size 0 is the size query; a buffer
 * shorter than 2 bytes gets nothing and SAACFD_ERR_ARG. */
ZEN_API int32_t saacfd_get_fmt(void* handle, void* buf, uint32_t buf_size, uint32_t* size);
ZEN_API void saacfd_delete(void* handle);

/* The sampling frequency index of one of the twelve AAC rates, else -1. */
ZEN_API int32_t saacfd_frequency_index(uint32_t sample_rate);
ZEN_API int32_t get_aac_frequency_index(uint32_t sample_rate);

/* Steps of the reader: the first-frame search and format detection from position 0, the ADTS
 * frame search from the current position (0 found, 1 end of data), and adding a seek point. */
ZEN_API int32_t saacfd_seek_frm0(void* handle);
ZEN_API int32_t saacfd_seek_frm(void* handle);
ZEN_API int32_t saacfd_add_idx(void* handle, int64_t time, int64_t position);

/* Raw-syntax parse of one raw_data_block: *block_bytes receives the bytes read from the block's
 * start through its ID_END (a partly read last byte counts whole), *channels the channels its
 * elements carry. 0, SAACFD_SYNTAX_*, SAACFD_ERR_NOMEM, or SAACFD_ERR_ARG for a NULL input (vld:
 * or state). Nothing is stored on failure. */
ZEN_API int32_t saacfd_saacd_pre(int32_t sample_rate, const zen_aac_input* input, uint32_t* block_bytes,
                                 uint32_t* channels);
/* The same in steps: ready makes a state (NULL when out of memory), vld parses one block with
 * it, get_ch_num gives the channels of the last block parsed, flush frees the state. */
ZEN_API zen_aac_syntax* saacfd_saacd_ready(void);
ZEN_API int32_t saacfd_saacd_vld(zen_aac_syntax* state, int32_t sample_rate, const zen_aac_input* input,
                                 uint32_t* block_bytes);
ZEN_API uint32_t saacfd_saacd_get_ch_num(const zen_aac_syntax* state);
ZEN_API void saacfd_saacd_flush(zen_aac_syntax* state);

#ifdef __cplusplus
}
static_assert(sizeof(zen_aac_info) == 56);
static_assert(offsetof(zen_aac_info, channels) == 20);
static_assert(offsetof(zen_aac_info, vbr) == 32);
static_assert(offsetof(zen_aac_info, duration) == 40);
static_assert(sizeof(zen_aac_input) == 16);
static_assert(offsetof(zen_aac_input, size) == 8);
#endif

#endif /* ZENDRA_AAC_H */
