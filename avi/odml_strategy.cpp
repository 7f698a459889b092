// The OpenDML strategies: the super index and its standard indexes drive
// delivery and seeks (open mode 0), or only seeks while the movi data are
// scanned (open mode 2).
#include <algorithm>
#include <cstring>

#include "avi/odml.h"
#include "avi/scan.h"
#include "common/checked.h"

namespace zen::avi {
namespace {

// Keeps a cursor over the two-level index: cur_ is the standard index held in std_ and pos_ the
// entry to take next. setup must run before any other use, because load and the seeks rely on
// super_, counted_ and cum_. Without scanning, next follows the cursor and reads chunks where the
// entries point. With scanning, next walks the movi data from the stream file's position, and the
// cursor serves only the seeks.
class OdmlStrategy final : public Strategy {
 public:
  explicit OdmlStrategy(bool scanning) : Strategy(scanning ? StrategyKind::kSeekOnly : StrategyKind::kOdml), scanning_(scanning) {}

  // When scanning, index reads share the stream's file and so move its position; otherwise a
  // separate handle keeps the two apart.
  HostFile& index_file(Stream& s) { return scanning_ ? s.host : own; }

  void setup(Stream& s) {
    super_ = s.super;
    counted_.assign(super_.size(), 0);
    // One element more than super_: durations 100 and 50 give 0, 100, 150, so the last element is
    // the total.
    cum_.resize(super_.size() + 1);
    cum_[0] = 0;
    for (size_t i = 0; i < super_.size(); ++i) cum_[i + 1] = cum_[i] + super_[i].duration;
    clock_ = s.clock;
    cached_duration = clock_.to_time(static_cast<int64_t>(std::min<uint64_t>(cum_.back(), INT64_MAX)));
  }

  int32_t init(Stream& s) override {
    // With cur_ at -1 the first take loads standard index 0. The entry counts in counted_ and
    // listed_ are kept, so starting again does not count an index twice.
    cur_ = -1;
    pos_ = 0;
    std_.entries.clear();
    current_range = 0;
    return s.host.seek(first_movi) ? 0 : -4;
  }

  // Loads standard index j; its base falls back to a movi list when it
  // points past the end of the file.
  int32_t load(Stream& s, int j) {
    const File& f = *s.file;
    const int32_t rc = read_std_index(index_file(s), super_[static_cast<size_t>(j)].offset, f.file_size, std_);
    if (rc) {
      // Both failure paths empty std_ but leave cur_ and pos_ alone, so after a failure in take
      // the next call tries the same index again.
      std_.entries.clear();
      return rc;
    }
    // Each standard index counts once towards what the file can hold.
    if (!counted_[static_cast<size_t>(j)]) {
      if (listed_ + std_.entries.size() > max_std_entries(f.file_size)) {
        std_.entries.clear();
        return -9;
      }
      counted_[static_cast<size_t>(j)] = 1;
      listed_ += std_.entries.size();
    }
    if (std_.base >= static_cast<uint64_t>(f.file_size)) {
      // Indexes are paired with movi lists by position, and those beyond the last list use the
      // last one: with three lists, index 5 uses list 2.
      const MoviRange& r = f.movi[std::min(static_cast<size_t>(j), f.movi.size() - 1)];
      uint64_t base = static_cast<uint64_t>(r.start);
      uint32_t id = 0;
      // When the range begins with a nested list, its 8-byte header and 4-byte type are stepped
      // over.
      if (index_file(s).seek(r.start) && index_file(s).fcc(id) && id == kList) base += 12;
      std_.base = base;
    }
    cur_ = j;
    pos_ = 0;
    return 0;
  }

  // Entry offsets lead to the payload, and the chunk header lies 8 bytes before it: base 4096 and
  // offset 108 give 4196.
  int64_t chunk_header(const StdEntry& e) const { return static_cast<int64_t>(std_.base + e.offset) - 8; }

