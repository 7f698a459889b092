// Seeking a plain MP4 track: time and sample numbers through the
// time-to-sample table, positioning on a sample through the sample-to-chunk,
// chunk offset and sample size tables, and the key-frame strategies.
#include <algorithm>
#include <cstring>

#include "common/time.h"
#include "mp4/stream.h"
#include "common/idx_table.h"
#include "common/keyframe.h"
#include "common/wave_format.h"
#include "common/handle.h"
#include "zendra/media_types.h"

namespace zen::mp4 {
namespace {

constexpr uint32_t kMaxBackwardScan = 256;
constexpr uint32_t kKeyDataBytes = 128;

int64_t conv(uint64_t v, uint64_t timescale) {
  return static_cast<int64_t>(std::min<uint64_t>(conv_time(v, timescale), INT64_MAX));
}

// A whole run's time: count x delta, converted at once (the product of two
// 32-bit numbers fits in 64 bits).
int64_t conv_product(uint64_t count, uint32_t delta, uint64_t timescale) { return conv(count * delta, timescale); }

// Sets the stream to its end: the next get_frm reports the end of data.
int32_t fail_to_end(Stream& s) {
  s.cur.sample = s.track.sample_count();
  s.need_position = true;
  return -1;
}

// The sync-sample index whose sample is at or before n (the last one when n
// is at or after it; the first when n is before it).
size_t sync_at_or_before(std::span<const uint32_t> sync, uint32_t n) {
  auto it = std::upper_bound(sync.begin(), sync.end(), n);
  if (it == sync.begin()) return 0;
  return static_cast<size_t>(it - sync.begin()) - 1;
}

}  // namespace

bool time_to_sample(Stream& s, int64_t target, uint32_t& sample) {
  const Track& t = s.track;
  if (!s.stts.seek(0)) return false;
  int64_t run_start = 0;
  uint64_t before = 0;
  Entry e;
  int32_t rc = 0;
  bool found = false;
  Entry run;
  while ((rc = s.stts.next(e)) == 0) {
    run = e;
    found = true;
    const int64_t d = conv(e.b, t.timescale);
    const int64_t end = sat_add(run_start, sat_mul_u(d, e.a));
    if (end > target || s.stts.index() >= s.stts.count()) break;
    run_start = end;
    before += e.a;
  }
  if (rc < 0 || !found) return false;
  int64_t d = conv(run.b, t.timescale);
  if (d == 0) d = 1;
  uint64_t k = target > run_start ? static_cast<uint64_t>((target - run_start) / d) : 0;
  // A target past the end of the table lands on its last sample.
  if (run.a > 0 && k >= run.a) k = run.a - 1;
  const uint64_t n = before + k;
  if (n > UINT32_MAX) return false;
  sample = static_cast<uint32_t>(n);
  s.cur.sample = sample;
  s.cur.time = sat_add(run_start, sat_mul_u(d, k));
  s.cur.duration = d;
  s.cur.run_left = static_cast<uint32_t>(run.a - k);
  return true;
}

namespace {

// Walks the time-to-sample table to the run holding sample n: the run's
// entry, the time of the run's start (each run rounded as a whole) and the
// number of samples before it.
bool find_run(Stream& s, uint32_t n, Entry& run, int64_t& run_time, uint64_t& before) {
  if (!s.stts.seek(0)) return false;
  run_time = 0;
  before = 0;
  Entry e;
  while (s.stts.next(e) == 0) {
    if (n < before + e.a) {
      run = e;
      return true;
    }
    run_time = sat_add(run_time, conv_product(e.a, e.b, s.track.timescale));
    before += e.a;
  }
  return false;
}

}  // namespace

bool sample_to_time(Stream& s, uint32_t n) {
  Entry run;
  int64_t run_time = 0;
  uint64_t before = 0;
  if (!find_run(s, n, run, run_time, before)) return false;
  int64_t d = conv(run.b, s.track.timescale);
  if (d == 0 && s.track.sample_count()) d = s.track.duration / s.track.sample_count();
  s.cur.sample = n;
  s.cur.time = sat_add(run_time, sat_mul_u(d, n - before));
  s.cur.duration = d;
  s.cur.run_left = static_cast<uint32_t>(before + run.a - n);
  return true;
}

bool sample_time(Stream& s, uint32_t n, int64_t& time) {
  // Leaves the time-to-sample reader where it was, so playback goes on.
  const uint32_t saved = s.stts.index();
  Entry run;
  int64_t run_time = 0;
  uint64_t before = 0;
  const bool ok = find_run(s, n, run, run_time, before);
  if (ok) time = sat_add(run_time, sat_mul_u(conv(run.b ? run.b : 1, s.track.timescale), n - before));
  return s.stts.seek(saved) && ok;
}

int32_t seek_core(Stream& s, uint32_t n) {
  const Track& t = s.track;
  Cursor& c = s.cur;
  const bool sized = t.default_size == 0;
  if (sized && (n >= t.sample_count() || !s.stsz.seek(n))) return -1;
  // The sample-to-chunk run holding n.
  if (!s.stsc.seek(0)) return -1;
  Entry e;
  if (s.stsc.next(e) != 0) return -1;
  StscEntry cur{static_cast<uint32_t>(e.a), e.b, e.c};
  const uint32_t chunks = t.stco.count;
  StscEntry next{chunks, 1, 0};
  int32_t rc = s.stsc.next(e);
  if (rc < 0) return -1;
  if (rc == 0) next = {static_cast<uint32_t>(e.a), e.b, e.c};
  uint64_t before = 0;
  for (;;) {
    const uint32_t last = std::min(next.first_chunk, chunks);
    if (last <= cur.first_chunk || cur.per_chunk == 0) return -1;
    const uint64_t run = uint64_t{last - cur.first_chunk} * cur.per_chunk;
    if (n < before + run) break;
    before += run;
    if (next.first_chunk >= chunks) return -1;
    cur = next;
    rc = s.stsc.next(e);
    if (rc < 0) return -1;
    next = rc == 0 ? StscEntry{static_cast<uint32_t>(e.a), e.b, e.c} : StscEntry{chunks, 1, 0};
  }
  const uint64_t within = n - before;
  const uint64_t chunk = cur.first_chunk + within / cur.per_chunk;
  const uint32_t in_chunk = static_cast<uint32_t>(within % cur.per_chunk);
  if (chunk >= chunks) return -1;
  if (!s.stco.seek(static_cast<uint32_t>(chunk)) || s.stco.next(e) != 0) return -1;
  if (e.a > static_cast<uint64_t>(INT64_MAX)) return -1;
  uint64_t skip = 0;
  if (!sized) {
    skip = uint64_t{in_chunk} * t.default_size;
  } else {
    if (!s.stsz.seek(n - in_chunk)) return -1;
    for (uint32_t i = 0; i < in_chunk; ++i) {
      Entry sz;
      if (s.stsz.next(sz) != 0) return -1;
      skip += sz.a;
    }
    if (!s.stsz.seek(n)) return -1;
  }
  if (skip > static_cast<uint64_t>(INT64_MAX) - e.a) return -1;
  c.cur_stsc = cur;
  c.next_stsc = next;
  c.chunk_left = cur.per_chunk - in_chunk;
  c.next_chunk = static_cast<uint32_t>(chunk) + 1;
  c.chunk_offset = e.a;
  c.offset = static_cast<int64_t>(e.a + skip);
  c.sample = n;
  s.data_pos = -1;
  if (!s.data.seek(c.offset)) return -1;
  s.data_pos = c.offset;
  return 0;
}

int32_t sample_key_data(Stream& s, uint8_t* out, uint32_t nal_length_size) {
  const uint32_t size = s.cur.size;
  if (size == 0) return 0;
  const uint32_t n = std::min(size, kKeyDataBytes);
  uint8_t raw[kKeyDataBytes];
  s.data_pos = -1;
  if (!s.data.seek(s.cur.offset) || !s.data.read(raw, n)) return -1;
  s.data_pos = s.cur.offset + n;
  if (nal_length_size == 0) {
    std::memcpy(out, raw, n);
    return static_cast<int32_t>(n);
  }
  // Start-code form within the first bytes; the last unit is cut at the limit.
  uint32_t in = 0, w = 0;
  while (in + nal_length_size <= n && w + 4 < kKeyDataBytes) {
    const uint32_t len = load_be(Bytes(raw + in, nal_length_size), 0, nal_length_size);
    if (len < 1) return -1;
    in += nal_length_size;
    static constexpr uint8_t kStart[4] = {0, 0, 0, 1};
    std::memcpy(out + w, kStart, 4);
    w += 4;
    const uint32_t take = std::min({len, n - in, kKeyDataBytes - w});
    std::memcpy(out + w, raw + in, take);
    w += take;
    in += take;
    if (take < len) break;
  }
  return static_cast<int32_t>(w);
}

int32_t seek_stss(Stream& s, int64_t* target, std::span<const uint32_t> sync) {
  if (!target || sync.empty() || *target > s.track.duration) return fail_to_end(s);
  uint32_t n = 0;
  if (!time_to_sample(s, *target, n)) return fail_to_end(s);
  size_t e = sync_at_or_before(sync, n);
  size_t pick = e;
  if (s.seek_kind == 1) {
    // The first key frame after the target; before the first sync sample
    // that is the first one.
    if (n >= sync[e]) {
      if (e + 1 >= sync.size()) return fail_to_end(s);
      pick = e + 1;
    }
  } else if (s.seek_kind == 3 && e + 1 < sync.size() && n >= sync[e]) {
    int64_t t0 = 0, t1 = 0;
    if (!sample_time(s, sync[e], t0) || !sample_time(s, sync[e + 1], t1)) return fail_to_end(s);
    if (t1 - *target < *target - t0) pick = e + 1;
  }
  if (sync[pick] != n && !sample_to_time(s, sync[pick])) return fail_to_end(s);
  if (seek_core(s, sync[pick]) != 0) return fail_to_end(s);
  return 0;
}

namespace {

// Whether a sample starts a picture that decodes on its own, by codec.
int32_t key_media_type(uint32_t tag) {
  for (const char* s : {"avc1", "avcC", "H264", "h264", "s264", "avc3"})
    if (tag == fourcc_chars(s)) return MT_VID_H264;
  if (tag == fourcc_chars("vp09")) return MT_VID_VP9;
  for (const char* s : {"mp4v", "m4s2"})
    if (tag == fourcc_chars(s)) return MT_VID_MPEG4;
  for (const char* s : {"h263", "s263"})
    if (tag == fourcc_chars(s)) return MT_VID_H263;
  // HEVC tracks count as seekable without a sync-sample table, so their
  // random access pictures are looked for like AVC's IDR pictures.
  for (const char* s : {"hvc1", "hev1"})
    if (tag == fourcc_chars(s)) return MT_VID_HEVC;
  return 0;
}
bool every_sample_is_key(uint32_t tag) {
  if (tag == kWaveMp3 || tag == kWaveAac) return true;
  for (const char* s : {"mp4a", "sawb", "sqcp", "samr"})
    if (tag == fourcc_chars(s)) return true;
  return false;
}

}  // namespace

int32_t seek_nostss(Stream& s, int64_t* target) {
  const Track& t = s.track;
  const uint32_t was = s.cur.sample;
  if (!target || *target >= t.duration || t.seekable != 1) return fail_to_end(s);
  uint32_t n = 0;
  if (!time_to_sample(s, *target, n)) return fail_to_end(s);
  const uint32_t bound = was < n ? was : 0;
  const uint32_t tag = t.codec_tag;
  const int32_t mt = key_media_type(tag);
  // Audio frames and text samples stand on their own whatever the codec
  // (AC-3, PCM, timed text ...).
  const bool all_key = every_sample_is_key(tag) || t.is_audio() || t.is_text();
  for (uint32_t i = 0; i < kMaxBackwardScan && n >= i && (i == 0 || n - i > bound); ++i) {
    const uint32_t cand = n - i;
    bool key = all_key;
    if (!key && mt) {
      if (seek_core(s, cand) != 0) return fail_to_end(s);
      s.cur.size = t.default_size;
      if (t.default_size == 0) {
        Entry sz;
        if (s.stsz.next(sz) != 0 || !s.stsz.seek(cand)) return fail_to_end(s);
        s.cur.size = static_cast<uint32_t>(sz.a);
      }
      uint8_t head[kKeyDataBytes];
      const int32_t got = sample_key_data(s, head, t.nal_length_size);
      if (got < 0) return fail_to_end(s);
      key = got > 0 && is_key_frame(mt, {head, static_cast<size_t>(got)});
    }
    if (!key) continue;
    if (cand != n && !sample_to_time(s, cand)) return fail_to_end(s);
    if (seek_core(s, cand) != 0) return fail_to_end(s);
    return 0;
  }
  return fail_to_end(s);
}

int32_t seek_keyfrm(Stream& s, int32_t mode) {
  std::span<const uint32_t> sync = s.track.sync;
  if (sync.empty()) return -1;
  const uint32_t c = s.cur.sample;
  uint32_t pick = 0;
  if (mode == 2) {
    if (c == 0 || c <= sync.front()) return -1;
    size_t e = sync_at_or_before(sync, c);
    if (sync[e] == c) --e;  // c > sync[0], so there is one before
    pick = sync[e];
  } else {
    if (c + 1 >= s.track.sample_count() || c >= sync.back() || c < sync.front()) return -1;
    pick = *std::upper_bound(sync.begin(), sync.end(), c);
  }
  if (!sample_to_time(s, pick) || seek_core(s, pick) != 0) return -1;
  return 0;
}

int32_t seek_mp4(Stream& s, int64_t* target, int64_t* actual, int32_t mode) {
  if (!actual || mode < 0 || mode > 3) return SMP4FDS_ERR_HANDLE;
  if (s.track.continues_in_fragments) {
    // Targets past the movie's own samples are in its fragments.
    if (target && *target >= s.movie_part_end && (mode == SMP4_SEEK_BEFORE || mode == SMP4_SEEK_NEAREST)) {
      const int32_t rc = seek_piff(s, target, actual, mode == SMP4_SEEK_NEAREST ? SMP4_SEEK_BEFORE : mode);
      if (rc == 0) s.get_frm = smp4fds_get_frm_piff;
      return rc;
    }
    s.get_frm = smp4fds_get_frm_mp4;
  }
  const Track& t = s.track;
  const bool has_sync = t.has_sync && !t.sync.empty();
  int64_t want = 0;
  switch (mode) {
    case SMP4_SEEK_BEFORE:
      if (!target) return SMP4FDS_ERR_HANDLE;
      want = std::min(*target, t.duration);
      s.seek_kind = 2;
      break;
    case SMP4_SEEK_AFTER:
      s.seek_kind = 1;
      want = target ? *target : 0;
      if (want > t.duration) return SMP4FDS_ERR_HANDLE;
      break;
    case SMP4_SEEK_START:
      s.seek_kind = 2;
      want = 0;
      break;
    default:
      if (!target) return SMP4FDS_ERR_HANDLE;
      want = std::min(*target, t.duration);
      s.seek_kind = has_sync ? 3 : 2;
      break;
  }
  if (!target && (mode == SMP4_SEEK_AFTER || mode == SMP4_SEEK_START)) {
    if (seek_keyfrm(s, mode) != 0) return SMP4_END;
    s.need_position = true;
    *actual = s.cur.time;
    return 0;
  }
  if (want <= 0 && mode != SMP4_SEEK_AFTER) {
    if (start(s) != 0) return SMP4FDS_ERR_HANDLE;
    *actual = 0;
    if (!(t.is_video() && has_sync)) return 0;
  }
  int64_t at = std::max<int64_t>(want, 0);
  int32_t rc = 0;
  if (has_sync)
    rc = seek_stss(s, &at, t.sync);
  else
    rc = seek_nostss(s, &at);
  s.need_position = true;
  if (rc < 0) return SMP4FDS_ERR_MALFORMED;
  *actual = s.cur.time;
  return 0;
}

// Times of the sync samples in one pass over the time-to-sample table (the
// sync table is ascending); the same values smp4fds_stts_gettime gives.
int32_t idx_table(Stream& s, std::vector<zen_idx_entry>& out) {
  const Track& t = s.track;
  std::span<const uint32_t> sync = t.sync;
  out.clear();
  out.reserve(sync.size());
  const bool ascending = std::is_sorted(sync.begin(), sync.end());
  if (!ascending) {
    for (uint32_t n : sync) {
      int64_t time = 0;
      if (!sample_time(s, n, time)) break;
      out.push_back({n, time});
    }
    return 0;
  }
  const uint32_t saved = s.stts.index();
  if (!s.stts.seek(0)) return -1;
  int64_t run_time = 0;
  uint64_t before = 0;
  Entry e;
  size_t i = 0;
  while (i < sync.size() && s.stts.next(e) == 0) {
    const int64_t d = conv(e.b ? e.b : 1, t.timescale);
    while (i < sync.size() && sync[i] < before + e.a) {
      out.push_back({sync[i], sat_add(run_time, sat_mul_u(d, sync[i] - before))});
      ++i;
    }
    run_time = sat_add(run_time, conv_product(e.a, e.b, t.timescale));
    before += e.a;
  }
  s.stts.seek(saved);
  return 0;
}

// Fragmented tracks have no sample tables to time their sync samples by.
bool has_key_table(const Track& t) { return t.is_video() && !t.sync.empty() && !t.fragmented; }

int32_t index_table(Stream& s, zen_idx_entry* entries, int32_t buf_size, int32_t* bytes, uint32_t* count) {
  if (!has_key_table(s.track)) return SMP4FDS_ERR_NO_IDX;
  std::vector<zen_idx_entry> table;
  if (idx_table(s, table) != 0 || table.empty()) return SMP4FDS_ERR_NO_IDX;
  uint32_t b = 0;
  const int32_t rc = deliver_idx_table(table, entries, buf_size < 0 ? 0u : static_cast<uint32_t>(buf_size), &b,
                                       count, {SMP4FDS_ERR_BUF_SMALL, SMP4FDS_ERR_NO_IDX});
  *bytes = static_cast<int32_t>(b);
  return rc;
}

int32_t file_index_table(File& f, int32_t track, zen_idx_entry* entries, int32_t buf_size, int32_t* bytes,
                         uint32_t* count) {
  if (!has_key_table(f.tracks[track]) || !f.open) return SMP4FD_ERR_NO_IDX;
  int32_t err = 0;
  void* h = f.open(&f, track, &err);
  Stream* s = from_handle<Stream>(h, ZEN_TAG_MP4_STREAM);
  if (!s) return SMP4FD_ERR_NO_IDX;
  int32_t rc = SMP4FDS_ERR_HANDLE;
  try {
    rc = index_table(*s, entries, buf_size, bytes, count);
  } catch (...) {
    rc = SMP4FDS_ERR_HANDLE;
  }
  close(s);
  return rc;
}

}  // namespace zen::mp4
