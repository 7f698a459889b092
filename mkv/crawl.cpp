// Seeking without cues: the Clusters listed as far as the target needs,
// and the blocks of the Cluster that holds the target examined for the
// track's last key frame at or before it (or its first one after it).
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "common/keyframe.h"
#include "common/time.h"
#include "mkv/blocks.h"
#include "mkv/clusters.h"
#include "mkv/model.h"
#include "mkv/seek.h"
#include "zendra/media_types.h"

namespace zen::mkv {
namespace {

constexpr size_t kKeyProbeBytes = 132;

}  // namespace

// A key frame: a SimpleBlock says so itself; else the frame's first bytes
// (after the stripped bytes) or, for AVC/HEVC, its NAL unit headers are
// examined. -1 on a read failure.
int32_t is_key_block(Stream& s, const BlockRef& ref) {
  if (s.type != kTrackVideo) return 1;
  Block b;
  b.ref = ref;
  BlockRef head;
  if (!read_block_start(s.reader, ref, head)) return 0;
  if (decode_lacing(s.reader, b, ref.simple) < 0) return 0;
  if (b.key) return 1;
  const uint32_t mt = scmn_fcc2mt_vid(static_cast<int32_t>(s.codec_tag));
  const uint64_t frame = b.lace_size[0];
  if (s.nal_length_size == 0) {
    uint8_t probe[kKeyProbeBytes];
    const size_t strip = std::min<size_t>(s.stripped_size, kKeyProbeBytes);
    if (strip) std::memcpy(probe, s.stripped, strip);
    const size_t take = static_cast<size_t>(std::min<uint64_t>(kKeyProbeBytes - strip, frame));
    s.reader.seek(b.payload);
    if (!s.reader.read(probe + strip, take)) return -1;
    return is_key_frame(mt, {probe, strip + take}) ? 1 : 0;
  }
  // Each NAL unit in turn: a start code and the unit's first byte.
  const int nls = s.nal_length_size;
  uint64_t pos = 0;  // in the frame with its stripped bytes in front
  const uint64_t total = frame + s.stripped_size;
  auto byte_at = [&](uint64_t at, uint8_t& out) {
    if (at < s.stripped_size) {
      out = s.stripped[at];
      return true;
    }
    s.reader.seek(b.payload + (at - s.stripped_size));
    return s.reader.read_u8(out);
  };
  while (pos + nls < total) {
    uint64_t len = 0;
    for (int k = 0; k < nls; ++k) {
      uint8_t v = 0;
      if (!byte_at(pos + k, v)) return -1;
      len = (len << 8) | v;
    }
    uint8_t unit[5] = {0, 0, 0, 1, 0};
    if (!byte_at(pos + nls, unit[4])) return -1;
    if (is_key_frame(mt, unit)) return 1;
    if (len > total - pos - nls) break;
    pos += nls + len;
  }
  return 0;
}

namespace {

// A block met by the crawl.
struct Met {
  uint64_t element = 0;  // element start, where the cursor is put
  int64_t time = 0;      // 100 ns
};

void put_cursor_at(Stream& s, const ClusterCursor& c, const Met& m, int64_t* actual) {
  s.cursor = c;
  s.cursor.next = m.element;
  reset_for_seek(s, m.time);
  s.skip_to_target = false;
  s.keyframe_wait = false;
  if (actual) *actual = m.time;
}

ClusterCursor cursor_of(const Stream& s, const ClusterItem& item) {
  ClusterCursor c = s.cursor;
  c.start = item.start;
  c.data = item.node.data;
  c.size = item.size;
  c.unknown_size = false;
  c.next = c.data;
  return c;
}

}  // namespace

int32_t seek_crawl(Stream& s, int64_t* time, int64_t* actual, int32_t mode) {
  if (!time || mode < 0 || mode > SMKVDS_SEEK_NEAREST) return SMKVDS_ERR_NO_SEEK;
  File& f = *s.file;
  const int64_t target = *time;
  const int64_t target_ns = target > INT64_MAX / 100 ? INT64_MAX : target < INT64_MIN / 100 ? INT64_MIN : target * 100;
  const int32_t built = extend_cluster_list(s, target_ns);
  if (built == -2) return SMKVDS_ERR_CRAWL;
  if (s.clusters.empty()) return SMKVDS_ERR_NO_SEEK;
  const ClusterNode* node = find_cluster(&s.clusters.front().node, target_ns);
  if (!node) return SMKVDS_ERR_NO_SEEK;
  const auto item_of = [](const ClusterNode* n) { return reinterpret_cast<const ClusterItem*>(n); };
  static_assert(offsetof(ClusterItem, node) == 0);
  Source& r = s.reader;
  const uint32_t own = s.entry->number;
  int examined = 0;

  if (mode == SMKVDS_SEEK_NEXT) {
    ClusterCursor c = cursor_of(s, *item_of(node));
    if (parse_cluster(r, c, f.segment_end) < 0) return SMKVDS_ERR_CRAWL;
    for (;;) {
      const uint64_t element = c.next;
      BlockRef ref;
      const int32_t at = block_at_cursor(r, c, ref, false, f.file_size);
      if (at == kNoBlock) continue;
      if (at != kBlockFound) {
        const int32_t rc = next_cluster(r, c, f.segment_end);
        if (rc == 1) return SMKVDS_END;
        if (rc < 0) return SMKVDS_ERR_CRAWL;
        continue;
      }
      BlockRef head;
      if (!read_block_start(r, ref, head) || head.track != own) continue;
      const int64_t t = block_time_of(f, c, head.rel_timecode < 0 && c.timecode == 0 ? 0 : head.rel_timecode);
      if (t <= target) continue;
      // Video goes on from a key frame: the first one after the target.
      if (s.type == kTrackVideo) {
        if (++examined > kMaxCrawlBlocks) return SMKVDS_ERR_CRAWL;
        const int32_t key = is_key_block(s, ref);
        if (key < 0) return SMKVDS_ERR_CRAWL;
        if (!key) continue;
      }
      put_cursor_at(s, c, {element, t}, actual);
      return 0;
    }
  }

  for (; node; node = node->prev) {
    ClusterCursor c = cursor_of(s, *item_of(node));
    if (parse_cluster(r, c, f.segment_end) < 0) return SMKVDS_ERR_CRAWL;
    bool have = false;
    Met best;
    for (;;) {
      const uint64_t element = c.next;
      BlockRef ref;
      const int32_t at = block_at_cursor(r, c, ref, false, f.file_size);
      if (at == kNoBlock) continue;
      if (at != kBlockFound) break;
      BlockRef head;
      if (!read_block_start(r, ref, head) || head.track != own) continue;
      const int64_t t = block_time_of(f, c, head.rel_timecode < 0 && c.timecode == 0 ? 0 : head.rel_timecode);
      if (t > target) break;
      if (++examined > kMaxCrawlBlocks) return SMKVDS_ERR_CRAWL;
      const int32_t key = is_key_block(s, ref);
      if (key < 0) return SMKVDS_ERR_CRAWL;
      if (key) {
        have = true;
        best = {element, t};
      }
    }
    if (have) {
      // The cursor's Cluster is the one the block was found in.
      ClusterCursor at = cursor_of(s, *item_of(node));
      if (parse_cluster(r, at, f.segment_end) < 0) return SMKVDS_ERR_CRAWL;
      put_cursor_at(s, at, best, actual);
      return 0;
    }
  }
  // Nothing of the track lies at or before the target: it starts later, so
  // playing from the start is playing from the target.
  return to_start(s, actual);
}

}  // namespace zen::mkv
