/*
 * libzendra: Matroska and WebM reader.
 *
 * smkvd_create opens a file and fills the container information record;
 * smkvds_open opens one track as a stream object with a host handle of its
 * own; smkvds_get_frm hands out the track's frames in file order with their
 * start and end times (100 ns units). Every stream of a file is closed
 * before smkvd_delete, which also closes a stream that is still open.
 *
 * Frame calls: a call with buf NULL reports the next frame's size (and
 * times) and keeps the frame pending; the next call with a buffer delivers
 * it. A buffer smaller than the frame gives SMKVDS_ERR_BUF_SMALL with *size
 * set to the frame's size; nothing is written and the frame stays pending.
 * The bytes of a larger buffer past the frame (up to its capacity) may be
 * overwritten: the reader may read the file's next bytes there in the same
 * host call as the frame.
 *
 * Laced audio blocks are delivered one lace per call, every lace with the
 * block's start and end times (and any header-stripped bytes in front);
 * video and text blocks are delivered one block per call. AVC and HEVC
 * frames come with start codes 00 00 00 01 in place of their length
 * prefixes. A text track whose next block lies more than 0.5 s beyond the
 * blocks passed over delivers an empty frame (size 0) first, 0.1 s before
 * the block where the search stopped.
 *
 * Segments and Clusters of unknown size (live streams) are read as running
 * to the end of the file and to the next top-level element.
 *
 * Seeking: smkvds_seek uses the file's Cues when their positions lead to
 * Clusters; otherwise it crawls, listing the Clusters only as far as the
 * target needs. Video streams go on from a key frame at or before the
 * target (mode 0); after a seek by Cues the frames go on from the first
 * block at the cue's time, in file order. Key-frame tables list the cue
 * points of a video track. Tags (TITLE, ARTIST ...) fill the tag record;
 * Chapters and Attachments are passed over.
 */
#ifndef ZENDRA_MKV_H
#define ZENDRA_MKV_H

#include "zendra/zendra.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes of smkvd_create (through err). */
#define SMKVD_OK            0
#define SMKVD_ERR_NO_TRACK (-2) /* Tracks was read but no track could be served */
#define SMKVD_ERR_OPEN     (-4) /* the host's open returned NULL */
#define SMKVD_ERR_PARSE    (-6) /* no EBML header, Segment, Info, Tracks or Cluster, or a malformed element */
#define SMKVD_ERR_NOMEM    (-8)

/* Result codes of the query calls (get_format, get_info_*). */
#define SMKVD_ERR_CAPACITY (-1) /* get_format: the data is longer than *size */
#define SMKVD_ERR_ARG      (-7) /* bad handle, track index or NULL pointer */

/* Result codes of the stream calls. */
#define SMKVDS_OK             0
#define SMKVDS_END            1    /* no further frame; seek mode 1: no further point */
#define SMKVDS_ERR_READ      (-1)  /* a block header, lace size or frame could not be read */
#define SMKVDS_ERR_NOT_OPEN  (-2)  /* the stream is not open; or a fixed-laced block of 256 frames */
#define SMKVDS_ERR_LACED_NAL (-3)  /* a laced block in an AVC/HEVC track with length-prefixed units */
#define SMKVDS_ERR_SHORT     (-4)  /* open: already open or no host handle; get_frm: a frame whose size was
                                      * asked first could not be read, or a key-frame probe failed */
#define SMKVDS_ERR_ARG       (-7)  /* NULL or foreign stream, NULL size pointer */
#define SMKVDS_ERR_BUF_SMALL (-8)  /* the frame is larger than the buffer; it stays pending */
/* smkvds_open: the file has neither a first Cluster nor Cues. */
#define SMKVDS_ERR_NO_DATA   (-3)
/* smkvds_seek: no way to seek (modes 1 and 2 need cues; a cue that does not
 * lead to a Cluster; a crawl that finds nothing; an unknown mode). */
#define SMKVDS_ERR_NO_SEEK   (-3)
/* smkvds_seek: the crawl could not read a frame, or examined 1,025 blocks
 * without finding a key frame. */
