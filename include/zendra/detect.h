/*
 * Which reader family reads a file: one call for hosts that scan a media
 * library, instead of trying every family's create in turn.
 *
 * szfam_detect reads SZFAM_PREFIX_BYTES from the start of the file (and the
 * same again after a leading ID3v2 tag) through the host I/O table, opening
 * one handle with mode ZEN_OPEN_MAIN and closing it before it returns, and
 * compares what it finds with each family's header check. Only when none
 * fits does it read further, as far as the MPEG audio reader looks for its
 * first frame behind junk (about 132 KiB), for a run of chained MPEG audio
 * or ADTS frame headers. The family is
 * named by the handle tag of its file object (ZEN_TAG_MP4_FILE, ZEN_TAG_AMR
 * ...), so a host can switch on the codes it already knows.
 */
#ifndef ZENDRA_DETECT_H
#define ZENDRA_DETECT_H

#include <stdint.h>

#include "zendra/zendra.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SZFAM_PREFIX_BYTES 4096u

/* Confidence of a guess, 1 to 100. */
#define SZFAM_SURE      100u /* the format's signature and the structure behind it */
#define SZFAM_LIKELY     80u /* a run of frame headers that chain (MPEG audio, ADTS) */
#define SZFAM_POSSIBLE   50u /* one frame header, or text that looks like a subtitle format */
#define SZFAM_NAME_BONUS 10u /* added to a guess below SZFAM_SURE whose file name extension fits */

typedef struct zen_family_guess {
  uint32_t family;     /* the family's file-object handle tag; 0 when none fits */
  uint32_t confidence; /* 1..100; 0 with family 0 */
} zen_family_guess;

/* Result codes. */
#define SZFAM_OK          0
#define SZFAM_NONE        1  /* no family reads the file (guess 0/0); an empty file too */
#define SZFAM_ERR_ARG    -1  /* io or guess NULL, or io->open/read/close missing */
#define SZFAM_ERR_OPEN   -2  /* the host's open returned NULL */
#define SZFAM_ERR_READ   -3  /* the host's read failed on the first bytes */

/*
 * Guesses the family of the file behind io. name, when not NULL, is the
 * file's name or path (only its extension is looked at, and only to break a
 * weak guess); io->path is not used. Returns SZFAM_OK with *guess filled,
 * SZFAM_NONE, or a negative code (with *guess zeroed).
 */
ZEN_API int32_t szfam_detect(const zen_host_io* io, const char* name, zen_family_guess* guess);

/* The family's short name ("mp4", "mkv", "mp3" ...) for a handle tag that
 * szfam_detect returns, or NULL for any other value. */
ZEN_API const char* szfam_name(uint32_t family);

#ifdef __cplusplus
}
#endif

#endif /* ZENDRA_DETECT_H */
