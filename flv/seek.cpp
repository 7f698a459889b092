// Seeking a stream: through the key-frame table of onMetaData when the
// stream has one, else by crawling the tags around an estimated position.
#include <cstdlib>
#include <optional>

#include "common/block_list.h"
#include "common/cursor.h"
#include "common/time.h"
#include "flv/stream.h"
#include "flv/tags.h"

namespace zen::flv {
namespace {

// Tags of the track's type one crawl phase examines at most, and all tags.
constexpr int kPhaseTags = 30'720;
constexpr int kPhaseAllTags = 8 * kPhaseTags;
constexpr int64_t kBackStep = 32'768;
constexpr int64_t kIndexSlack = 10'000;     // 1 ms between a table entry and its tag
constexpr int kResyncTries = 10;

// |a - b| without overflow (table times may be anything a file says).
__int128 dist(int64_t a, int64_t b) {
  const __int128 d = static_cast<__int128>(a) - b;
  return d < 0 ? -d : d;
}

// A tag met by a crawler, with whether it is one of the track's key frames.
struct Step {
  zen_flv_tag tag;
  bool ours = false;
  bool key = false;
};

class Crawler {
 public:
  explicit Crawler(Stream& s) : s_(s) {}

  // The tag at pos; false when it cannot be read.
  bool at(int64_t pos, Step& out) {
    if (pos < s_.track.data_start || pos >= s_.track.file_size) return false;
    // With the PreviousTagSize before the tag, which a walk backward reads next.
    if (pos >= 4) peek(s_, pos - 4, 4 + kTagHeaderSize);
    const uint8_t* h = peek(s_, pos, kTagHeaderSize);
    if (!h) return false;
    const zen_flv_tag t = parse_tag_header(h, pos);
    out = Step{t, t.type == s_.track.tag_type, false};
    if (out.ours) {
      if (s_.track.tag_type == SFLV_TAG_VIDEO) {
        // An AVC end-of-sequence tag carries the key frame type but no picture.
        const bool avc = is_avc(s_.track);
        const uint8_t* b = t.data_size >= (avc ? 2u : 1u) ? peek(s_, pos + kTagHeaderSize, avc ? 2 : 1) : nullptr;
        out.key = b && (b[0] >> 4) == 1 && !(avc && b[1] == 2);
      } else {
        out.key = true;
      }
    }
    return true;
  }
  bool forward(const Step& from, Step& out) {
    const int64_t next = tag_end(from.tag);
    return next < s_.track.file_size && at(next, out);
  }
  bool backward(const Step& from, Step& out) {
    const int64_t p = from.tag.pos - 4;
    if (p < s_.track.data_start) return false;
    const uint8_t* b = peek(s_, p, 4);
    const uint32_t prev = b ? load_be32(Bytes(b, 4), 0) : 0;
    if (prev == 0) return false;
    const int64_t q = p - prev;
    return q >= s_.track.data_start && at(q, out);
  }

