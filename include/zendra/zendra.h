/*
 * libzendra: shared records and conventions of every reader family.
 *
 * Times are signed 64-bit counts of 100 ns. Status results are int32_t:
 * 0 success, 1 end of data (frame and seek calls), negative codes for
 * failure; each family's header lists its own codes.
 */
#ifndef ZENDRA_ZENDRA_H
#define ZENDRA_ZENDRA_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define ZEN_API __attribute__((visibility("default")))
#else
#define ZEN_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* 100 ns units per second. */
#define ZEN_TIME_UNITS_PER_SEC 10000000LL

/* Handle tags: the first 32-bit field of every object (the second in the
 * Matroska and RealMedia stream objects, after the track number). */
#define ZEN_TAG_AMR        0x414D5246u /* "FRMA" in memory */
#define ZEN_TAG_MP3        0x4D334644u
#define ZEN_TAG_AAC        0x53414344u
#define ZEN_TAG_FLAC       0x464C4344u
#define ZEN_TAG_APE        0x41504546u
#define ZEN_TAG_QCP        0x51435046u
#define ZEN_TAG_DSF        0x44534646u
#define ZEN_TAG_DFF        0x44464646u
#define ZEN_TAG_MP4_FILE   0x4D503446u
#define ZEN_TAG_MP4_STREAM 0x4D503453u
#define ZEN_TAG_MKV_FILE   0x4D4B5644u
#define ZEN_TAG_MKV_STREAM 0x4D4B4453u
#define ZEN_TAG_AVI_FILE   0x41564944u
#define ZEN_TAG_AVI_STREAM 0x41564453u
#define ZEN_TAG_FLV_FILE   0x464C5646u
#define ZEN_TAG_FLV_STREAM 0x464C5653u
#define ZEN_TAG_ASF_FILE   0x574D4644u
#define ZEN_TAG_ASF_STREAM 0x574D4653u
#define ZEN_TAG_RM_FILE    0x524D4644u
#define ZEN_TAG_RM_STREAM  0x4D4B4453u /* same value as the Matroska stream */
#define ZEN_TAG_SUB_FILE   0x48916544u
#define ZEN_TAG_SUB_STREAM 0x48916545u

/* Host open modes: a hint passed to the host's open callback. */
#define ZEN_OPEN_MAIN        0u
#define ZEN_OPEN_TRACK       2u
#define ZEN_OPEN_VIDEO_TRACK 6u
#define ZEN_OPEN_AVI_INDEX   10u
#define ZEN_OPEN_FLAC        18u

/*
 * Host I/O table: 15 pointer-sized words, copied whole into every object
 * that reads through it. The library calls open, close, read, tell, seek,
 * skip, get_size and (ASF only, optional) query, and reads path (ASF only).
 * The words host3, host9, host10 and host12..host14 are the host's own:
 * the library never looks at them and carries them in every copy, so a host
 * may keep its context there (open receives a pointer to a copy of the table).
 */
typedef struct zen_host_io zen_host_io;
struct zen_host_io {
  void* (*open)(const zen_host_io* table, uint32_t mode);  /* new handle at position 0, or NULL */
  int32_t (*close)(void* handle);                           /* result ignored */
  int32_t (*read)(void* handle, void* buf, uint32_t n);     /* bytes read; <= 0 at end or error */
  void* host3;
  int32_t (*tell)(void* handle, int64_t* pos);
  int32_t (*seek)(void* handle, const int64_t* pos);
  int32_t (*skip)(void* handle, const int64_t* delta);
  int32_t (*get_size)(void* handle, int64_t* size);
  int32_t (*query)(void* handle, uint32_t what, uint32_t* answer); /* may be NULL */
  void* host9;
  void* host10;
  const char* path;  /* the file's path or NULL */
  void* host12;
  void* host13;
  void* host14;
};

/* Key-frame index table entry: 16 bytes. What number means is per family. */
typedef struct zen_idx_entry {
  uint32_t number;
  int64_t time;
} zen_idx_entry;

