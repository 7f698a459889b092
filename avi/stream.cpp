// Stream objects: opening with the choice of index strategy, frame
// delivery and seeking, written once over the strategy slots.
#include <algorithm>
#include <cstring>

#include "avi/scan.h"
#include "avi/strategy.h"
#include "common/checked.h"

namespace zen::avi {
namespace {

inline constexpr int kMaxStepFrames = 501;

std::unique_ptr<Strategy> choose(Stream& s) {
  const File& f = *s.file;
  std::unique_ptr<Strategy> st;
  if (f.all_odml) {
    if (f.mode == SAVID_MODE_FULL_INDEX) st = make_odml(s);
    else if (f.mode == SAVID_MODE_SEEK_INDEX) st = make_odml_seek_only(s);
  } else if (f.idx1_pos >= 1) {
    if (f.mode == SAVID_MODE_FULL_INDEX) st = make_idx1(s);
    else if (f.mode == SAVID_MODE_SEEK_INDEX) st = make_idx1_seek_only(s);
  }
  if (!st) st = make_scan(s);
  return st;
}

// Whether every stream has an OpenDML index and the frames are scanned:
// chunk payloads are then read without trimming to a movi range.
bool untrimmed(const File& f) { return f.all_odml && f.mode != SAVID_MODE_FULL_INDEX; }

// The payload of the pending chunk into buf: what the chunk window holds of
// it, then the rest straight into buf in one host read (located through an
// index) or through the stream file's shared reader (scanned).
bool read_payload(Stream& s, int64_t payload, uint8_t* buf, uint32_t n) {
  const uint32_t held = std::min(n, s.window.held_from(payload));
  if (held) std::memcpy(buf, s.window.at(payload), held);
  if (held == n) return s.host.seek(payload + n);
  if (s.pending.indexed) return read_at(s.host, payload + held, buf + held, n - held) == n - held;
  return s.host.seek(payload + held) && s.host.read(buf + held, n - held);
}

int64_t range_end_of(const File& f, int64_t pos) {
  const int r = f.find_movi(pos);
  return r >= 0 ? f.movi[static_cast<size_t>(r)].end : f.file_size;
}

}  // namespace

int32_t stream_open(Stream& s) {
  if (s.open) return SAVIDS_ERR_NOT_OPEN;
  File& f = *s.file;
  s.clock.set(0);
  s.clock_copy = s.clock;
  s.tag = ZEN_TAG_AVI_STREAM;
  s.self = &s;
  s.need_next = true;
  s.pending = {};
  s.highest_end = 0;
  s.key_found = false;
  s.idx_table.clear();
  s.idx_table_built = false;
  s.window.clear();
  if (!s.host.open(&f.io, s.kind == SAVID_KIND_VIDEO ? ZEN_OPEN_VIDEO_TRACK : ZEN_OPEN_TRACK)) return SAVIDS_ERR_READ;
  if (s.has_drm) f.mode = SAVID_MODE_FULL_INDEX;
  s.strategy = choose(s);
  if (!s.strategy) {
    s.host.close();
    return SAVIDS_ERR_NOT_OPEN;
  }
  s.strategy->stream_duration = s.duration;
  if (s.strategy->init(s) != 0) {
    s.strategy.reset();
    s.host.close();
    return SAVIDS_ERR_READ;
  }
  s.start_frames = std::max(s.strh.initial_frames, s.strh.start);
  f.info.duration = std::max(f.info.duration, s.strategy->duration());
  s.open = true;
  return 0;
}

void stream_close(Stream& s) {
  if (!s.open) return;
  s.strategy.reset();
  s.host.close();
  s.window.release();
  s.open = false;
}

int32_t get_frame(Stream& s, uint8_t* buf, int32_t buf_size, uint32_t* size, int64_t* pts, int64_t* end) {
  Strategy& st = *s.strategy;
  st.stepping = false;
  const File& f = *s.file;
  // Every pass locates a chunk further on, so the loop ends with the file.
  while (s.need_next) {
    int32_t rc = st.next(s);
    if (rc != 0 && (st.kind == StrategyKind::kIdx1 || st.kind == StrategyKind::kOdml))
      rc = scan_chunk(s, st, {nullptr, kScanResync});
    if (rc != 0) return SAVIDS_END;
    const int64_t payload = s.host.position();
    if (payload < 0) return SAVIDS_ERR_READ;
    // A chunk larger than what the file still holds is not a frame: it is passed over.
    if (s.pending.size > f.file_size - payload) continue;
    s.need_next = false;
    st.largest_chunk = std::max(st.largest_chunk, (s.pending.size + 1) & ~1u);
  }
  const uint32_t n = s.pending.size;
  if (!buf) {
    if (size) *size = n;
    if (pts) *pts = 0;
    if (end) *end = 0;
    return 0;
  }
  int64_t t0 = 0, t1 = 0;
  if (n == 0) {
    s.need_next = true;
    advance_chunk(s.clock, s.kind, 0, &t0, &t1);
  } else {
    if (buf_size < 0 || static_cast<uint32_t>(buf_size) < n) {
      // The frame stays pending for a larger buffer.
      if (size) *size = n;
      return SAVIDS_ERR_BUF_SMALL;
    }
    const int64_t payload = s.host.position();
    int64_t padded = (int64_t{n} + 1) & ~int64_t{1};
    const int64_t range_end = untrimmed(f) ? f.file_size : range_end_of(f, payload);
    if (payload + padded > range_end) padded = std::max<int64_t>(range_end - payload, n);
    s.need_next = true;
    if (payload < 0 || !read_payload(s, payload, buf, n)) return payload + n > range_end ? SAVIDS_END : SAVIDS_ERR_READ;
    if (padded > n) s.host.seek(payload + padded);
    advance_chunk(s.clock, s.kind, n, &t0, &t1);
  }
  s.highest_end = std::max(s.highest_end, t1);
  if (size) *size = n;
  if (pts) *pts = t0;
  if (end) *end = t1;
  return 0;
}

namespace {

// Steps frame by frame to the first key frame at or after target (any key
// frame when there is none): the scanning strategy's forward seek. The key
// frame found stays pending.
int32_t step_forward(Stream& s, bool had_pending, const int64_t* target, int64_t* actual) {
  Strategy& st = *s.strategy;
  st.stepping = true;
  const auto found = [&](int64_t t) {
    if (!st.key_found || (target && t < *target)) return false;
    *actual = t;
    s.clock.set(t);
    s.need_next = false;
    return true;
  };
  if (had_pending) {
    if (found(s.clock.next)) return 0;
    // The pending chunk is passed over: its time counts as passed too.
    advance_chunk(s.clock, s.kind, s.pending.size);
    const int64_t payload = s.host.position();
    if (payload < 0 || !s.host.seek(payload + ((int64_t{s.pending.size} + 1) & ~int64_t{1}))) return SAVIDS_ERR_READ;
  }
  for (int i = 0; i < kMaxStepFrames; ++i) {
    if (st.next(s) != 0) return SAVIDS_ERR_NO_SEEK;
    advance_chunk(s.clock, s.kind, s.pending.size);
    if (found(s.clock.current)) return 0;
    const int64_t payload = s.host.position();
    if (payload < 0 || !s.host.seek(payload + ((int64_t{s.pending.size} + 1) & ~int64_t{1}))) return SAVIDS_ERR_READ;
  }
  return SAVIDS_ERR_NO_SEEK;
}

int32_t slot_result(int32_t rc) {
  if (rc == kEmptySlot) return SAVIDS_ERR_NO_SEEK;
  return rc == 0 ? 0 : SAVIDS_ERR_NOT_OPEN;
}

int32_t rewind(Stream& s, int64_t* actual) {
  if (s.strategy->init(s) != 0) return SAVIDS_ERR_READ;
  s.clock.set(0);
  *actual = 0;
  return 0;
}

}  // namespace

namespace {

int32_t seek_slots(Stream& s, int64_t* time, int64_t* actual, int32_t mode, bool had_pending) {
  Strategy& st = *s.strategy;
  s.need_next = true;
  const File& f = *s.file;
  int64_t t = 0;
  int32_t rc = 0;
  auto default_target = [&] {
    if (s.clock.next == 0 && s.clock.counts_frames) return s.clock.to_time(1);
    return s.clock.next;
  };
  switch (mode) {
    case SAVIDS_SEEK_AT_OR_BEFORE:
      if (!time) return SAVIDS_ERR_ARG;
      if (*time == 0) return rewind(s, actual);
      rc = slot_result(st.seek_key(s, *time, &t));
      break;
    case SAVIDS_SEEK_NEXT: {
      if (st.kind == StrategyKind::kScan) {
        return step_forward(s, had_pending, time, actual);
      }
      if (time) {
        rc = slot_result(st.seek_key(s, *time, &t));
        if (rc) return rc;
      }
      // Without a time: the key frame after the current position.
      int64_t target = time ? *time : default_target();
      if (!time && (s.kind == SAVID_KIND_VIDEO || s.kind == SAVID_KIND_DRM) && f.mode != SAVID_MODE_SEEK_INDEX)
        target = sat_add(s.clock.next, 1);
      rc = slot_result(st.seek_forward(s, target, &t));
      break;
    }
    case SAVIDS_SEEK_PREVIOUS: {
      const int64_t target = time ? *time : default_target();
      rc = slot_result(st.seek_backward(s, target, &t));
      break;
    }
    case SAVIDS_SEEK_NEAREST: {
      if (!time) return SAVIDS_ERR_ARG;
      if (*time == 0) return rewind(s, actual);
      rc = slot_result(st.seek_key(s, *time, &t));
      if (rc) return rc;
      const int64_t t1 = t;
      const int64_t back = s.host.position();
      // The forward slot moves the strategy, found or not: where t1 left
      // it is put back when t1 stands.
      const Strategy::Mark at_t1 = st.mark();
      int64_t t2 = 0;
      const int32_t fw = st.seek_forward(s, *time, &t2);
      // Distances in 128 bits: a target at the ends of the range must not overflow.
      const __int128 before = static_cast<__int128>(*time) - t1, after = static_cast<__int128>(t2) - *time;
      if (fw != 0 || before < after) {
        st.restore(s, at_t1);
        if (back >= 0) s.host.seek(back);
        t = t1;
      } else {
        t = t2;
      }
      break;
    }
    default:
      return SAVIDS_ERR_ARG;
  }
  if (rc) return rc;
  *actual = t;
  s.clock.set(t);
  return 0;
}

}  // namespace

// A seek that fails leaves delivery where it stood: the frame that was next
// is still next.
int32_t seek(Stream& s, int64_t* time, int64_t* actual, int32_t mode) {
  Strategy& st = *s.strategy;
  const bool had_pending = !s.need_next;
  const int64_t pos = s.host.position();
  const Strategy::Mark m = st.mark();
  const FrameClock clock = s.clock;
  const ChunkHeader pending = s.pending;
  const bool key = st.key_found;
  const int32_t rc = seek_slots(s, time, actual, mode, had_pending);
  if (rc != 0) {
    st.restore(s, m);
    if (pos >= 0) s.host.seek(pos);
    s.clock = clock;
    s.pending = pending;
    st.key_found = key;
    s.need_next = !had_pending;
  }
  return rc;
}

}  // namespace zen::avi