 private:
  Stream& s_;
};

// Walks backward from `from` (inclusive) to the first key frame at or before
// t. With `after` it answers the key frame met just before that one instead,
// when there was one. Reaching the start ends the walk at the earliest key
// frame (or tag of the track) seen.
std::optional<Step> back_to_key(Crawler& c, Step from, int64_t t, bool after) {
  std::optional<Step> later, earliest;
  Step cur = from;
  for (int ours = 0, all = 0; ours < kPhaseTags && all < kPhaseAllTags; ++all) {
    if (cur.ours) {
      ++ours;
      if (cur.key && cur.tag.time <= t) return after ? later : cur;
      if (cur.key) later = cur;
      if (!earliest || cur.key || !earliest->key) earliest = cur;
    }
    Step prev{};
    if (!c.backward(cur, prev)) return after ? later : earliest;
    cur = prev;
  }
  return std::nullopt;
}

// Walks forward from `from` (inclusive). Mode 1: the first key frame at or
// after t. Other modes: at the first tag of the track at or after t, the last
// key frame before it (that tag itself when it is a key frame at t).
std::optional<Step> forward_to(Crawler& c, Step from, int64_t t, uint32_t mode, bool& turned) {
  std::optional<Step> last_key;
  Step cur = from;
  turned = false;
  for (int ours = 0, all = 0; ours < kPhaseTags && all < kPhaseAllTags; ++all) {
    if (cur.ours) {
      ++ours;
      if (mode == SFLVDS_SEEK_AFTER) {
        if (cur.key && cur.tag.time >= t) return cur;
      } else if (cur.tag.time >= t) {
        if (cur.key && cur.tag.time == t) return cur;
        if (last_key) return last_key;
        // No key frame before the target on this walk: look behind it.
        turned = true;
        return back_to_key(c, cur, t, false);
      }
      if (cur.key) last_key = cur;
    }
    Step next{};
    if (!c.forward(cur, next)) return std::nullopt;
    cur = next;
  }
  return std::nullopt;
}

// Positions the stream at pos; *actual receives the time of the track's
// first tag from there, the frame get_frm hands out next.
void position_at(Stream& s, int64_t pos, int64_t* actual, int64_t fallback) {
  s.pending = false;
  s.cur.found = 0;
  s.ahead.found = 0;
  s.need_next = true;
  s.ended = false;
  s.scratch_ready = false;
  s.scan_pos = pos;
  zen_flv_tag next{};
  if (actual) *actual = next_frame_tag(s, next) ? next.time : fallback;
}

// The crawl seek: 0 with the chosen tag, -1 when it fails.
int32_t crawl(Stream& s, int64_t t, uint32_t mode, Step& out) {
  const zen_flv_track& tr = s.track;
  if (t > tr.duration || tr.duration < 1) return -1;
  int64_t p = s.first_frame + muldiv(t, tr.data_size > 0 ? tr.data_size : 0, tr.duration);
  zen_flv_tag found{};
  for (;;) {
    p -= kBackStep;
    if (p >= tr.file_size) p = tr.file_size / 10 * 9;
    if (p < tr.data_start) p = tr.data_start;
    if (resync(s.host(), p, tr.file_size, found) != 0) return -1;
    if (found.pos <= tr.data_start || found.time < t || p == tr.data_start) break;
  }
  Crawler c(s);
  Step start{};
  if (!c.at(found.pos, start)) return -1;
  std::optional<Step> r;
  if (found.time >= t) {
    r = back_to_key(c, start, t, mode == SFLVDS_SEEK_AFTER);
    if (mode == SFLVDS_SEEK_AFTER && !r) {
      bool turned = false;
      r = forward_to(c, start, t, mode, turned);
    }
  } else {
    bool turned = false;
    r = forward_to(c, start, t, mode, turned);
  }
  if (!r) return -1;
  out = *r;
  return 0;
}

// Seeks to a tag chosen by a crawl.
int32_t crawl_seek(Stream& s, int64_t t, uint32_t mode, int64_t* actual) {
  Step st{};
  if (crawl(s, t, mode, st) != 0) return SFLVDS_ERR_SEEK;
  position_at(s, st.tag.pos, actual, st.tag.time);
  return SFLV_OK;
}

int32_t compare_time(const void* e, int64_t target) {
  const int64_t t = static_cast<const KeyPoint*>(e)->time;
  return t < target ? -1 : t > target ? 1 : 0;
}

int32_t index_seek(Stream& s, int64_t t, uint32_t mode, int64_t* actual) {
  // The entry with the largest time at or below the target, and the one after it.
  const auto* e = static_cast<const KeyPoint*>(mblk::find(&s.index, t, compare_time));
  if (!e) return SFLVDS_ERR_SEEK;
  const auto* after = static_cast<const KeyPoint*>(mblk::next(&s.index, e));
  bool next_chosen = false;
  if (mode == SFLVDS_SEEK_NEAREST && after && dist(after->time, t) < dist(t, e->time)) {
    e = after;
    next_chosen = true;
  } else if (mode == SFLVDS_SEEK_AFTER) {
    if (!after) return SFLV_END;
    e = after;
    next_chosen = true;
  }
  const KeyPoint* k = e;
  uint8_t head[16];
  if (k->pos >= 0 && k->pos < s.track.file_size && s.host().seek(k->pos) && s.host().read(head, sizeof head)) {
    const zen_flv_tag tag = parse_tag_header(head, k->pos);
    if ((tag.type == SFLV_TAG_AUDIO || tag.type == SFLV_TAG_VIDEO) && tag.stream_id == 0) {
      position_at(s, k->pos, actual, k->time);
      return SFLV_OK;
    }
  }
  // The entry does not point at a tag: look for one near it.
  Crawler c(s);
  for (int i = 0; i < kResyncTries; ++i) {
    zen_flv_tag tag{};
    const int64_t from = k->pos < 2048 ? 0 : k->pos - 2048 + 100 * i;
    if (resync(s.host(), from, s.track.file_size, tag) != 0) break;
    if (next_chosen ? tag.time < t : tag.time > t) {
      if (!next_chosen) break;
      continue;
    }
    Step st{};
    if (dist(tag.time, k->time) <= kIndexSlack && c.at(tag.pos, st) && st.ours && st.key) {
      position_at(s, tag.pos, actual, tag.time);
      return SFLV_OK;
    }
  }
  return crawl_seek(s, t, SFLVDS_SEEK_BEFORE, actual);
}

// From the current tag to the next (mode 1) or previous (mode 2) key frame.
int32_t step_key(Stream& s, uint32_t mode, int64_t* actual) {
  Crawler c(s);
  Step cur{};
  const int64_t from = s.cur.pos > 0 ? s.cur.pos : s.scan_pos;
  if (!c.at(from, cur)) return SFLV_END;
  for (int ours = 0, all = 0; ours < kPhaseTags && all < kPhaseAllTags; ++all) {
    Step next{};
    if (!(mode == SFLVDS_SEEK_AFTER ? c.forward(cur, next) : c.backward(cur, next))) return SFLV_END;
    cur = next;
    if (!cur.ours) continue;
    ++ours;
    if (cur.key) {
      position_at(s, cur.tag.pos, actual, cur.tag.time);
      return SFLV_OK;
    }
  }
  return SFLV_END;
}

}  // namespace

int32_t seek(Stream& s, const int64_t* target, int64_t* actual, uint32_t mode) {
  if (mode > SFLVDS_SEEK_NEAREST) return SFLVDS_ERR_ARG;
  s.pending = false;
  s.cur.found = 0;
  s.need_next = true;
  if (!target) {
    if (mode != SFLVDS_SEEK_AFTER && mode != SFLVDS_SEEK_PREVIOUS) return SFLVDS_ERR_ARG;
    return step_key(s, mode, actual);
  }
  const int64_t t = *target;
  if (t == 0) {
    if (!s.host().seek(s.first_frame)) return SFLVDS_ERR_IO;
    position_at(s, s.first_frame, nullptr, 0);
    if (actual) *actual = 0;
    return SFLV_OK;
  }
  if (s.index.elem_count > 0) return index_seek(s, t, mode, actual);
  if (mode != SFLVDS_SEEK_NEAREST) return crawl_seek(s, t, mode, actual);
  Step a{}, b{};
  const bool has_a = crawl(s, t, SFLVDS_SEEK_BEFORE, a) == 0;
  const bool has_b = crawl(s, t, SFLVDS_SEEK_AFTER, b) == 0;
  if (!has_a && !has_b) return SFLVDS_ERR_SEEK;
  const Step& pick = !has_a ? b : !has_b ? a : (dist(b.tag.time, t) <= dist(t, a.tag.time) ? b : a);
  position_at(s, pick.tag.pos, actual, pick.tag.time);
  return SFLV_OK;
}

}  // namespace zen::flv
