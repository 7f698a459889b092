// The tag record a reader fills from its file's metadata, with the fill
// rules every reader shares: the first text for a slot wins, the last number
// wins, at most 16 pictures, and an allocation failure leaves the slot empty
// (the call returns false and parsing goes on).
//
// A TagRecord owns every buffer its record points to, except pictures added
// as borrowed (bytes inside a payload the reader keeps for as long as the
// record lives). clear() and the destructor release all of it, so a reader
// embeds one TagRecord, fills it only through these calls, and never frees
// tag memory itself.
//
//   zen::TagRecord tags;                         // member of the reader object
//   tags.mark_numbers_absent();                  // readers that start at 0xFFFFFFFF
//   tags.set_text(ZEN_TAG_TITLE, ZEN_TEXT_UTF8, bytes);   // 2 zeros appended, not counted
//   tags.add_picture(image, zen::sniff_image_type(image));
//   tags.mark();
//   info.tags = tags.host_pointer();             // NULL unless marked
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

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
  // Direct access for the number fields. Never store a pointer through it:
  // texts and pictures go through the calls below, which own their buffers.
  zen_tags& raw() { return rec_; }

  // Sets the five numbers to "not present" (0xFFFFFFFF).
  void mark_numbers_absent();

  // Stores a copy of `text` in slot (ZEN_TAG_TITLE ...) when the slot is
  // empty: `terminator` zero bytes (at most 4) are appended, and counted in
  // the length when `count_terminator`. Returns false when the slot was
  // taken, the slot number is out of range, the length does not fit in 32
  // bits, or memory ran out (the slot stays empty).
  bool set_text(int slot, uint32_t encoding, std::span<const uint8_t> text, uint32_t terminator = 2,
                bool count_terminator = false);
  // The same, but a text already in the slot is released and replaced (for
  // the sources a format lets override an earlier one). On failure the slot
  // is left empty.
  bool replace_text(int slot, uint32_t encoding, std::span<const uint8_t> text, uint32_t terminator = 2,
                    bool count_terminator = false);
  // The location text value, filled like a slot (first one wins).
  bool set_location(uint32_t encoding, std::span<const uint8_t> text, uint32_t terminator = 2,
                    bool count_terminator = false);
  bool has_text(int slot) const;
  // The text value of a slot (an empty value for a slot out of range).
  const zen_text& text(int slot) const;

  // Numbers: the last source wins.
  void set_year(uint32_t v) { rec_.year = v; }
  void set_track(uint32_t number) { rec_.track_number = number; }
  void set_track_count(uint32_t count) { rec_.track_count = count; }
  void set_disc(uint32_t v) { rec_.disc_number = v; }
  void set_compilation(uint32_t v) { rec_.compilation = v; }
  void set_capture_fps_bits(uint32_t bits) { rec_.capture_fps_bits = bits; }

  uint32_t picture_count() const { return rec_.picture_count; }
  bool pictures_full() const { return rec_.picture_count >= ZEN_TAG_MAX_PICTURES; }
  // Adds a picture (a copy of the bytes; an empty image gives size 0 and a
  // valid pointer) with the given image type code; false when 16 are stored
  // already or memory ran out.
  bool add_picture(std::span<const uint8_t> image, uint32_t image_type);
  // Adds a picture whose buffer the reader allocated itself (for example to
  // read the image straight into it); the record takes it over. False, and
  // the buffer freed, when 16 are stored already.
  bool adopt_picture(std::unique_ptr<uint8_t[]> image, uint32_t size, uint32_t image_type);
  // Adds a picture whose bytes stay owned by the reader's kept payload.
  bool add_borrowed_picture(const uint8_t* image, uint32_t size, uint32_t image_type);

  // A reader marks the record when it found metadata; the host's pointer is
  // set only then.
  void mark() { marked_ = true; }
  bool marked() const { return marked_; }
  const zen_tags* host_pointer() const { return marked_ ? &rec_ : nullptr; }

  // Frees everything and returns the record to its empty, unmarked state.
  void clear();

  // The allocator for texts and copied pictures: a block released with
  // delete[], or nullptr when out of memory; replaceable so that tests can
  // make it fail.
  using Allocate = uint8_t* (*)(size_t n);
  void set_allocator(Allocate a) { alloc_ = a; }

 private:
  bool fill(zen_text& slot, uint32_t encoding, std::span<const uint8_t> text, uint32_t terminator,
            bool count_terminator);
  bool push_picture(uint8_t* data, uint32_t size, uint32_t image_type, bool borrowed);
  static void release(zen_text& t);

  zen_tags rec_;
  std::array<bool, ZEN_TAG_MAX_PICTURES> borrowed_{};
  bool marked_ = false;
  Allocate alloc_;
};

}  // namespace zen
