/*
 * libzendra: common services shared by the reader families: bit readers and
 * writer over memory buffers, integer base-2 logarithms, 32-byte aligned
 * allocation, a strided block copy, video key-frame detection, the CRC-16
 * table and the picture stamp.
 */
#ifndef ZENDRA_COMMON_H
#define ZENDRA_COMMON_H

#include "zendra/zendra.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Bit reader over a caller's buffer, for both bit orders. MSB-first: the
 * cache is left-aligned (the next bit is bit 31); LSB-first: right-aligned
 * (the next bit is bit 0). Cache bits outside the valid ones are zero.
 * The reader never loads a byte outside [start, start + size).
 */
typedef struct zen_bit_reader zen_bit_reader;
/* Loads up to nbytes (1..4) into the cache; 0 on success, non-zero when no
 * byte could be loaded. */
typedef int32_t (*zen_bit_refill)(zen_bit_reader* reader, int32_t nbytes);
struct zen_bit_reader {
  uint32_t cache;
  int32_t bits;          /* valid bits in the cache, 0..32 */
  const uint8_t* next;   /* next byte to load */
  const uint8_t* last;   /* last byte of the buffer (start + size - 1) */
  const uint8_t* start;
  int32_t size;
  zen_bit_refill refill;
};

/* Bit writer, MSB first, into a caller's buffer. */
typedef struct zen_bit_writer zen_bit_writer;
/* Called each time a byte has been completed, before the writer moves on;
 * the second argument is always NULL. */
typedef void (*zen_bit_byte_done)(zen_bit_writer* writer, void* unused);
struct zen_bit_writer {
  uint8_t* cur;         /* byte being filled */
  uint32_t free_bits;   /* bits still free in it: 8 when fresh */
  uint8_t* last;        /* last byte of the buffer */
  uint8_t* start;
  int32_t size;
  zen_bit_byte_done byte_done; /* may be NULL */
};

/* MSB-first reader. A refill of NULL selects scmn_bsr_flush. Reads return
 * 0xFFFFFFFF when a refill is needed and fails; bits missing at the very end
 * of the buffer read as 0. */
ZEN_API void scmn_bsr_init(zen_bit_reader* r, const uint8_t* buf, int32_t size, zen_bit_refill refill);
ZEN_API int32_t scmn_bsr_flush(zen_bit_reader* r, int32_t n);
ZEN_API uint32_t scmn_bsr_read(zen_bit_reader* r, int32_t n);        /* 1 <= n <= 32 */
ZEN_API uint32_t scmn_bsr_read1(zen_bit_reader* r);
ZEN_API int32_t scmn_bsr_read1_value(zen_bit_reader* r, uint8_t* bit); /* 0, or -1 (bit untouched) */
ZEN_API uint32_t scmn_bsr_peek(zen_bit_reader* r, uint32_t n);       /* n <= 32, consumes nothing */
ZEN_API void scmn_bsr_skip(zen_bit_reader* r, int32_t n);            /* n <= 32 */
ZEN_API uint32_t scmn_bsr_skip_peek(zen_bit_reader* r, int32_t skip_n, uint32_t peek_n);
ZEN_API void scmn_bsr_skip_to_align8(zen_bit_reader* r);
ZEN_API uint32_t scmn_bsr_clz_in_code(uint32_t x);                   /* 32 for 0 */

/* LSB-first reader: pass scmn_bsr_le_flush as the refill to scmn_bsr_init. */
ZEN_API int32_t scmn_bsr_le_flush(zen_bit_reader* r, int32_t n);
ZEN_API uint32_t scmn_bsr_le_read(zen_bit_reader* r, int32_t n);     /* 1 <= n <= 32 */
ZEN_API void scmn_bsr_le_skip(zen_bit_reader* r, int32_t n);         /* cache bits only */
ZEN_API void scmn_bsr_le_skip_to_align8(zen_bit_reader* r);

/* Writer. Both write calls return -1 when the buffer is already full and
 * when a write had to stop at the last byte (the bits that did not fit are
 * dropped), 0 otherwise. */
ZEN_API void scmn_bsw_init(zen_bit_writer* w, uint8_t* buf, int32_t size, zen_bit_byte_done byte_done);
ZEN_API int32_t scmn_bsw_write1(zen_bit_writer* w, uint32_t bit);
ZEN_API int32_t scmn_bsw_write(zen_bit_writer* w, uint32_t value, int32_t n); /* low n bits, n < 1 writes nothing */

/* floor(log2 x), 0xFFFFFFFF for 0; ceil(log2 x), 0 for 0. */
ZEN_API uint32_t scmn_floor_log2(uint32_t x);
ZEN_API uint32_t scmn_ceil_log2(uint32_t x);

/* At least n bytes at a multiple of 32; NULL when out of memory. Free with
 * scmn_mfree_align32 (NULL is ignored). */
ZEN_API uint8_t* scmn_malloc_align32(uint32_t n);
ZEN_API uint8_t* scmn_malloc_fast_align32(uint32_t n);
ZEN_API void scmn_mfree_align32(void* p);
ZEN_API void scmn_mfree_fast_align32(void* p);

/* Copies rows of width bytes, stepping dst and src by their strides; nothing
 * for rows < 1 or width < 1. */
ZEN_API void scmn_blk_mcpy(uint8_t* dst, const uint8_t* src, int32_t dst_stride, int32_t src_stride, int32_t width,
                           int32_t rows);

/* 1 when the coded video frame (media type MT_VID_*) is a key frame, judged
 * from its start codes and picture header; 0 otherwise. Only the low 32 bits
 * of size are used; no byte at or past data + size is read. */
ZEN_API uint32_t scmn_is_vkeyfrm(int32_t media_type, const uint8_t* data, int64_t size);

/* The 16-bit CRC table of polynomial 0x8005, most significant bit first:
 * crc = (crc << 8) ^ tbl_crc16[(crc >> 8) ^ byte]. */
ZEN_API extern const uint16_t tbl_crc16[256];

/* A YUV 4:2:0 frame for the picture stamp: width and height are the luma
 * plane's; the chroma planes are (width + 1) / 2 by (height + 1) / 2. */
typedef struct zen_yuv_frame {
  uint8_t* y;
  uint8_t* u;
  uint8_t* v;
  int32_t y_stride;
  int32_t uv_stride;
  int32_t width;
  int32_t height;
} zen_yuv_frame;

/* Stamps a built-in 64 x 20 picture (two 32 x 10 chroma blocks) into the
 * top-left corner of the frame, clipped to the frame's size. 0 when stamped,
 * -1 (nothing written) for a NULL frame or plane or an empty frame. */
ZEN_API int32_t scmn_e433890243243829403432432(const zen_yuv_frame* frame);

#ifdef __cplusplus
}  /* extern "C" */

static_assert(sizeof(zen_bit_reader) == 48);
static_assert(offsetof(zen_bit_reader, next) == 8);
static_assert(offsetof(zen_bit_reader, start) == 24);
static_assert(offsetof(zen_bit_reader, size) == 32);
static_assert(offsetof(zen_bit_reader, refill) == 40);
static_assert(sizeof(zen_bit_writer) == 48);
static_assert(offsetof(zen_bit_writer, free_bits) == 8);
static_assert(offsetof(zen_bit_writer, last) == 16);
static_assert(offsetof(zen_bit_writer, size) == 32);
static_assert(offsetof(zen_bit_writer, byte_done) == 40);
#endif

#endif /* ZENDRA_COMMON_H */
