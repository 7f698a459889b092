#include "flv/stream.h"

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

bool next_frame_tag(Stream& s, zen_flv_tag& out) {
  const int64_t end = s.track.file_size;
  int64_t pos = s.scan_pos;
  for (;;) {
    if (pos < 0 || pos >= end || !s.host().seek(pos)) return false;
    zen_flv_tag t{};
    if (read_tag(s.host(), t) != 0) return false;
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
  uint32_t prev = 0;
  if (!s.host().seek(s.cur.pos + kTagHeaderSize + s.cur.data_size) || !s.host().be32(prev)) return;
  zen_flv_tag t{};
  if (!next_frame_tag(s, t)) return;
  s.ahead = t;
  s.pending = true;
  if (next_pts) *next_pts = t.time;
}

bool read_payload(Stream& s, int64_t at, uint32_t n) {
  if (!range_within(static_cast<uint64_t>(at), n, static_cast<uint64_t>(s.track.file_size))) return false;
  s.scratch.resize(n);
  return s.host().seek(at) && s.host().read(s.scratch.data(), n);
}

// An H.264 tag's frame: length-prefixed NAL units in start-code form, a
// sequence header as start-code parameter sets, anything else empty.
// Measures (buf NULL) or writes; false when the tag cannot be read.
bool avc_frame(Stream& s, uint8_t* buf, uint32_t& size) {
  const zen_flv_tag& t = s.cur;
  if (t.data_size < 6) return false;
  const int64_t payload_at = t.pos + kTagHeaderSize + 5;
  const uint32_t payload = t.data_size - 5;
  uint8_t head[4];
  if (!s.host().seek(t.pos + kTagHeaderSize + 1) || !s.host().read(head, 4)) return false;
  if (head[0] > 1) {
    size = 0;  // neither NAL units nor a sequence header: an empty frame
    return true;
  }
  // The payload stays in memory from the size query to the delivery.
  if (!s.scratch_ready) {
    if (!read_payload(s, payload_at, payload)) return false;
    s.scratch_ready = true;
  }
  switch (head[0]) {
    case 1: {
      // Length-prefixed NAL units; a length past the payload is cut there.
      const Bytes in(s.scratch.data(), s.scratch.size());
      const auto n = buf ? nal::to_annexb(in, s.track.nal_length_size, std::span<uint8_t>(buf, size), nal::Overrun::kCut)
                         : nal::annexb_size(in, s.track.nal_length_size, nal::Overrun::kCut);
      if (!n || *n > UINT32_MAX) return false;
      size = static_cast<uint32_t>(*n);
      return true;
    }
    default: {
      zen_flv_rdbuf rb{s.scratch.data(), static_cast<uint32_t>(s.scratch.size()), 0, 0, 0};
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

// The size of cur's frame; false when it cannot be read.
bool measure(Stream& s, uint32_t& size) {
  if (is_avc(s.track)) {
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
    if (!measure(s, s.frame_size)) return end_of_data(s);
  }
  if (pts) *pts = s.cur.time;
  if (next_pts) *next_pts = s.cur.time;
  *size = s.frame_size;
  if (!buf) return SFLV_OK;
  if (buf_size < 0 || static_cast<uint32_t>(buf_size) < s.frame_size) return SFLVDS_ERR_BUF_SMALL;

  if (is_avc(s.track)) {
    uint32_t n = s.frame_size;
    if (!avc_frame(s, buf, n)) return end_of_data(s);
    *size = n;
  } else {
    const int64_t at = s.cur.pos + kTagHeaderSize + (is_aac(s.track) ? 2 : 1);
    if (!range_within(static_cast<uint64_t>(at), s.frame_size, static_cast<uint64_t>(s.track.file_size)) ||
        !s.host().seek(at) || !s.host().read(buf, s.frame_size))
      return end_of_data(s);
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
