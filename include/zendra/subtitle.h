/*
 * libzendra: text subtitle readers (SubRip, SAMI, SSA/ASS, TTML, MicroDVD,
 * MPSub, SubViewer).
 *
 * ssub_create reads the first 4096 bytes to find the text encoding (byte
 * order mark, else a UTF-8 check) and the format, then builds a table of
 * cues for every stream of the file (SAMI: one stream per paragraph class;
 * every other format: one stream). ssubs_open opens one stream with a host
 * handle of its own; ssubs_get_frm hands out its cues one per call, as UTF-8
 * (UTF-8 and UTF-16 files) or as the file's single-byte text, with start and
 * end times in 100 ns units. A cue that shows nothing (the gap between two
 * cues) is delivered as CR LF, or with size 0 for SAMI and TTML before their
 * first cue.
 *
 * Frame calls: the host passes a buffer of at least the stream's
 * max_frame_size plus one byte (the text is followed by a NUL when there is
 * room). A NULL buffer, or one smaller than the cue's text, gives
 * SSUB_ERR_BUF_SMALL with *size set to the text's size; nothing is written
 * and the cue stays pending.
 */
#ifndef ZENDRA_SUBTITLE_H
#define ZENDRA_SUBTITLE_H

#include "zendra/zendra.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes. */
#define SSUB_OK              0
#define SSUB_END             1    /* no cue left (SubRip-like formats and SSA also hand out their last cue with 1) */
#define SSUB_ERR_NOMEM      (-2)  /* ssub_create: the file object cannot be allocated; ssub_buf_init */
#define SSUB_ERR_BUF_SMALL  (-3)  /* frame or head larger than the buffer; *size holds the size needed */
#define SSUB_ERR_HANDLE     (-4)  /* NULL or foreign handle, bad stream index, NULL io table */
#define SSUB_ERR_FORMAT     (-5)  /* unknown format, no cue after 0, no TTML head */
#define SSUB_ERR_OPEN       (-6)  /* the host's open returned NULL */

#define SSUB_MAX_STREAMS 32
#define SSUB_PROBE_BYTES 4096
#define SSUB_HEAD_BYTES  4096   /* the output buffer ssub_get_head needs */
#define SSUB_LANG_UNDEFINED 0x646E75u /* "und" */

/* SAMI paragraphs without a class, and SYNC blocks without a paragraph. */
#define SSUB_CLASS_NONE 10001u

/* File information record (ssub_create). */
typedef struct zen_sub_file_info {
  uint32_t format;        /* MT_SUB_SRT, MT_SUB_SAMI, ... (media_types.h) */
  uint32_t encoding;      /* of the delivered text: ZEN_TEXT_UTF8 (UTF-8 and UTF-16 files) or ZEN_TEXT_8BIT */
  uint32_t stream_count;
  uint64_t duration;      /* the largest start of a stream's last cue, 100 ns */
} zen_sub_file_info;

/* Stream information record (ssub_get_info, ssubs_get_info). */
typedef struct zen_sub_stream_info {
  uint32_t max_frame_size;  /* the largest text a frame call delivers, without its NUL */
  uint64_t duration;        /* start of the stream's last cue; 0 without cues */
  uint32_t language;        /* three ASCII letters and a zero byte, little-endian ("und" = 0x646E75) */
} zen_sub_stream_info;

/* The buffered text reader over one host handle. */
typedef struct zen_sub_text_buf {
  uint8_t* data;
  uint32_t capacity;
  uint8_t* cursor;
  uint32_t available;   /* bytes from the cursor */
  uint32_t offset;      /* file offset of the cursor */
  uint32_t encoding;    /* ZEN_TEXT_* of the file */
  const zen_host_io* io;
  void* handle;
} zen_sub_text_buf;

