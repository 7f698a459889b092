// RealMedia streams: packets from the DATA chunks, the three kinds of
// frames (RealVideo from slices, RealAudio pieces of de-interleaved blocks
// or whole payloads, AAC access units), seeking by the INDX records and the
// key-frame tables.
#include "rm/stream.h"

#include <algorithm>
#include <cstring>

#include "common/bits.h"
#include "common/checked.h"
#include "common/idx_table.h"
#include "rm/header.h"

namespace zen::rm {
namespace {

constexpr uint8_t kKeyFlag = 0x02;
constexpr uint32_t kMaxVideoFrame = 32u << 20;
constexpr uint32_t kVideoHeader = 20;  // the frame header in front of the segment table
constexpr int kMaxKeySearch = 1024;


// --- packets ---------------------------------------------------------------

// Reads the next packet of this stream into s.packet. 0, 1 at the end of the
// data, -1 for a packet header that cannot be (or a read that falls short in
// it), SRMFDS_ERR_SHORT for a payload the file does not hold.
int32_t next_packet(Stream& s) {
  const File& f = *s.file;
  while (s.data_index < f.data.size()) {
    const DataChunk& d = f.data[s.data_index];
    if (s.pos < d.first_packet) s.pos = d.first_packet;
    if (s.pos + 12 > d.end) {
      if (d.next == 0) return 1;
      ++s.data_index;  // the chunks in file order
      continue;
    }
    uint8_t h[13];
    s.reader.seek(s.pos);
    if (!s.reader.read(h, 12)) return -1;
    const Bytes hb(h, 13);
    const uint16_t version = load_be16(hb, 0);
    const uint16_t length = load_be16(hb, 2);
    const uint16_t number = load_be16(hb, 4);
    const uint32_t header = version == 1 ? 13 : 12;
    if (length < header) return -1;  // a length of 0 would never move on
    const uint64_t start = s.pos;
    s.pos += length;
    if (number != s.number) continue;
    if (version == 1 && !s.reader.read(h + 12, 1)) return -1;
    const uint32_t payload = length - header;
    if (start + length > d.end) return SRMFDS_ERR_SHORT;
    s.packet.resize(payload);
    s.reader.seek(start + header);
    if (!s.reader.read(s.packet.data(), payload)) return SRMFDS_ERR_SHORT;
    s.packet_time = load_be32(hb, 6);
    s.packet_flags = h[11];
    s.packet_used = 0;
    s.have_packet = true;
    return 0;
  }
  return 1;
}

// A packet for a frame function: any trouble reading the packet header, or
// the end of the data, ends the stream.
int32_t fetch(Stream& s) {
  const int32_t rc = next_packet(s);
  if (rc == SRMFDS_ERR_SHORT) return rc;
  return rc == 0 ? 0 : SRMFDS_END;
}

void ready(Stream& s, uint32_t time) {
  s.frame_time = time;
  s.frame_ready = true;
}

// --- RealVideo ---------------------------------------------------------------

// A length, offset or time of a slice header: a flag for 14 bits, else 30.
uint32_t short_or_long(BitReader& br) { return br.read(1) ? br.read(14) : br.read(30); }

struct SliceHeader {
  uint32_t type = 0;
  uint32_t slices = 1;
  uint32_t slice = 1;
  bool broken = false;
  uint32_t frame_length = 0;
  uint32_t part_length = 0;
  uint32_t offset = 0;
  uint32_t own_time = 0;
  uint32_t seq = 0;
  uint32_t header_bytes = 0;
};

bool read_slice_header(Bytes part, SliceHeader& h) {
  BitReader br(part);
  h.type = br.read(2);
  if (h.type == 0 || h.type == 2) {
    h.slices = br.read(7);
    h.slice = br.read(7);
    h.broken = br.read(1);
    h.frame_length = short_or_long(br);
    br.skip(1);
    const uint32_t second = short_or_long(br);
    h.seq = br.read(8);
    if (h.type == 2) h.part_length = second;
    h.offset = h.type == 0 ? second : 0;
  } else if (h.type == 1) {
    br.skip(6);
    h.seq = br.read(8);
  } else {
    br.skip(7);
    h.frame_length = short_or_long(br);
    br.skip(1);
    h.own_time = short_or_long(br);
    h.seq = br.read(8);
  }
  br.align();
  if (br.failed()) return false;
  h.header_bytes = uint32_t(br.bit_position() / 8);
  const uint32_t rest = uint32_t(part.size()) - h.header_bytes;
  if (h.type == 0 || h.type == 1) h.part_length = rest;
  if (h.type == 1) h.frame_length = rest;
  if (h.type == 3) h.part_length = h.frame_length;
  if (h.type == 2) {
    if (h.part_length > h.frame_length) return false;
    h.offset = h.frame_length - h.part_length;
  }
  return h.slices >= 1 && h.slice >= 1 && h.part_length <= rest;
}

struct VideoFrame {
  bool started = false;
  SliceHeader first;
  std::vector<uint8_t> data;
  std::vector<std::pair<uint32_t, uint32_t>> segments;  // per slice {1, offset}, {0, 0} when missing
  uint32_t time = 0;       // of the packet that held slice 1 (or the frame's own)
  uint16_t flags = 0;
  bool one_segment = false;
  uint32_t last_slice = 0;  // the highest slice number gathered
};

void put_be32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 3; i >= 0; --i) out.push_back(uint8_t(v >> (8 * i)));
}

