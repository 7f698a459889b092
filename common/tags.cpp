/*
 * Fills, replaces and frees the buffers behind a tag record. The text setters check the slot
 * number and go through fill, which copies the bytes; the picture calls check for room and end in
 * push_picture, which appends the entry and notes whether it is borrowed. A non-null data pointer
 * marks a slot as taken, and clear uses the borrowed flags to decide what to delete.
 */
#include "common/tags.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <new>

namespace zen {
namespace {

constexpr uint32_t kMaxTerminator = 4;

uint8_t* default_allocate(size_t n) { return new (std::nothrow) uint8_t[n]; }

bool starts_with(std::span<const uint8_t> b, std::initializer_list<uint8_t> sig) {
  if (b.size() < sig.size()) return false;
  return std::equal(sig.begin(), sig.end(), b.begin());
}

}  // namespace

uint32_t sniff_image_type(std::span<const uint8_t> image) {
  if (starts_with(image, {'B', 'M'})) return ZEN_IMAGE_BMP;
  if (starts_with(image, {0xFF, 0xD8})) return ZEN_IMAGE_JPEG;
  if (starts_with(image, {'G', 'I', 'F'})) return ZEN_IMAGE_GIF;
  if (starts_with(image, {0x89, 'P', 'N', 'G'})) return ZEN_IMAGE_PNG;
  return ZEN_IMAGE_OTHER;
}

TagRecord::TagRecord() : rec_{}, alloc_(default_allocate) {}

TagRecord::~TagRecord() { clear(); }

void TagRecord::release(zen_text& t) {
  delete[] t.data;
  t = zen_text{};
}

void TagRecord::clear() {
  for (zen_text& t : rec_.text) release(t);
  release(rec_.location);
  // Goes over the whole array without asking picture_count; unused entries hold null, which
  // delete[] ignores.
  for (uint32_t i = 0; i < ZEN_TAG_MAX_PICTURES; ++i)
    if (!borrowed_[i]) delete[] rec_.pictures[i].data;
  rec_ = zen_tags{};
  borrowed_ = {};
  marked_ = false;
}

void TagRecord::mark_numbers_absent() {
  rec_.year = rec_.track_number = rec_.track_count = rec_.disc_number = rec_.compilation = ZEN_TAG_NUMBER_ABSENT;
}

bool TagRecord::fill(zen_text& slot, uint32_t encoding, std::span<const uint8_t> text, uint32_t terminator,
                     bool count_terminator) {
  if (slot.data || terminator > kMaxTerminator) return false;
  // Written as a subtraction so the test itself cannot wrap; it keeps total within the 32-bit
  // length field.
  if (text.size() > UINT32_MAX - terminator) return false;
  const size_t total = text.size() + terminator;
  // At least one byte is requested even when total is 0, so an empty text still gets a non-null
  // pointer and its slot counts as taken.
  uint8_t* p = alloc_(total ? total : 1);
  if (!p) return false;
  if (!text.empty()) std::memcpy(p, text.data(), text.size());
  std::memset(p + text.size(), 0, total ? terminator : 1);
  slot.encoding = encoding;
  // Five text bytes with a terminator of 2 take 7 bytes; the stored length is 7 when the
  // terminator counts, else 5.
  slot.length = static_cast<uint32_t>(count_terminator ? total : text.size());
  slot.data = p;
  slot.reserved = 0;
  return true;
}

bool TagRecord::set_text(int slot, uint32_t encoding, std::span<const uint8_t> text, uint32_t terminator,
                         bool count_terminator) {
  if (slot < 0 || slot >= ZEN_TAG_TEXT_SLOTS) return false;
  return fill(rec_.text[slot], encoding, text, terminator, count_terminator);
}

bool TagRecord::replace_text(int slot, uint32_t encoding, std::span<const uint8_t> text, uint32_t terminator,
                             bool count_terminator) {
  if (slot < 0 || slot >= ZEN_TAG_TEXT_SLOTS) return false;
  // Must come before fill, which refuses a slot that holds data. The old buffer is gone before the
  // copy, so text must not point into it.
  release(rec_.text[slot]);
  return fill(rec_.text[slot], encoding, text, terminator, count_terminator);
}

bool TagRecord::set_location(uint32_t encoding, std::span<const uint8_t> text, uint32_t terminator,
                             bool count_terminator) {
  return fill(rec_.location, encoding, text, terminator, count_terminator);
}

bool TagRecord::has_text(int slot) const {
  return slot >= 0 && slot < ZEN_TAG_TEXT_SLOTS && rec_.text[slot].data != nullptr;
}

const zen_text& TagRecord::text(int slot) const {
  static constexpr zen_text kEmpty{};
  return slot >= 0 && slot < ZEN_TAG_TEXT_SLOTS ? rec_.text[slot] : kEmpty;
}

// Does no bounds check: callers test pictures_full first, as picture_count is the index written
// here.
bool TagRecord::push_picture(uint8_t* data, uint32_t size, uint32_t image_type, bool borrowed) {
  const uint32_t i = rec_.picture_count;
  zen_picture& pic = rec_.pictures[i];
  pic = zen_picture{};
  pic.data = data;
  pic.size = size;
  pic.image_type = image_type;
  borrowed_[i] = borrowed;
  rec_.picture_count = i + 1;
  return true;
}

bool TagRecord::add_picture(std::span<const uint8_t> image, uint32_t image_type) {
  if (pictures_full() || image.size() > UINT32_MAX) return false;
  uint8_t* p = alloc_(image.empty() ? 1 : image.size());
  if (!p) return false;
  if (!image.empty()) std::memcpy(p, image.data(), image.size());
  else p[0] = 0;
  return push_picture(p, static_cast<uint32_t>(image.size()), image_type, false);
}

bool TagRecord::adopt_picture(std::unique_ptr<uint8_t[]> image, uint32_t size, uint32_t image_type) {
  if (pictures_full() || !image) return false;
  // Ownership leaves the unique_ptr only here; on the early return above, its destructor frees the
  // image.
  return push_picture(image.release(), size, image_type, false);
}

bool TagRecord::add_borrowed_picture(const uint8_t* image, uint32_t size, uint32_t image_type) {
  if (pictures_full() || !image) return false;
  // The cast only fits the field's type; the borrowed flag keeps clear from deleting these bytes.
  return push_picture(const_cast<uint8_t*>(image), size, image_type, true);
}

}  // namespace zen
