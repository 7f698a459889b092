// Cluster navigation: the Cluster's own children, the blocks at the
// cursor, the step to the next Cluster, and the list of clusters kept for
// seeking without cues.
#include "mkv/clusters.h"

#include <algorithm>
#include <new>

#include "common/checked.h"
#include "common/time.h"
#include "mkv/blocks.h"
#include "mkv/walk.h"

namespace zen::mkv {
namespace {

constexpr uint64_t kMaxBlockWithoutSize = 1u << 30;

}  // namespace

int32_t block_at_cursor(Source& r, ClusterCursor& c, BlockRef& ref, bool whole_group, uint64_t file_size) {
  if (!c.unknown_size && c.next >= c.end()) return kClusterDone;
  r.seek(c.next);
  Header h;
  if (!read_header(r, h)) return kClusterDone;
  if (c.unknown_size && is_top_level_id(h.id)) {
    // A Cluster of unknown size ends where the next top-level element begins.
    c.size = h.start - c.data;
    c.unknown_size = false;
    return kClusterDone;
  }
  if (c.unknown_size && h.id != kIdSimpleBlock && h.id != kIdBlockGroup) {
    // Void, CRC-32 and other children of a Cluster whose end is still open
    // are passed over: only a top-level element ends it.
    if (h.end() == UINT64_MAX) return kClusterDone;
    c.next = h.end();
    return kNoBlock;
  }
  if (h.id == kIdSimpleBlock) {
    ref.simple = true;
    ref.data = h.data;
    ref.size = h.size;
  } else if (h.id == kIdBlockGroup) {
    bool found = false;
    const int32_t rc = walk_children(r, h.data, h.end(), kNested, [&](const Header& ch) {
      if (ch.id == kIdBlockDuration) {
        uint64_t d = 0;
        if (ch.size <= 8 && read_uint(r, ch.size, d)) {
          ref.duration = static_cast<uint32_t>(d);
          ref.has_duration = true;
        }
      } else if (ch.id == kIdBlock && !found) {
        found = true;
        ref.data = ch.data;
        ref.size = ch.size;
        if (!whole_group) return Step::kStop;
      }
      return Step::kNext;
    });
    if (rc < 0 && !found) return kClusterDone;
    if (!found) {
      c.next = h.end();
      return kNoBlock;
    }
  } else {
    return kClusterDone;
  }
  if (h.end() == UINT64_MAX) return kClusterDone;
  // A block that runs past the end of its Cluster ends the Cluster: its
  // bytes are not the Cluster's.
  if (!c.unknown_size && h.end() > c.end()) return kClusterDone;
  c.next = h.end();
  // A block never reaches past the end of the file.
  const uint64_t limit = file_size == UINT64_MAX ? kMaxBlockWithoutSize : file_size;
  if (!range_within(ref.data, ref.size, file_size == UINT64_MAX ? UINT64_MAX : limit) ||
      (file_size == UINT64_MAX && ref.size > kMaxBlockWithoutSize)) {
    return kClusterDone;
  }
  return kBlockFound;
}

int32_t parse_cluster(Source& r, ClusterCursor& c, uint64_t limit) {
  c.timecode = c.position = c.prev_size = 0;
  c.group_size = c.simple_size = 0;
  const uint64_t end = c.unknown_size ? limit : std::min(c.end(), std::max(limit, c.data));
  bool found_block = false;
  const WalkRules rules{.read_fail_ends = true, .hand_on_crossing = true};
  const int32_t rc = walk_children(r, c.data, end, rules, [&](const Header& h) {
    // The integers are read only when they lie inside the Cluster; blocks
    // are bounded by the block code.
    const auto uint_in_cluster = [&](uint64_t& v) {
      return h.end() <= end && read_uint(r, h.size, v) ? Step::kNext : Step::kFail;
    };
    switch (h.id) {
      case kIdTimecode: return uint_in_cluster(c.timecode);
      case kIdPosition: return uint_in_cluster(c.position);
      case kIdPrevSize: return uint_in_cluster(c.prev_size);
      case kIdBlockGroup:
      case kIdSimpleBlock:
        c.next = h.start;
        (h.id == kIdBlockGroup ? c.group_size : c.simple_size) = h.size;
        found_block = true;
        return Step::kStop;
      default:
        if (c.unknown_size && is_top_level_id(h.id)) {
          c.size = h.start - c.data;
          c.unknown_size = false;
          return Step::kStop;
        }
        return Step::kNext;
    }
  });
  if (rc < 0) return -1;
  if (!found_block) c.next = c.end();
  return 0;
}

// Moves the cursor to the Cluster that follows the current one; 0, 1 when
// there is none, -1 on a read failure, -3 when it cannot be parsed.
int32_t next_cluster(Source& r, ClusterCursor& c, uint64_t limit) {
  const uint64_t pos = c.end();
  if (pos == UINT64_MAX || pos >= limit) return 1;
  r.seek(pos);
  Header h;
  if (!read_header(r, h)) return -1;
  if (h.id != kIdCluster) return 1;
  c.start = h.start;
  c.data = h.data;
  c.size = h.size;
  c.unknown_size = h.unknown_size;
  c.next = h.data;
  return parse_cluster(r, c, limit) < 0 ? -3 : 0;
}

int64_t block_time_of(const File& f, const ClusterCursor& c, int16_t rel) {
  const int64_t tc = static_cast<int64_t>(std::min<uint64_t>(c.timecode, INT64_MAX / 2)) + rel;
  // The product fits 64 bits for any usual time: no 128-bit division then.
  int64_t product = 0;
  if (!__builtin_mul_overflow(tc, static_cast<int64_t>(f.info.timecode_scale), &product)) return product / 100;
  return muldiv(tc, f.info.timecode_scale, 100);
}

void reset_to_first_cluster(Stream& s) {
  File& f = *s.file;
  ClusterCursor& c = s.cursor;
  c = ClusterCursor{};
  c.start = f.first_cluster.start;
  c.data = c.first_data = f.first_cluster.data;
  c.size = c.first_size = f.first_cluster.size;
  c.unknown_size = c.first_unknown = f.first_cluster_unknown;
  c.next = c.data;
  s.block_valid = false;
  s.pending = false;
  s.pending_size = 0;
  s.next_lace = 0;
  s.hints.have_own_end = false;
}

namespace {

ClusterCursor first_cluster_cursor(const File& f) {
  ClusterCursor c;
  c.start = f.first_cluster.start;
  c.data = f.first_cluster.data;
  c.size = f.first_cluster.size;
  c.unknown_size = f.first_cluster_unknown;
  return c;
}

int32_t append_node(Stream& s, const ClusterCursor& c, int64_t time_ns) {
  ClusterItem item;
  item.start = c.start;
  item.size = c.size;
  item.node.data = c.data;
  item.node.size = static_cast<uint32_t>(std::min<uint64_t>(c.size, UINT32_MAX));
  item.node.time_ns = time_ns;
  try {
    s.clusters.push_back(item);
  } catch (const std::bad_alloc&) {
    return -2;
  }
  if (s.clusters.size() > 1) {
    ClusterNode& last = s.clusters.back().node;
    ClusterNode& before = s.clusters[s.clusters.size() - 2].node;
    last.prev = &before;
    before.next = &last;
  }
  return 0;
}

}  // namespace

int32_t extend_cluster_list(Stream& s, int64_t until_ns) {
  File& f = *s.file;
  if (!s.clusters_built) {
    s.clusters.clear();
    s.list_next = first_cluster_cursor(f);
    s.list_done = !f.found_cluster;
    s.clusters_built = true;
  }
  Source& r = s.reader;
  while (!s.list_done && (s.clusters.empty() || s.clusters.back().node.time_ns <= until_ns)) {
    ClusterCursor& c = s.list_next;
    if (parse_cluster(r, c, f.segment_end) < 0) {
      s.list_done = true;
      return -3;
    }
    BlockRef ref;
    if (block_at_cursor(r, c, ref, false, f.file_size) == kBlockFound) {
      if (!read_block_start(r, ref, ref)) {
        s.list_done = true;
        return -1;
      }
      const int64_t tc = static_cast<int64_t>(std::min<uint64_t>(c.timecode, INT64_MAX / 2)) + ref.rel_timecode;
      // The size of a Cluster of unknown size is found below; the item is
      // brought up to date then.
      if (append_node(s, c, muldiv(tc, f.info.timecode_scale, 1)) < 0) {
        s.list_done = true;
        return -2;
      }
    }
    // The end of a Cluster of unknown size is where its blocks stop.
    while (c.unknown_size) {
      BlockRef skip;
      if (block_at_cursor(r, c, skip, false, f.file_size) == kClusterDone) break;
    }
    if (!s.clusters.empty() && s.clusters.back().start == c.start) {
      s.clusters.back().size = c.size;
      s.clusters.back().node.size = static_cast<uint32_t>(std::min<uint64_t>(c.size, UINT32_MAX));
    }
    const uint64_t pos = c.end();
    Header h;
    if (c.unknown_size || pos == UINT64_MAX || pos >= f.segment_end) {
      s.list_done = true;
      break;
    }
    r.seek(pos);
    if (!read_header(r, h) || h.id != kIdCluster) {
      s.list_done = true;
      break;
    }
    c = ClusterCursor{};
    c.start = h.start;
    c.data = h.data;
    c.size = h.size;
    c.unknown_size = h.unknown_size;
  }
  return 0;
}

int32_t make_cluster_list(Stream& s) {
  s.clusters_built = false;
  return extend_cluster_list(s, INT64_MAX);
}

const ClusterNode* find_cluster(const ClusterNode* head, int64_t time_ns) {
  if (!head) return nullptr;
  const ClusterNode* best = head;
  for (const ClusterNode* n = head; n; n = n->next) {
    if (n->time_ns <= time_ns) best = n;
    else break;
  }
  return best;
}

}  // namespace zen::mkv
