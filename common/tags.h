// The tag record a reader fills from its file's metadata, with the fill
// rules every reader shares: the first text for a slot wins, the last number
// wins, at most 16 pictures, and an allocation failure leaves the slot empty.
//
// A TagRecord owns every buffer its record points to (or marks it borrowed,
// for bytes inside a payload the reader keeps); its destructor releases them,
// so a reader only embeds one and never frees tag memory itself.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "zendra/zendra.h"

namespace zen {

// The image type code from the first bytes of an image: "BM" 500, FF D8 501,
// "GIF" 502, 89 "PNG" 503, anything else (including nothing) 699.
uint32_t sniff_image_type(std::span<const uint8_t> image);

class TagRecord {
 public:
  TagRecord();
  ~TagRecord();
  TagRecord(const TagRecord&) = delete;
  TagRecord& operator=(const TagRecord&) = delete;

  // The record the host sees.
  const zen_tags* record() const { return &rec_; }
  zen_tags& raw() { return rec_; }

  // Sets the five numbers to "not present" (0xFFFFFFFF).
  void mark_numbers_absent();

  // Stores a copy of `text` in slot (ZEN_TAG_TITLE ...) when the slot is
  // empty: `terminator` zero bytes are appended, and counted in the length
  // when `count_terminator`. Returns false when the slot was taken, the slot
  // number is out of range, or memory ran out (the slot stays empty).
  bool set_text(int slot, uint32_t encoding, std::span<const uint8_t> text, uint32_t terminator = 2,
                bool count_terminator = false);
  // The same for the location text value.
  bool set_location(uint32_t encoding, std::span<const uint8_t> text, uint32_t terminator = 2,
                    bool count_terminator = false);
  bool has_text(int slot) const;

  // Numbers: the last source wins.
  void set_year(uint32_t v) { rec_.year = v; }
  void set_track(uint32_t number) { rec_.track_number = number; }
  void set_track_count(uint32_t count) { rec_.track_count = count; }
  void set_disc(uint32_t v) { rec_.disc_number = v; }
  void set_compilation(uint32_t v) { rec_.compilation = v; }
  void set_capture_fps_bits(uint32_t bits) { rec_.capture_fps_bits = bits; }

  // Adds a picture (a copy of the bytes) with the given image type code;
  // false when 16 are stored already or memory ran out.
  bool add_picture(std::span<const uint8_t> image, uint32_t image_type);
  // Adds a picture whose bytes stay owned by the caller's kept payload.
  bool add_borrowed_picture(const uint8_t* image, uint32_t size, uint32_t image_type);

  // A reader marks the record when it found any metadata; the host's pointer
  // is set only then.
  void mark() { marked_ = true; }
  bool marked() const { return marked_; }
  const zen_tags* host_pointer() const { return marked_ ? &rec_ : nullptr; }

  // Frees everything and returns the record to its empty state.
  void clear();

 private:
  uint8_t* keep(std::span<const uint8_t> bytes, uint32_t terminator);
  bool fill(zen_text& slot, uint32_t encoding, std::span<const uint8_t> text, uint32_t terminator,
            bool count_terminator);

  zen_tags rec_;
  std::vector<std::unique_ptr<uint8_t[]>> owned_;
  bool marked_ = false;
};

}  // namespace zen
