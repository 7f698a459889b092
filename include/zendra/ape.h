/*
 * libzendra: APE (Monkey's Audio) reader.
 *
 * Reads the descriptor and header of files of version 3980 and later, or the
 * single header of older files, loads the seek table and hands out one
 * compressed frame per get_frm call. Each frame comes behind an 8-byte record
 * a decoder needs: the frame number, the number of alignment bytes in front
 * of the frame's data, and the byte offset into the frame's decoded output at
 * which playback starts after a seek. All values are little-endian.
 */
#ifndef ZENDRA_APE_H
#define ZENDRA_APE_H

#include "zendra/zendra.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes */
#define SAPEFD_OK              0
#define SAPEFD_END             1    /* get_frm: no frame left */
#define SAPEFD_ERR_HANDLE     (-1)  /* bad handle or argument; create: a header that cannot be read */
#define SAPEFD_ERR_NOMEM      (-2)
#define SAPEFD_ERR_READ       (-3)  /* get_frm: short read; LoadField: a bad item */
#define SAPEFD_ERR_POSITION   (-4)  /* create: host open failed; get_frm, seek: bad position */
#define SAPEFD_ERR_NOT_APE    (-5)  /* no "MAC " signature */
#define SAPEFD_ERR_SHORT      (-7)  /* create: short read or descriptor too small;
                                       get_frm: buffer too small (*size holds what is needed) */

/* Bytes of the record in front of each frame's data. */
#define SAPEFD_FRAME_HEADER_SIZE 8u

typedef struct zen_ape_info {
  uint32_t format;              /* "APE " in memory order (0x20455041) */
  uint32_t reserved1;
  uint32_t sample_rate;
  uint16_t channels;
  uint16_t bits_per_sample;
  uint32_t reserved2;
  uint32_t seek_table_loaded;   /* 1 once the seek table is read */
  uint16_t version;             /* as in the file, e.g. 3990 */
  uint16_t compression_level;
  uint16_t format_flags;
  uint32_t blocks_per_frame;
  uint32_t final_frame_blocks;
  uint32_t total_frames;
  const uint32_t* seek_table;   /* file offsets of the frames, owned by the reader */
  uint32_t block_align;         /* bits per sample / 8 x channels */
  uint32_t total_blocks;
  uint32_t frame_data_bytes;    /* bytes of frame data from the first frame's offset */
  int64_t duration;             /* 100 ns */
  uint64_t reserved3;
} zen_ape_info;

/* What get_frm writes in front of the frame's data. */
typedef struct zen_ape_frame {
  uint16_t frame_number;
  uint16_t skip_bytes;          /* bytes before the frame's first 32-bit word, counted from the first frame */
  uint32_t block_offset;        /* byte offset into the decoded output where playback starts */
  uint8_t data[];
} zen_ape_frame;

/* A non-zero *duration_hint replaces the computed duration. */
ZEN_API void* sapefd_create(const zen_host_io* io, const int64_t* duration_hint, zen_ape_info* info,
                            int32_t* err);
ZEN_API int32_t sapefd_get_info(void* handle, zen_ape_info* info);
/* 0 with a frame (*size = frame bytes + 8), 1 after the last frame. A buffer
 * smaller than the frame gives -7 with the needed size in *size; nothing is
 * written and the frame stays the next one. */
ZEN_API int32_t sapefd_get_frm(void* handle, zen_ape_frame* buf, uint32_t buf_size, uint32_t* size, int64_t* pts,
                               int64_t* end);
/* Targets before the start go to the start, targets at or past the end to the
 * last sample. *actual receives the time of the sample playback resumes at. */
ZEN_API int32_t sapefd_seek(void* handle, const int64_t* time, int64_t* actual);
ZEN_API void sapefd_delete(void* handle);

/* Steps of create, callable on a reader made by sapefd_create (they re-read
 * from the host position they find). */
ZEN_API int32_t sapefd_check_ape(void* handle);
ZEN_API int32_t sapefd_parse_meta_DATA(void* handle);
ZEN_API int32_t sapefd_parse_meta_DESCRIPTION(void* handle, uint32_t descriptor_bytes);
ZEN_API int32_t sapefd_parse_meta_HEADER(void* handle, uint32_t header_bytes);
ZEN_API int32_t sapefd_parse_meta_HEADER_old(void* handle);
ZEN_API int32_t sapefd_parse_meta_WAVHEADER(void* handle, int32_t n);
/* Checks the APEv2 tag at the end of the file (before a trailing ID3v1 tag):
 * 0 (also when there is none), -2 out of memory. Nothing is kept. */
ZEN_API int32_t sapefd_parse_apetag(void* handle);
/* Reads the ID3v1 tag into the reader's tag record: 0, or -1 without "TAG". */
ZEN_API int32_t sapefd_parse_id3v1(void* handle);

/* One APEv2 item {u32 value size, u32 flags, key, 0, value} at `item` with
 * `bytes_left` bytes available: 0 and its total size (value size + key length
 * + 9) in *item_size; -1 when fewer than 8 bytes are left, -3 when the value
 * does not fit or the key is not printable ASCII up to its zero byte. */
ZEN_API int32_t LoadField(const uint8_t* item, uint32_t bytes_left, uint32_t* item_size);

/* Text helpers over the host position of an APE or DSF reader. */
/* The length in bytes of the zero-terminated string at the current position,
 * terminator included, at most max; the position is unchanged. For UTF-16
 * (701, 702) the terminator is a zero pair at an even offset. -1 for a bad
 * object. */
ZEN_API int32_t get_str_len(void* object, int32_t max, uint32_t encoding);
/* Reads a text field of `size` bytes (an ID3v2 encoding byte, then the text)
 * into *out: the encoding code, the text without its byte order mark, two
 * zero bytes appended and not counted. The buffer is allocated with malloc
 * and belongs to the caller. Returns size; 0 when *out already holds data
 * (nothing is read); -1 for a bad object or a field the file cannot hold;
 * -2 out of memory. */
ZEN_API int32_t parse_enc_txt(void* object, uint32_t size, zen_text* out);

#ifdef __cplusplus
}
static_assert(sizeof(zen_ape_info) == 88);
static_assert(offsetof(zen_ape_info, channels) == 12);
static_assert(offsetof(zen_ape_info, seek_table_loaded) == 20);
static_assert(offsetof(zen_ape_info, version) == 24);
static_assert(offsetof(zen_ape_info, blocks_per_frame) == 32);
static_assert(offsetof(zen_ape_info, seek_table) == 48);
static_assert(offsetof(zen_ape_info, frame_data_bytes) == 64);
static_assert(offsetof(zen_ape_info, duration) == 72);
static_assert(sizeof(zen_ape_frame) == 8);
#endif

#endif /* ZENDRA_APE_H */