#define SMKVDS_ERR_CRAWL     (-2)
/* get_idx_table: no Cues, not a video track, or no cue points of the track. */
#define SMKVDS_ERR_NO_INDEX  (-3)

/* Seek modes. */
#define SMKVDS_SEEK_AT_OR_BEFORE 0
#define SMKVDS_SEEK_NEXT         1
#define SMKVDS_SEEK_PREVIOUS     2
#define SMKVDS_SEEK_NEAREST      3

/* Option byte of smkvd_create. */
#define SMKVD_OPT_BLOCK_TIMES 0x01u /* video tracks keep block time stamps even with a default duration */

#define SMKVD_MAX_TRACKS  32
#define SMKVD_MAX_REGIONS 16

/* Container information record. */
typedef struct zen_mkv_info {
  uint32_t track_count;
  uint32_t video_count;
  uint32_t audio_count;
  uint32_t text_count;
  uint32_t kind[SMKVD_MAX_TRACKS];      /* Matroska TrackType: 1 video, 2 audio, 17 subtitle; 0 other */
  uint32_t codec_tag[SMKVD_MAX_TRACKS];
  int64_t duration;                     /* 100 ns */
  uint32_t seekable;                    /* 1 */
  uint32_t region_count;
  zen_region regions[SMKVD_MAX_REGIONS]; /* kind 0: first Cluster; kind 2: Cues */
  const zen_tags* tags;                 /* NULL when the file has no title, date or tags */
} zen_mkv_info;

/* Mastering display metadata: chromaticity pairs, NULL when absent. */
typedef struct zen_mkv_xy {
  float x;
  float y;
} zen_mkv_xy;

typedef struct zen_mkv_mastering {
  uint64_t data_start;
  int64_t size;
  zen_mkv_xy* red;
  zen_mkv_xy* green;
  zen_mkv_xy* blue;
  zen_mkv_xy* white;
  float luminance_max; /* 0 when absent */
  float luminance_min;
} zen_mkv_mastering;

#define SMKVD_COLOUR_ABSENT 0x7FFFFFFFFFFFFFFFLL

/* Colour element of a video track; each value SMKVD_COLOUR_ABSENT when absent. */
typedef struct zen_mkv_colour {
  uint64_t data_start;
  int64_t size;
  int64_t matrix_coefficients;
  int64_t bits_per_channel;
  int64_t chroma_subsampling_horz;
  int64_t chroma_subsampling_vert;
  int64_t cb_subsampling_horz;
  int64_t cb_subsampling_vert;
  int64_t chroma_siting_horz;
  int64_t chroma_siting_vert;
  int64_t range;
  int64_t transfer_characteristics;
  int64_t primaries;
  int64_t max_cll;
  int64_t max_fall;
  zen_mkv_mastering* mastering; /* NULL when absent */
} zen_mkv_colour;

typedef struct zen_mkv_video_info {
  uint32_t track_index;
  uint32_t codec_tag;
  uint32_t max_frame_size; /* width * height * 3 / 2 */
  uint32_t width;
  uint32_t height;
  uint32_t reserved5;      /* 1 */
  uint32_t frame_count;    /* from the duration and the default duration; 0 without one */
  uint32_t reserved7;      /* 0 */
  uint32_t frame_rate;     /* 1e9 / default duration; 0 without one */
  const zen_mkv_colour* colour;
} zen_mkv_video_info;

typedef struct zen_mkv_audio_info {
  uint32_t track_index;
  uint32_t codec_tag;
  uint32_t reserved2;       /* 0 */
  uint32_t sample_rate;
  uint32_t bits_per_sample; /* BitDepth, 16 when absent */
  uint32_t channels;
  uint32_t reserved6;       /* 1 */
  uint32_t reserved7;       /* 0 */
  uint32_t media_type;
  char language[4];
  zen_text name;            /* UTF-8, length without the NUL; owned by the file object */
  uint64_t seek_pre_roll;   /* ns */
  uint64_t codec_delay;     /* ns */
} zen_mkv_audio_info;

