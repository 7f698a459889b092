// Key points of a stream: {time, entry number} (16 bytes) or {time, chunk
// position, entry number} (24 bytes), kept in time order in the shared
// block list.
#pragma once

#include <cstdint>
#include <cstring>

#include "common/block_list.h"

namespace zen::avi {

struct KeyPoint16 {
  int64_t time;
  uint32_t entry;
  uint32_t pad;
};
struct KeyPoint24 {
  int64_t time;
  int64_t pos;
  uint32_t entry;
  uint32_t pad;
};
static_assert(sizeof(KeyPoint16) == 16 && sizeof(KeyPoint24) == 24);

template <class P>
class KeyPoints {
 public:
  KeyPoints() { mblk::init(&list_, sizeof(P)); }
  ~KeyPoints() { mblk::release(&list_); }
  KeyPoints(const KeyPoints&) = delete;
  KeyPoints& operator=(const KeyPoints&) = delete;

  uint32_t count() const { return list_.elem_count; }
  bool empty() const { return count() == 0; }
  // The point added last (blocks never move, so it stays where it was added).
  const P* last() const { return last_; }
  // Adds a point later than the last one; an allocation failure drops it.
  void add(const P& p) {
    if (last_ && p.time <= last_->time) return;
    if (mblk::add(&list_, &p) == ZEN_MBLK_OK) last_ = static_cast<const P*>(mblk::data_end(&list_)) - 1;
  }
  // The point with the greatest time not above t, or nullptr.
  const P* find(int64_t t) {
    mblk::rebuild_index(&list_, key);
    return static_cast<const P*>(mblk::find(&list_, t, cmp));
  }
  // The first point at or after t, or nullptr: the one after the last
  // point before t (times only grow along the list).
  const P* first_at_or_after(int64_t t) {
    const P* before = t == INT64_MIN ? nullptr : find(t - 1);
    if (!before) return empty() ? nullptr : nth(0);
    return static_cast<const P*>(mblk::next(&list_, before));
  }
  const P* nth(uint32_t n) const { return static_cast<const P*>(mblk::nth(&list_, n)); }
  void clear() {
    mblk::release(&list_);
    last_ = nullptr;
  }
  const zen_mblk* raw() const { return &list_; }

 private:
  static int64_t key(const void* e) {
    int64_t t;
    std::memcpy(&t, e, sizeof t);
    return t;
  }
  static int32_t cmp(const void* e, int64_t target) {
    const int64_t t = key(e);
    return t < target ? -1 : (t > target ? 1 : 0);
  }
  zen_mblk list_{};
  const P* last_ = nullptr;
};

// The list's dump (see mblk::dump). Returns the bytes it needs; writes only
// when they fit in room.
inline uint32_t dump_list(const zen_mblk* list, uint8_t* buf, uint32_t room) {
  uint64_t need = 0;
  mblk::dump(list, buf, room, &need);
  return need > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(need);
}

}  // namespace zen::avi
