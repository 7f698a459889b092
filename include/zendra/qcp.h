/*
 * libzendra: QCP reader (RFC 3625: RIFF files of form QLCM carrying
 * QCELP-13K or EVRC speech as variable-rate packets, each a rate byte and
 * its data, 20 ms apiece).
 *
 * get_frm hands out as many whole packets (rate byte included) as fit into
 * the caller's buffer. Seeking uses the file's "offs" table, or one built at
 * create with an entry per second.
 */
#ifndef ZENDRA_QCP_H
#define ZENDRA_QCP_H

#include "zendra/zendra.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes */
#define SQCPFD_OK              0
#define SQCPFD_END             1    /* get_frm: no packet left */
#define SQCPFD_ERR_HANDLE     (-1)  /* bad handle or argument */
#define SQCPFD_ERR_NOMEM      (-2)
#define SQCPFD_ERR_HOST       (-4)  /* create: host open failed, a chunk runs past the file, no chunk
                                       after the header; get_frm, seek: a read or position failed */
#define SQCPFD_ERR_NOT_QCP    (-5)  /* not a QCP file, bad chunk sizes, an unknown chunk, a bad rate
                                       byte while building the offsets table */
#define SQCPFD_ERR_CODEC      (-6)  /* a codec GUID other than QCELP-13K or EVRC */
#define SQCPFD_ERR_BUF_SMALL  (-7)  /* get_frm: not even the next packet fits; *size holds its size */

#define SQCPFD_PACKET_TIME 200000  /* 20 ms */
#define SQCPFD_MAX_PACKET 35u      /* a full-rate QCELP-13K packet with its rate byte */

typedef struct zen_qcp_info {
  uint32_t codec;               /* "sqcp" (QCELP-13K) or "evrc" in memory order */
  uint32_t reserved1;
  uint32_t riff_size;
  uint32_t reserved2;
  uint8_t major_version;
  uint8_t minor_version;
  uint16_t sample_size;         /* bits per sample */
  uint16_t format_seen;         /* 1 once "fmt " was read */
  uint16_t offsets_present;     /* 1 when an offsets table exists (read or built) */
  uint16_t sampling_rate;
  uint16_t avg_bits_per_second;
  uint16_t packet_size;
  uint16_t block_size;
  uint32_t variable_rate;       /* from "vrat" */
  uint32_t rate_count;          /* from "fmt " */
  uint8_t packet_data_size[8];  /* bytes after the rate byte, by rate byte */
  uint32_t packet_count;
  uint32_t reserved3;
  int64_t duration;             /* 100 ns */
} zen_qcp_info;

/* A non-zero *duration_hint replaces the computed duration. */
ZEN_API void* sqcpfd_create(const zen_host_io* io, const int64_t* duration_hint, zen_qcp_info* info, int32_t* err);
ZEN_API int32_t sqcpfd_get_info(void* handle, zen_qcp_info* info);
/* 0 with packets (*pts the first one's start, *end the last one's end), 1 at
 * the end, -4 on a read failure before any byte, -7 when the next packet
 * alone does not fit (its size in *size; nothing is consumed). */
ZEN_API int32_t sqcpfd_get_frm(void* handle, uint8_t* buf, int32_t buf_size, int32_t* size, int64_t* pts,
                               int64_t* end);
/* Positions at the offsets entry at or before the target, then packet by
 * packet up to it. A negative target moves nothing. *actual receives the time
 * of the packet get_frm hands out next. */
ZEN_API int32_t sqcpfd_seek(void* handle, const int64_t* time, int64_t* actual);
ZEN_API void sqcpfd_delete(void* handle);

/* Steps of create, reading at the reader's host position (sqcpfd_parse_meta
 * walks the chunks from there to the end of the file; the per-chunk readers
 * read one chunk, header included). */
ZEN_API int32_t sqcpfd_check_qcp(void* handle);
ZEN_API int32_t sqcpfd_parse_meta(void* handle);
ZEN_API int32_t sqcpfd_parse_meta_FMT(void* handle);
ZEN_API int32_t sqcpfd_parse_meta_VRAT(void* handle);
ZEN_API int32_t sqcpfd_parse_meta_OFFS(void* handle);
ZEN_API int32_t sqcpfd_parse_meta_CNFG(void* handle);
ZEN_API int32_t sqcpfd_parse_meta_LABL(void* handle);
ZEN_API int32_t sqcpfd_parse_meta_TEXT(void* handle);
ZEN_API int32_t sqcpfd_parse_meta_DATA(void* handle);
/* Builds the offsets table by walking the packets of the data chunk. */
ZEN_API int32_t sqcpfd_make_OFFS(void* handle);

#ifdef __cplusplus
}
static_assert(sizeof(zen_qcp_info) == 64);
static_assert(offsetof(zen_qcp_info, major_version) == 16);
static_assert(offsetof(zen_qcp_info, sampling_rate) == 24);
static_assert(offsetof(zen_qcp_info, variable_rate) == 32);
static_assert(offsetof(zen_qcp_info, packet_data_size) == 40);
static_assert(offsetof(zen_qcp_info, packet_count) == 48);
static_assert(offsetof(zen_qcp_info, duration) == 56);
#endif

#endif /* ZENDRA_QCP_H */