void finish_video(Stream& s, VideoFrame& v, uint32_t host_time) {
  // A frame a last part ended has the slices that came.
  const size_t nseg = v.one_segment ? 1 : std::min<size_t>(v.segments.size(), v.last_slice);
  std::vector<uint8_t>& out = s.frame;
  out.clear();
  out.reserve(kVideoHeader + 8 * nseg + v.data.size());
  uint32_t seq = v.first.seq + 256 * s.seq_wraps;
  put_be32(out, uint32_t(kVideoHeader + 8 * nseg + v.data.size()));
  put_be32(out, v.time);
  out.push_back(uint8_t(seq >> 8));
  out.push_back(uint8_t(seq));
  out.push_back(uint8_t(v.flags >> 8));
  out.push_back(uint8_t(v.flags));
  put_be32(out, 0);
  put_be32(out, uint32_t(nseg));
  for (size_t i = 0; i < nseg; ++i) {
    put_be32(out, v.segments[i].first);
    put_be32(out, v.segments[i].second);
  }
  out.insert(out.end(), v.data.begin(), v.data.end());
  if (v.first.seq == 255) ++s.seq_wraps;
  ready(s, host_time);
}

int32_t video_frame(Stream& s) {
  VideoFrame v;
  for (;;) {
    if (!s.have_packet || s.packet_used >= s.packet.size()) {
      s.have_packet = false;
      const int32_t rc = fetch(s);
      if (rc != 0) return rc;
    }
    const Bytes part = Bytes(s.packet).subspan(s.packet_used);
    SliceHeader h;
    if (!read_slice_header(part, h) || h.frame_length > kMaxVideoFrame) {
      s.have_packet = false;  // the rest of this packet cannot be cut into parts
      if (v.started) return SRMFDS_ERR_BAD;
      continue;
    }
    const Bytes bytes = part.subspan(h.header_bytes, h.part_length);
    s.packet_used += h.header_bytes + h.part_length;
    if (!v.started) {
      if (h.slice != 1) {
        s.have_packet = false;  // a frame starts at its first slice
        continue;
      }
      v.started = true;
      v.first = h;
      const bool whole = h.type == 1 || h.type == 3;
      v.segments.assign(whole || h.broken ? 1 : h.slices, {0, 0});
      v.one_segment = whole || h.broken;
      v.time = h.type == 3 ? h.own_time : s.packet_time;
      v.flags = s.packet_flags;
    }
    if (v.data.size() + bytes.size() > v.first.frame_length && v.first.frame_length) return SRMFDS_ERR_BAD;
    if (!(h.type == 2 && h.broken) && h.slice - 1 < v.segments.size()) v.segments[h.slice - 1] = {1, h.offset};
    v.data.insert(v.data.end(), bytes.begin(), bytes.end());
    v.last_slice = std::max(v.last_slice, h.slice);
    // A whole frame, the last slice, or a last part completes the frame.
    const bool done = h.type == 1 || h.type == 3 || h.type == 2 || h.slice >= v.first.slices;
    if (!done) continue;
    if (v.data.empty()) return SRMFDS_ERR_BAD;
    finish_video(s, v, h.type == 3 ? h.own_time : s.packet_time);
    return 0;
  }
}

