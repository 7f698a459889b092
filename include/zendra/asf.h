/*
 * libzendra: ASF reader (WMA, WMV and other Advanced Systems Format files).
 *
 * swmfd_create reads the Header Object and the objects after it once and
 * fills the container information record; swmfds_open opens one stream with
 * a host handle of its own; swmfds_get_frm hands out the stream's media
 * objects, reassembled from their payloads (or one sub-payload of a
 * compressed payload per call), with their presentation times less the
 * file's preroll (100 ns units). Every stream is closed before swmfd_delete,
 * which also closes a stream that is still open.
 *
 * Frame calls: a call with buf NULL reports the next frame's size (and
 * times) and keeps the frame pending; the next call with a buffer delivers
 * it. A buffer smaller than the frame gives SWMFDS_ERR_BUF_SMALL with *size
 * set to the frame's size; nothing is written and the frame stays pending.
 * A media object that never completes (a fragment missing) is dropped when
 * the next object of the stream starts.
 *
 * When a file has no usable Simple Index Object, the file named by the host
 * table's path with ".index" appended is read as its side index (read-only,
 * with the C library's stdio; nothing else is opened by name).
 */
#ifndef ZENDRA_ASF_H
#define ZENDRA_ASF_H

#include "zendra/zendra.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes of swmfd_create (through err). */
#define SWMFD_OK          0
#define SWMFD_ERR_PARSE  (-4) /* the header cannot be read or parsed, or the file has no stream */
#define SWMFD_ERR_NOMEM  (-7)

/* Result codes of the query and stream calls. */
#define SWMFDS_OK             0
#define SWMFDS_END            1    /* end of the data; seek: no further index entry */
#define SWMFDS_ERR_NOT_OPEN  (-1)  /* the stream is not open; seek: bad mode, or no entry before the time */
#define SWMFDS_ERR_NO_KEY    (-2)  /* seek: no key frame found; index table: no usable index */
#define SWMFDS_ERR_READ      (-3)  /* host open failed, or a packet could not be read whole */
#define SWMFDS_ERR_CORRUPT   (-4)  /* a packet or payload header that cannot be */
#define SWMFDS_ERR_ARG       (-5)  /* bad handle, stream index or argument; stream already open */
#define SWMFDS_ERR_BUF_SMALL (-6)  /* the frame (or table) is larger than the buffer; it stays pending */
#define SWMFDS_ERR_NOMEM     (-7)

/* Seek modes. */
#define SWMFDS_SEEK_AT_OR_BEFORE 0
#define SWMFDS_SEEK_NEXT         1
#define SWMFDS_SEEK_PREVIOUS     2
#define SWMFDS_SEEK_NEAREST      3

#define SWMFD_MAX_STREAMS   32
#define SWMFD_MAX_REGIONS   16
#define SWMFD_MAX_LANGUAGES 32
#define SWMFDS_MAX_FRAGMENTS 128

/* Stream kinds. */
#define SWMFD_KIND_OTHER   0u
#define SWMFD_KIND_AUDIO   1u
#define SWMFD_KIND_VIDEO   2u
#define SWMFD_KIND_COMMAND 3u

/* Flags of the protection record. */
#define SWMFD_PROT_CONTENT_ENCRYPTION     1u
#define SWMFD_PROT_EXT_CONTENT_ENCRYPTION 2u
#define SWMFD_PROT_SYSTEM_IDENTIFIER      4u

/* The content-protection objects, copied unread. */
typedef struct zen_asf_protection {
  uint32_t flags;
  uint32_t secret_size;
  uint8_t* secret;
  uint32_t key_id_size;
  uint8_t* key_id;
  uint32_t license_url_size;
  uint8_t* license_url;
  uint32_t ext_encryption_size;
  uint8_t* ext_encryption;
  uint32_t system_id_data_size;  /* the Protection System Identifier Object's data */
  uint8_t* system_id_data;
  uint32_t protected_flag;
} zen_asf_protection;

