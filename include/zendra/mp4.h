/*
 * libzendra: MP4 reader (ISO base media files: MP4, 3GP, QuickTime-flavoured
 * MP4).
 *
 * smp4fd_create walks the file's boxes once and describes its tracks; a
 * stream object per track (smp4fds_open) reads the track's samples through
 * small windows onto its sample tables, hands them out as frames (AVC and
 * HEVC samples rewritten from length-prefixed to start-code form) with their
 * decoding times, seeks and builds key-frame tables.
 *
 * Fourcc values are the little-endian u32 whose bytes spell the code
 * ("avc1" = 0x31637661).
 */
#ifndef ZENDRA_MP4_H
#define ZENDRA_MP4_H

#include "zendra/zendra.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Result codes ---------------------------------------------------- */
#define SMP4_OK 0
#define SMP4_END 1 /* get_frm: no sample left; seek without target: no further key frame */

/* smp4fd_create (through *err) */
#define SMP4FD_ERR_WALK   (-2) /* no movie box found, or a fragmented file without fragments */
#define SMP4FD_ERR_NOMEM  (-5)
#define SMP4FD_ERR_OPEN   (-6) /* the host's open returned NULL */
/* file queries */
#define SMP4FD_ERR_ARG    (-1) /* NULL or foreign handle, bad track number, NULL out pointer */
#define SMP4FD_ERR_NO_IDX (-2) /* get_idx_table: not a video track or no sync-sample table */

/* smp4fds_open (through *err) */
#define SMP4FDS_ERR_OPEN  (-2) /* bad track, no timescale, a table that cannot be read */
#define SMP4FDS_ERR_NOMEM (-5)
/* stream calls */
#define SMP4FDS_ERR_HANDLE    (-1) /* NULL or foreign handle; also another read failure */
#define SMP4FDS_ERR_NO_IDX    (-2) /* get_idx_table: not a video track or no sync-sample table */
#define SMP4FDS_ERR_MALFORMED (-3) /* get_frm: a length-prefixed sample that does not parse;
                                      seek: the seek strategy failed (the stream is at its end) */
#define SMP4FDS_ERR_BUF_SMALL (-4) /* get_frm: buf_size is smaller than the frame: *size holds
                                      the frame's size, nothing is written past buf_size and
                                      the frame stays unconsumed; get_idx_table: buffer too small */
#define SMP4FDS_ERR_IO        (-6) /* get_frm: a host read or skip failed inside a length-prefixed sample */

/* Seek modes of smp4fds_seek */
#define SMP4_SEEK_BEFORE  0 /* key frame at or before the target */
#define SMP4_SEEK_AFTER   1 /* key frame after the target (NULL target: the next key frame) */
#define SMP4_SEEK_START   2 /* back to the start (NULL target: the key frame before the current sample) */
#define SMP4_SEEK_NEAREST 3 /* the nearest key frame */

/* Track kinds of the container information record */
#define SMP4_KIND_OTHER 0u
#define SMP4_KIND_AUDIO 1u
#define SMP4_KIND_VIDEO 2u
#define SMP4_KIND_TEXT  3u

#define SMP4_MAX_TRACKS  32
#define SMP4_MAX_REGIONS 16

/* Stream kinds */
#define SMP4_STREAM_PLAIN 0u
#define SMP4_STREAM_PIFF  1u
#define SMP4_STREAM_DASH  2u

/* ---- Records the host sees --------------------------------------------- */

/* Protection data of fragmented, encrypted files. */
typedef struct smp4_prot_header {
  uint32_t size;
  uint8_t* data;
} smp4_prot_header;

typedef struct smp4_prot_list {
  uint32_t total_size;
  uint8_t* data; /* records {16-byte system id, u32 data size (host order), data} */
} smp4_prot_list;

/* The container information record filled by smp4fd_create. */
typedef struct smp4_info {
  uint32_t track_count;
  uint32_t video_count;
  uint32_t audio_count;
  uint32_t text_count;
  uint32_t kind[SMP4_MAX_TRACKS];      /* SMP4_KIND_* */
  uint32_t codec_tag[SMP4_MAX_TRACKS];
  int64_t duration;                    /* 100 ns */
  uint32_t seekable;
  const smp4_prot_header* prot_header; /* NULL unless a PIFF protection-system box was read */
  const smp4_prot_list* prot_list;     /* NULL unless at least one 'pssh' box was read */
  uint32_t region_count;
  zen_region regions[SMP4_MAX_REGIONS]; /* per track its 'stbl' (index), then the media data */
  const zen_tags* tags;                 /* NULL when the file has no metadata */
  uint32_t stream_kind;                 /* SMP4_STREAM_* */
} smp4_info;