typedef struct zen_mkv_text_info {
  uint32_t track_index;
  uint32_t codec_tag;
  uint32_t reserved2;       /* 1 */
  uint32_t media_type;
  char language[4];
  uint32_t reserved5;       /* 0 */
  zen_text name;
} zen_mkv_text_info;

/* File object. options may be NULL (all bits clear). */
ZEN_API void* smkvd_create(const zen_host_io* io, const uint8_t* options, zen_mkv_info* info, int32_t* err);
ZEN_API void smkvd_delete(void* file);

/* Codec configuration data. buf NULL: *size receives the size needed; else
 * *size is the capacity on entry and the data length on return. */
ZEN_API int32_t smkvd_get_format(void* file, int32_t track, uint8_t* buf, int32_t* size);
ZEN_API int32_t smkvd_get_info_vid(void* file, int32_t track, zen_mkv_video_info* info);
ZEN_API int32_t smkvd_get_info_aud(void* file, int32_t track, zen_mkv_audio_info* info);
ZEN_API int32_t smkvd_get_info_txt(void* file, int32_t track, zen_mkv_text_info* info);

/* Stream objects. */
ZEN_API void* smkvds_open(void* file, int32_t track, int32_t* err);
ZEN_API void smkvds_close(void* stream);
ZEN_API int32_t smkvds_get_frm(void* stream, uint8_t* buf, int32_t capacity, int32_t* size, int64_t* start,
                               int64_t* end);
/* Seeks the stream by the file's Cues when they serve it, else by crawling
 * the Clusters; *actual receives the time of the frame delivered next.
 * Modes: 0 at or before *time, 1 the next cue point after *time (after the
 * stream's current frame when time is NULL; 1 when there is none), 2 the
 * cue point before the one last used, 3 the nearest cue point. Video
 * streams go on from a key frame. */
ZEN_API int32_t smkvds_seek(void* stream, int64_t* time, int64_t* actual, int32_t mode);
/* The seek without cues: the Clusters are listed (only as far as the
 * target needs) and the blocks of the Cluster holding the target examined. */
ZEN_API int32_t smkvds_seek_crawl(void* stream, int64_t* time, int64_t* actual, int32_t mode);
/* Key-frame tables of video tracks from the cue points of the track:
 * entries {0, time}, 16 bytes each. buf NULL: only *size and *count. -8 when
 * capacity is below *size, SMKVDS_ERR_NO_INDEX, -2 stream not open, -7 bad
 * arguments. The file form opens the stream for the call (or uses the
 * stream already open). */
ZEN_API int32_t smkvds_get_idx_table(void* stream, zen_idx_entry* buf, int32_t capacity, uint32_t* size,
                                     uint32_t* count);
ZEN_API int32_t smkvd_get_idx_table(void* file, int32_t track, zen_idx_entry* buf, int32_t capacity,
                                    uint32_t* size, uint32_t* count);

/* One cue point of a track's seek list: CueTime (timecode units) and
 * CueClusterPosition (relative to the seek base). */
typedef struct zen_mkv_seek_entry {
  uint64_t time;
  uint64_t cluster_position;
} zen_mkv_seek_entry;

typedef struct zen_mkv_seek_list {
  uint32_t length;
  uint32_t capacity;
  const zen_mkv_seek_entry* entries;
} zen_mkv_seek_list;

/* Index of the last cue point of the file whose time (100 ns) is not after
 * time, or -1. */
ZEN_API int32_t smkvd_get_searchidx(void* file, int64_t time);
/* The same in a seek list; with mode 3 the next entry instead when it is
 * strictly closer to time. */
ZEN_API int32_t smkvd_get_searchidx2(void* file, int64_t time, const zen_mkv_seek_list* list, int32_t mode);
ZEN_API int32_t smkvds_get_format(void* stream, uint8_t* buf, int32_t* size);
ZEN_API int32_t smkvds_get_info_vid(void* stream, zen_mkv_video_info* info);
ZEN_API int32_t smkvds_get_info_aud(void* stream, zen_mkv_audio_info* info);
ZEN_API int32_t smkvds_get_info_txt(void* stream, zen_mkv_text_info* info);

