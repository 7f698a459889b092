// Key-frame tables and the average key-frame interval of a video stream,
// from the idx1 or the OpenDML index of an open stream.
#include <algorithm>

#include "avi/idx1.h"
#include "avi/scan.h"
#include "common/idx_table.h"

namespace zen::avi {

int32_t odml_table(Stream& s, std::vector<zen_idx_entry>& out);
int32_t odml_interval(Stream& s, int64_t* interval);

namespace {

// The interval is an average over a sample: reading stops after this many index entries of all
// streams, or after kIntervalFrames frames of this one, whichever comes first.
inline constexpr uint32_t kIntervalEntries = 50000;
inline constexpr uint32_t kIntervalFrames = 15000;

// Reads through a handle of its own and advances a copy of the clock from 0, so building the table
// moves neither the delivery position nor the stream's clock.
int32_t idx1_table(Stream& s, std::vector<zen_idx_entry>& out) {
  const File& f = *s.file;
  HostFile h;
  if (!h.open(&s.file->io, ZEN_OPEN_AVI_INDEX)) return SAVID_IDX_ERR_READ;
  RecordReader r;
  r.reset(&h, f.idx1_pos, f.idx1_size / kIdx1Entry, false);
  FrameClock c = s.clock;
  c.set(0);
  for (uint32_t i = 0; i < r.count(); ++i) {
    Idx1Entry e;
    if (!r.get(i, e)) return SAVID_IDX_ERR_READ;
    if (!s.ids.has(e.ckid)) continue;
    advance_chunk(c, s.kind, e.size);
    // After the advance, c.current is the start time of this chunk. A chunk at time 0 is listed
    // even without the key flag, so that the table covers the start. The number stored is i, the
    // place among the idx1 entries of all streams, not a frame number.
    if ((e.flags & kIdx1KeyFrame) || c.current == 0) out.push_back({i, c.current});
  }
  return 0;
}

int32_t idx1_interval(Stream& s, int64_t* interval) {
  const File& f = *s.file;
  if (f.idx1_size != f.idx1_count * kIdx1Entry) return SAVID_IDX_ERR_LIST;
  HostFile h;
  if (!h.open(&s.file->io, ZEN_OPEN_AVI_INDEX)) return SAVID_IDX_ERR_READ;
  RecordReader r;
  r.reset(&h, f.idx1_pos, std::min(f.idx1_count, kIntervalEntries), false);
  uint32_t frames = 0, keys = 0;
  for (uint32_t i = 0; i < r.count() && frames < kIntervalFrames; ++i) {
    Idx1Entry e;
    if (!r.get(i, e)) return SAVID_IDX_ERR_LIST;
    if (!s.ids.has(e.ckid)) continue;
    ++frames;
    if (e.flags & kIdx1KeyFrame) ++keys;
  }
  // Also keeps the division below from dividing by zero. With 250 frames and 10 key frames the
  // interval is the time of 25 frames.
  if (keys == 0) return SAVID_IDX_ERR_LIST;
  *interval = scaled(frames, s.clock.frame_duration) / keys;
  return 0;
}

}  // namespace

// The table is built once per opening, since stream_open clears the flag. It is filled in a local
// vector first, so a failed read leaves nothing half built and the next call tries again.
int32_t idx_table(Stream& s, uint8_t* buf, uint32_t buf_size, uint32_t* bytes, uint32_t* count) {
  if (s.kind != SAVID_KIND_VIDEO || !s.strategy) return SAVID_IDX_ERR_NO_INDEX;
  const StrategyKind k = s.strategy->kind;
  if (k != StrategyKind::kIdx1 && k != StrategyKind::kOdml) return SAVID_IDX_ERR_NO_INDEX;
  if (!s.idx_table_built) {
    std::vector<zen_idx_entry> table;
    const int32_t rc = k == StrategyKind::kIdx1 ? idx1_table(s, table) : odml_table(s, table);
    if (rc) return rc;
    s.idx_table = std::move(table);
    s.idx_table_built = true;
  }
  if (s.idx_table.empty()) return SAVID_IDX_ERR_NO_INDEX;
  return deliver_idx_table(s.idx_table, reinterpret_cast<zen_idx_entry*>(buf), buf_size, bytes, count,
                           {SAVID_IDX_ERR_BUF_SMALL, SAVID_IDX_ERR_NO_INDEX});
}

int32_t keyframe_interval(Stream& s, int64_t* interval) {
  if (s.kind != SAVID_KIND_VIDEO || !s.strategy) return SAVID_IDX_ERR_NO_INDEX;
  const StrategyKind k = s.strategy->kind;
  if (k == StrategyKind::kIdx1) return idx1_interval(s, interval);
  if (k == StrategyKind::kOdml) return odml_interval(s, interval);
  return SAVID_IDX_ERR_NO_INDEX;
}

}  // namespace zen::avi
