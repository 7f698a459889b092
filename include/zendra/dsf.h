/*
 * libzendra: DSF reader (one-bit DSD audio in "DSD ", "fmt " and "data"
 * chunks, little-endian, with an optional ID3v2 tag that the "DSD " chunk
 * points to).
 *
 * get_frm hands out the sample data as stored (blocks of 4096 bytes per
 * channel, each byte least significant bit first) in pieces of the size the
 * host asks for; sdsffd_msb reverses the bits of each byte for decoders that
 * want the most significant bit first. Times come from the file position:
 * position x 8 x 10,000,000 / (sampling frequency x channels).
 */
#ifndef ZENDRA_DSF_H
#define ZENDRA_DSF_H

#include "zendra/zendra.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes */
#define SDSFFD_OK              0
#define SDSFFD_END             1    /* get_frm: the last piece (it may carry data); seek: past the duration */
#define SDSFFD_ERR_HANDLE     (-1)  /* bad handle or argument, or no byte rate */
#define SDSFFD_ERR_NOMEM      (-2)  /* also sdsffd_msb with a NULL buffer */
#define SDSFFD_ERR_HOST       (-4)  /* create: the host's open returned NULL; get_frm: tell failed */
#define SDSFFD_ERR_NOT_DSF    (-5)  /* not a DSF file, or a short read */
#define SDSFFD_ERR_FORMAT     (-6)  /* unsupported: channels other than 1 or 2, a sampling frequency
                                       above 5,644,800, bits per sample other than 1, block size 0 */
#define SDSFFD_ID3_READ        1    /* sdsffd_parse_id3v2: a tag was read */

#define SDSFFD_MAX_RATE 5644800u
#define SDSFFD_BLOCK_PER_CHANNEL 4096u

typedef struct zen_dsf_info {
  uint32_t fmt_id;              /* "fmt " in memory order */
  uint32_t codec_tag;           /* "DSD " 0x20445344, media type MT_AUD_DSD (335) */
  uint64_t fmt_size;            /* the "fmt " chunk size (52) */
  uint64_t file_size;           /* from the "DSD " chunk */
  uint64_t metadata_offset;     /* of the ID3v2 tag, 0 when none */
  uint32_t reserved1;
  uint32_t format_version;
  uint32_t format_id;
  uint32_t channel_type;
  uint32_t channels;
  uint32_t sampling_frequency;
  uint32_t bits_per_sample;
  uint32_t reserved2;
  double bytes_per_unit;        /* bytes per 100 ns: sampling frequency / 8 x channels / 10,000,000 */
  int64_t duration;             /* whole seconds of samples, in 100 ns */
  uint64_t sample_count;        /* per channel */
  uint64_t data_size;           /* bytes of sample data */
  const zen_tags* tags;         /* always set */
  uint16_t flag;                /* 1 */
  uint16_t reserved3;
  uint32_t reserved4;
} zen_dsf_info;

/* duration_hint is not used. */
ZEN_API void* sdsffd_create(const zen_host_io* io, const int64_t* duration_hint, zen_dsf_info* info, int32_t* err);
ZEN_API int32_t sdsffd_get_info(void* handle, zen_dsf_info* info);
/* Reads up to buf_size bytes of sample data (never past its end): 0, or 1 on
 * the call that reaches the end (with the bytes read). A NULL handle gives 1. */
ZEN_API int32_t sdsffd_get_frm(void* handle, uint8_t* buf, int32_t buf_size, int32_t* size, int64_t* pts,
                               int64_t* next_pts);
/* Moves to the interleaving block nearest the target (negative targets to the
 * start); *actual receives the time of the data the next get_frm delivers.
 * 1 for a target past the duration (nothing moves) or a NULL handle. */
ZEN_API int32_t sdsffd_seek(void* handle, const int64_t* target, int64_t* actual);
/* Reverses the bit order of each of the n bytes in place: -2 for NULL, else 0. */
ZEN_API int32_t sdsffd_msb(uint8_t* buf, int32_t n);
ZEN_API void sdsffd_delete(void* handle);

/* Steps of create, reading at the reader's host position. */
ZEN_API int32_t sdsffd_check_dsf(void* handle);
ZEN_API int32_t sdsffd_parse_meta_FMT(void* handle);
ZEN_API int32_t sdsffd_parse_meta_DATA(void* handle);
/* Reads the ID3v2 tag at the metadata offset into the tag record, the host
 * position restored: 1 when a tag was read, -6 when there is none there. */
ZEN_API int32_t sdsffd_parse_id3v2(void* handle);

#ifdef __cplusplus
}
static_assert(sizeof(zen_dsf_info) == 112);
static_assert(offsetof(zen_dsf_info, metadata_offset) == 24);
static_assert(offsetof(zen_dsf_info, channels) == 48);
static_assert(offsetof(zen_dsf_info, bytes_per_unit) == 64);
static_assert(offsetof(zen_dsf_info, duration) == 72);
static_assert(offsetof(zen_dsf_info, tags) == 96);
static_assert(offsetof(zen_dsf_info, flag) == 104);
#endif

#endif /* ZENDRA_DSF_H */