  // The next entry in index order, loading standard indexes as needed.
  bool take(Stream& s, StdEntry& e, int64_t& frame) {
    // A loop, since a standard index may have no entries and the one after it must then be loaded.
    while (cur_ < 0 || pos_ >= std_.entries.size()) {
      if (static_cast<size_t>(cur_ + 1) >= super_.size()) return false;
      if (load(s, cur_ + 1) != 0) return false;
    }
    // Each entry counts as one frame from the start of its index: with 100 frames before it, entry
    // 5 is frame 105.
    frame = static_cast<int64_t>(cum_[static_cast<size_t>(cur_)]) + static_cast<int64_t>(pos_);
    e = std_.entries[pos_++];
    return true;
  }

  int32_t next(Stream& s) override {
    if (scanning_) return scan_chunk(s, *this, {nullptr, kOdmlResync});
    const File& f = *s.file;
    const int64_t resume = s.host.position();
    for (;;) {
      StdEntry e;
      int64_t frame = 0;
      if (!take(s, e, frame)) {
        if (resume >= 0) s.host.seek(resume);  // a scan may go on after the last chunk delivered
        return -1;
      }
      const int64_t at = chunk_header(e);
      const int r = f.find_movi(at);
      // An entry that points outside the movi lists, cannot be read or leads to another stream's
      // chunk is skipped and does not end delivery.
      if (r < 0) continue;
      if (!window_header(s, e, at, f.movi[static_cast<size_t>(r)].end)) continue;
      const Bytes b(s.window.at(at), 8);
      const uint32_t id = load_le32(b, 0), size = load_le32(b, 4);
      if (!s.ids.has(id)) continue;
      s.host.seek(at + 8);
      // Id and size come from the chunk header in the file; the index entry supplies only the key
      // flag.
      s.pending = {id, size, true};
      key_found = (e.size & kStdIdxNonKey) == 0;
      current_range = r;
      return 0;
    }
  }

  // Makes the chunk header at `at` readable from the chunk window: when it is
  // not held, one host read brings it with the chunks that follow it
  // directly (the next entries of the standard index tell).
  bool window_header(Stream& s, const StdEntry& e, int64_t at, int64_t end) {
    ChunkWindow& w = s.window;
    if (w.holds(at, 8)) return true;
    // take has already moved pos_ past e, so this is the entry after it. The look-ahead uses a
    // copy because those entries are still to be delivered.
    size_t k = pos_;
    const uint32_t span = ChunkWindow::run_bytes(at, e.size & ~kStdIdxNonKey, end, [&](int64_t& next, uint32_t& size) {
      if (k >= std_.entries.size()) return false;
      const StdEntry& x = std_.entries[k++];
      next = chunk_header(x);
      size = x.size & ~kStdIdxNonKey;
      return true;
    });
    return w.fill(s.host, at, span);
  }

  // Positions delivery at entry k of standard index j.
  int32_t position_at(Stream& s, int j, size_t k) {
    if (cur_ != j && load(s, j) != 0) return -1;
    pos_ = k;
    // Scanning goes on from the stream file's position, which load may just have moved, so the
    // file must be placed at the chunk header itself.
    if (scanning_) {
      const int64_t at = chunk_header(std_.entries[k]);
      if (!s.host.seek(at)) return -1;
      current_range = s.file->find_movi(at);
    }
    return 0;
  }

  // Finds the last key entry at or before the target. With 100 frames in the first index and a
  // target of frame 120, the second index is searched backwards from entry 20, then the first from
  // its end. A failed seek can leave the cursor on another index, which restore can put back from
  // an earlier mark.
  int32_t seek_key(Stream& s, int64_t target, int64_t* t) override {
    if (super_.empty()) return -1;
    if (s.kind == SAVID_KIND_AUDIO) return seek_audio(s, target, t);
    const int64_t frame = clock_.to_frame(target);
    int j = static_cast<int>(super_.size()) - 1;
    while (j > 0 && static_cast<int64_t>(cum_[static_cast<size_t>(j)]) > frame) --j;
    for (; j >= 0; --j) {
      if (load(s, j) != 0) return -1;
      const int64_t base = static_cast<int64_t>(cum_[static_cast<size_t>(j)]);
      for (size_t k = std_.entries.size(); k-- > 0;) {
        if ((std_.entries[k].size & kStdIdxNonKey) || base + static_cast<int64_t>(k) > frame) continue;
        if (position_at(s, j, k) != 0) return -1;
        *t = clock_.to_time(base + static_cast<int64_t>(k));
        return 0;
      }
    }
    return -1;
  }

