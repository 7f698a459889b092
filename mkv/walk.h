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
};

inline constexpr WalkRules kNested{UINT64_MAX, true, false};

// Walks the children in [begin, end). Children of size zero are passed
// over; every other child goes to fn, and the walk goes on after its data.
// Returns 0, or -1 when a header cannot be read or fn fails.
template <class F>
int32_t walk_children(HostReader& r, uint64_t begin, uint64_t end, const WalkRules& rules, F&& fn) {
  uint64_t pos = begin;
  while (pos < end) {
    r.seek(pos);
    Header h;
    if (!read_header(r, h)) return rules.read_fail_ends ? 0 : -1;
    if (h.size > rules.max_child) return -1;
    if (h.end() > end && rules.past_parent_ends) return 0;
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