typedef struct smp4_info_vid {
  uint32_t track;
  uint32_t codec_tag;
  uint32_t buffer_size;     /* largest frame to expect; 0 when unknown */
  uint32_t width;
  uint32_t height;
  uint32_t display_width;   /* 16.16 fixed point */
  uint32_t display_height;  /* 16.16 fixed point */
  uint32_t sample_count;
  uint32_t depth;
  uint32_t has_key_table;   /* 1 with a non-empty sync-sample table */
  uint32_t avg_byte_rate;
  uint32_t frame_rate;      /* samples per second, truncated */
  uint32_t media_type;
  uint32_t rotation;        /* 0, 90, 180 or 270 degrees */
} smp4_info_vid;

typedef struct smp4_info_aud {
  uint32_t track;
  uint32_t codec_tag;
  uint32_t buffer_size;
  uint32_t sample_rate;
  uint32_t bits_per_sample;
  uint32_t channels;
  uint32_t one;             /* always 1 */
  uint32_t avg_byte_rate;
  uint32_t aac_object_type; /* 0 when not AAC or no configuration */
  uint32_t media_type;
  char language[4];         /* ISO 639-2/T and a NUL; "und" when not given */
  zen_text handler_name;    /* UTF-8, length counts the NUL; owned by the object */
} smp4_info_aud;

typedef struct smp4_info_txt {
  uint32_t track;
  uint32_t codec_tag;
  uint32_t one;             /* always 1 */
  uint32_t media_type;
  char language[4];
  zen_text handler_name;
} smp4_info_txt;

/* Recording parameters of the maker box 'smta' (smp4fd_get_info_vndtag). */
typedef struct smp4_vndtag {
  uint32_t swtr;
  uint32_t saut;         /* 73,617,574 when the file has none */
  uint64_t scid;
  uint8_t reserved[24];  /* left as the caller had them */
  uint32_t spherical;    /* 1 with the spherical-video extended-type box */
  uint32_t saut_a;       /* from the entries of 'saut' */
  uint32_t saut_b;
  uint32_t srfr;
  uint64_t sclk;
  uint64_t creation_ms;  /* creation time, milliseconds since 1970 */
} smp4_vndtag;

/* ---- Building blocks of the family ------------------------------------- */

typedef struct smp4f_file smp4f_file;     /* the file object behind a smp4fd_ handle */
typedef struct smp4f_stream smp4f_stream; /* the stream object behind a smp4fds_ handle */

/* Read buffer over bytes in memory; payloads up to 512 bytes need no heap. */
typedef struct smp4fd_rdbuf {
  const uint8_t* cur;
  const uint8_t* end;
  uint8_t* heap;
  uint32_t bit_pos;   /* bits of *cur already consumed by smp4fd_rdbuf_bits */
  uint32_t reserved;
  uint8_t local[512];
} smp4fd_rdbuf;

/* Container stack: the ends of the boxes the walk is inside. */
typedef struct smp4fd_cnode {
  struct smp4fd_cnode* next;
  int64_t end;
} smp4fd_cnode;
typedef struct smp4fd_cstack {
  smp4fd_cnode* top;
} smp4fd_cstack;

/* The header of a box, handed to every box handler. */
typedef struct smp4fd_box {
  uint32_t type;
  int64_t size;        /* including the header */
  uint8_t ext_type[16];
  uint8_t version;
  uint32_t flags;      /* 24 bits, host order */
  uint32_t header_len;
  int64_t payload;     /* size - header_len */
  int64_t start;
  int64_t end;         /* start + size */
} smp4fd_box;

typedef int32_t (*smp4fd_handler_fn)(const zen_host_io* io, void* handle, const smp4fd_box* box, smp4f_file* file);

typedef struct smp4fd_handler {
  uint32_t fourcc;
  uint32_t full_box;  /* read version and flags before the handler */
  uint32_t skip_rest; /* seek to the box's end when the handler stops inside it */
  smp4fd_handler_fn handler; /* NULL: the payload is walked */
} smp4fd_handler;

typedef int32_t (*smp4f_compare_fn)(const void* key, const void* entry, void* context);

