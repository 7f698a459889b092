// The idx1 strategies: the legacy index read incrementally, for delivery
// and seeks (open mode 0) or only for seeks while the movi data are
// scanned (open mode 2).
#include <algorithm>
#include <cstring>

#include "avi/idx1.h"
#include "avi/scan.h"
#include "common/checked.h"

namespace zen::avi {

// Fills buf_ with a block that starts at entry n itself and stops at the end of the index. With
// 16-byte entries a block holds up to 2048, so for 5000 entries a request for 4100 reads 904. A
// number past the end returns false and leaves the block in memory as it was.
bool RecordReader::load(uint32_t n) {
  if (n >= count_) return false;
  const uint32_t take = std::min(kRecords, count_ - n);
  const int64_t at = h_->position();
  const bool ok = h_->seek(start_ + int64_t{n} * kIdx1Entry) && h_->read(buf_.data(), size_t{take} * kIdx1Entry);
  // Comes before the check of ok, so a shared file gets its position back after a failed read too.
  if (restore_ && at >= 0) h_->seek(at);
  if (!ok) {
    // A failed read may have overwritten part of buf_; with no entries counted as loaded, the next
    // get() reads again instead of decoding it.
    loaded_ = 0;
    return false;
  }
  first_ = n;
  loaded_ = take;
  return true;
}

// Runs the chunk through a copy of the clock set to 0, so that the end time it reaches is the
// duration and the caller's clock stays put.
int64_t chunk_step(const FrameClock& c, uint32_t kind, uint32_t size) {
  FrameClock t = c;
  t.set(0);
  advance_chunk(t, kind, size);
  return t.next;
}

// Relative offsets count from 4 bytes before first_movi_: with first_movi_ at 2060, offset 4 gives
// 2060 and offset 104 gives 2160.
int64_t Idx1Base::chunk_pos(const Idx1Entry& e) const {
  return absolute ? int64_t{e.offset} : first_movi_ - 4 + int64_t{e.offset};
}

// With need_size the chunk's size must merely be nonzero; without it, it must equal the entry's.
// Moves h, so a caller that shares the file has to put the position back.
bool Idx1Base::header_matches(HostFile& h, const Idx1Entry& e, int64_t pos, bool need_size) {
  uint8_t b[8];
  if (pos < 0 || !h.seek(pos) || !h.read(b, 8)) return false;
  const uint32_t id = load_le32(Bytes(b, 8), 0), size = load_le32(Bytes(b, 8), 4);
  if (need_size) return id == e.ckid && size != 0;
  return id == e.ckid && size == e.size;
}

// Key rule of one entry of the stream at entry number n (time t).
bool Idx1Base::entry_is_key(Stream& s, const Idx1Entry& e, uint32_t n, int64_t t, int64_t last) {
  switch (s.kind) {
    case SAVID_KIND_VIDEO: return (e.flags & kIdx1KeyFrame) != 0 || t == 0;
    // No key point yet (last below 0) makes the chunk a key; after that one is due once
    // kAudioKeySpacing has passed. The saturating sum keeps a very late time from wrapping to a
    // small one.
    case SAVID_KIND_AUDIO: return last < 0 || t >= sat_add(last, kAudioKeySpacing);
    case SAVID_KIND_DRM: {
      Idx1Entry v;
      // A DRM chunk counts as a key when the very next entry of the index is a key frame of the
      // video it protects; the last entry has no successor and fails here.
      return s.protected_video && reader_.get(n + 1, v) && s.protected_video->ids.has(v.ckid) &&
             (v.flags & kIdx1KeyFrame) != 0;
    }
    default: return false;
  }
}

namespace {

// Keeps two places in the index. next_entry_ and clock_ say what is delivered next; frontier_ and
// frontier_clock_ say how far entries have been judged for key points. next() moves both while
// they coincide, parse_to() moves the frontier alone, and the seeks move the delivery place.
class Idx1Strategy final : public Strategy, public Idx1Base {
 public:
  Idx1Strategy() : Strategy(StrategyKind::kIdx1) {}

  // Rewinds delivery; the key points and the frontier stay, since they describe the index and not
  // the playing position.
  int32_t init(Stream& s) override {
    next_entry_ = 0;
    clock_ = s.clock;
    clock_.set(0);
    return s.host.seek(first_movi) ? 0 : -4;
  }