// --- RealAudio ---------------------------------------------------------------

int32_t reorder_block(Stream& s) {
  const AudioHeader& a = s.audio;
  std::vector<uint8_t> out(s.block.size());
  if (s.voice) {
    // 96 units of the block, a unit being whole bytes or nibbles.
    const uint32_t bits = a.frame_size / 2;
    const uint32_t nibbles = bits % 8 == 0 ? bits / 8 * 2 : bits / 4;
    if (nibbles == 0 || uint64_t(nibbles) * 96 > uint64_t(s.block.size()) * 2) return SRMFDS_ERR_BAD;
    auto get = [&](uint64_t n) { return (s.block[n / 2] >> ((n & 1) ? 0 : 4)) & 0xF; };
    out = s.block;
    for (uint32_t i = 0; i < 96; ++i)
      for (uint32_t k = 0; k < nibbles; ++k) {
        const uint64_t dst = uint64_t(i) * nibbles + k, src = uint64_t(srmf_ra_voice_interleave[i]) * nibbles + k;
        const uint8_t v = uint8_t(get(src));
        uint8_t& byte = out[dst / 2];
        byte = (dst & 1) ? uint8_t((byte & 0xF0) | v) : uint8_t((byte & 0x0F) | (v << 4));
      }
  } else {
    const uint32_t sub = a.sub_packet_size ? a.sub_packet_size : a.frame_size;
    for (size_t i = 0; i < s.interleave.size(); ++i) {
      const uint64_t from = uint64_t(s.interleave[i]) * sub, to = uint64_t(i) * sub;
      if (from + sub > s.block.size() || to + sub > out.size()) return SRMFDS_ERR_BAD;
      std::memcpy(out.data() + to, s.block.data() + from, sub);
    }
  }
  s.block.swap(out);
  return 0;
}

int32_t read_block(Stream& s) {
  const AudioHeader& a = s.audio;
  const uint32_t height = a.sub_packet_height, frame = a.frame_size;
  s.block.assign(size_t(height) * frame, 0);
  s.block_times.assign(height, 0);
  for (uint32_t k = 0; k < height; ++k) {
    s.have_packet = false;
    const int32_t rc = fetch(s);
    if (rc != 0) return rc;
    if (s.packet.size() != frame) return SRMFDS_ERR_NOT_OPEN;  // every payload of a block is one frame
    std::memcpy(s.block.data() + size_t(k) * frame, s.packet.data(), frame);
    s.block_times[k] = s.packet_time;
  }
  s.have_packet = false;
  // One time for the whole block: spread the packets by their playing time.
  if (height >= 2 && s.block_times[0] == s.block_times[height - 1] && a.bytes_per_minute >= 60) {
    const uint32_t per_second = a.bytes_per_minute / 60;
    const uint32_t step = frame * 1000 / per_second;
    for (uint32_t k = 1; k < height; ++k) s.block_times[k] = s.block_times[0] + k * step;
  }
  const int32_t rc = reorder_block(s);
  if (rc != 0) return rc;
  s.block_pieces = height;
  s.block_next = 0;
  return 0;
}

int32_t audio_frame(Stream& s) {
  if (!reorders(s)) {
    // A payload as it comes is one frame.
    s.have_packet = false;
    const int32_t rc = fetch(s);
    if (rc != 0) return rc;
    s.frame.assign(s.packet.begin(), s.packet.end());
    s.have_packet = false;
    ready(s, s.packet_time);
    return 0;
  }
  if (s.block_next >= s.block_pieces) {
    const int32_t rc = read_block(s);
    if (rc != 0) return rc;
  }
  const uint32_t frame = s.audio.frame_size;
  const auto* p = s.block.data() + size_t(s.block_next) * frame;
  s.frame.assign(p, p + frame);
  ready(s, s.block_times[s.block_next]);
  ++s.block_next;
  return 0;
}

// --- AAC ---------------------------------------------------------------------

