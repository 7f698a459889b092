// Random access by the Cues: the Cues element read into the cue table,
// per-track seek lists, seeks by cues (and the choice between them and the
// crawl), and the key-frame index tables.
#include <algorithm>
#include <cstring>
#include <new>

#include "common/checked.h"
#include "common/idx_table.h"
#include "common/keyframe.h"
#include "common/time.h"
#include "mkv/blocks.h"
#include "mkv/clusters.h"
#include "mkv/model.h"
#include "mkv/seek.h"
#include "zendra/media_types.h"

namespace zen::mkv {
namespace {

constexpr size_t kCueGrowth = 256;
// A Cues element is read whole; without the file's size it may not claim more.
constexpr uint64_t kMaxCuesWithoutFileSize = 64u << 20;
constexpr uint32_t kCuesChecked = 3;

// The longest element header: an ID of 4 bytes and a size of 8.
constexpr size_t kMaxHeader = 12;

// The children of buf[begin, end), each header decoded from memory. A
// header that cannot be decoded fails the walk, unless the file was cut
// inside it (`cut`: buf ends where the file does); a child running past the
// parent ends it without error; children of size zero are passed over.
template <class F>
bool walk_memory(std::span<const uint8_t> buf, size_t begin, size_t end, F&& fn, bool cut = false) {
  size_t pos = begin;
  while (pos < end) {
    uint32_t id = 0;
    uint64_t size = 0;
    const int32_t n = header_from_buffer(buf.subspan(pos, end - pos), id, size);
    if (n < 0) return cut && end == buf.size() && end - pos < kMaxHeader;
    const size_t data = pos + static_cast<size_t>(n);
    if (size > end - data) return true;
    if (size != 0 && !fn(id, buf.subspan(data, static_cast<size_t>(size)), data)) return false;
    pos = data + static_cast<size_t>(size);
  }
  return true;
}

bool uint_of(std::span<const uint8_t> b, uint64_t& v) {
  if (b.size() > 8) return false;
  v = b2v_u64(b.data(), static_cast<int32_t>(b.size()));
  return true;
}

}  // namespace

bool parse_track_positions(std::span<const uint8_t> data, uint64_t pos, CueEntry& e) {
  ++e.positions;
  e.positions_data = pos;
  e.positions_size = data.size();
  e.track = 0;
  e.cluster_position = kNoPosition;
  e.block_number = 0;
  return walk_memory(data, 0, data.size(), [&](uint32_t id, std::span<const uint8_t> b, size_t) {
    uint64_t v = 0;
    switch (id) {
      case kIdCueTrack: if (!uint_of(b, v)) return false; e.track = static_cast<uint32_t>(v); return true;
      case kIdCueClusterPosition: return uint_of(b, e.cluster_position);
      case kIdCueBlockNumber: if (!uint_of(b, v)) return false; e.block_number = static_cast<uint32_t>(v); return true;
      default: return true;
    }
  });
}

bool parse_cue_point(std::span<const uint8_t> data, uint64_t pos, CueEntry& e) {
  e.data = pos;
  e.size = data.size();
  return walk_memory(data, 0, data.size(), [&](uint32_t id, std::span<const uint8_t> b, size_t at) {
    if (id == kIdCueTime) return uint_of(b, e.time);
    if (id == kIdCueTrackPositions) return parse_track_positions(b, pos + at, e);
    return true;
  });
}

int32_t parse_cues(File& f, HostReader& r, const Header& cues) {
  f.cue_table.clear();
  f.cue_index = 0;
  // Only what the file holds is read (a cut file keeps the cue points it has).
  uint64_t size = cues.size;
  const uint64_t file_size = r.file_size();
  if (file_size != UINT64_MAX) size = cues.data < file_size ? std::min(size, file_size - cues.data) : 0;
  else if (size > kMaxCuesWithoutFileSize) return -1;
  const bool cut = size < cues.size;
  if (size > SIZE_MAX) return -1;
  std::vector<uint8_t> buf;
  try {
    buf.resize(static_cast<size_t>(size));
    f.cue_table.reserve(kCueGrowth);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  r.seek(cues.data);
  if (!r.read(buf.data(), buf.size())) return -1;
  const uint64_t base = cues.data;
  const bool ok = walk_memory(buf, 0, buf.size(), [&](uint32_t id, std::span<const uint8_t> b, size_t at) {
    if (id != kIdCuePoint) return true;
    CueEntry e;
    if (!parse_cue_point(b, base + at, e)) return false;
    try {
      if (f.cue_table.size() == f.cue_table.capacity()) f.cue_table.reserve(f.cue_table.size() + kCueGrowth);
      f.cue_table.push_back(e);
    } catch (const std::bad_alloc&) {
      // A full table keeps the cue points it has.
    }
    return true;
  }, cut);
  if (!ok) {
    f.cue_table = {};
    return -1;
  }
  return 0;
}

std::vector<SeekEntry> seek_list_of(const File& f, uint32_t track) {
  std::vector<SeekEntry> list;
  list.reserve(f.cue_table.size());
  for (const CueEntry& e : f.cue_table) {
    if (e.track == track && e.cluster_position != kNoPosition) list.push_back({e.time, e.cluster_position});
  }
  return list;
}

int64_t cue_time(const File& f, uint64_t time) {
  return muldiv(static_cast<int64_t>(std::min<uint64_t>(time, INT64_MAX)), f.info.timecode_scale, 100);
}

namespace {

// The last entry whose time is not after `time`, walking in file order up
// to the first one that is later; -1 when the first is later already.
template <class T, class TimeOf>
int32_t last_not_after(std::span<const T> entries, int64_t time, TimeOf&& time_of) {
  int32_t best = -1;
  const size_t n = std::min<size_t>(entries.size(), INT32_MAX);
  for (size_t i = 0; i < n; ++i) {
    if (time_of(entries[i]) > time) break;
    best = static_cast<int32_t>(i);
  }
  return best;
}

}  // namespace

int32_t search_index(const File& f, int64_t time) {
  return last_not_after(std::span<const CueEntry>(f.cue_table), time,
                        [&](const CueEntry& e) { return cue_time(f, e.time); });
}

int32_t search_index2(const File& f, int64_t time, std::span<const SeekEntry> list, int32_t mode) {
  const auto time_of = [&](const SeekEntry& e) { return cue_time(f, e.time); };
  const int32_t i = last_not_after(list, time, time_of);
  if (mode == SMKVDS_SEEK_NEAREST && i >= 0 && static_cast<size_t>(i) + 1 < list.size()) {
    const int64_t before = time - time_of(list[i]);
    const int64_t after = time_of(list[i + 1]) - time;
    if (after < before) return i + 1;
  }
  return i;
}

namespace {

// The element ID at seek base + a cue position; false when it cannot be read.
bool id_at(Stream& s, uint64_t cluster_position, Header& h) {
  const File& f = *s.file;
  if (cluster_position == kNoPosition || cluster_position > UINT64_MAX - f.seek_base) return false;
  const uint64_t pos = f.seek_base + cluster_position;
  if (pos >= f.segment_end) return false;
  s.reader.seek(pos);
  return read_header(s.reader, h);
}

void drop_cues(File& f) {
  f.found_cues = false;
  f.cue_table = {};
  f.cue_index = 0;
}

}  // namespace

bool usable_cues(const File& f) { return f.found_cues && !f.cue_table.empty(); }

// Once per opening of the stream: the seek base put right from the first
// cue when it does not lead to a Cluster, a few cue points tried, then the
// track's seek list built.
int32_t check_cues(Stream& s) {
  File& f = *s.file;
  if (s.seek_list_built || !usable_cues(f)) return 0;
  const CueEntry& first = f.cue_table.front();
  Header h;
  if (first.cluster_position != kNoPosition && first.cluster_position < f.first_cluster.start &&
      !(id_at(s, first.cluster_position, h) && h.id == kIdCluster)) {
    f.seek_base = f.first_cluster.start - first.cluster_position;
  }
  const size_t n = f.cue_table.size();
  const size_t tried[kCuesChecked] = {0, 1, n / 2};
  for (uint32_t k = 0; k < std::min<size_t>(n, kCuesChecked); ++k) {
    const uint64_t p = f.cue_table[tried[k]].cluster_position;
    if (p == kNoPosition) continue;
    if (p > UINT64_MAX - f.seek_base || f.seek_base + p >= f.segment_end) {
      drop_cues(f);
      return 0;
    }
    s.reader.seek(f.seek_base + p);
    if (!read_header(s.reader, h)) break;  // the cues are kept
    if (h.id != kIdCluster) {
      drop_cues(f);
      return 0;
    }
  }
  try {
    s.seek_list = seek_list_of(f, s.entry->number);
  } catch (const std::bad_alloc&) {
    s.seek_list = {};
    return SMKVDS_ERR_NO_SEEK;
  }
  s.seek_list_built = true;
  s.no_own_cues = s.seek_list.empty();
  return 0;
}

void reset_for_seek(Stream& s, int64_t target) {
  s.seek_target = target;
  s.synth_counter = 0;
  s.block_valid = false;
  s.next_lace = 0;
  s.pending = false;
  s.pending_size = 0;
  s.hints.have_own_end = false;
}

// The cursor at the start of the file's first Cluster (modes 0 and 3 with a
// target before every cue point, or of 0).
int32_t to_start(Stream& s, int64_t* actual) {
  reset_to_first_cluster(s);
  if (parse_cluster(s.reader, s.cursor, s.file->segment_end) < 0) return SMKVDS_ERR_NO_SEEK;
  reset_for_seek(s, 0);
  s.skip_to_target = false;
  s.keyframe_wait = false;
  if (actual) *actual = 0;
  return 0;
}

namespace {

// The entries a cue seek searches: the track's own, or every cue point.
struct CueView {
  std::vector<SeekEntry> all;  // filled when the track has none of its own
  std::span<const SeekEntry> list;
};

void view_of(Stream& s, CueView& v) {
  if (!s.no_own_cues) {
    v.list = s.seek_list;
    return;
  }
  const File& f = *s.file;
  v.all.reserve(f.cue_table.size());
  for (const CueEntry& e : f.cue_table) v.all.push_back({e.time, e.cluster_position});
  v.list = v.all;
}

// Makes the Cluster of a cue point current; frames go on from the first
// block at its time, and video from a key frame.
int32_t to_cue(Stream& s, const SeekEntry& e, int64_t* actual) {
  Header h;
  if (!id_at(s, e.cluster_position, h) || h.id != kIdCluster) return SMKVDS_ERR_NO_SEEK;
  const int64_t t = cue_time(*s.file, e.time);
  ClusterCursor& c = s.cursor;
  const ClusterCursor first = c;
  c = ClusterCursor{};
  c.first_data = first.first_data;
  c.first_size = first.first_size;
  c.first_unknown = first.first_unknown;
  c.start = h.start;
  c.data = h.data;
  c.size = h.size;
  c.unknown_size = h.unknown_size;
  c.next = h.data;
  reset_for_seek(s, t);
  if (parse_cluster(s.reader, c, s.file->segment_end) < 0) return SMKVDS_ERR_NO_SEEK;
  s.skip_to_target = true;
  s.keyframe_wait = true;
  if (actual) *actual = t;
  return 0;
}

// Whether the track's block at a cue point's time is a key frame: 1, 0, or
// -1 when it cannot be told. Cue points need not sit on key frames (a muxer
// may list every frame), and a seek must not land after its target.
int32_t cue_on_key_frame(Stream& s, const SeekEntry& e) {
  if (s.type != kTrackVideo) return 1;
  const File& f = *s.file;
  Header h;
  if (!id_at(s, e.cluster_position, h) || h.id != kIdCluster) return -1;
  ClusterCursor c;
  c.start = h.start;
  c.data = c.next = h.data;
  c.size = h.size;
  c.unknown_size = h.unknown_size;
  if (parse_cluster(s.reader, c, f.segment_end) < 0) return -1;
  const int64_t t = cue_time(f, e.time);
  for (int n = 0; n < kMaxCrawlBlocks; ++n) {
    BlockRef ref;
    const int32_t at = block_at_cursor(s.reader, c, ref, false, f.file_size);
    if (at == kNoBlock) continue;
    if (at != kBlockFound) return -1;
    BlockRef head;
    if (!read_block_start(s.reader, ref, head) || head.track != s.entry->number) continue;
    const int64_t bt = block_time_of(f, c, head.rel_timecode < 0 && c.timecode == 0 ? 0 : head.rel_timecode);
    if (bt == t) return is_key_block(s, ref);  // frames may come out of time order (B frames)
  }
  return -1;
}

constexpr int kMaxCueSteps = 64;

int32_t seek_by_cues(Stream& s, int64_t* time, int64_t* actual, int32_t mode) {
  File& f = *s.file;
  CueView v;
  try {
    view_of(s, v);
  } catch (const std::bad_alloc&) {
    return SMKVDS_ERR_NO_SEEK;
  }
  if (v.list.empty()) return SMKVDS_ERR_NO_SEEK;
  int32_t i = 0;
  switch (mode) {
    case SMKVDS_SEEK_AT_OR_BEFORE:
    case SMKVDS_SEEK_NEAREST:
      i = search_index2(f, *time, v.list, mode);
      if (i < 0) return to_start(s, actual);
      break;
    case SMKVDS_SEEK_NEXT: {
      const int64_t ref = time ? *time : s.cur_end;
      i = search_index2(f, ref, v.list, SMKVDS_SEEK_AT_OR_BEFORE) + 1;
      if (static_cast<size_t>(i) >= v.list.size()) {
        s.cursor = ClusterCursor{};  // the stream is at its end
        reset_for_seek(s, 0);
        if (actual) *actual = 0;
        return SMKVDS_END;
      }
      break;
    }
    case SMKVDS_SEEK_PREVIOUS:
      i = static_cast<int32_t>(std::min<size_t>(f.cue_index, v.list.size() - 1));
      if (i > 0) --i;
      break;
    default:
      return SMKVDS_ERR_NO_SEEK;
  }
  // Video goes on from a key frame: cue points on other frames are stepped
  // over (backwards, or forwards for the next one).
  const int step = mode == SMKVDS_SEEK_NEXT ? 1 : -1;
  for (int n = 0; n < kMaxCueSteps && cue_on_key_frame(s, v.list[static_cast<size_t>(i)]) == 0; ++n) {
    const int64_t j = int64_t{i} + step;
    if (j < 0 || static_cast<size_t>(j) >= v.list.size()) {
      // The last cue point is no key frame either: nothing follows to play.
      if (mode == SMKVDS_SEEK_NEXT) {
        s.cursor = ClusterCursor{};
        reset_for_seek(s, 0);
        if (actual) *actual = 0;
        return SMKVDS_END;
      }
      break;
    }
    i = static_cast<int32_t>(j);
  }
  f.cue_index = static_cast<uint32_t>(i);
  return to_cue(s, v.list[static_cast<size_t>(i)], actual);
}

}  // namespace

int32_t seek(Stream& s, int64_t* time, int64_t* actual, int32_t mode) {
  s.has_prev_start = false;
  if (mode < SMKVDS_SEEK_AT_OR_BEFORE || mode > SMKVDS_SEEK_NEAREST) return SMKVDS_ERR_NO_SEEK;
  const bool at_or_near = mode == SMKVDS_SEEK_AT_OR_BEFORE || mode == SMKVDS_SEEK_NEAREST;
  if (at_or_near && !time) return SMKVDS_ERR_NO_SEEK;
  if (at_or_near && *time == 0) return to_start(s, actual);
  const int32_t rc = check_cues(s);
  if (rc < 0) return rc;
  if (usable_cues(*s.file)) return seek_by_cues(s, time, actual, mode);
  if (mode == SMKVDS_SEEK_PREVIOUS) return SMKVDS_ERR_NO_SEEK;
  if (mode == SMKVDS_SEEK_NEXT && !time) {
    int64_t from = s.cur_end;
    return seek_crawl(s, &from, actual, mode);
  }
  return seek_crawl(s, time, actual, mode);
}

// ---------------------------------------------------------------- index tables

int32_t stream_idx_table(Stream& s, zen_idx_entry* out, int32_t capacity, uint32_t* size, uint32_t* count) {
  if (!size || !count || capacity < 0) return SMKVDS_ERR_ARG;
  const int32_t rc = check_cues(s);
  if (rc < 0) return rc;
  if (!usable_cues(*s.file) || s.type != kTrackVideo || s.no_own_cues) return SMKVDS_ERR_NO_INDEX;
  std::vector<zen_idx_entry> entries;
  try {
    entries.reserve(s.seek_list.size());
    for (const SeekEntry& e : s.seek_list) entries.push_back({0, cue_time(*s.file, e.time)});
  } catch (const std::bad_alloc&) {
    return SMKVDS_ERR_NO_INDEX;
  }
  return deliver_idx_table(entries, out, static_cast<uint32_t>(capacity), size, count,
                           {SMKVDS_ERR_BUF_SMALL, SMKVDS_ERR_NO_INDEX});
}

int32_t file_idx_table(File& f, int track, zen_idx_entry* out, int32_t capacity, uint32_t* size, uint32_t* count) {
  Stream& s = f.streams[track];
  // A stream the host has open answers for itself.
  if (s.open) return stream_idx_table(s, out, capacity, size, count);
  Stream* opened = nullptr;
  if (stream_open(f, track, opened) != 0 || !opened) return SMKVDS_ERR_NOT_OPEN;
  const int32_t rc = stream_idx_table(*opened, out, capacity, size, count);
  stream_close(*opened);
  return rc;
}

}  // namespace zen::mkv