  int32_t next(Stream& s) override {
    const MoviRange& first = s.file->movi.front();
    // At the end of the idx1 the stream's file is left after the last chunk
    // delivered, where a scan may go on.
    const int64_t resume = s.host.position();
    for (;;) {
      Idx1Entry e;
      if (!reader_.get(next_entry_, e)) {
        if (resume >= 0) s.host.seek(resume);
        return -1;
      }
      const uint32_t n = next_entry_++;
      if (!s.ids.has(e.ckid)) {
        // Entries of other streams must move the frontier as well, or it would stay behind and
        // delivery would add no more key points.
        if (n == frontier_) frontier_ = n + 1;
        continue;
      }
      advance_chunk(clock_, s.kind, e.size);
      const int64_t t = clock_.current;
      bool key = false;
      // Delivery stands at the frontier, so this entry is judged here, once, and parse_to() later
      // goes on after it with the same clock.
      if (n == frontier_) {
        const KeyPoint16* last = keys_.last();
        key = entry_is_key(s, e, n, t, last ? last->time : -1);
        if (key && (!last || t > last->time)) keys_.add({t, n, 0});
        frontier_ = n + 1;
        frontier_clock_ = clock_;
      } else {
        // Away from the frontier, after a seek, the last key point need not be the one before this
        // entry, so the spacing rule cannot be applied: video goes by its flag, other kinds report
        // a key.
        key = s.kind == SAVID_KIND_VIDEO ? (e.flags & kIdx1KeyFrame) != 0 : true;
      }
      const int64_t pos = chunk_pos(e);
      if (pos < first.start || pos >= first.end) {
        // Outside the first movi list: delivery goes on by scanning. An
        // offset in no movi list at all is a damaged entry: the scan looks
        // for its chunk from where delivery stands.
        const int r = s.file->find_movi(pos);
        s.host.seek(r >= 0 ? s.file->movi[static_cast<size_t>(r)].end : std::max<int64_t>(resume, 0));
        current_range = -1;
        return -1;
      }
      // The clock has already counted the skipped chunk, so those after it keep their times.
      if (!window_header_matches(s, n, e, pos, first.end)) continue;
      // Past the 8-byte header, to the chunk's data, whose id and size go into pending.
      s.host.seek(pos + 8);
      s.pending = {e.ckid, e.size, true};
      key_found = key;
      current_range = 0;
      return 0;
    }
  }

  // Whether the chunk header at pos carries the entry's id and size, read
  // through the chunk window: one host read brings it with the chunks of
  // the stream that follow it directly (the next entries of the idx1 tell).
  bool window_header_matches(Stream& s, uint32_t n, const Idx1Entry& e, int64_t pos, int64_t end) {
    ChunkWindow& w = s.window;
    if (!w.holds(pos, 8)) {
      uint32_t i = n;
      // Offers entries n + 1, n + 2 and so on; the first one of another stream, or the end of the
      // index, ends the run.
      const uint32_t span = ChunkWindow::run_bytes(pos, e.size, end, [&](int64_t& at, uint32_t& size) {
        Idx1Entry x;
        if (!reader_.get(++i, x) || !s.ids.has(x.ckid)) return false;
        at = chunk_pos(x);
        size = x.size;
        return true;
      });
      if (!w.fill(s.host, pos, span)) return false;
    }
    const uint8_t* b = w.at(pos);
    return load_le32(Bytes(b, 8), 0) == e.ckid && load_le32(Bytes(b, 8), 4) == e.size;
  }

  // Reads entries from the frontier until the clock reaches limit, adding key points.
  void parse_to(Stream& s, int64_t limit) {
    FrameClock c = frontier_clock_;
    for (;;) {
      // c.next is where the coming chunk starts, so one that starts exactly at limit is still
      // read. With chunks of 40 and a limit of 100, those at 0, 40 and 80 are read and 120 ends
      // the loop.
      if (c.next > limit) break;
      Idx1Entry e;
      if (!reader_.get(frontier_, e)) break;
      const uint32_t n = frontier_++;
      if (!s.ids.has(e.ckid)) continue;
      advance_chunk(c, s.kind, e.size);
      // Sizes are rounded up to even, as RIFF pads chunks: 7 counts as 8.
      largest_chunk = std::max(largest_chunk, (e.size + 1) & ~1u);
      const KeyPoint16* last = keys_.last();
      if (entry_is_key(s, e, n, c.current, last ? last->time : -1)) keys_.add({c.current, n, 0});
    }
    frontier_clock_ = c;
  }