int32_t aac_frame(Stream& s) {
  if (!s.have_packet || s.unit_next >= s.units.size()) {
    s.have_packet = false;
    const int32_t rc = fetch(s);
    if (rc != 0) return rc;
    ByteCursor c(s.packet);
    const uint32_t count = c.u16be() >> 4;
    s.units.clear();
    s.unit_next = 0;
    if (count == 0 || count > kMaxAacUnits) {
      s.have_packet = false;
      return SRMFDS_ERR_NOT_OPEN;
    }
    uint64_t total = 0;
    for (uint32_t i = 0; i < count; ++i) {
      s.units.push_back(c.u16be());
      total += s.units.back();
    }
    if (!c.ok() || total > c.remaining()) {
      s.have_packet = false;
      s.units.clear();
      return SRMFDS_ERR_NOT_OPEN;
    }
    s.packet_used = uint32_t(c.position());
  }
  const uint16_t n = s.units[s.unit_next++];
  const auto* p = s.packet.data() + s.packet_used;
  s.frame.assign(p, p + n);
  s.packet_used += n;
  ready(s, s.packet_time);
  return 0;
}

int32_t make_frame(Stream& s) {
  switch (s.frames) {
    case FrameKind::kVideo: return video_frame(s);
    case FrameKind::kRealAudio: return audio_frame(s);
    case FrameKind::kAac: return aac_frame(s);
    default: return SRMFDS_END;
  }
}

// --- seeking ---------------------------------------------------------------

void clear_state(Stream& s) {
  s.have_packet = false;
  s.frame_ready = false;
  s.frame.clear();
  s.block_pieces = s.block_next = 0;
  s.units.clear();
  s.unit_next = 0;
}

void rewind(Stream& s) {
  s.data_index = 0;
  s.pos = s.file->data.empty() ? 0 : s.file->data[0].first_packet;
  clear_state(s);
}

bool load_search(Stream& s) {
  if (s.search_loaded) return !s.search.empty();
  File& f = *s.file;
  s.search.clear();
  for (const IndexChunk& x : f.index) {
    if (x.stream != s.number) continue;
    const uint64_t room = x.size > kIndexHeader ? (x.size - kIndexHeader) / kIndexRecord : 0;
    const uint32_t n = uint32_t(std::min<uint64_t>(x.records, room));
    std::vector<uint8_t> raw(size_t(n) * kIndexRecord);
    s.reader.seek(x.first_record);
    if (!s.reader.read(raw.data(), raw.size())) {
      s.search.clear();
      break;
    }
    for (uint32_t i = 0; i < n; ++i) {
      const Bytes r = Bytes(raw).subspan(size_t(i) * kIndexRecord, kIndexRecord);
      s.search.push_back({load_be32(r, 2), load_be32(r, 6), load_be32(r, 10), load_be16(r, 0)});
    }
  }
  s.search_loaded = true;
  return !s.search.empty();
}

void go_to_record(Stream& s, int32_t i, int64_t* actual) {
  s.search_current = i;
  const IndexRecord& r = s.search[size_t(i)];
  *actual = int64_t(r.time) * 10'000;
  s.pos = r.offset;
  s.data_index = 0;
  clear_state(s);
}

}  // namespace

int32_t open_stream(Stream& s) {
  File& f = *s.file;
  s.handle = f.io.open(&f.io, ZEN_OPEN_TRACK);
  if (!s.handle) return SRMFDS_ERR_SHORT;
  s.reader.reset(&f.io, s.handle, true);
  rewind(s);
  s.open = true;
  return 0;
}

void close_stream(Stream& s) {
  if (s.handle) s.file->io.close(s.handle);
  s.handle = nullptr;
  s.open = false;
  s.search.clear();
  s.search_loaded = false;
  clear_state(s);
  s.packet = {};
  s.block = {};
}

int32_t get_frame(Stream& s, uint8_t* buf, int32_t capacity, uint32_t* size, uint64_t* start, uint64_t* end) {
  *size = 0;
  if (!s.frame_ready) {
    const int32_t rc = make_frame(s);
    if (rc != 0) return rc;
  }
  const uint32_t n = uint32_t(s.frame.size());
  *size = n;
  const uint64_t t = uint64_t(s.frame_time) * 10'000;
  if (start && end) {
    *start = t;
    *end = t;
  }
  if (n < 1) {
    s.frame_ready = false;  // handed on as an empty frame
    return SRMFDS_ERR_EMPTY;
  }
  if (!buf) return 0;
  if (capacity < 0 || uint32_t(capacity) < n) return SRMFDS_ERR_BUF_SMALL;
  std::memcpy(buf, s.frame.data(), n);
  s.frame_ready = false;
  if (s.frames == FrameKind::kVideo) s.delivered_any = true;
  return 0;
}