/* Sync-sample seek strategy: strategy(stream, target, sync table, sync count). */
typedef int32_t (*smp4fds_seek_fn)(smp4f_stream* stream, int64_t* target, const uint32_t* sync, uint32_t count);

/* ---- Shared helpers ----------------------------------------------------- */
ZEN_API void smp4f_conv_u16(void* p);
ZEN_API void smp4f_conv_u32(void* p);
ZEN_API void smp4f_conv_u64(void* p);
ZEN_API void smp4f_conv_u32_with_i(void* p, int32_t n); /* n = 4, 3 (outer bytes swapped) or 2 */
ZEN_API void smp4f_conv_buf_u16(void* p, uint32_t n);
ZEN_API void smp4f_conv_buf_u32(void* p, uint32_t n);
ZEN_API void smp4f_conv_buf_u64(void* p, uint32_t n);
/* value * 10,000,000 / timescale; a timescale of 0 gives value * 10,000,000. */
ZEN_API uint64_t smp4f_conv_time(uint64_t value, uint64_t timescale);
/* Seconds since 1904 as "%Y%m%dT%H%M%S.000Z" in a 32-byte zero-filled array. */
ZEN_API void smp4f_conv_date(uint64_t seconds_1904, char out[32]);
/* Seconds since 1904 as milliseconds since 1970 (0 for dates up to 1970). */
ZEN_API void smp4f_conv_date_1970utc(uint64_t seconds_1904, uint64_t* out);
ZEN_API const void* smp4f_bsearch(const void* table, uint32_t count, uint32_t entry_size, const void* key,
                                  smp4f_compare_fn compare, void* context);
/* The difference of two u32 fourcc values, as signed 32 bits. */
ZEN_API int32_t grammar_compare(const void* a, const void* b, void* context);
/* Index of fourcc in list, or -1. */
ZEN_API int32_t smp4fd_search_fcc(uint32_t fourcc, const uint32_t* list, uint32_t count);

/* Read buffer: init reads size bytes from the host handle (-5 out of memory,
 * 1 short read, -1 bad arguments); meminit copies them. The readers return 0,
 * or -1 when fewer bytes remain. */
ZEN_API int32_t smp4fd_rdbuf_init(smp4fd_rdbuf* rb, uint32_t size, const zen_host_io* io, void* handle,
                                  int32_t fresh);
ZEN_API int32_t smp4fd_rdbuf_meminit(smp4fd_rdbuf* rb, uint32_t size, const void* bytes);
ZEN_API int32_t smp4fd_rdbuf_byte(smp4fd_rdbuf* rb, uint8_t* out);
ZEN_API int32_t smp4fd_rdbuf_int16(smp4fd_rdbuf* rb, uint16_t* out);
ZEN_API int32_t smp4fd_rdbuf_int24(smp4fd_rdbuf* rb, uint32_t* out);
ZEN_API int32_t smp4fd_rdbuf_int32(smp4fd_rdbuf* rb, uint32_t* out);
ZEN_API int32_t smp4fd_rdbuf_read(smp4fd_rdbuf* rb, void* dst, uint32_t n); /* dst NULL: skip */
ZEN_API int32_t smp4fd_rdbuf_eob(const smp4fd_rdbuf* rb);
ZEN_API int32_t smp4fd_rdbuf_bits(smp4fd_rdbuf* rb, uint32_t n, uint32_t* out); /* n <= 32, MSB first */
ZEN_API void smp4fd_rdbuf_deinit(smp4fd_rdbuf* rb);

ZEN_API void smp4fd_cstack_init(smp4fd_cstack* s);
ZEN_API int32_t smp4fd_cstack_push(smp4fd_cstack* s, int64_t end); /* -1 out of memory */
ZEN_API const smp4fd_cnode* smp4fd_cstack_top(const smp4fd_cstack* s);
ZEN_API void smp4fd_cstack_pop(smp4fd_cstack* s);
ZEN_API void smp4fd_cstack_deinit(smp4fd_cstack* s);
/* Pops every container that ends at or before the handle's position; -1 when tell fails. */
ZEN_API int32_t smp4fd_parse_containr_end(const zen_host_io* io, void* handle, smp4fd_cstack* s);