  // Reads on in the index when target lies beyond the last key point; otherwise the list already
  // covers it. A target before the first key point gets the first one. The file is not moved,
  // because next() takes the position from the entry.
  int32_t seek_key(Stream& s, int64_t target, int64_t* t) override {
    const KeyPoint16* last = keys_.last();
    if (!last || target > last->time) parse_to(s, target);
    const KeyPoint16* kp = keys_.find(target);
    if (!kp) kp = keys_.nth(0);
    if (!kp) return -1;
    next_entry_ = kp->entry;
    clock_.set(kp->time);
    *t = kp->time;
    return 0;
  }

  // Walks on from the delivery place with a copy of the clock, so a failed search changes nothing.
  // Here the entry's key flag decides for audio too, and the chunk must really stand in the file.
  int32_t seek_forward(Stream& s, int64_t target, int64_t* t) override {
    FrameClock c = clock_;
    for (uint32_t i = next_entry_;; ++i) {
      Idx1Entry e;
      if (!reader_.get(i, e)) return -1;
      if (!s.ids.has(e.ckid)) continue;
      advance_chunk(c, s.kind, e.size);
      if ((e.flags & kIdx1KeyFrame) && c.current >= target && header_matches(s.host, e, chunk_pos(e), true)) {
        next_entry_ = i;
        // Set to the chunk's start, because next() will advance over this same entry.
        clock_.set(c.current);
        *t = c.current;
        return 0;
      }
    }
  }

  int32_t seek_backward(Stream& s, int64_t target, int64_t* t) override {
    // The start time of next_entry_. Each chunk passed takes off its duration: from 120 with
    // chunks of 40, the entry before starts at 80.
    int64_t at = clock_.next;
    for (uint32_t i = next_entry_; i-- > 0;) {
      Idx1Entry e;
      if (!reader_.get(i, e)) return -1;
      if (!s.ids.has(e.ckid)) continue;
      at -= chunk_step(clock_, s.kind, e.size);
      if ((e.flags & kIdx1KeyFrame) && at <= target && header_matches(s.host, e, chunk_pos(e), true)) {
        next_entry_ = i;
        clock_.set(at);
        *t = at;
        return 0;
      }
    }
    return -1;
  }

  int32_t dump(uint8_t* buf, uint32_t room, uint32_t* size) override {
    return dump_state(keys_.raw(), buf, room, size);
  }
  // The frontier and key points are left out: they stay valid wherever delivery goes back to.
  Mark mark() const override { return {next_entry_, 0, clock_, current_range}; }
  void restore(Stream&, const Mark& m) override {
    next_entry_ = static_cast<uint32_t>(m.a);
    clock_ = m.clock;
    current_range = m.range;
  }

  uint32_t next_entry_ = 0;
  FrameClock clock_;
  // The first entry not yet judged for key points; it never moves back. frontier_clock_ is the
  // clock just before it.
  uint32_t frontier_ = 0;
  FrameClock frontier_clock_;
  KeyPoints<KeyPoint16> keys_;
};

// Open mode 2: frames are scanned; the idx1 is found and read at the first
// seek that goes beyond what was played.
class Idx1SeekOnly final : public Strategy, public Idx1Base {
 public:
  Idx1SeekOnly() : Strategy(StrategyKind::kSeekOnly) {}

  // Scanning starts at the first frame if one is found, else at the start of the movi data. The
  // search works on the same file, hence the second seek.
  int32_t init(Stream& s) override {
    current_range = 0;
    if (!s.host.seek(first_movi)) return -4;
    int64_t ff = first_movi;
    if (first_frame_pos(s.host, s.file->movi.front().end, ff)) first_frame_ = ff;
    else first_frame_ = first_movi;
    if (!s.host.seek(first_frame_)) return -4;
    scan_.clock = s.clock;
    scan_.clock.set(0);
    scan_.entry = 0;
    return 0;
  }

  int32_t next(Stream& s) override { return scan_chunk(s, *this, {&scan_, kScanResync}); }

