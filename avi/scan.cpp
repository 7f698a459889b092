#include "avi/scan.h"

#include <algorithm>

#include "common/checked.h"
#include "common/keyframe.h"
#include "zendra/media_types.h"

namespace zen::avi {

int32_t validate_fpos(Stream& s, Strategy& st, int64_t& pos) {
  const std::vector<MoviRange>& movi = s.file->movi;
  if (movi.empty()) return 1;
  if (st.stop_pos > 0 && pos >= st.stop_pos) return 1;
  if (pos >= movi.back().end) return 1;
  const auto cur = static_cast<size_t>(st.current_range);
  if (st.current_range >= 0 && cur < movi.size() && pos >= movi[cur].start && pos < movi[cur].end) return 0;
  // The range that holds pos, or the next one after it (ranges are in file order).
  size_t i = 0;
  while (movi[i].end <= pos) ++i;
  st.current_range = static_cast<int>(i);
  if (pos < movi[i].start) {
    pos = movi[i].start;
    if (!s.host.seek(pos)) return -4;
  }
  return 0;
}

bool probe_key(Stream& s, uint32_t media_type, uint32_t size) {
  const int64_t at = s.host.position();
  if (at < 0) return false;
  // H.264 and HEVC frames may carry long SEI messages before their first
  // slice, so the whole frame is looked through.
  const bool whole = media_type == MT_VID_H264 || media_type == MT_VID_HEVC;
  const uint32_t n = whole ? size : std::min(size, kKeyProbeBytes);
  if (int64_t{n} > s.file->file_size - at) return false;  // more than the file holds
  // Through the chunk window, which then serves the frame's bytes as well.
  const bool ok = n > 0 && s.window.load(s.host, at, n);
  s.host.seek(at);
  return ok && is_key_frame(media_type, {s.window.at(at), n});
}

namespace {

bool read_header(HostFile& h, ChunkHeader& c) {
  uint8_t b[8];
  if (!h.read(b, 8)) return false;
  c.id = load_le32(Bytes(b, 8), 0);
  c.size = load_le32(Bytes(b, 8), 4);
  return true;
}

// Whether the chunk of the stream at the file's payload position is a key
// frame, and its key point.
bool decide_key(Stream& s, ScanState& own, const ChunkHeader& c, int64_t payload, int64_t range_end) {
  const int64_t t = own.clock.current;
  const KeyPoint24* last = own.keys.last();
  bool key = false;
  switch (s.kind) {
    case SAVID_KIND_VIDEO: key = probe_key(s, s.media_type, c.size); break;
    case SAVID_KIND_AUDIO: key = !last || t >= sat_add(last->time, kAudioKeySpacing); break;
    case SAVID_KIND_DRM: {
      // The video chunk that follows a DRM chunk decides.
      const int64_t next = payload + ((int64_t{c.size} + 1) & ~int64_t{1});
      ChunkHeader v;
      if (s.protected_video && next + 8 <= range_end && s.host.seek(next) && read_header(s.host, v) &&
          s.protected_video->ids.has(v.id))
        key = probe_key(s, s.protected_video->media_type, v.size);
      s.host.seek(payload);
      break;
    }
    default: break;
  }
  if (key && (!last || t > last->time)) own.keys.add({t, payload - 8, own.entry, 0});
  return key;
}

}  // namespace

int32_t scan_chunk(Stream& s, Strategy& st, const ScanRules& rules) {
  HostFile& h = s.host;
  int64_t pos = h.position();
  if (pos < 0) return -1;
  st.key_found = false;
  for (;;) {
    if (validate_fpos(s, st, pos) != 0) return -1;
    const int64_t range_end = s.file->movi[static_cast<size_t>(st.current_range)].end;
    if (!h.seek(pos)) return -1;
    uint32_t id = 0;
    if (!h.fcc(id)) return -1;
    if (!s.ids.has(id)) {
      if (is_known_fourcc(id) || id == kJunk || id == kIdx1) {
        uint32_t size = 0;
        if (!h.fcc(size)) return -1;
        // A size that runs past the range (or reads as negative) is not
        // skipped: the scan goes on after the header and resynchronises.
        const int64_t next = pos + 8 + ((int64_t{size} + 1) & ~int64_t{1});
        pos = next <= range_end && static_cast<int32_t>(size) >= 0 ? next : pos + 8;
        continue;
      }
      // Resynchronise: slide one byte at a time to the next known chunk id.
      int64_t slid = 0;
      for (;;) {
        if (++slid > rules.resync) return -1;
        uint8_t b;
        if (pos + 4 + slid > range_end + 4 || !h.read(&b, 1)) return -1;
        id = (id >> 8) | (uint32_t{b} << 24);
        if (is_known_fourcc(id) || s.ids.has(id)) break;
      }
      pos += slid;
      continue;
    }
    uint32_t size = 0;
    if (!h.fcc(size)) return -1;
    const int64_t payload = pos + 8;
    const int64_t end = payload + size;
    if (rules.own) {
      advance_chunk(rules.own->clock, s.kind, size);
      st.key_found = end <= range_end && decide_key(s, *rules.own, {id, size}, payload, range_end);
      ++rules.own->entry;
    }
    if (end <= range_end) {
      if (!h.seek(payload)) return -1;
      s.pending = {id, size};
      return 0;
    }
    pos = range_end;  // a chunk cut by the range end is passed over
  }
}

int32_t scan_seek_key(Stream& s, Strategy& st, ScanState& scan, int64_t target, int64_t* t) {
  const KeyPoint24* last = scan.keys.last();
  if (!last) return -1;
  if (target > s.highest_end && target > last->time) return -1;
  const KeyPoint24* kp = scan.keys.find(target);
  if (!kp) kp = scan.keys.nth(0);
  if (!kp || !s.host.seek(kp->pos)) return -1;
  st.current_range = s.file->find_movi(kp->pos);
  scan.entry = kp->entry;
  scan.clock.set(kp->time);
  *t = kp->time;
  return 0;
}

namespace {

class ScanStrategy final : public Strategy {
 public:
  ScanStrategy() : Strategy(StrategyKind::kScan) {}
  int32_t init(Stream& s) override {
    current_range = 0;
    scan_.clock = s.clock;
    scan_.clock.set(0);
    scan_.entry = 0;
    return s.host.seek(first_movi) ? 0 : -4;
  }
  int32_t next(Stream& s) override { return scan_chunk(s, *this, {&scan_, kScanResync}); }
  int32_t seek_key(Stream& s, int64_t target, int64_t* t) override { return scan_seek_key(s, *this, scan_, target, t); }
  Mark mark() const override { return {scan_.entry, 0, scan_.clock, current_range}; }
  void restore(Stream&, const Mark& m) override {
    scan_.entry = static_cast<uint32_t>(m.a);
    scan_.clock = m.clock;
    current_range = m.range;
  }
  int64_t duration() override { return cached_duration; }
  int32_t dump(uint8_t* buf, uint32_t room, uint32_t* size) override {
    *size = dump_list(scan_.keys.raw(), buf, room);
    return 0;
  }
  ScanState scan_;
};

}  // namespace

std::unique_ptr<Strategy> make_scan(Stream& s) {
  auto st = std::make_unique<ScanStrategy>();
  const File& f = *s.file;
  st->first_movi = f.first_movi_start;
  st->last_movi_end = f.last_movi_end;
  const int64_t by_clock = s.clock.counts_frames ? s.clock.to_time(f.avih.total_frames) : 0;
  const int64_t by_header = static_cast<int64_t>(uint64_t{f.avih.us_per_frame} * f.avih.total_frames * 10 & INT64_MAX);
  st->cached_duration = std::max(by_clock, by_header);
  return st;
}

}  // namespace zen::avi