/* Container information record. */
typedef struct zen_asf_info {
  int32_t stream_count;
  int32_t video_count;
  int32_t audio_count;
  uint32_t kind[SWMFD_MAX_STREAMS];      /* SWMFD_KIND_* */
  uint32_t codec_tag[SWMFD_MAX_STREAMS]; /* audio: format tag; video: compression fourcc; else 0 */
  int64_t duration;                      /* play duration - preroll, 100 ns; 0 when negative */
  uint32_t seekable;                     /* 1 */
  const zen_tags* tags;                  /* NULL when the file has no tags */
  int32_t region_count;
  zen_region regions[SWMFD_MAX_REGIONS]; /* 1 header, 0 Data Object, 2 after the Data Object */
  const zen_asf_protection* protection;  /* NULL when the file is not protected */
} zen_asf_info;

typedef struct zen_asf_video_info {
  uint32_t stream_index;
  uint32_t compression;     /* fourcc */
  uint32_t max_frame_size;  /* Extended Stream Properties maximum object size; 0 without */
  uint32_t width;
  uint32_t height;
  uint32_t reserved5;       /* 0 */
  uint32_t bit_count;
  uint32_t index_usable;
  uint32_t bytes_per_second;
  uint32_t frame_rate;      /* 0 without an average time per frame */
} zen_asf_video_info;

typedef struct zen_asf_audio_info {
  uint32_t stream_index;
  uint32_t format_tag;
  uint32_t max_frame_size;
  uint32_t sample_rate;
  uint32_t bits_per_sample;
  uint32_t channels;
  uint32_t avg_bytes_per_second;
  uint32_t block_align;
  int64_t duration;         /* as in the container record */
  uint32_t index_usable;
  char language[4];         /* three letters and a NUL; "und" when unknown */
  zen_text name;            /* UTF-16LE (701); data NULL without a name */
} zen_asf_audio_info;

/* Optional last argument of swmfds_get_frm: how the frame was made. */
typedef struct zen_asf_fragments {
  int32_t count;
  uint32_t size[SWMFDS_MAX_FRAGMENTS];
  uint32_t sample_id_size;  /* 0, or 8 in a file with a PlayReady Protection System Identifier Object */
  uint8_t sample_id[16];
  uint32_t reserved;
} zen_asf_fragments;

/* Object GUIDs, 16 bytes as they lie in a file. */
ZEN_API extern const uint8_t SWMF_GUID_HDR[16];
ZEN_API extern const uint8_t SWMF_GUID_DATA[16];
ZEN_API extern const uint8_t SWMF_GUID_SIMPLE_INDEX[16];
ZEN_API extern const uint8_t SWMF_GUID_FILE_PROP[16];
ZEN_API extern const uint8_t SWMF_GUID_STRM_PROP[16];
ZEN_API extern const uint8_t SWMF_GUID_CONTENT_DSC[16];
ZEN_API extern const uint8_t SWMF_GUID_HDR_EXTENSION[16];
ZEN_API extern const uint8_t SWMF_GUID_CODEC_LIST[16];
ZEN_API extern const uint8_t SWMF_GUID_EXTENDED_CONTENT_DSC[16];
ZEN_API extern const uint8_t SWMF_GUID_STRM_BITRATE_PROP[16];
ZEN_API extern const uint8_t SWMF_GUID_CONTENT_ENCRYPTION[16];
ZEN_API extern const uint8_t SWMF_GUID_EXTENDED_CONTENT_ENCRYPTION[16];
ZEN_API extern const uint8_t SWMF_GUID_PROTECTION_SYSTEM_IDENTIFIER[16];
ZEN_API extern const uint8_t SWMF_Payload_Extension_Encryption_SampleID[16];
ZEN_API extern const uint8_t SWMF_GUID_SYSTEM_ID_PLAYREADY[16];
ZEN_API extern const uint8_t SWMF_GUID_EXT_STRM_PROP[16];
ZEN_API extern const uint8_t SWMF_GUID_METADATA_LIB[16];
ZEN_API extern const uint8_t SWMF_GUID_METADATA[16];
ZEN_API extern const uint8_t SWMF_GUID_LANGUAGE_LIST[16];
ZEN_API extern const uint8_t SWMF_GUID_MEDIA_AUDIO[16];
ZEN_API extern const uint8_t SWMF_GUID_MEDIA_VIDEO[16];
ZEN_API extern const uint8_t SWMF_GUID_MEDIA_COMMAND[16];