/* EBML primitives over a host handle (io is the file object's table).
 * 0 on success, -1 on a short read, a zero first byte or a field too long. */
ZEN_API int32_t smkvd_ebml_get_id_len64(const zen_host_io* io, void* h, uint32_t* id, uint64_t* size);
ZEN_API int32_t smkvd_ebml_get_id_len32(const zen_host_io* io, void* h, uint32_t* id, uint32_t* size);
ZEN_API int32_t smkvd_ebml_get_len64(const zen_host_io* io, void* h, uint64_t* value);
ZEN_API int32_t smkvd_ebml_get_len32(const zen_host_io* io, void* h, uint32_t* value);
ZEN_API int32_t smkvd_ebml_get_len32_rel(const zen_host_io* io, void* h, uint32_t* value, uint32_t* length);
/* ID and size from memory: the header's length in bytes, or -1. */
ZEN_API int32_t smkvd_ebml_get_id_len64_buff(const uint8_t* buf, int32_t available, uint32_t* id,
                                             uint64_t* size);
ZEN_API uint32_t smkvd_get_clz(uint8_t byte);
ZEN_API uint64_t smkvd_b2v_u64(const uint8_t* p, int32_t length);
ZEN_API uint32_t smkvd_b2v_u32(const uint8_t* p, int32_t length);

/*
 * Steps of the reader, exported for hosts that walk a file themselves. io
 * and h are a host table and a handle of the caller's; each step reads
 * through them and returns 0 or -1.
 */
typedef struct zen_mkv_element_pos {
  uint64_t start; /* first ID byte */
  uint64_t data;  /* first data byte */
  uint64_t size;  /* data size */
} zen_mkv_element_pos;

/* The Cluster being read: the caller sets start, data and size (and the
 * first_ pair); parse_cluster fills the rest. */
typedef struct zen_mkv_cluster_cursor {
  uint64_t start;
  uint64_t data;
  uint32_t size;
  uint64_t first_data;
  uint32_t first_size;
  uint64_t next;        /* the next child to read */
  uint32_t group_size;  /* size of the BlockGroup found, or 0 */
  uint32_t simple_size; /* size of the SimpleBlock found, or 0 */
  uint64_t timecode;
  uint64_t position;
  uint64_t prev_size;
} zen_mkv_cluster_cursor;

typedef struct zen_mkv_block_ref {
  uint32_t duration;    /* BlockDuration, 0 when absent */
  uint64_t data;        /* the block's data */
  uint32_t size;
  uint32_t track;       /* read from the block */
  int16_t rel_timecode; /* read from the block */
} zen_mkv_block_ref;

/* One Cluster of a stream's cluster list (for seeking without cues). */
typedef struct zen_mkv_cluster_node zen_mkv_cluster_node;
struct zen_mkv_cluster_node {
  zen_mkv_cluster_node* prev;
  zen_mkv_cluster_node* next;
  uint64_t data;
  int64_t time_ns; /* timecode scale * (Cluster Timecode + first block's relative timecode) */
  uint32_t size;
};

/* A Cues element (given by its data position and size) read again into the
 * file's cue table, from memory (_fast) or through the handle; 0 or -1. */
ZEN_API int32_t parse_cues_ctx_fast(void* file, const zen_host_io* io, void* h, const zen_mkv_element_pos* pos);
ZEN_API int32_t parse_cues_ctx(void* file, const zen_host_io* io, void* h, const zen_mkv_element_pos* pos);
/* One CuePoint with the last of its CueTrackPositions. */
typedef struct zen_mkv_cue_entry {
  uint64_t data;             /* the CuePoint's data position and size */
  uint32_t size;
  uint64_t time;             /* CueTime, timecode units */
  uint64_t positions_data;   /* the last CueTrackPositions */
  uint32_t positions_size;
  uint32_t track;            /* CueTrack */
  uint64_t cluster_position; /* CueClusterPosition; all ones when absent */
  uint32_t block_number;     /* CueBlockNumber */
  uint32_t positions;        /* CueTrackPositions seen in the CuePoint */
} zen_mkv_cue_entry;

