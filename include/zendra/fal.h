/*
 * libzendra: the file access layer, a ring-buffered byte reader over one host
 * file handle, used by the AMR, MPEG audio, AAC and FLAC readers.
 *
 * It comes in four copies (prefixes samrf_fal_, smp123f_fal_, saacf_fal_,
 * sflacf_fal_) that share one design and differ only in a few points:
 *
 *   point                              AMR          MPEG audio    AAC             FLAC
 *   open mode                          0            0             0               18
 *   out of memory at create            -2           -1            -1              -2
 *   short first read sets end of file  yes          yes           no              yes
 *   refill                             eager        eager         eager           lazy
 *   refill after an in-buffer skip     yes          no            yes             no
 *   skip result after re-reading       0            0             1 on no bytes   0
 *   setpos at the end                  past end: 1  at/past: 1    past end: 1     at/past: 0
 *   checks the host seek               no           no            no              yes (-4)
 *   read4 with fewer than 4 bytes      discards     discards      discards        keeps
 *   getsize result                     host's       host's        0               host's
 *   extra operations                   check_str    -             peek,           bytes_peek,
 *                                                                 setpos_wo_align resize_buf
 *
 * Multi-byte values are big-endian. create returns 0, 1 for an empty file,
 * -4 when the host could not open the file, or the copy's out-of-memory code.
 * The layer reads the file in blocks of 4096 bytes and takes a short block as
 * the end of the file; a host read that delivers fewer bytes than asked is
 * followed by further reads until the block is whole or the host returns 0
 * or less.
 */
#ifndef ZENDRA_FAL_H
#define ZENDRA_FAL_H

#include "zendra/zendra.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct zen_fal {
  zen_host_io io;   /* copy of the host's table */
  void* handle;     /* host file handle */
  uint8_t* ring;
  uint32_t rd;      /* next byte to hand out */
  uint32_t wr;      /* where the next byte from the file goes */
  uint32_t size;    /* ring size, a power of two */
  uint32_t eof;
} zen_fal;

#define ZEN_FAL_DECLARE_COMMON(p)                                                \
  ZEN_API int32_t p##_create(zen_fal* fal, const zen_host_io* io, uint32_t hint); \
  ZEN_API void p##_delete(zen_fal* fal);                                         \
  ZEN_API uint32_t p##_peek1(zen_fal* fal, int32_t off);                         \
  ZEN_API uint32_t p##_peek4(zen_fal* fal, uint32_t off);                        \
  ZEN_API uint32_t p##_read1(zen_fal* fal);                                      \
  ZEN_API uint32_t p##_read4(zen_fal* fal);                                      \
  ZEN_API uint32_t p##_read(zen_fal* fal, void* dst, int32_t n);                 \
  ZEN_API int32_t p##_skip(zen_fal* fal, int32_t n);                             \
  ZEN_API int32_t p##_getpos(zen_fal* fal, int64_t* pos);                        \
  ZEN_API int32_t p##_setpos(zen_fal* fal, const int64_t* pos);                  \
  ZEN_API int32_t p##_getsize(zen_fal* fal, int64_t* size);

ZEN_FAL_DECLARE_COMMON(samrf_fal)
ZEN_FAL_DECLARE_COMMON(smp123f_fal)
ZEN_FAL_DECLARE_COMMON(saacf_fal)
ZEN_FAL_DECLARE_COMMON(sflacf_fal)

/* AMR copy: 0 when the n bytes at the read position equal str, else -1. */
ZEN_API int32_t samrf_fal_check_str(zen_fal* fal, const uint8_t* str, int32_t n);
/* AAC copy: copies up to n buffered bytes without refilling or consuming. */
ZEN_API uint32_t saacf_fal_peek(zen_fal* fal, void* dst, uint32_t n);
/* AAC copy: positions at *pos, refilling from exactly *pos. */
ZEN_API int32_t saacf_fal_setpos_wo_align(zen_fal* fal, const int64_t* pos);
/* FLAC copy: tops up the ring; returns the number of buffered bytes. */
ZEN_API uint32_t sflacf_fal_bytes_peek(zen_fal* fal);
/* FLAC copy: grows the ring to hold at least n bytes; 0, or -2 out of memory. */
ZEN_API int32_t sflacf_fal_resize_buf(zen_fal* fal, uint32_t n);

#ifdef __cplusplus
}
static_assert(sizeof(zen_fal) == 152);
static_assert(offsetof(zen_fal, handle) == 120);
static_assert(offsetof(zen_fal, rd) == 136);
static_assert(offsetof(zen_fal, eof) == 148);
#endif

#endif /* ZENDRA_FAL_H */