  // Works by time, not by frame number. The super entries' durations pick the standard index, then
  // a copy of the clock is advanced chunk by chunk inside it. The key flag is masked off and not
  // tested, so any audio chunk can be the result.
  int32_t seek_audio(Stream& s, int64_t target, int64_t* t) {
    int64_t start = 0;
    size_t j = 0;
    for (; j + 1 < super_.size(); ++j) {
      const int64_t d = scaled(super_[j].duration, clock_.frame_duration);
      if (sat_add(start, d) > target) break;
      start = sat_add(start, d);
    }
    if (load(s, static_cast<int>(j)) != 0 || std_.entries.empty()) return -1;
    FrameClock c = clock_;
    c.set(start);
    size_t k = 0;
    // c stays at the start of chunk k while n tries the step past it. If c.next runs 0, 40, 80
    // over the chunks, a target of 50 stops at the second and returns 40. The last chunk takes any
    // later target.
    for (; k + 1 < std_.entries.size(); ++k) {
      FrameClock n = c;
      advance_chunk(n, s.kind, std_.entries[k].size & ~kStdIdxNonKey);
      if (n.next > target) break;
      c = n;
    }
    if (position_at(s, static_cast<int>(j), k) != 0) return -1;
    *t = c.next;
    return 0;
  }

  int32_t seek_forward(Stream& s, int64_t target, int64_t* t) override {
    for (;;) {
      StdEntry e;
      int64_t frame = 0;
      if (!take(s, e, frame)) return -1;
      const int64_t time = clock_.to_time(frame);
      if ((e.size & kStdIdxNonKey) || time < target) continue;
      // take has stepped past the entry found, so the cursor goes back by one for it to be
      // delivered next.
      if (position_at(s, cur_, pos_ - 1) != 0) return -1;
      *t = time;
      return 0;
    }
  }

  int64_t duration() override { return cached_duration; }

  Mark mark() const override { return {cur_, static_cast<int64_t>(pos_), clock_, current_range}; }
  // The clock in the mark is not read back, as clock_ is assigned only in setup. The stream file's
  // position is not part of the mark either.
  void restore(Stream& s, const Mark& m) override {
    if (cur_ != m.a) {
      if (m.a < 0 || load(s, static_cast<int>(m.a)) != 0) {
        // With no index loaded, the pos_ set below has no effect: take loads index 0 first, and
        // that resets it.
        cur_ = -1;
        std_.entries.clear();
      }
    }
    pos_ = static_cast<size_t>(m.b);
    current_range = m.range;
  }

  int32_t dump(uint8_t* buf, uint32_t room, uint32_t* size) override {
    // {u32 super entries, u32 current super entry, u32 next entry, u64 duration sum}
    *size = 20;
    if (!buf || room < 20) return 0;
    // Before the first load cur_ is -1, which is written as 0xFFFFFFFF.
    const uint32_t n = static_cast<uint32_t>(super_.size()), c = static_cast<uint32_t>(cur_), p = static_cast<uint32_t>(pos_);
    const uint64_t sum = cum_.back();
    std::memcpy(buf, &n, 4);
    std::memcpy(buf + 4, &c, 4);
    std::memcpy(buf + 8, &p, 4);
    std::memcpy(buf + 12, &sum, 8);
    return 0;
  }