/* A CuePoint or a CueTrackPositions from its data in memory (data_pos:
 * where that data lies in the file), or through the handle; 0 or -1. A
 * CueTrackPositions updates the entry's last positions and its count. */
ZEN_API int32_t parse_cuepoint_ctx_fast(const uint8_t* buf, int32_t size, uint64_t data_pos, zen_mkv_cue_entry* e);
ZEN_API int32_t parse_cuetrackpositions_ctx_fast(const uint8_t* buf, int32_t size, uint64_t data_pos,
                                                 zen_mkv_cue_entry* e);
ZEN_API int32_t parse_cuepoint_ctx(const zen_host_io* io, void* h, const zen_mkv_element_pos* pos, zen_mkv_cue_entry* e);
ZEN_API int32_t parse_cuetrackpositions_ctx(const zen_host_io* io, void* h, const zen_mkv_element_pos* pos,
                                            zen_mkv_cue_entry* e);
/* The same, and the cue points of track number `track` whose time and
 * cluster position are known appended to the caller's seek list (while
 * *length is below capacity; *length counts what was appended). parse_cues
 * reads a whole Cues element into the file's cue table as well. */
ZEN_API int32_t parse_cues(void* file, const zen_host_io* io, void* h, const zen_mkv_element_pos* pos, uint32_t track,
                           zen_mkv_seek_entry* list, uint32_t capacity, uint32_t* length);
ZEN_API int32_t parse_cuepoint(const zen_host_io* io, void* h, const zen_mkv_element_pos* pos, uint32_t track,
                               zen_mkv_cue_entry* e, zen_mkv_seek_entry* list, uint32_t capacity, uint32_t* length);
ZEN_API int32_t parse_cuetrackpositions(const zen_host_io* io, void* h, const zen_mkv_element_pos* pos, uint32_t track,
                                        zen_mkv_cue_entry* e, zen_mkv_seek_entry* list, uint32_t capacity,
                                        uint32_t* length);
/* The seek list of track number `track` from the file's cue table into the
 * caller's buffer: *length receives the entries it needs; -1 (nothing
 * written) when capacity is smaller. */
ZEN_API int32_t get_seek_from_cues(void* file, uint32_t track, zen_mkv_seek_entry* list, uint32_t capacity,
                                   uint32_t* length);

/* A Tags element, or one Tag, appended to the file's list of simple tags;
 * 0 or -1. */
ZEN_API int32_t parse_tags(void* file, const zen_host_io* io, void* h, const zen_mkv_element_pos* pos);
ZEN_API int32_t parse_tag(void* file, const zen_host_io* io, void* h, const zen_mkv_element_pos* pos);
/* Chapters, Attachments or Targets: every child passed over; -1 when a
 * child header cannot be read. One function under three names. */
ZEN_API int32_t parse_chapters(void* file, const zen_host_io* io, void* h, const zen_mkv_element_pos* pos);
ZEN_API int32_t parse_attachments(void* file, const zen_host_io* io, void* h, const zen_mkv_element_pos* pos);
ZEN_API int32_t parse_tag_targets(void* file, const zen_host_io* io, void* h, const zen_mkv_element_pos* pos);

/* Walks the file's EBML header and Segment again on a handle of its own. */
ZEN_API int32_t smkvd_header_parse(void* file);
/* A SeekHead element, or one Seek given by its data position and size:
 * elements the file has not found yet are taken from where they point. */