int32_t search_index(Stream& s, int64_t time) {
  if (!load_search(s)) return -1;
  const int64_t ms = time / 10'000;
  if (ms >= 1 && ms <= int64_t(s.search[0].time)) return 0;
  const auto it = std::upper_bound(s.search.begin(), s.search.end(), ms,
                                   [](int64_t t, const IndexRecord& r) { return t < int64_t(r.time); });
  return it == s.search.begin() ? -1 : int32_t(it - s.search.begin() - 1);
}

int32_t seek(Stream& s, int64_t* time, int64_t* actual, int32_t mode) {
  if (time && *time <= 0) {
    rewind(s);
    *actual = 0;
    return 0;
  }
  const bool indexed = !s.file->index.empty() && load_search(s);
  if (mode == SRMFDS_SEEK_FORWARD && !indexed) {
    // Without an index: the next frame from a key-frame packet, video only.
    if (time || s.kind != SRMFD_KIND_VIDEO) return SRMFDS_ERR_BAD;
    for (int i = 0; i < kMaxKeySearch; ++i) {
      s.frame_ready = false;
      const int32_t rc = make_frame(s);
      if (rc == SRMFDS_END) return rc;
      if (rc != 0) continue;
      if (load_be16(Bytes(s.frame), 10) & kKeyFlag) {
        *actual = int64_t(s.frame_time) * 10'000;
        return 0;
      }
    }
    s.frame_ready = false;
    return SRMFDS_ERR_BAD;
  }
  if (!indexed) return SRMFDS_ERR_BAD;
  const int32_t last = int32_t(s.search.size()) - 1;
  int32_t chosen = -1;
  switch (mode) {
    case SRMFDS_SEEK_AT_OR_BEFORE:
      if (!time) return SRMFDS_ERR_ARG;
      chosen = search_index(s, *time);
      break;
    case SRMFDS_SEEK_FORWARD:
      if (time) {
        chosen = search_index(s, *time);
        if (chosen >= 0 && int64_t(s.search[size_t(chosen)].time) * 10'000 < *time && chosen < last) ++chosen;
      } else {
        chosen = std::min(s.search_current + 1, last);
      }
      break;
    case SRMFDS_SEEK_BACKWARD:
      chosen = std::max(s.search_current - 1, 0);
      break;
    case SRMFDS_SEEK_NEAREST: {
      if (!time) return SRMFDS_ERR_ARG;
      chosen = search_index(s, *time);
      if (chosen >= 0 && chosen < last) {
        const int64_t before = *time - int64_t(s.search[size_t(chosen)].time) * 10'000;
        const int64_t after = int64_t(s.search[size_t(chosen) + 1].time) * 10'000 - *time;
        if (after < before) ++chosen;
      }
      break;
    }
    default:
      return SRMFDS_ERR_BAD;
  }
  if (chosen < 0) return SRMFDS_ERR_BAD;
  go_to_record(s, chosen, actual);
  return 0;
}

int32_t idx_table(Stream& s, uint8_t* buf, int32_t capacity, int32_t* size, uint32_t* count) {
  if (size) *size = 0;
  if (count) *count = 0;
  if (s.kind != SRMFD_KIND_VIDEO) return SRMFDS_ERR_BAD;
  if (s.file->index.empty() || !load_search(s)) return SRMFDS_ERR_BAD;
  std::vector<zen_idx_entry> table;
  table.reserve(s.search.size());
  for (const IndexRecord& r : s.search) table.push_back({0, int64_t(r.time) * 10'000});
  uint32_t bytes = 0;
  const int32_t rc = deliver_idx_table(table, reinterpret_cast<zen_idx_entry*>(buf),
                                       capacity < 0 ? 0 : uint32_t(capacity), &bytes, count,
                                       {SRMFDS_ERR_BUF_SMALL, SRMFDS_ERR_BAD});
  if (size) *size = int32_t(bytes);
  return rc;
}


}  // namespace zen::rm
