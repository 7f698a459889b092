// Which family reads a file, from the bytes at its start: a table of the
// families' header checks, each looking at the same window of the file.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "common/cursor.h"
#include "zendra/detect.h"

namespace zen::detect {

// What the checks see of a file.
struct Window {
  Bytes head;              // the first bytes of the file (at most SZFAM_PREFIX_BYTES)
  Bytes body;              // the bytes after a leading ID3v2 tag; head when there is none
  bool after_id3 = false;  // body follows an ID3v2 tag
  int64_t file_size = -1;  // -1 when the host cannot tell
  // A second look for frame-based audio after junk: body then holds up to
  // kJunkWindow bytes and only a run of three chained frame headers counts.
  bool deep = false;
};

// The junk the MPEG audio reader passes over before its first frame, plus
// one window: what the second look reads.
uint32_t junk_window();

struct Family {
  uint32_t family;              // the file-object handle tag
  const char* name;             // short name, as szfam_name gives it
  std::string_view extensions;  // lower-case extensions without the dot, separated by spaces
  uint32_t (*check)(const Window& w);  // the confidence that the family reads the file; 0 when not
  bool searches_junk = false;          // its reader finds its first frame after junk: checked in the deep look too
};

// Every family, in the order that breaks ties between equal guesses.
std::span<const Family> families();

// The best guess for a window; the name (may be empty) only raises a weak
// guess whose extension fits. A deep window asks only the families that
// search past junk.
zen_family_guess guess(const Window& w, std::string_view name);

// Length of the ID3v2 tag at the start of b (header, body and footer), 0 when
// b does not start with one.
uint64_t id3v2_length(Bytes b);

}  // namespace zen::detect