/* Files and streams. frame_rate (may be NULL: 23.976) is the MicroDVD
 * frame rate when the file does not give one. *err: 0; SSUB_ERR_HANDLE for a
 * NULL io; SSUB_ERR_NOMEM; SSUB_ERR_OPEN; SSUB_ERR_FORMAT for an unknown format
 * or a reader that failed (NULL), and also with a handle when every cue starts
 * at 0. NULL with *err 0: a SAMI file without any SYNC. */
ZEN_API void* ssub_create(const zen_host_io* io, const float* frame_rate, zen_sub_file_info* info, int32_t* err);
ZEN_API void ssub_delete(void* handle);
ZEN_API int32_t ssub_get_info(void* handle, int32_t stream, zen_sub_stream_info* info);
/* The TTML head element (without an embedded smpte:data element) as UTF-8 or
 * single-byte text into out (SSUB_HEAD_BYTES bytes, NUL-terminated); *size its
 * length. SSUB_ERR_FORMAT when the file is not TTML or has no head,
 * SSUB_ERR_BUF_SMALL (with the size) when it needs more than SSUB_HEAD_BYTES - 1. */
ZEN_API int32_t ssub_get_head(void* handle, uint8_t* out, uint32_t* size);
ZEN_API int32_t ssub_parse_build_idx(void* handle, const float* frame_rate);

ZEN_API void* ssubs_open(void* handle, int32_t stream);
ZEN_API void ssubs_close(void* stream);
ZEN_API int32_t ssubs_get_frm(void* stream, uint8_t* buf, int32_t capacity, int32_t* size, uint64_t* start,
                              uint64_t* end);
/* *time 0 goes back to the start; otherwise selects the cue starting at
 * *time, else the last one starting before it (the first when none does),
 * and stores its start in *time. */
ZEN_API int32_t ssubs_seek(void* stream, int64_t* time);
ZEN_API int32_t ssubs_get_info(void* stream, zen_sub_stream_info* info);

/* Encoding detection. check_utf8: 1 when the bytes are UTF-8 (a character cut
 * at the end counts as valid), else 0. findout_enctype: the ZEN_TEXT_* code of
 * the first bytes of a file. */
ZEN_API int32_t check_utf8(const uint8_t* data, int32_t len);
ZEN_API uint32_t findout_enctype(const uint8_t* data, int32_t len);

/* The text reader. Byte operations (get_ch, peek_ch, search, skip_*, meet_ch)
 * see the file's bytes; read_num, read_num_f and moveToDialogue read
 * characters (16-bit units in UTF-16 files). */
ZEN_API int32_t ssub_buf_init(const zen_host_io* io, void* host_handle, zen_sub_text_buf* buf, uint32_t size,
                              uint32_t encoding);
ZEN_API void ssub_buf_deinit(zen_sub_text_buf* buf);
ZEN_API void ssub_buf_reset(zen_sub_text_buf* buf);
ZEN_API int32_t ssub_buf_fread(zen_sub_text_buf* buf, uint32_t n);
ZEN_API int32_t ssub_buf_skip(zen_sub_text_buf* buf, uint32_t n);
ZEN_API int32_t ssub_buf_get_ch(zen_sub_text_buf* buf, uint8_t* c);
ZEN_API int32_t ssub_buf_peek_ch(zen_sub_text_buf* buf, uint8_t* c);
ZEN_API int32_t ssub_buf_search(zen_sub_text_buf* buf, uint8_t c);
ZEN_API int32_t ssub_buf_skip_ch(zen_sub_text_buf* buf, uint8_t c);
ZEN_API int32_t ssub_buf_skip_ch_ex(zen_sub_text_buf* buf, uint8_t c, uint8_t stop, int32_t limit, int32_t exact);
ZEN_API int32_t ssub_buf_meet_ch(zen_sub_text_buf* buf, uint8_t c);
ZEN_API int32_t ssub_buf_skip_str(zen_sub_text_buf* buf, const char* str);
/* A decimal number at the cursor; the first non-digit stays. 1 at the end of the data. */
ZEN_API uint32_t read_num(zen_sub_text_buf* buf);
/* Up to 9 digits and points as a number; 1.0 at the end of the data. */
ZEN_API double read_num_f(zen_sub_text_buf* buf);

