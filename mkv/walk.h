// The child walk shared by every element of the Matroska reader.
#pragma once

#include <cstdint>

#include "mkv/ebml.h"

namespace zen::mkv {

enum class Step { kNext, kStop, kFail };

struct WalkRules {
  uint64_t max_child = UINT64_MAX;  // a larger child fails the walk
  bool past_parent_ends = false;    // a child running past the parent ends it (without error)
  bool read_fail_ends = false;      // a header that cannot be read ends the walk (else fails it)
  // A child running past the parent still goes to fn, which bounds its own
  // reads (the Cluster walk, whose blocks are read by the block code).
  bool hand_on_crossing = false;
};

inline constexpr WalkRules kNested{.past_parent_ends = true};

// Walks the children in [begin, end). Children of size zero are passed
// over; every other child goes to fn, and the walk goes on after its data.
// A child that runs past the parent is never handed on (unless the rules
// say so): it ends the walk or fails it, so that no handler reads beyond
// its parent. Returns 0, or -1 when a header cannot be read, a child
// crosses the parent's end, or fn fails.
template <class R, class F>
int32_t walk_children(R& r, uint64_t begin, uint64_t end, const WalkRules& rules, F&& fn) {
  uint64_t pos = begin;
  while (pos < end) {
    r.seek(pos);
    Header h;
    if (!read_header(r, h)) return rules.read_fail_ends ? 0 : -1;
    if (h.size > rules.max_child) return -1;
    if (h.end() > end) {
      if (rules.past_parent_ends) return 0;
      if (!rules.hand_on_crossing) return -1;
    }
    if (h.size != 0) {
      const Step s = fn(h);
      if (s == Step::kFail) return -1;
      if (s == Step::kStop) return 0;
    }
    if (h.end() == UINT64_MAX) return -1;
    pos = h.end();
  }
  return 0;
}

}  // namespace zen::mkv