/* File region kinds in the container information records. */
#define ZEN_REGION_MEDIA  0u
#define ZEN_REGION_HEADER 1u
#define ZEN_REGION_INDEX  2u

typedef struct zen_region {
  uint32_t kind;
  int64_t offset;
  int64_t size;
} zen_region;

/* Text encodings of text values. */
#define ZEN_TEXT_8BIT     700u /* single-byte text as found (ISO-8859-1 or other) */
#define ZEN_TEXT_UTF16LE  701u
#define ZEN_TEXT_UTF16BE  702u
#define ZEN_TEXT_UTF8     703u

/* A text value: data NULL marks an empty slot. */
typedef struct zen_text {
  uint32_t encoding;
  uint32_t length;   /* bytes; whether terminators count is per reader */
  uint8_t* data;
  uint64_t reserved;
} zen_text;

/* Image type codes of tag-record pictures. */
#define ZEN_IMAGE_BMP   500u
#define ZEN_IMAGE_JPEG  501u
#define ZEN_IMAGE_GIF   502u
#define ZEN_IMAGE_PNG   503u
#define ZEN_IMAGE_OTHER 699u

typedef struct zen_picture {
  uint8_t* data;
  uint64_t reserved0;
  uint32_t size;
  uint32_t reserved1;
  uint32_t image_type;
  uint8_t reserved2[68];
} zen_picture;  /* 96 bytes */

/* Text slots of the tag record. */
enum {
  ZEN_TAG_TITLE = 0,
  ZEN_TAG_ARTIST = 1,
  ZEN_TAG_ALBUM = 2,
  ZEN_TAG_GENRE = 3,
  ZEN_TAG_ALBUM_ARTIST = 4,
  ZEN_TAG_AUTHOR = 5,
  ZEN_TAG_COMPOSER = 6,
  ZEN_TAG_LYRICIST = 7,
  ZEN_TAG_DATE = 8,
  ZEN_TAG_TEXT_SLOTS = 9
};

#define ZEN_TAG_MAX_PICTURES 16
#define ZEN_TAG_NUMBER_ABSENT 0xFFFFFFFFu

/* The tag record: owned by the reader object that hands out a pointer to it. */
typedef struct zen_tags {
  zen_text text[ZEN_TAG_TEXT_SLOTS];
  uint32_t year;
  uint32_t track_number;
  uint32_t track_count;
  uint32_t disc_number;
  uint32_t compilation;
  uint32_t picture_count;
  zen_picture pictures[ZEN_TAG_MAX_PICTURES];
  zen_text location;
  uint32_t capture_fps_bits;  /* bits of a 32-bit float */
} zen_tags;

#ifdef __cplusplus
}  /* extern "C" */

static_assert(sizeof(void*) == 8, "the host records are laid out for LP64");
static_assert(sizeof(zen_host_io) == 15 * sizeof(void*));
static_assert(offsetof(zen_host_io, tell) == 4 * 8);
static_assert(offsetof(zen_host_io, query) == 8 * 8);
static_assert(offsetof(zen_host_io, path) == 11 * 8);
static_assert(sizeof(zen_idx_entry) == 16);
static_assert(offsetof(zen_idx_entry, time) == 8);
static_assert(sizeof(zen_region) == 24);
static_assert(sizeof(zen_text) == 24);
static_assert(offsetof(zen_text, data) == 8);
static_assert(sizeof(zen_picture) == 96);
static_assert(offsetof(zen_picture, size) == 16);
static_assert(offsetof(zen_picture, image_type) == 24);
static_assert(offsetof(zen_tags, year) == 216);
static_assert(offsetof(zen_tags, picture_count) == 236);
static_assert(offsetof(zen_tags, pictures) == 240);
static_assert(offsetof(zen_tags, location) == 240 + 16 * 96);
static_assert(offsetof(zen_tags, capture_fps_bits) == 1800);
static_assert(sizeof(zen_tags) == 1808);
#endif

#endif /* ZENDRA_ZENDRA_H */