/* File object. The second argument is not used. */
ZEN_API void* swmfd_create(const zen_host_io* io, const void* unused, zen_asf_info* info, int32_t* err);
ZEN_API void swmfd_delete(void* file);
ZEN_API int32_t swmfd_get_info_vid(void* file, int32_t stream, zen_asf_video_info* info);
ZEN_API int32_t swmfd_get_info_aud(void* file, int32_t stream, zen_asf_audio_info* info);
/* Codec configuration: buf NULL reports the size through *size; else the
 * bytes are copied into buf, which must hold *size bytes as reported. */
ZEN_API int32_t swmfd_get_format(void* file, int32_t stream, uint8_t* buf, uint32_t* size);
/* Key-frame table of a video stream with a usable simple index: entries
 * {0, time}; buf NULL (or too small) reports *bytes and *count. */
ZEN_API int32_t swmfd_get_idx_table(void* file, int32_t stream, uint8_t* buf, uint32_t buf_size, uint32_t* bytes,
                                    uint32_t* count);

/* Stream objects. */
ZEN_API void* swmfds_open(void* file, int32_t stream, int32_t* err);
ZEN_API void swmfds_close(void* stream);
ZEN_API int32_t swmfds_get_frm(void* stream, uint8_t* buf, int32_t buf_size, uint32_t* size, int64_t* pts,
                               int64_t* end, zen_asf_fragments* frags);
ZEN_API int32_t swmfds_seek(void* stream, int64_t* time, int64_t* actual, uint32_t mode);
ZEN_API int32_t swmfds_time_seek(void* stream, const uint64_t* time, int64_t* actual, const int64_t* position);
ZEN_API int32_t swmfds_get_info_vid(void* stream, zen_asf_video_info* info);
ZEN_API int32_t swmfds_get_info_aud(void* stream, zen_asf_audio_info* info);
ZEN_API int32_t swmfds_get_format(void* stream, uint8_t* buf, uint32_t* size);
ZEN_API int32_t swmfds_get_idx_table(void* stream, uint8_t* buf, uint32_t buf_size, uint32_t* bytes, uint32_t* count);

/* Steps of the seeks, on an open stream. */
ZEN_API int32_t swmfd_index_search_timestamp(void* stream, int64_t time);
ZEN_API int32_t swmfd_crawl_get_ts(void* stream, int64_t position, int64_t* time);
ZEN_API int32_t swmfd_seek_crawl(void* stream, int64_t* time, int64_t* actual);
ZEN_API int32_t swmfd_seek_crawl_next(void* stream, int64_t* time, int64_t* actual);

#ifdef __cplusplus
}  /* extern "C" */

static_assert(sizeof(zen_asf_protection) == 88);
static_assert(offsetof(zen_asf_protection, secret) == 8);
static_assert(offsetof(zen_asf_protection, system_id_data) == 72);
static_assert(offsetof(zen_asf_protection, protected_flag) == 80);
static_assert(offsetof(zen_asf_info, kind) == 12);
static_assert(offsetof(zen_asf_info, codec_tag) == 140);
static_assert(offsetof(zen_asf_info, duration) == 272);
static_assert(offsetof(zen_asf_info, tags) == 288);
static_assert(offsetof(zen_asf_info, regions) == 304);
static_assert(offsetof(zen_asf_info, protection) == 688);
static_assert(sizeof(zen_asf_info) == 696);
static_assert(sizeof(zen_asf_video_info) == 40);
static_assert(offsetof(zen_asf_audio_info, duration) == 32);
static_assert(offsetof(zen_asf_audio_info, language) == 44);
static_assert(offsetof(zen_asf_audio_info, name) == 48);
static_assert(sizeof(zen_asf_audio_info) == 72);
static_assert(offsetof(zen_asf_fragments, sample_id_size) == 516);
static_assert(offsetof(zen_asf_fragments, sample_id) == 520);
static_assert(sizeof(zen_asf_fragments) == 540);
#endif

#endif /* ZENDRA_ASF_H */