/* ---- The box walk --------------------------------------------------------- */
ZEN_API const smp4fd_handler* smp4fd_handlers(void);
ZEN_API uint32_t smp4fd_handlers_cnt(void); /* 84 */
ZEN_API const uint32_t* smp4fd_handlers_containr_fcc(void);
ZEN_API uint32_t smp4fd_handlers_containr_fcc_cnt(void); /* 10 */
/* Walks the file's boxes; 1 on success. */
ZEN_API int32_t smp4fd_parse(const smp4fd_handler* table, uint32_t count, const uint32_t* containers,
                             uint32_t container_count, const zen_host_io* io, void* handle, smp4f_file* file);

/* Track acceptance. can_append: 1 when a track of the handler type may be added. */
ZEN_API int32_t smp4fd_sh_can_append(const smp4f_file* file, uint32_t handler_type);
ZEN_API int32_t smp4fd_sh_valid(const smp4f_file* file);  /* 1 when the record under construction would be accepted */
ZEN_API int32_t smp4fd_sh_commit(smp4f_file* file);       /* 1 accepted, 0 dropped (or none) */
ZEN_API int32_t smp4fd_sh_append(smp4f_file* file);       /* accepts the record under construction */
ZEN_API void smp4fd_sh_deinit(smp4f_file* file);          /* drops the record under construction */

/* ---- The file object ------------------------------------------------------- */
/* The second argument is not used. */
ZEN_API void* smp4fd_create(const zen_host_io* io, const void* unused, smp4_info* info, int32_t* err);
ZEN_API void smp4fd_delete(void* handle);
ZEN_API int32_t smp4fd_get_info_vid(void* handle, int32_t track, smp4_info_vid* info);
ZEN_API int32_t smp4fd_get_info_aud(void* handle, int32_t track, smp4_info_aud* info);
ZEN_API int32_t smp4fd_get_info_txt(void* handle, int32_t track, smp4_info_txt* info);
/* Stores the configuration size in *size; with buf not NULL copies it. */
ZEN_API int32_t smp4fd_get_format(void* handle, int32_t track, void* buf, uint32_t* size);
/* Key-frame table of a video track: entries {0-based sample number, time}. */
ZEN_API int32_t smp4fd_get_idx_table(void* handle, int32_t track, zen_idx_entry* entries, int32_t buf_size,
                                     int32_t* bytes, uint32_t* count);

/* ---- Streams --------------------------------------------------------------- */
ZEN_API void* smp4fds_open(void* file, int32_t track, int32_t* err);
ZEN_API void* smp4fds_open_mp4(void* file, int32_t track, int32_t* err);
ZEN_API void smp4fds_close(void* stream);
/* buf NULL: reports the next frame's size and times without consuming it.
 * The bytes of a buffer past the frame (up to buf_size) may be overwritten:
 * length-prefixed NAL units may be read there before they are rewritten to
 * start codes. */
ZEN_API int32_t smp4fds_get_frm(void* stream, uint8_t* buf, uint32_t buf_size, uint32_t* size, int64_t* pts,
                                int64_t* next_pts);
ZEN_API int32_t smp4fds_get_frm_mp4(void* stream, uint8_t* buf, uint32_t buf_size, uint32_t* size, int64_t* pts,
                                    int64_t* next_pts);
/* *actual receives the time of the frame get_frm delivers next; actual must not be NULL. */
ZEN_API int32_t smp4fds_seek(void* stream, int64_t* target, int64_t* actual, int32_t mode);
ZEN_API int32_t smp4fds_seek_mp4(void* stream, int64_t* target, int64_t* actual, int32_t mode);
ZEN_API int32_t smp4fds_get_format(void* stream, void* buf, uint32_t* size);
ZEN_API int32_t smp4fds_get_info_vid(void* stream, smp4_info_vid* info);
ZEN_API int32_t smp4fds_get_info_aud(void* stream, smp4_info_aud* info);
ZEN_API int32_t smp4fds_get_info_txt(void* stream, smp4_info_txt* info);
ZEN_API int32_t smp4fds_get_idx_table(void* stream, zen_idx_entry* entries, int32_t buf_size, int32_t* bytes,
                                      uint32_t* count);

/* Building blocks of the stream side (0 or a negative code unless stated). */
ZEN_API int32_t smp4fds_init(smp4f_stream* s);
ZEN_API void smp4fds_deinit(smp4f_stream* s);
ZEN_API int32_t smp4fds_start(smp4f_stream* s);
/* Locates the current sample: its chunk, file offset and size; -1 past the last sample. */
ZEN_API int32_t smp4fds_sample_offset(smp4f_stream* s);
ZEN_API int32_t smp4fds_sample_next(smp4f_stream* s);
ZEN_API int32_t smp4fds_sample_data(smp4f_stream* s, uint8_t* buf, uint32_t buf_size, uint32_t* size,
                                    int64_t* pts, int64_t* next_pts);