/* The format readers: an index builder per format (on the file handle) and
 * a frame function per format (with the signature of ssubs_get_frm). */
ZEN_API int32_t ssrt_parse_build_idx(void* handle);
ZEN_API int32_t ssmi_parse_build_idx(void* handle);
ZEN_API int32_t sssa_parse_build_idx(void* handle);
ZEN_API int32_t sttml_parse_build_idx(void* handle);
ZEN_API int32_t smdsub_parse_build_idx(void* handle, const float* frame_rate);
ZEN_API int32_t smpsub_parse_build_idx(void* handle);
ZEN_API int32_t ssvsub_parse_build_idx(void* handle);
ZEN_API int32_t ssrts_get_frm(void* stream, uint8_t* buf, int32_t capacity, int32_t* size, uint64_t* start,
                              uint64_t* end);
ZEN_API int32_t ssmis_get_frm(void* stream, uint8_t* buf, int32_t capacity, int32_t* size, uint64_t* start,
                              uint64_t* end);
ZEN_API int32_t sssa_get_frm(void* stream, uint8_t* buf, int32_t capacity, int32_t* size, uint64_t* start,
                             uint64_t* end);
ZEN_API int32_t sttmls_get_frm(void* stream, uint8_t* buf, int32_t capacity, int32_t* size, uint64_t* start,
                               uint64_t* end);
ZEN_API int32_t smdsubs_get_frm(void* stream, uint8_t* buf, int32_t capacity, int32_t* size, uint64_t* start,
                                uint64_t* end);
ZEN_API int32_t smpsubs_get_frm(void* stream, uint8_t* buf, int32_t capacity, int32_t* size, uint64_t* start,
                                uint64_t* end);
ZEN_API int32_t ssvsubs_get_frm(void* stream, uint8_t* buf, int32_t capacity, int32_t* size, uint64_t* start,
                                uint64_t* end);
/* Moves the reader past the next "Dialogue:"; 0, or 1 at the end of the data. */
ZEN_API int32_t moveToDialogue(zen_sub_text_buf* buf);
/* The visible text of a SAMI block of len bytes into dst (at least len bytes);
 * 1 when it stopped at a SAMI, HEAD or BODY tag, else 0. */
ZEN_API int32_t ssmi_parse_get_script(const char* src, uint8_t* dst, int32_t len, int32_t* out_len);
/* A TTML paragraph of len bytes, markup kept, into dst (at least 2 x len
 * bytes); 0 after the closing paragraph tag, 1 before a div, body or tt tag. */
ZEN_API int32_t sttml_parse_get_script(const char* src, uint8_t* dst, int32_t len, int32_t* out_len);
ZEN_API int32_t sttmls_get_head(void* handle, uint8_t* out, uint32_t* size);

/* The previous-text buffer of the SSA reader; its index builder resets the length. */
ZEN_API extern uint8_t prev_text[4096];
ZEN_API extern uint32_t prev_text_len;

#ifdef __cplusplus
}  /* extern "C" */

static_assert(sizeof(zen_sub_file_info) == 24);
static_assert(offsetof(zen_sub_file_info, duration) == 16);
static_assert(sizeof(zen_sub_stream_info) == 24);
static_assert(offsetof(zen_sub_stream_info, duration) == 8);
static_assert(offsetof(zen_sub_stream_info, language) == 16);
static_assert(sizeof(zen_sub_text_buf) == 56);
static_assert(offsetof(zen_sub_text_buf, cursor) == 16);
static_assert(offsetof(zen_sub_text_buf, offset) == 28);
static_assert(offsetof(zen_sub_text_buf, encoding) == 32);
static_assert(offsetof(zen_sub_text_buf, io) == 40);
#endif

#endif /* ZENDRA_SUBTITLE_H */