  bool scanning_;
  std::vector<SuperEntry> super_;
  std::vector<uint64_t> cum_;  // durations before each super entry
  std::vector<uint8_t> counted_;  // standard indexes whose entries were counted
  uint64_t listed_ = 0;           // entries of the standard indexes counted
  FrameClock clock_;
  int cur_ = -1;
  size_t pos_ = 0;
  StdIndex std_;
};

}  // namespace

std::unique_ptr<Strategy> make_odml(Stream& s) {
  if (s.super.empty() || (s.kind != SAVID_KIND_AUDIO && s.kind != SAVID_KIND_VIDEO)) return nullptr;
  auto st = std::make_unique<OdmlStrategy>(false);
  // Index reads need their own handle here, so without one there is no strategy.
  if (!st->own.open(&s.file->io, ZEN_OPEN_AVI_INDEX)) return nullptr;
  st->first_movi = s.file->first_movi_start;
  st->last_movi_end = s.file->last_movi_end;
  st->setup(s);
  return st;
}

std::unique_ptr<Strategy> make_odml_seek_only(Stream& s) {
  if (s.super.empty() || (s.kind != SAVID_KIND_AUDIO && s.kind != SAVID_KIND_VIDEO)) return nullptr;
  // own stays unopened, since index_file returns the stream's file in this mode.
  auto st = std::make_unique<OdmlStrategy>(true);
  st->first_movi = s.file->first_movi_start;
  st->last_movi_end = s.file->last_movi_end;
  st->setup(s);
  return st;
}

// Key-frame tables over the OpenDML index: {frame number, time} per key entry.
int32_t odml_table(Stream& s, std::vector<zen_idx_entry>& out) {
  // A handle of its own leaves the stream's reading position alone.
  HostFile h;
  if (!h.open(&s.file->io, ZEN_OPEN_AVI_INDEX)) return SAVID_IDX_ERR_READ;
  uint64_t frame = 0, listed = 0;
  StdIndex idx;
  for (const SuperEntry& e : s.super) {
    const int32_t rc = read_std_index(h, e.offset, s.file->file_size, idx);
    if (rc) return rc == -9 ? SAVID_IDX_ERR_BAD_INDEX : SAVID_IDX_ERR_READ;
    listed += idx.entries.size();
    // Every read counts here, even when several super entries name the same index, which bounds
    // the size of the table. Entries added before an error stay in out.
    if (listed > max_std_entries(s.file->file_size)) return SAVID_IDX_ERR_BAD_INDEX;
    for (size_t k = 0; k < idx.entries.size(); ++k)
      if (!(idx.entries[k].size & kStdIdxNonKey)) {
        const uint64_t n = frame + k;
        out.push_back({static_cast<uint32_t>(n), s.clock.to_time(static_cast<int64_t>(n))});
      }
    // Numbering follows the stated duration, not the entries found: after an index of duration 100
    // with 98 entries, the next begins at frame 100.
    frame += e.duration;
  }
  return 0;
}

// Averages over the frames numbered below 15000: the time of the last frame reached divided by the
// key frames seen. With 60 keys and frame 14999 reached, the result is the time of frame 14999
// divided by 60. On an error *interval is not written.
int32_t odml_interval(Stream& s, int64_t* interval) {
  if (s.super.empty()) return SAVID_IDX_ERR_LIST;
  HostFile h;
  if (!h.open(&s.file->io, ZEN_OPEN_AVI_INDEX)) return SAVID_IDX_ERR_READ;
  uint64_t frame = 0, keys = 0, reached = 0, listed = 0;
  StdIndex idx;
  for (const SuperEntry& e : s.super) {
    if (frame >= 15000) break;
    const int32_t rc = read_std_index(h, e.offset, s.file->file_size, idx);
    if (rc) return rc == -9 ? SAVID_IDX_ERR_BAD_INDEX : SAVID_IDX_ERR_READ;
    listed += idx.entries.size();
    if (listed > max_std_entries(s.file->file_size)) return SAVID_IDX_ERR_BAD_INDEX;
    for (size_t k = 0; k < idx.entries.size() && frame + k < 15000; ++k) {
      reached = frame + k;
      if (!(idx.entries[k].size & kStdIdxNonKey)) ++keys;
    }
    frame += e.duration;
  }
  // This also keeps zero out of the division below.
  if (keys == 0) return SAVID_IDX_ERR_LIST;
  *interval = s.clock.to_time(static_cast<int64_t>(reached)) / static_cast<int64_t>(keys);
  return 0;
}

}  // namespace zen::avi