  bool locate(Stream& s) {
    if (state_ != Found::kUnknown) return state_ == Found::kPresent;
    // Set before the search, so that a failed one is not repeated at every seek.
    state_ = Found::kAbsent;
    const File& f = *s.file;
    const int64_t keep = s.host.position();
    // Starts at the header 8 bytes before the noted position and walks at most 100 chunks until
    // one has the idx1 id.
    int64_t p = f.idx1_pos - 8;
    for (int i = 0; i < 100 && p >= 0 && p + 8 <= f.file_size; ++i) {
      uint8_t b[8];
      if (!s.host.seek(p) || !s.host.read(b, 8)) break;
      const uint32_t id = load_le32(Bytes(b, 8), 0), size = load_le32(Bytes(b, 8), 4);
      if (id == kIdx1) {
        const int64_t avail = f.file_size - 8 - p;
        // A size that runs past the end of the file is cut to what is there: 160 declared with 100
        // left gives 6 whole entries.
        const int64_t n = std::min<int64_t>(size, avail);
        reader_.reset(&s.host, p + 8, static_cast<uint32_t>(std::max<int64_t>(n, 0) / kIdx1Entry), true);
        state_ = Found::kPresent;
        break;
      }
      // Header plus data padded to even: a size of 5 moves 14 bytes on.
      p += 8 + ((int64_t{size} + 1) & ~int64_t{1});
    }
    if (state_ == Found::kPresent) {
      // The first entry of this stream tells whether offsets are file positions.
      const uint32_t n = std::min<uint32_t>(reader_.count(), 500);
      for (uint32_t i = 0; i < n; ++i) {
        Idx1Entry e;
        if (!reader_.get(i, e)) break;
        if (!s.ids.has(e.ckid)) continue;
        // Absolute when the entry's chunk stands at its offset rather than
        // at the offset counted from the movi list.
        absolute = !header_matches(s.host, e, first_movi_ - 4 + int64_t{e.offset}, false) &&
                   header_matches(s.host, e, e.offset, false);
        break;
      }
    }
    // Scanning delivers from this same file and must find it where it was.
    if (keep >= 0) s.host.seek(keep);
    return state_ == Found::kPresent;
  }

  void parse_to(Stream& s, int64_t limit) {
    FrameClock c = parse_clock_;
    for (;;) {
      if (c.next > limit) break;
      Idx1Entry e;
      if (!reader_.get(parse_entry_, e)) break;
      const uint32_t n = parse_entry_++;
      if (!s.ids.has(e.ckid)) continue;
      advance_chunk(c, s.kind, e.size);
      const KeyPoint24* last = scan_.keys.last();
      if (entry_is_key(s, e, n, c.current, last ? last->time : -1))
        scan_.keys.add({c.current, chunk_pos(e), ++parse_frames_ - 1, 0});
      else
        ++parse_frames_;
    }
    parse_clock_ = c;
  }

  int32_t seek_key(Stream& s, int64_t target, int64_t* t) override {
    const KeyPoint24* last = scan_.keys.last();
    if (!last || target > last->time) {
      // Without an idx1, the key points already collected still serve; with none of those either
      // the seek fails.
      if (!locate(s)) {
        if (!last) return -1;
      } else {
        // Nothing parsed yet: parse_clock_ has to take the stream's rates before its first use.
        if (parse_entry_ == 0) {
          parse_clock_ = s.clock;
          parse_clock_.set(0);
        }
        parse_to(s, target);
      }
    }
    if (!scan_.keys.last()) return -1;
    const int64_t keep_highest = s.highest_end;
    s.highest_end = INT64_MAX;  // every key point may be used here
    const int32_t rc = scan_seek_key(s, *this, scan_, target, t);
    s.highest_end = keep_highest;
    return rc;
  }

  // Forward: the first key point at or after target, reading the idx1 on
  // as far as needed.
  int32_t seek_forward(Stream& s, int64_t target, int64_t* t) override {
    if (locate(s)) {
      if (parse_entry_ == 0) {
        parse_clock_ = s.clock;
        parse_clock_.set(0);
      }
      // A pass that reads no entry (a read that fails) ends the loop too.
      while (parse_entry_ < reader_.count()) {
        const KeyPoint24* last = scan_.keys.last();
        if (last && last->time >= target) break;
        const uint32_t before = parse_entry_;
        // Each pass aims one key spacing beyond target, or beyond the place reached if that is
        // later, so repeated passes keep moving on.
        parse_to(s, sat_add(std::max(parse_clock_.next, target), kAudioKeySpacing));
        if (parse_entry_ == before) break;
      }
    }
    const KeyPoint24* kp = scan_.keys.first_at_or_after(target);
    // The seek comes before any state changes, so a failure leaves the scan's clock and entry as
    // they were.
    if (!kp || !s.host.seek(kp->pos)) return -1;
    current_range = s.file->find_movi(kp->pos);
    scan_.entry = kp->entry;
    scan_.clock.set(kp->time);
    *t = kp->time;
    return 0;
  }