/* The first bytes (at most 128) of the current sample, in start-code form for AVC/HEVC;
 * returns the number of bytes written to out (which holds 128), or a negative code. */
ZEN_API int32_t smp4fds_sample_key_data(smp4f_stream* s, uint8_t* out, uint32_t nal_length_size);
/* Reads a length-prefixed sample at the handle's position, each length replaced by 00 00 00 01. */
ZEN_API int32_t smp4fd_h264_frm_read(const zen_host_io* io, void* handle, uint8_t* buf, uint32_t sample_size,
                                     uint32_t buf_size, uint32_t nal_length_size, uint32_t* out_size);
ZEN_API int32_t smp4fds_seek_core(smp4f_stream* s, uint32_t sample);
ZEN_API int32_t smp4fds_seek_keyfrm(smp4f_stream* s, int32_t mode);
ZEN_API int32_t smp4fds_stts_gettime(smp4f_stream* s, uint32_t sample, int64_t* time);
ZEN_API int32_t smp4fds_seek_stss(smp4f_stream* s, int64_t* target, const uint32_t* sync, uint32_t count);
ZEN_API int32_t smp4fds_seek_nostss(smp4f_stream* s, int64_t* target, const uint32_t* sync, uint32_t count);

/* ---- Metadata ------------------------------------------------------------- */
ZEN_API int32_t smp4fd_get_tags(void* handle); /* fills the tag record again; 0 */
ZEN_API void smp4fd_get_vndtags(void* handle, const uint8_t* bytes, uint32_t size); /* an 'smta' payload */
ZEN_API int32_t isMetadata(uint32_t fourcc);
/* The kept 'udta' payload: its size in *size, copied when buf is not NULL. */
ZEN_API int32_t smp4fd_get_udta(void* handle, void* buf, int32_t* size);
ZEN_API int32_t smp4fd_get_info_vndtag(void* handle, smp4_vndtag* record);
/* An 'ID32' payload; -2 when the ID3 major version is not 2, 3 or 4. */
ZEN_API int32_t smp4fd_parse_id3v2(void* handle, const uint8_t* bytes, uint32_t size);

/* ---- Fragmented files (PIFF, DASH, and any movie with fragments) -------- */
/* A fragmented track's stream: frames from the runs of its track fragments.
 * get_frm_piff: 0 a frame; 1 end of data; -4 buffer too small (the same frame
 * is offered again); -3 a malformed sample (the read passes it over); -6 a
 * short read. Frames of encrypted tracks start with the encryption prefix:
 * scheme bytes (3), IV size (1), IV, key id (16); for AVC/HEVC then u32
 * subsample count N, N x {u16 clear, u32 protected} (host order, clear counts
 * in start-code form), u32 NAL unit count M and M x u32 NAL payload sizes. */
ZEN_API void* smp4fds_open_piff(void* file, int32_t track, int32_t* err);
ZEN_API int32_t smp4fds_start_piff(smp4f_stream* s);
ZEN_API int32_t smp4fds_get_frm_piff(void* stream, uint8_t* buf, uint32_t buf_size, uint32_t* size, int64_t* pts,
                                     int64_t* next_pts);
ZEN_API int32_t smp4fds_seek_piff(void* stream, int64_t* target, int64_t* actual, int32_t mode);
/* The next fragment of the track from the data handle's position: 0 ready,
 * 1 end of file or a read failure, -2 no fragment of the track before the end. */
ZEN_API int32_t smp4fds_get_moof(smp4f_stream* s);
/* The fragment of random access entry i of the stream's table: 0, 1 read
 * failure, -3 not this track's fragment, -6 the data cannot be reached. */
ZEN_API int32_t smp4fds_get_moof_for_seek(smp4f_stream* s, int32_t entry);
/* Duration and size of the current sample of the run; -1 when it is used up. */
ZEN_API int32_t smp4fds_get_sample(smp4f_stream* s);
/* smp4fd_h264_frm_read that also counts the NAL units and, with a buffer and a
 * count pointer, writes the count and the NAL payload sizes before the data. */
