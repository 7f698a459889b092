#include <algorithm>
#include <cstring>
#include <new>

#include "common/checked.h"
#include "common/handle.h"
#include "common/time.h"
#include "mp4/stream.h"

#include "common/nal.h"

namespace zen::mp4 {

// ---- table readers ----------------------------------------------------------------

bool TableReader::open(const zen_host_io* io, const TableDesc& d) {
  d_ = d;
  if (d_.entry_size == 0 || d_.entry_size > kWindowBytes) return false;
  const uint32_t per_window = kWindowBytes / d_.entry_size;
  window_entries_ = d_.count ? std::min(per_window, d_.count) : per_window;
  if (!file_.open(io, ZEN_OPEN_MAIN)) return false;
  return seek(0) && (d_.count == 0 || refill());
}

bool TableReader::seek(uint32_t i) {
  // An entry the window holds is taken from there; the handle stays after
  // the window, where the next refill reads on.
  const uint32_t first = next_ - at_;
  if (have_ && i >= first && i - first < have_) {
    at_ = i - first;
    next_ = i;
    return true;
  }
  have_ = at_ = 0;
  next_ = i;
  const int64_t pos = d_.pos + int64_t{d_.entry_size} * i;
  if (pos == file_pos_) return true;
  file_pos_ = -1;
  if (!file_.seek(pos)) return false;
  file_pos_ = pos;
  return true;
}

bool TableReader::refill() {
  if (next_ >= d_.count) return false;
  const uint32_t n = std::min(d_.count - next_, window_entries_);
  if (file_pos_ < 0 && !seek(next_)) return false;
  if (!file_.read(window_.data(), uint64_t{n} * d_.entry_size)) {
    file_pos_ = -1;
    return false;
  }
  file_pos_ += int64_t{n} * d_.entry_size;
  have_ = n;
  at_ = 0;
  return true;
}

Entry TableReader::convert(uint32_t at) const {
  const Bytes b(window_.data() + size_t{at} * d_.entry_size, d_.entry_size);
  switch (d_.kind) {
    case TableKind::kStsc: {
      Entry e{load_be32(b, 0) - uint64_t{1}, load_be32(b, 4), load_be32(b, 8)};
      e.a &= 0xFFFFFFFFu;  // a first chunk of 0 wraps as a 32-bit number
      return e;
    }
    case TableKind::kStco:
    case TableKind::kStsz:
      return {load_be32(b, 0), 0, 0};
    case TableKind::kCo64:
      return {load_be64(b, 0), 0, 0};
    case TableKind::kStts:
      return {load_be32(b, 0), load_be32(b, 4), 0};
  }
  return {};
}

int32_t TableReader::next(Entry& e) {
  if (next_ >= d_.count) return 1;
  if (at_ >= have_ && !refill()) return -1;
  e = convert(at_);
  ++at_;
  ++next_;
  return 0;
}

bool TableReader::peek(uint32_t k, Entry& e) const {
  if (at_ > have_ || k >= have_ - at_) return false;
  e = convert(at_ + k);
  return true;
}

uint8_t* ReadAhead::reserve() {
  len_ = 0;
  if (!bytes_) bytes_.reset(new (std::nothrow) uint8_t[kReadAheadBytes]);
  return bytes_.get();
}

const uint8_t* held_sample(Stream& s, int64_t pos, uint32_t size, uint32_t more, int64_t limit,
                           uint32_t (*size_of)(const Stream&, uint32_t)) {
  if (const uint8_t* p = s.ahead.find(pos, size)) return p;
  if (size > kReadAheadBytes || pos < 0 || limit < pos || static_cast<uint64_t>(limit - pos) < size) return nullptr;
  const uint64_t room = std::min<uint64_t>(kReadAheadBytes, static_cast<uint64_t>(limit - pos));
  uint64_t total = size;
  for (uint32_t k = 0; k < more; ++k) {
    const uint32_t n = size_of(s, k);
    if (n > kReadAheadSample || n > room - total) break;
    total += n;
  }
  uint8_t* dst = s.ahead.reserve();
  if (!dst) return nullptr;
  if (s.data_pos != pos) {
    s.data_pos = -1;
    if (!s.data.seek(pos)) return nullptr;
  }
  if (!s.data.read(dst, total)) {
    s.data_pos = -1;
    return nullptr;
  }
  s.data_pos = pos + static_cast<int64_t>(total);
  s.ahead.hold(pos, static_cast<uint32_t>(total));
  return dst;
}

int32_t annexb_from_memory(Bytes in, uint32_t nal_length_size, uint8_t* buf, uint32_t buf_size, uint32_t* out) {
  // 4-byte lengths keep the size: copied whole, then turned into start codes
  // where they stand (a malformed sample leaves only the copy behind).
  if (nal_length_size == 4 && buf && in.size() <= buf_size) {
    std::memcpy(buf, in.data(), in.size());
    const bool ok = nal::to_annexb_in_place(std::span<uint8_t>(buf, in.size()), nal::Overrun::kCut);
    *out = ok ? static_cast<uint32_t>(in.size()) : 0;
    return ok ? 0 : SMP4FDS_ERR_MALFORMED;
  }
  const auto need = nal::annexb_size(in, nal_length_size, nal::Overrun::kCut);
  if (!need || *need > UINT32_MAX) {
    *out = 0;
    return SMP4FDS_ERR_MALFORMED;
  }
  *out = static_cast<uint32_t>(*need);
  if (!buf) return 0;
  if (*need > buf_size) return SMP4FDS_ERR_BUF_SMALL;
  nal::to_annexb(in, nal_length_size, std::span<uint8_t>(buf, buf_size), nal::Overrun::kCut);
  return 0;
}

namespace {

StscEntry to_stsc(const Entry& e) { return {static_cast<uint32_t>(e.a), e.b, e.c}; }

// The entry after the last sample-to-chunk entry: one sample in each chunk
// up to the end of the chunks.
StscEntry stsc_sentinel(const Stream& s) { return {s.track.stco.count, 1, 0}; }

bool uses_size_table(const Track& t) { return t.default_size == 0; }

bool seek_data(Stream& s, int64_t pos) {
  if (s.data_pos == pos) return true;
  s.data_pos = -1;
  if (!s.data.seek(pos)) return false;
  s.data_pos = pos;
  return true;
}

}  // namespace

// ---- init, start ---------------------------------------------------------------------

int32_t init(Stream& s) {
  const Track& t = s.track;
  const uint32_t mode = (t.fragmented && t.is_video()) ? ZEN_OPEN_VIDEO_TRACK : ZEN_OPEN_TRACK;
  if (!s.data.open(&s.io, mode)) return -1;
  if (!t.fragmented) {
    if (!s.stco.open(&s.io, t.stco) || !s.stsc.open(&s.io, t.stsc) || !s.stts.open(&s.io, t.stts)) return -1;
    if (uses_size_table(t) && !s.stsz.open(&s.io, t.stsz)) return -1;
  }
  s.cur = Cursor{};
  s.cur.description_changed = true;
  return 0;
}

void deinit(Stream& s) {
  s.data.close();
  s.stsc.close();
  s.stco.close();
  s.stts.close();
  s.stsz.close();
}

int32_t start(Stream& s) {
  const Track& t = s.track;
  s.cur = Cursor{};
  s.cur.description_changed = true;
  if (s.stco.count() == 0 || s.stsc.count() == 0 || s.stts.count() == 0) return -1;
  if (uses_size_table(t) && s.stsz.count() == 0) return -1;
  if (!s.stco.seek(0) || !s.stsc.seek(0) || !s.stts.seek(0)) return -1;
  if (uses_size_table(t) && !s.stsz.seek(0)) return -1;
  Entry e;
  if (s.stsc.next(e) != 0) return -1;
  s.cur.cur_stsc = to_stsc(e);
  const int32_t rc = s.stsc.next(e);
  if (rc < 0) return -1;
  s.cur.next_stsc = rc == 0 ? to_stsc(e) : stsc_sentinel(s);
  s.cur.stsc_consumed = 2;
  s.cur.description = s.cur.cur_stsc.description;
  s.need_position = true;
  return 0;
}

// ---- the sample cursor -----------------------------------------------------------------

int32_t sample_offset(Stream& s) {
  const Track& t = s.track;
  Cursor& c = s.cur;
  if (c.sample >= t.sample_count()) return -1;
  // Runs of zero samples are passed over.
  while (c.run_left == 0) {
    Entry e;
    if (s.stts.next(e) != 0) return -1;
    c.run_left = static_cast<uint32_t>(e.a);
    c.duration = static_cast<int64_t>(std::min<uint64_t>(conv_time(e.b, t.timescale), INT64_MAX));
    if (c.duration == 0) {
      if (t.sample_count() == 0) return -1;
      c.duration = t.duration / t.sample_count();
    }
  }
  // Chunks of zero samples likewise; each one read costs a chunk offset, so
  // this ends with the chunks.
  while (c.chunk_left == 0) {
    if (c.next_chunk == c.next_stsc.first_chunk) {
      c.cur_stsc = c.next_stsc;
      Entry e;
      const int32_t rc = s.stsc.next(e);
      if (rc < 0) return -1;
      c.next_stsc = rc == 0 ? to_stsc(e) : stsc_sentinel(s);
      ++c.stsc_consumed;
      if (c.cur_stsc.description != c.description) {
        c.description = c.cur_stsc.description;
        c.description_changed = true;
      }
    }
    c.chunk_left = c.cur_stsc.per_chunk;
    if (s.stco.index() != c.next_chunk && !s.stco.seek(c.next_chunk)) return -1;
    Entry off;
    if (s.stco.next(off) != 0) return -1;
    ++c.next_chunk;
    c.chunk_offset = off.a;
    if (off.a > static_cast<uint64_t>(INT64_MAX)) return -1;
    c.offset = static_cast<int64_t>(off.a);
  }
  if (uses_size_table(t)) {
    if (s.stsz.index() != c.sample && !s.stsz.seek(c.sample)) return -1;
    Entry sz;
    if (s.stsz.next(sz) != 0) return -1;
    c.size = static_cast<uint32_t>(sz.a);
  } else {
    c.size = t.default_size;
  }
  return 0;
}

int32_t sample_next(Stream& s) {
  Cursor& c = s.cur;
  if (c.sample >= s.track.sample_count()) return -1;
  --c.chunk_left;
  --c.run_left;
  c.time = sat_add(c.time, c.duration);
  ++c.sample;
  c.offset = sat_add(c.offset, c.size);
  c.description_changed = false;
  return 0;
}

// ---- length-prefixed samples -----------------------------------------------------------

int32_t h264_frm_read(HostHandle& f, uint8_t* buf, uint32_t sample_size, uint32_t buf_size, uint32_t nal_length_size,
                      uint32_t* out_size) {
  static constexpr uint8_t kStart[4] = {0, 0, 0, 1};
  int64_t p0 = 0;
  if (!f.tell(p0)) return -1;
  if (nal_length_size < 1 || nal_length_size > 4) return -3;
  uint64_t remaining = sample_size, out = 0;
  int32_t rc = 0;
  while (remaining > 0) {
    if (remaining < nal_length_size) {
      rc = SMP4FDS_ERR_MALFORMED;
      break;
    }
    uint8_t lb[4];
    if (!f.read(lb, nal_length_size)) {
      rc = SMP4FDS_ERR_IO;
      break;
    }
    remaining -= nal_length_size;
    if (remaining == 0) {
      rc = SMP4FDS_ERR_MALFORMED;
      break;
    }
    const uint64_t n = std::min<uint64_t>(load_be(Bytes(lb, 4), 0, nal_length_size), remaining);
    if (buf) {
      if (out + 4 + n > buf_size) {
        rc = SMP4FDS_ERR_BUF_SMALL;
        break;
      }
      std::memcpy(buf + out, kStart, 4);
      if (!f.read(buf + out + 4, n)) {
        rc = SMP4FDS_ERR_IO;
        break;
      }
    } else if (!f.skip(static_cast<int64_t>(n))) {
      rc = SMP4FDS_ERR_IO;
      break;
    }
    out += 4 + n;
    remaining -= n;
    if (out > UINT32_MAX) {
      rc = SMP4FDS_ERR_MALFORMED;
      break;
    }
  }
  if (rc == 0) {
    *out_size = static_cast<uint32_t>(out);
    if (!buf) return f.seek(p0) ? 0 : SMP4FDS_ERR_IO;
    int64_t now = 0;
    if (!f.tell(now) || now != p0 + sample_size) f.seek(p0 + sample_size);
    return 0;
  }
  *out_size = 0;
  f.seek(p0 + sample_size);
  return rc;
}

// ---- delivery -------------------------------------------------------------------------------

// The largest start-code form of `size` bytes of units behind
// `nal_length_size`-byte lengths: every unit may be empty, holding only its
// length field.
uint64_t annexb_bound(uint32_t size, uint32_t nal_length_size) {
  return size + uint64_t{4 - nal_length_size} * (size / nal_length_size);
}

// Reads a length-prefixed sample into buf with one host read and converts it
// there; buf holds annexb_bound bytes. 4-byte lengths become start codes
// where they stand. Shorter ones are read to the end of that room and the
// units moved forward one by one: each start code then lands on bytes
// already moved, as the room ahead of the unread units never falls below the
// growth still to come. false when the read falls short or the units are
// malformed: the stream is then back at the sample's start, for the
// unit-by-unit path to answer.
bool read_in_place(Stream& s, int64_t pos, uint8_t* buf, uint32_t size, uint32_t nal_length_size, uint32_t* out) {
  const uint32_t n = nal_length_size;
  const size_t room = static_cast<size_t>(annexb_bound(size, n) - size);
  uint8_t* in = buf + room;
  if (s.data.read(in, size)) {
    const Bytes stored(in, size);
    if (n == 4 && nal::to_annexb_in_place(std::span<uint8_t>(in, size), nal::Overrun::kCut)) {
      *out = size;
      return true;
    }
    const auto need = n == 4 ? std::nullopt : nal::annexb_size(stored, n, nal::Overrun::kCut);
    if (need) {
      size_t r = 0, w = 0;
      while (r < size) {
        const size_t len = std::min<size_t>(load_be(stored, r, n), size - r - n);
        std::memmove(buf + w + 4, in + r + n, len);
        std::memcpy(buf + w, nal::kStartCode, 4);
        r += n + len;
        w += 4 + len;
      }
      *out = static_cast<uint32_t>(w);
      return true;
    }
  }
  s.data_pos = -1;
  s.data.seek(pos);
  return false;
}

namespace {

// The size of the k-th sample after the current one when it is known without
// a host call: the default size, or an entry already in the size table's window.
uint32_t next_size_in_window(const Stream& s, uint32_t k) {
  if (!uses_size_table(s.track)) return s.track.default_size;
  Entry e;
  if (s.stsz.index() != s.cur.sample + 1 || !s.stsz.peek(k, e)) return UINT32_MAX;
  return static_cast<uint32_t>(e.a);
}

// The samples after the current one in its chunk: they follow it in the file.
uint32_t more_in_chunk(const Stream& s) {
  const Cursor& c = s.cur;
  const uint32_t count = s.track.sample_count();
  return c.chunk_left == 0 || c.sample >= count ? 0 : std::min(c.chunk_left - 1, count - c.sample - 1);
}

// The current sample's bytes from memory, read with the samples after it in
// its chunk; nullptr when it is read on its own into the host's buffer.
const uint8_t* sample_in_memory(Stream& s, const uint8_t* buf, uint32_t buf_size) {
  const Cursor& c = s.cur;
  const uint32_t nal = s.track.nal_length_size;
  if (c.size > kReadAheadSample) return nullptr;
  if (!nal && (!buf || c.size > buf_size)) return nullptr;  // nothing to read
  if (const uint8_t* p = s.ahead.find(c.offset, c.size)) return p;
  const uint32_t more = more_in_chunk(s);
  // A length-prefixed sample is worth reading alone into memory when its
  // units cannot be converted where they stand in the host's buffer.
  const bool alone = nal && (nal != 4 || !buf || buf_size < c.size);
  if (more == 0 && !alone) return nullptr;
  return held_sample(s, c.offset, c.size, more, s.file_size, next_size_in_window);
}

}  // namespace

int32_t sample_data(Stream& s, uint8_t* buf, uint32_t buf_size, uint32_t* size, int64_t* pts, int64_t* next_pts) {
  const Cursor& c = s.cur;
  uint32_t out = 0;
  int32_t rc = 0;
  if (c.size >= 1) {
    if (const uint8_t* p = sample_in_memory(s, buf, buf_size)) {
      if (const uint32_t nal = s.track.nal_length_size) {
        rc = annexb_from_memory(Bytes(p, c.size), nal, buf, buf_size, &out);
        if (rc == SMP4FDS_ERR_MALFORMED) {
          put(size, 0);
          return rc;
        }
      } else {
        std::memcpy(buf, p, c.size);
        out = c.size;
      }
      put(size, out);
      put(pts, c.time);
      put(next_pts, sat_add(c.time, c.duration));
      return rc;
    }
    if (!seek_data(s, c.offset)) return SMP4FDS_ERR_HANDLE;
    const uint32_t nal = s.track.nal_length_size;
    if (nal) {
      // With 4-byte lengths the frame keeps the sample's size; otherwise it is
      // measured first, so a small buffer is refused before anything is written.
      uint32_t measured = c.size;
      // Into a buffer that holds the largest form the sample can take: one
      // host read, the units converted in the buffer.
      if (buf && buf_size >= annexb_bound(c.size, nal) && read_in_place(s, c.offset, buf, c.size, nal, &out)) {
        s.data_pos = sat_add(c.offset, c.size);
        put(size, out);
        put(pts, c.time);
        put(next_pts, sat_add(c.time, c.duration));
        return 0;
      }
      if (!buf || nal != 4 || buf_size < c.size) {
        rc = h264_frm_read(s.data, nullptr, c.size, 0, nal, &measured);
        if (rc != 0) {
          s.data_pos = -1;
          put(size, 0);
          return rc;
        }
      }
      out = measured;
      if (buf && measured > buf_size) {
        rc = SMP4FDS_ERR_BUF_SMALL;
      } else if (buf) {
        rc = h264_frm_read(s.data, buf, c.size, buf_size, nal, &out);
        s.data_pos = rc == 0 ? sat_add(c.offset, c.size) : -1;
        if (rc != 0) {
          put(size, 0);
          return rc;
        }
      }
    } else {
      out = c.size;
      if (buf && c.size > buf_size) {
        rc = SMP4FDS_ERR_BUF_SMALL;
      } else if (buf) {
        if (!s.data.read(buf, c.size)) {
          s.data_pos = -1;
          return SMP4FDS_ERR_HANDLE;
        }
        s.data_pos = sat_add(c.offset, c.size);
      }
    }
  }
  put(size, out);
  put(pts, c.time);
  put(next_pts, sat_add(c.time, c.duration));
  return rc;
}

bool sample_fits(const Stream& s) {
  const Cursor& c = s.cur;
  return c.size <= kMaxSampleBytes && c.offset >= 0 &&
         range_within(static_cast<uint64_t>(c.offset), c.size, static_cast<uint64_t>(s.file_size));
}

int32_t get_frm_mp4(Stream& s, uint8_t* buf, uint32_t buf_size, uint32_t* size, int64_t* pts, int64_t* next_pts) {
  if (s.need_position) {
    if (sample_offset(s) != 0) {
      // After the movie's own samples, those of the fragments.
      if (!s.track.continues_in_fragments || !enter_fragments(s)) return SMP4_END;
      return get_frm_piff(s, buf, buf_size, size, pts, next_pts);
    }
    s.need_position = false;
  }
  // A sample the file cannot hold is malformed, in the size query and in the
  // read alike; the read passes it over.
  int32_t rc = 0;
  if (!sample_fits(s)) {
    put(size, 0);
    put(pts, s.cur.time);
    put(next_pts, sat_add(s.cur.time, s.cur.duration));
    rc = SMP4FDS_ERR_MALFORMED;
  } else {
    rc = sample_data(s, buf, buf_size, size, pts, next_pts);
  }
  if (!buf || rc == SMP4FDS_ERR_BUF_SMALL) return rc;  // nothing consumed
  // A sample that cannot be read is passed over, so the stream goes on.
  if (sample_next(s) != 0 && rc == 0) return SMP4_END;
  s.need_position = true;
  return rc;
}

// ---- open, close -----------------------------------------------------------------------------

void close(Stream* s) {
  if (!s) return;
  deinit(*s);
  destroy_object(s);
}

Stream* open_stream(const File& f, int32_t track, int32_t* err, const StreamKind& kind) {
  if (track < 0 || static_cast<uint32_t>(track) >= f.track_count || f.tracks[track].timescale < 1) {
    set_err(err, SMP4FDS_ERR_OPEN);
    return nullptr;
  }
  Stream* s = make_object<Stream>(ZEN_TAG_MP4_STREAM);
  if (!s) {
    set_err(err, SMP4FDS_ERR_NOMEM);
    return nullptr;
  }
  const int32_t rc = guard(SMP4FDS_ERR_OPEN, SMP4FDS_ERR_OPEN, [&]() -> int32_t {
    s->io = f.io;
    s->track = f.tracks[track];
    s->file = &f;
    s->file_size = f.file_size;
    s->self = s;
    s->get_frm = kind.get_frm;
    s->seek = kind.seek;
    return init(*s) == 0 && kind.start(*s) ? 0 : SMP4FDS_ERR_OPEN;
  });
  if (rc != 0) {
    close(s);
    set_err(err, SMP4FDS_ERR_OPEN);
    return nullptr;
  }
  set_err(err, 0);
  return s;
}

Stream* open_mp4(const File& f, int32_t track, int32_t* err) {
  static constexpr StreamKind kMovie{smp4fds_get_frm_mp4, smp4fds_seek_mp4, [](Stream& s) {
    if (start(s) != 0) return false;
    return !s.track.continues_in_fragments || movie_part_duration(s, s.movie_part_end);
  }};
  return open_stream(f, track, err, kMovie);
}

}  // namespace zen::mp4