  int32_t seek_backward(Stream& s, int64_t target, int64_t* t) override { return seek_key(s, target, t); }

  int32_t dump(uint8_t* buf, uint32_t room, uint32_t* size) override {
    return dump_state(scan_.keys.raw(), buf, room, size);
  }
  Mark mark() const override { return {scan_.entry, 0, scan_.clock, current_range}; }
  void restore(Stream&, const Mark& m) override {
    scan_.entry = static_cast<uint32_t>(m.a);
    scan_.clock = m.clock;
    current_range = m.range;
  }

  enum class Found { kUnknown, kAbsent, kPresent };
  Found state_ = Found::kUnknown;
  int64_t first_frame_ = 0;
  ScanState scan_;
  // How far the idx1 was parsed, how many chunks of this stream that covered, and the clock there;
  // separate from scan_, which follows delivery.
  uint32_t parse_entry_ = 0;
  uint32_t parse_frames_ = 0;
  FrameClock parse_clock_;
};

// The header must fit before idx1_pos, the data must lie within the file, and the header there
// must carry the idx1 id and a nonzero size.
bool idx1_usable(const Stream& s, HostFile& h) {
  const File& f = *s.file;
  if (f.idx1_pos <= 8 || !range_within(static_cast<uint64_t>(f.idx1_pos), f.idx1_size, static_cast<uint64_t>(f.file_size)))
    return false;
  uint8_t b[8];
  if (!h.seek(f.idx1_pos - 8) || !h.read(b, 8)) return false;
  if (load_le32(Bytes(b, 8), 0) != kIdx1 || load_le32(Bytes(b, 8), 4) == 0) return false;
  return s.kind == SAVID_KIND_AUDIO || s.kind == SAVID_KIND_VIDEO ||
         (s.kind == SAVID_KIND_DRM && s.strh.handler == kDivxLower);
}

}  // namespace

// Writes position (8 bytes), size, entry count and the absolute flag (4 each), then the key point
// list at byte 20. Returns 0 even when nothing was written, so callers compare *size with their
// room.
int32_t Idx1Base::dump_state(const zen_mblk* list, uint8_t* buf, uint32_t room, uint32_t* size) {
  const uint32_t head = 20;
  const uint32_t rest = dump_list(list, nullptr, 0);
  *size = head + rest;
  if (!buf || *size > room) return 0;
  std::memcpy(buf, &idx1_pos_, 8);
  std::memcpy(buf + 8, &idx1_size_, 4);
  const uint32_t count = reader_.count();
  std::memcpy(buf + 12, &count, 4);
  const uint32_t abs = absolute ? 1 : 0;
  std::memcpy(buf + 16, &abs, 4);
  dump_list(list, buf + head, room - head);
  return 0;
}

void Idx1Base::setup(const File& f) {
  first_movi_ = f.first_movi_start;
  idx1_pos_ = f.idx1_pos;
  idx1_size_ = f.idx1_size;
  absolute = f.idx1_absolute;
}

std::unique_ptr<Strategy> make_idx1(Stream& s) {
  auto st = std::make_unique<Idx1Strategy>();
  const File& f = *s.file;
  if (!st->own.open(&s.file->io, ZEN_OPEN_AVI_INDEX) || !idx1_usable(s, st->own)) return nullptr;
  st->setup(f);
  st->first_movi = f.first_movi_start;
  st->last_movi_end = f.last_movi_end;
  // The index has a handle of its own, so reads need not restore a position. The division drops an
  // incomplete last entry.
  st->reader_.reset(&st->own, f.idx1_pos, f.idx1_size / kIdx1Entry, false);
  // init() sets up the delivery clock but not this one, which parse_to() starts from.
  st->frontier_clock_ = s.clock;
  st->frontier_clock_.set(0);
  return st;
}

// Reads nothing from the file; locate() looks for the index at the first seek that needs it.
std::unique_ptr<Strategy> make_idx1_seek_only(Stream& s) {
  const File& f = *s.file;
  if (f.idx1_pos <= 8 || s.kind == SAVID_KIND_OTHER) return nullptr;
  auto st = std::make_unique<Idx1SeekOnly>();
  st->setup(f);
  st->first_movi = f.first_movi_start;
  st->last_movi_end = f.last_movi_end;
  return st;
}

}  // namespace zen::avi
