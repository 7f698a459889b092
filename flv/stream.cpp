#include "flv/stream.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "common/block_list.h"
#include "common/checked.h"
#include "common/cursor.h"
#include "flv/codecs.h"
#include "flv/tags.h"
#include "common/nal.h"

namespace zen::flv {

Stream::~Stream() {
  mblk::release(&index);
  delete[] config;
}

bool is_avc(const zen_flv_track& t) { return t.tag_type == SFLV_TAG_VIDEO && t.codec_tag == fourcc("h264"); }
bool is_aac(const zen_flv_track& t) { return t.tag_type == SFLV_TAG_AUDIO && t.codec_tag == kTagAac; }

namespace {

int64_t key_of(const void* e) { return static_cast<const KeyPoint*>(e)->time; }

// The key-frame table of onMetaData, when its first position starts a tag.
int32_t build_index(Stream& s, const zen_flv_meta& m) {
  if (m.filepositions.count == 0 || m.times.count == 0) return 0;
  const int64_t here = s.host().position();
  uint8_t b = 0;
  const bool seen = s.host().seek(to_i64(m.filepositions.values[0])) && s.host().read(&b, 1);
  if (!s.host().seek(here)) return SFLVDS_ERR_IO;
  if (!seen || (b != SFLV_TAG_AUDIO && b != SFLV_TAG_VIDEO && b != SFLV_TAG_SCRIPT)) return 0;
  if (mblk::init(&s.index, sizeof(KeyPoint)) != 0) return SFLVDS_ERR_NOMEM;
  const uint32_t n = std::min(m.filepositions.count, m.times.count);
  for (uint32_t i = 0; i < n; ++i) {
    const KeyPoint k{to_i64(m.times.values[i] * 10'000'000.0), to_i64(m.filepositions.values[i])};
    if (mblk::add(&s.index, &k, mblk::kFlv) != 0) return SFLVDS_ERR_NOMEM;
  }
  if (mblk::build_index(&s.index, key_of) != 0) return SFLVDS_ERR_NOMEM;
  return 0;
}

// Ends the stream: get_frm answers 1 until a seek.
int32_t end_of_data(Stream& s) {
  s.ended = true;
  s.pending = false;
  return SFLV_END;
}

}  // namespace

namespace {

// Body bytes of the track's next tag the frame path looks at before it
// reads the frame: an H.264 tag's packet type and composition time.
size_t head_bytes(const Stream& s) { return is_avc(s.track) ? 5 : 0; }

// File bytes [at, at + n) when the window holds them.
const uint8_t* in_window(const Stream& s, int64_t at, size_t n) {
  if (at < s.win_pos) return nullptr;
  const uint64_t off = static_cast<uint64_t>(at - s.win_pos);
  if (off > s.win_len || n > s.win_len - off) return nullptr;
  return s.win + off;
}

// Reads up to `want` bytes from at into the window (no further than the
// file's end); false when not even `need` of them can be had.
bool fill(Stream& s, int64_t at, size_t need, size_t want) {
  const int64_t end = s.track.file_size;
  if (at < 0 || at >= end) return false;
  want = std::min({std::max(want, need), kStreamWindow, static_cast<size_t>(end - at)});
  if (want < need) return false;
  s.win_pos = at;
  s.win_len = 0;
  if (s.host().seek(at) && s.host().read(s.win, want)) {
    s.win_len = want;
    return true;
  }
  // A host that holds less than its size said: the bytes needed alone.
  if (want == need || !s.host().seek(at) || !s.host().read(s.win, need)) return false;
  s.win_len = need;
  return true;
}

// Whether the track's last tags came close together: few bytes of other
// tags between them (or none, in a run of the track's own tags). A host read
// then costs more than copying the bytes of a few tags, so reads reach over
// several of them.
bool close_together(const Stream& s) {
  for (const uint32_t g : s.gaps)
    if (g > kCloseGap) return false;
  return true;
}

// How far a read for a missing tag header reaches: that tag and the header
// after it when the tag is like the track's last one, or several tags when
// the track's tags came close together lately (up to kReadAhead).
size_t read_ahead(const Stream& s) {
  const uint64_t last = s.cur.data_size;
  if (last == 0 || close_together(s)) return kReadAhead;
  const uint64_t tag = kTagHeaderSize + head_bytes(s) + last + last / 4;
  return static_cast<size_t>(std::min<uint64_t>(tag + 4 + kTagHeaderSize + head_bytes(s), kReadAhead));
}

}  // namespace

const uint8_t* peek(Stream& s, int64_t at, size_t n) {
  if (const uint8_t* p = in_window(s, at, n)) return p;
  return fill(s, at, n, read_ahead(s)) ? s.win : nullptr;
}

namespace {

// File bytes [a, b) into dst: what the window holds of their start is
// copied, the rest comes in one host read. That read takes `tail` bytes
// after b as well, which become the window: into dst when it has room for
// them, else, for a small frame, through the window. False when the bytes
// cannot be had.
bool fetch(Stream& s, int64_t a, int64_t b, uint8_t* dst, size_t room, size_t tail) {
  const size_t n = static_cast<size_t>(b - a);
  size_t done = 0;
  if (a >= s.win_pos && static_cast<uint64_t>(a - s.win_pos) < s.win_len) {
    const size_t off = static_cast<size_t>(a - s.win_pos);
    done = std::min(n, s.win_len - off);
    std::memcpy(dst, s.win + off, done);
    if (done == n) return true;
  }
  const int64_t from = a + static_cast<int64_t>(done);
  const size_t rest = n - done;
  tail = std::min({tail, kStreamWindow, static_cast<size_t>(std::max<int64_t>(s.track.file_size - b, 0))});
  if (tail > room - n && rest + tail <= kStreamWindow) {
    if (!fill(s, from, rest, rest + tail)) return false;
    std::memcpy(dst + done, s.win, rest);
    return true;
  }
  tail = std::min(tail, room - n);
  if (!s.host().seek(from)) return false;
  if (tail > 0) {
    if (s.host().read(dst + done, rest + tail)) {
      std::memcpy(s.win, dst + n, tail);
      s.win_pos = b;
      s.win_len = tail;
      return true;
    }
    if (!s.host().seek(from)) return false;
  }
  return s.host().read(dst + done, rest);
}

// Bytes after a frame's body its read takes along: the PreviousTagSize, the
// other tracks' tags before the track's next tag when they were few bytes
// lately (with room to spare: what passes the next tag's header is the start
// of its frame, delivered from the window), and that tag's header and first
// body bytes; for a small frame of a track whose tags came close together,
// the tags after it up to kReadAhead bytes.
size_t tail_of(const Stream& s, uint32_t frame) {
  if (close_together(s) && uint64_t{frame} + static_cast<uint64_t>(kTagOverhead) <= kReadAhead / 2) return kReadAhead;
  uint64_t gap = 0;
  for (const uint32_t g : s.gaps) gap = std::max<uint64_t>(gap, g);
  const uint64_t most = std::min<uint64_t>(kMaxGapRead, std::max<uint64_t>(frame / 8, 1024));
  gap = gap > most ? 0 : std::min(most, gap + gap / 4 + 64);
  return static_cast<size_t>(4 + gap + kTagHeaderSize + head_bytes(s));
}

}  // namespace

bool next_frame_tag(Stream& s, zen_flv_tag& out) {
  const int64_t end = s.track.file_size;
  int64_t pos = s.scan_pos;
  for (;;) {
    if (pos < 0 || pos >= end) return false;
    const uint8_t* h = peek(s, pos, kTagHeaderSize);
    if (!h) return false;
    const zen_flv_tag t = parse_tag_header(h, pos);
    if (t.type == s.track.tag_type) {
      out = t;
      return true;
    }
    pos = tag_end(t);
  }
}

namespace {

// After a frame: the PreviousTagSize behind it, then the next tag of the
// track, which becomes the pending lookahead.
void look_ahead(Stream& s, int64_t* next_pts) {
  s.scan_pos = tag_end(s.cur);
  if (!peek(s, s.cur.pos + kTagHeaderSize + s.cur.data_size, 4)) return;
  zen_flv_tag t{};
  if (!next_frame_tag(s, t)) return;
  s.gaps[s.gap_at] = static_cast<uint32_t>(std::min<int64_t>(t.pos - s.scan_pos, UINT32_MAX));
  s.gap_at = (s.gap_at + 1) % kGapHistory;
  s.ahead = t;
  s.pending = true;
  if (next_pts) *next_pts = t.time;
}

bool read_payload(Stream& s, int64_t at, uint32_t n) {
  if (!range_within(static_cast<uint64_t>(at), n, static_cast<uint64_t>(s.track.file_size))) return false;
  // With room for the bytes after the payload, which the same read takes.
  const size_t tail = tail_of(s, n);
  if (s.scratch.size() < size_t{n} + tail) s.scratch.resize(size_t{n} + tail);
  s.scratch_len = n;
  return fetch(s, at, at + n, s.scratch.data(), s.scratch.size(), tail);
}

// An H.264 tag's frame from its payload in memory: length-prefixed NAL units
// in start-code form, a sequence header as start-code parameter sets,
// anything else empty. Measures (buf NULL) or writes; false when the tag
// cannot be read.
bool avc_frame(Stream& s, uint8_t* buf, uint32_t& size) {
  const zen_flv_tag& t = s.cur;
  const int64_t payload_at = t.pos + kTagHeaderSize + 5;
  const uint32_t payload = t.data_size - 5;
  if (s.avc_packet > 1) {
    size = 0;  // neither NAL units nor a sequence header: an empty frame
    return true;
  }
  // The payload stays in memory from the size query to the delivery.
  if (!s.scratch_ready) {
    if (!read_payload(s, payload_at, payload)) return false;
    s.scratch_ready = true;
  }
  switch (s.avc_packet) {
    case 1: {
      // Length-prefixed NAL units; a length past the payload is cut there.
      const Bytes in(s.scratch.data(), s.scratch_len);
      const auto n = buf ? nal::to_annexb(in, s.track.nal_length_size, std::span<uint8_t>(buf, size), nal::Overrun::kCut)
                         : nal::annexb_size(in, s.track.nal_length_size, nal::Overrun::kCut);
      if (!n || *n > UINT32_MAX) return false;
      size = static_cast<uint32_t>(*n);
      return true;
    }
    default: {
      zen_flv_rdbuf rb{s.scratch.data(), static_cast<uint32_t>(s.scratch_len), 0, 0, 0};
      zen_flv_track probe = s.track;
      uint32_t out = 0;
      if (sh_video_avc_dec_cfg(&probe, &rb, nullptr, &out, nullptr, nullptr) != 0) return false;
      if (buf) {
        if (out > size) return false;
        rb.pos = 0;
        if (sh_video_avc_dec_cfg(&probe, &rb, reinterpret_cast<uint32_t*>(buf), &out, nullptr, nullptr) != 0)
          return false;
        s.track.nal_length_size = probe.nal_length_size;
      }
      size = out;
      return true;
    }
  }
}

// Whether an H.264 frame is read straight into the caller's buffer and its
// 4-byte lengths rewritten there: the start-code form then has the payload's
// size (or the payload is malformed).
bool avc_in_place(const Stream& s, const uint8_t* buf, int32_t buf_size) {
  return s.avc_packet == 1 && s.track.nal_length_size == 4 && buf && buf_size >= 0 &&
         static_cast<uint32_t>(buf_size) >= s.cur.data_size - 5;
}

// The size of cur's frame; false when it cannot be read.
bool measure(Stream& s, const uint8_t* buf, int32_t buf_size, uint32_t& size) {
  if (is_avc(s.track)) {
    if (s.cur.data_size < 6) return false;
    const uint8_t* head = peek(s, s.cur.pos + kTagHeaderSize, 5);
    if (!head) return false;
    s.avc_packet = head[1];
    if (avc_in_place(s, buf, buf_size)) {
      size = s.cur.data_size - 5;
      return true;
    }
    size = 0;
    return avc_frame(s, nullptr, size);
  }
  size = s.cur.data_size - (is_aac(s.track) ? 2 : 1);
  return true;
}

}  // namespace

int32_t open_stream(Stream& s, File& f, uint32_t index) {
  s.file = &f;
  s.io = f.io;
  if (!s.handle.open(&s.io, f.tracks[index].tag_type == SFLV_TAG_VIDEO ? ZEN_OPEN_VIDEO_TRACK : ZEN_OPEN_TRACK))
    return SFLVDS_ERR_IO;
  s.host_file.emplace(&s.io, s.handle.handle());
  if (const int32_t rc = build_index(s, f.meta); rc != 0) return rc;
  s.track = f.tracks[index];
  s.track.config = nullptr;
  if (f.tracks[index].config_size > 0 && f.tracks[index].config) {
    s.config = new (std::nothrow) uint8_t[f.tracks[index].config_size];
    if (!s.config) return SFLVDS_ERR_NOMEM;
    std::memcpy(s.config, f.tracks[index].config, f.tracks[index].config_size);
    s.track.config = s.config;
  } else {
    s.track.config_size = 0;
  }
  if (f.duration < s.track.duration) f.duration = s.track.duration;
  s.first_frame = s.track.first_tag;
  if (!s.host().seek(s.first_frame)) return SFLVDS_ERR_IO;
  s.scan_pos = s.first_frame;
  s.need_next = true;
  for (uint32_t& g : s.gaps) g = UINT32_MAX;  // nothing seen yet: no run
  return 0;
}

int32_t get_frame(Stream& s, uint8_t* buf, int32_t buf_size, uint32_t* size, int64_t* pts, int64_t* next_pts) {
  if (s.ended) return SFLV_END;
  if (s.need_next) {
    if (s.pending) {
      s.cur = s.ahead;
      s.pending = false;
    } else if (!next_frame_tag(s, s.cur)) {
      return end_of_data(s);
    }
    s.need_next = false;
    s.scratch_ready = false;
    s.frame_size = 0;
    // A tag too short to hold a frame, or whose body the file cannot hold,
    // ends the data.
    if (s.cur.data_size < 2) return end_of_data(s);
    if (!range_within(static_cast<uint64_t>(s.cur.pos) + kTagHeaderSize, s.cur.data_size,
                      static_cast<uint64_t>(s.track.file_size)))
      return end_of_data(s);
    if (!measure(s, buf, buf_size, s.frame_size)) return end_of_data(s);
  }
  const int64_t body_end = s.cur.pos + kTagHeaderSize + s.cur.data_size;
  const size_t room = buf_size > 0 ? static_cast<size_t>(buf_size) : 0;
  const bool in_place = is_avc(s.track) && !s.scratch_ready && avc_in_place(s, buf, buf_size);
  if (in_place) {
    // The payload goes straight into buf (which holds it: see avc_in_place);
    // its lengths become start codes there. A malformed frame ends the data
    // before any output is set, as the size query's check does.
    const int64_t at = body_end - s.frame_size;
    if (!fetch(s, at, body_end, buf, room, tail_of(s, s.frame_size)) ||
        !nal::to_annexb_in_place(std::span<uint8_t>(buf, s.frame_size), nal::Overrun::kCut))
      return end_of_data(s);
  }
  if (pts) *pts = s.cur.time;
  if (next_pts) *next_pts = s.cur.time;
  *size = s.frame_size;
  if (!buf) return SFLV_OK;
  if (buf_size < 0 || static_cast<uint32_t>(buf_size) < s.frame_size) return SFLVDS_ERR_BUF_SMALL;

  if (in_place) {
    // Delivered above.
  } else if (is_avc(s.track)) {
    uint32_t n = s.frame_size;
    if (!avc_frame(s, buf, n)) return end_of_data(s);
    *size = n;
  } else {
    if (!fetch(s, body_end - s.frame_size, body_end, buf, room, tail_of(s, s.frame_size))) return end_of_data(s);
  }
  s.need_next = true;
  s.scratch_ready = false;
  look_ahead(s, next_pts);
  return SFLV_OK;
}

std::vector<zen_idx_entry> idx_entries(const Stream& s) {
  std::vector<zen_idx_entry> out;
  out.reserve(s.index.elem_count);
  for (const void* e = mblk::first(&s.index); e; e = mblk::next(&s.index, e))
    out.push_back({0, static_cast<const KeyPoint*>(e)->time});
  return out;
}

}  // namespace zen::flv
