/*
 * libzendra: FLAC reader (native "fLaC" streams with a fixed block size).
 *
 * The reader skips one ID3v2 tag in front of the stream, walks the metadata
 * blocks (STREAMINFO, SEEKTABLE, VORBIS_COMMENT, PICTURE; PADDING, APPLICATION
 * and CUESHEET are skipped, a block of a reserved type ends the walk), and
 * finds frames by their header: the sync code, the header
 * fields, the UTF-8 coded frame number and the CRC-8, each frame confirmed by
 * the next frame header with the same sample rate, channels and sample size.
 * Sample size codes 3 and 7 count as invalid, so streams whose frames give
 * code 7 (32 bits per sample, written by FLAC 1.4 and later) are not read.
 *
 * get_frm hands out exact frames with their times from the first frame to
 * the last (the last one runs to the end of the file); a seek goes on from
 * the frame it lands on.
 */
#ifndef ZENDRA_FLAC_H
#define ZENDRA_FLAC_H

#include "zendra/fal.h"
#include "zendra/zendra.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes */
#define SFLACFD_OK                0
#define SFLACFD_END               1  /* get_frm: no data left */
#define SFLACFD_ERR_HANDLE       (-1) /* NULL handle or not a FLAC reader */
#define SFLACFD_ERR_COMMENT      (-1) /* parse_vorbis_comment: a comment longer than its block */
#define SFLACFD_ERR_NOMEM        (-2) /* create: out of memory (object, ring, configuration, ring growth) */
#define SFLACFD_ERR_NO_FRAME     (-3) /* create: no frame found, or the file is shorter than one maximum
                                         frame when the duration needs the last frame;
                                         seek: the last frame cannot be found */
#define SFLACFD_ERR_IO           (-4) /* create: the host's open returned NULL, or a host seek failed */
#define SFLACFD_ERR_NOT_FLAC     (-5) /* create: no "fLaC" marker */
#define SFLACFD_ERR_VARIABLE     (-6) /* create: variable block size (minimum and maximum differ) */
#define SFLACFD_ERR_FRAME_SIZE   (-7) /* get_frm: frame larger than the maximum frame size; skipped */
#define SFLACFD_ERR_BUF_SMALL    (-8) /* get_frm: buf_size is smaller than the frame; *size holds the
                                         frame's size, nothing is written and the frame stays unconsumed */
#define SFLACFD_ERR_DURATION     (-9) /* create: the duration is below 1 (for example a negative hint) */

#define SFLACFD_CODEC_TAG  0xF1ACu /* media type MT_AUD_FLAC (322) */
#define SFLACFD_CONFIG_SIZE 42u    /* "fLaC", a STREAMINFO block header and the 34 STREAMINFO bytes */

typedef struct zen_flac_info {
  uint32_t codec_tag;         /* 0xF1AC */
  uint32_t max_frame_size;    /* from STREAMINFO; when it says 0: bytes per sample x max block x channels,
                                 plus room for the frame header and footer */
  uint32_t sample_rate;
  uint32_t bits_per_sample;
  uint32_t channels;
  uint32_t seekable;          /* 1 when the byte rate is known or the file has a SEEKTABLE */
  uint32_t avg_byte_rate;     /* (file size - first frame position) * 10,000,000 / duration */
  uint32_t reserved7;
  uint64_t total_samples;     /* from STREAMINFO; 0 when unknown */
  uint32_t min_block_size;
  uint32_t max_block_size;
  uint32_t min_frame_size;
  uint32_t reserved11;
  int64_t duration;           /* 100 ns */
  const zen_tags* tags;       /* NULL without a VORBIS_COMMENT or PICTURE block */
} zen_flac_info;

/*
 * duration_hint: NULL or pointing to 0 to compute the duration, else taken as
 * the duration. *err receives 0 or a negative code.
 */
ZEN_API void* sflacfd_create(const zen_host_io* io, const int64_t* duration_hint, zen_flac_info* info,
                             int32_t* err);
ZEN_API int32_t sflacfd_get_info(void* handle, zen_flac_info* info);
/* *size = 42; with buf (42 bytes), the codec configuration. */
ZEN_API int32_t sflacfd_get_fmt(void* handle, void* buf, uint32_t* size);
/*
 * The next frame. With buf NULL: *size and the times of what the
 * next call would deliver, nothing consumed. *pts and *next_pts come from the
 * frame number: n x block size x 10,000,000 / sample rate.
 */
ZEN_API int32_t sflacfd_get_frm(void* handle, uint8_t* buf, uint32_t buf_size, uint32_t* size, int64_t* pts,
                                int64_t* next_pts);
/* Seeks by interpolation on the frame numbers; *actual is the found frame's time. */
ZEN_API int32_t sflacfd_seek(void* handle, const int64_t* target, int64_t* actual);
ZEN_API void sflacfd_delete(void* handle);

/*
 * The reader's steps, on its own object. They are used by create, get_frm
 * and seek and are of little use on their own.
 */
/* Skips an ID3v2 tag and the "fLaC" marker at the layer's position; 0, or -5 without the marker. */
ZEN_API int32_t sflacfd_check_flac(zen_fal* fal);
/* Walks the metadata blocks at the reader's position into its record. */
ZEN_API int32_t sflacfd_parse_meta(void* handle);
/* Moves to the next frame header confirmed by the one after it: 0 with the
 * frame's size and number, 1 at the end of the data. */
ZEN_API int32_t sflacfd_find_frm(void* handle, uint32_t* frame_size, uint64_t* frame_number);
/* A piece of the maximum frame size at the read position, numbered 0; 1 at the end of the data.
 * get_frm does not use it. */
ZEN_API int32_t sflacfd_find_frm2(void* handle, uint32_t* frame_size, uint64_t* frame_number);
/* Tops up the buffered bytes and moves to the last frame header among them
 * (searching backwards): 0 with its frame number, -3 when there is none. */
ZEN_API int32_t sflacfd_find_prev_frm(void* handle, uint64_t* frame_number);
/*
 * Reads a VORBIS_COMMENT block body of block_length bytes at the layer's
 * position into tags: the first text for a slot wins (UTF-8, one zero byte
 * appended and not counted), the numbers are set to 0xFFFFFFFF first.
 * The texts are allocated with malloc and belong to the caller, who frees
 * each non-NULL tags->text[i].data with free(). Returns 0, or -1 when a
 * comment is longer than what is left of the block.
 */
ZEN_API int32_t parse_vorbis_comment(zen_fal* fal, uint32_t block_length, zen_tags* tags);

#ifdef __cplusplus
}
static_assert(sizeof(zen_flac_info) == 72);
static_assert(offsetof(zen_flac_info, total_samples) == 32);
static_assert(offsetof(zen_flac_info, min_block_size) == 40);
static_assert(offsetof(zen_flac_info, min_frame_size) == 48);
static_assert(offsetof(zen_flac_info, duration) == 56);
static_assert(offsetof(zen_flac_info, tags) == 64);
#endif

#endif /* ZENDRA_FLAC_H */