ZEN_API int32_t parse_seekhead(void* file, const zen_host_io* io, void* h, const zen_mkv_element_pos* pos);
ZEN_API int32_t parse_seekhead_seek(void* file, const zen_host_io* io, void* h, uint64_t data, uint64_t size);
/* An Info element into the file's segment information. */
ZEN_API int32_t parse_segmentinfo(void* file, const zen_host_io* io, void* h, const zen_mkv_element_pos* pos);
/* A Tracks element: each TrackEntry the file can serve is appended to the
 * file's tracks (at most 32 in all, at most 31 per element) and gets a
 * stream slot; tracks already present are left as they are. -1 when a
 * child is larger than 0x7FFFFFFF bytes or cannot be read, or at a 32nd
 * entry in the element or with every slot taken (entries appended before
 * stay). */
ZEN_API int32_t parse_track(void* file, const zen_host_io* io, void* h, const zen_mkv_element_pos* pos);
/* Sets info->codec_tag[index] from the track's CodecID; returns 0 (-7 for a bad file or track). */
ZEN_API int32_t smkvd_media_info(void* file, int32_t track, zen_mkv_info* info, int32_t index);
/* The Cluster's Timecode, Position and PrevSize, and its first block. */
ZEN_API int32_t parse_cluster(const zen_host_io* io, void* h, zen_mkv_cluster_cursor* cursor);
/* The block at cursor->next (a BlockGroup up to its Block, or whole); the
 * cursor moves past it. -1 at any other element: the Cluster's end. */
ZEN_API int32_t parse_cluster_blockgroup(const zen_host_io* io, void* h, zen_mkv_block_ref* block,
                                         zen_mkv_cluster_cursor* cursor, uint8_t whole_group);
/* Builds the stream's cluster list: 0, -1 a block header could not be read,
 * -2 out of memory, -3 a Cluster could not be parsed (-7 bad stream). */
ZEN_API int32_t smkvds_make_cluster_list(void* stream);
/* From head on, the last node whose time is not after time_ns; the head
 * when even it is later; NULL for an empty list. */
ZEN_API const zen_mkv_cluster_node* smkvds_find_cluster_list(const zen_mkv_cluster_node* head, int64_t time_ns);

#ifdef __cplusplus
}  /* extern "C" */
static_assert(sizeof(zen_mkv_info) == 680);
static_assert(offsetof(zen_mkv_info, duration) == 272);
static_assert(offsetof(zen_mkv_info, regions) == 288);
static_assert(offsetof(zen_mkv_info, tags) == 672);
static_assert(sizeof(zen_mkv_mastering) == 56);
static_assert(sizeof(zen_mkv_colour) == 128);
static_assert(offsetof(zen_mkv_colour, mastering) == 120);
static_assert(sizeof(zen_mkv_video_info) == 48);
static_assert(offsetof(zen_mkv_video_info, colour) == 40);
static_assert(sizeof(zen_mkv_audio_info) == 80);
static_assert(offsetof(zen_mkv_audio_info, language) == 36);
static_assert(offsetof(zen_mkv_audio_info, name) == 40);
static_assert(offsetof(zen_mkv_audio_info, seek_pre_roll) == 64);
static_assert(sizeof(zen_mkv_text_info) == 48);
static_assert(sizeof(zen_mkv_element_pos) == 24);
static_assert(sizeof(zen_mkv_cluster_cursor) == 80);
static_assert(offsetof(zen_mkv_cluster_cursor, next) == 40);
static_assert(offsetof(zen_mkv_cluster_cursor, timecode) == 56);
static_assert(sizeof(zen_mkv_block_ref) == 32);
static_assert(offsetof(zen_mkv_block_ref, rel_timecode) == 24);
static_assert(sizeof(zen_mkv_cluster_node) == 40);
static_assert(offsetof(zen_mkv_text_info, name) == 24);
static_assert(sizeof(zen_mkv_seek_entry) == 16);
static_assert(sizeof(zen_mkv_seek_list) == 16);
static_assert(sizeof(zen_mkv_cue_entry) == 56);
static_assert(offsetof(zen_mkv_cue_entry, cluster_position) == 40);
#endif

#endif /* ZENDRA_MKV_H */