ZEN_API int32_t smp4fd_h264_frm_read_piff(const zen_host_io* io, void* handle, uint8_t* buf, uint32_t sample_size,
                                          uint32_t buf_size, uint32_t nal_length_size, uint32_t* out_size,
                                          uint32_t* nal_count);
/* Seek strategies of fragmented tracks (negative on failure; trun: always -1). */
ZEN_API int32_t smp4fds_seek_tfra(smp4f_stream* s, int64_t* target, const uint32_t* sync, uint32_t count);
ZEN_API int32_t smp4fds_seek_sidx(smp4f_stream* s, int64_t* target, const uint32_t* sync, uint32_t count);
ZEN_API int32_t smp4fds_seek_trun(smp4f_stream* s, int64_t* target, const uint32_t* sync, uint32_t count);
/* Fragment box parsers: each reads its box's payload from the handle's
 * position (after the header and, for full boxes, the version and flags the
 * walk put in box) into the stream's fragment state; 0 or a negative code. */
ZEN_API int32_t parser_moof_strm(const zen_host_io* io, void* handle, const smp4fd_box* box, smp4f_stream* s);
ZEN_API int32_t parser_mfhd(const zen_host_io* io, void* handle, const smp4fd_box* box, smp4f_stream* s);
ZEN_API int32_t parser_tfhd(const zen_host_io* io, void* handle, const smp4fd_box* box, smp4f_stream* s);
ZEN_API int32_t parser_tfdt(const zen_host_io* io, void* handle, const smp4fd_box* box, smp4f_stream* s);
ZEN_API int32_t parser_trun(const zen_host_io* io, void* handle, const smp4fd_box* box, smp4f_stream* s);
ZEN_API int32_t parser_sdtp(const zen_host_io* io, void* handle, const smp4fd_box* box, smp4f_stream* s);
ZEN_API int32_t parser_mdat_strm(const zen_host_io* io, void* handle, const smp4fd_box* box, smp4f_stream* s);
ZEN_API int32_t parser_sidx_strm(const zen_host_io* io, void* handle, const smp4fd_box* box, smp4f_stream* s);
ZEN_API int32_t parser_uuid_strm(const zen_host_io* io, void* handle, const smp4fd_box* box, smp4f_stream* s);
ZEN_API int32_t parser_senc(const zen_host_io* io, void* handle, const smp4fd_box* box, smp4f_stream* s);
ZEN_API int32_t parser_saiz(const zen_host_io* io, void* handle, const smp4fd_box* box, smp4f_stream* s);
ZEN_API int32_t parser_saio(const zen_host_io* io, void* handle, const smp4fd_box* box, smp4f_stream* s);

#ifdef __cplusplus
}  /* extern "C" */

static_assert(sizeof(smp4_prot_header) == 16);
static_assert(offsetof(smp4_info, kind) == 16);
static_assert(offsetof(smp4_info, codec_tag) == 144);
static_assert(offsetof(smp4_info, duration) == 272);
static_assert(offsetof(smp4_info, seekable) == 280);
static_assert(offsetof(smp4_info, prot_header) == 288);
static_assert(offsetof(smp4_info, prot_list) == 296);
static_assert(offsetof(smp4_info, region_count) == 304);
static_assert(offsetof(smp4_info, regions) == 312);
static_assert(offsetof(smp4_info, tags) == 696);
static_assert(offsetof(smp4_info, stream_kind) == 704);
static_assert(sizeof(smp4_info) == 712);
static_assert(sizeof(smp4_info_vid) == 56);
static_assert(offsetof(smp4_info_vid, rotation) == 52);
static_assert(offsetof(smp4_info_aud, language) == 40);
static_assert(offsetof(smp4_info_aud, handler_name) == 48);
static_assert(sizeof(smp4_info_aud) == 72);
static_assert(offsetof(smp4_info_txt, language) == 16);
static_assert(offsetof(smp4_info_txt, handler_name) == 24);
static_assert(sizeof(smp4_info_txt) == 48);
static_assert(offsetof(smp4_vndtag, scid) == 8);
static_assert(offsetof(smp4_vndtag, spherical) == 40);
static_assert(offsetof(smp4_vndtag, sclk) == 56);
static_assert(sizeof(smp4_vndtag) == 72);
static_assert(offsetof(smp4fd_box, ext_type) == 16);
static_assert(offsetof(smp4fd_box, flags) == 36);
static_assert(offsetof(smp4fd_box, end) == 64);
#endif

#endif /* ZENDRA_MP4_H */
