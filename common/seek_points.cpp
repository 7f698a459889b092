/*
 * Keeps points in an append-only chain of blocks and looks them up again. add writes at the tail
 * through last_; find walks the blocks from first_ and then bisects inside one. Both steps of find
 * compare times, so points must be added in non-decreasing time order.
 */
#include "common/seek_points.h"

#include <new>

namespace zen {

SeekPointList::Block* SeekPointList::default_alloc() { return new (std::nothrow) Block{}; }

bool SeekPointList::add(int64_t time, int64_t pos) {
  if (!last_ || last_->count == kBlockPoints) {
    Block* b = alloc_();
    if (!b) return false;
    *b = Block{};
    (last_ ? last_->next : first_) = b;
    last_ = b;
  }
  last_->time[last_->count] = time;
  last_->pos[last_->count] = pos;
  ++last_->count;
  next_time_ += kInterval;
  return true;
}

std::optional<SeekPoint> SeekPointList::find(int64_t target) const {
  const Block* b = first_;
  if (!b || b->count == 0 || b->time[0] > target) return std::nullopt;
  while (b->next && b->next->count > 0 && b->next->time[0] <= target) b = b->next;
  // Last point with time <= target; time[0] <= target holds in this block.
  int lo = 0, hi = b->count - 1;
  while (lo < hi) {
    // Rounds up so that lo = mid makes progress: with lo 0 and hi 1, mid is 1, where rounding down
    // would give 0 and repeat forever.
    int mid = lo + (hi - lo + 1) / 2;
    if (b->time[mid] <= target)
      lo = mid;
    else
      hi = mid - 1;
  }
  return SeekPoint{b->time[lo], b->pos[lo]};
}

std::optional<SeekPoint> SeekPointList::last() const {
  if (!last_ || last_->count == 0) return std::nullopt;
  return SeekPoint{last_->time[last_->count - 1], last_->pos[last_->count - 1]};
}

int64_t SeekPointList::size() const {
  int64_t n = 0;
  for (const Block* b = first_; b; b = b->next) n += b->count;
  return n;
}

// Blocks go back through delete, so a custom alloc_ must create them with new. next_time_ and
// building_ keep their values.
void SeekPointList::clear() {
  for (Block* b = first_; b;) {
    Block* next = b->next;
    delete b;
    b = next;
  }
  first_ = last_ = nullptr;
}

}  // namespace zen
