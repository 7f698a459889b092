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

constexpr uint32_t kPeek = 32;          // a packet header and the first bytes of its payload (a slice header)
constexpr uint32_t kPeekAudio = 16;     // a packet header
constexpr uint32_t kSliceHeadMax = 16;  // a slice header takes at most 11 bytes
constexpr uint32_t kSpeculate = 2048;   // this stream's packets up to this length come with the header read
constexpr uint32_t kReadThrough = 2048; // other streams' packets up to this much between two of ours are read through
constexpr uint32_t kWindow = kSpeculate + kReadThrough + 2 * kPeek;
constexpr uint32_t kSlack = kWindow;    // room behind a buffer's contents for the bytes that follow

struct Head {
  uint64_t start = 0;    // file position of the packet
  uint32_t header = 12;  // 13 for version 1
  uint32_t payload = 0;
  uint32_t time = 0;
  uint8_t flags = 0;
};

// Grows a buffer to at least n bytes; it never shrinks, so the zero-fill of
// its growth is paid once.
uint8_t* room_for(std::vector<uint8_t>& v, size_t n) {
  if (v.size() < n) v.resize(std::max(n, v.size() + v.size() / 2));
  return v.data();
}

// How many bytes from pos the window holds.
uint32_t held(const Stream& s, uint64_t pos) {
  if (pos < s.window_pos || pos - s.window_pos >= s.window_len) return 0;
  return uint32_t(s.window_len - (pos - s.window_pos));
}
const uint8_t* window_at(const Stream& s, uint64_t pos) { return s.window.data() + (pos - s.window_pos); }

// Reads up to n bytes at pos into the window (at least `need` of them, else
// false).
bool fill_window(Stream& s, uint64_t pos, uint32_t n, uint32_t need) {
  s.window_len = 0;
  s.reader.seek(pos);
  s.reader.read(s.window.data(), n);  // the position stands after what came
  const uint64_t got = s.reader.pos() - pos;
  s.window_pos = pos;
  s.window_len = uint32_t(got);
  return got >= need;
}

// Reads the n file bytes at pos into dst, those the window holds by a copy,
// the rest by one host read that also brings up to `after` bytes behind them
// (into dst + n, which must have room for them), which the window keeps.
bool read_at(Stream& s, uint64_t pos, uint8_t* dst, uint32_t n, uint32_t after) {
  const uint32_t have = std::min(held(s, pos), n);
  if (have) std::memcpy(dst, window_at(s, pos), have);
  if (have == n) return true;
  pos += have;
  dst += have;
  n -= have;
  after = std::min(after, kWindow);
  s.reader.seek(pos);
  if (!s.reader.read(dst, size_t(n) + after)) {
    const uint64_t got = s.reader.pos() - pos;
    if (got < n) return false;
    after = uint32_t(got - n);
  }
  std::memcpy(s.window.data(), dst + n, after);
  s.window_pos = pos + n;
  s.window_len = after;
  return true;
}

// How much of a packet a read of its header takes: a RealVideo part is
// placed by its slice header.
uint32_t peek(const Stream& s) { return s.frames == FrameKind::kVideo ? kPeek : kPeekAudio; }

// Finds the next packet of this stream and reads its header. 0, 1 at the
// end of the data, -1 for a packet header that cannot be (or a read that
// falls short in it), SRMFDS_ERR_SHORT for a payload the chunk does not hold.
int32_t next_head(Stream& s, Head& out) {
  const File& f = *s.file;
  while (s.data_index < f.data.size()) {
    const DataChunk& d = f.data[s.data_index];
    if (s.pos < d.first_packet) s.pos = d.first_packet;
    if (s.pos + 12 > d.end) {
      if (d.next == 0) return 1;
      ++s.data_index;  // the chunks in file order
      s.own_end = 0;
      continue;
    }
    if (held(s, s.pos) < 12) {
      // After a packet of another stream: a packet of this one as long as
      // the last, when short, comes with its header.
      const uint32_t guess = s.last_length <= kSpeculate ? s.last_length : 0;
      const uint32_t n = uint32_t(std::min<uint64_t>(guess + peek(s), d.end - s.pos));
      if (!fill_window(s, s.pos, n, 12)) return -1;
    }
    const uint8_t* h = window_at(s, s.pos);
    const uint16_t version = uint16_t(h[0] << 8 | h[1]);
    const uint16_t length = uint16_t(h[2] << 8 | h[3]);
    const uint16_t number = uint16_t(h[4] << 8 | h[5]);
    const uint32_t header = version == 1 ? 13 : 12;
    if (length < header) return -1;  // a length of 0 would never move on
    const uint64_t start = s.pos;
    s.pos += length;
    if (number != s.number) continue;
    out.start = start;
    out.header = header;
    out.payload = length - header;
    out.time = uint32_t(h[6]) << 24 | uint32_t(h[7]) << 16 | uint32_t(h[8]) << 8 | h[9];
    out.flags = h[11];
    if (version == 1 && held(s, start) < 13) {
      uint8_t extra = 0;
      s.reader.seek(start + 12);
      if (!s.reader.read(&extra, 1)) return -1;
    }
    if (start + length > d.end) return SRMFDS_ERR_SHORT;
    // Other streams' packets between the last two of this one; a packet
    // right behind the last keeps the gap seen before.
    if (s.own_end && start > s.own_end) s.gap = uint32_t(std::min<uint64_t>(start - s.own_end, UINT32_MAX));
    if (s.own_end == start) {
      ++s.run;
    } else {
      if (s.own_end) s.run_seen = s.run;
      s.run = 0;
    }
    s.own_end = start + length;
    s.last_length = length;
    s.packet_time = out.time;
    s.packet_flags = out.flags;
    return 0;
  }
  return 1;
}

// How many bytes behind this packet's payload one read should bring: the
// next header; a short run of other streams' packets with the header behind
// it when such a run lay between packets of this stream before; and, while
// short packets of this stream follow each other, as many more as the last
// such run had (or a window's worth when nothing else came between them).
uint32_t after_payload(const Stream& s, const Head& h) {
  const DataChunk& d = s.file->data[s.data_index];
  const uint64_t end = h.start + h.header + h.payload;
  uint32_t want = peek(s);
  if (s.gap <= kReadThrough && uint64_t(s.gap) * 16 <= h.payload) want += std::min(2 * s.gap, kReadThrough);
  if (s.last_length <= kSpeculate / 2) {
    const uint64_t more = s.run_seen == UINT32_MAX ? kSpeculate : s.run_seen > s.run ? s.run_seen - s.run : 0;
    want += uint32_t(std::min<uint64_t>(kSpeculate, more * s.last_length));
  }
  return uint32_t(std::min<uint64_t>(want, d.end > end ? d.end - end : 0));
}

// Reads payload bytes [from, from + n) of the packet into dst, which has
// `room` bytes behind them.
bool read_payload(Stream& s, const Head& h, uint32_t from, uint8_t* dst, uint32_t n, size_t room) {
  const uint32_t after = uint32_t(std::min<size_t>(after_payload(s, h), room));
  return read_at(s, h.start + h.header + from, dst, n, after);
}

// The whole payload into s.packet, as the packet in hand.
int32_t load_packet(Stream& s, const Head& h) {
  uint8_t* p = room_for(s.packet, size_t(h.payload) + kSlack);
  if (!read_payload(s, h, 0, p, h.payload, s.packet.size() - h.payload)) return SRMFDS_ERR_SHORT;
  s.packet_len = h.payload;
  s.packet_used = 0;
  s.have_packet = true;
  return 0;
}

// The next packet of this stream for a frame function: any trouble reading
// the packet header, or the end of the data, ends the stream.
int32_t fetch_head(Stream& s, Head& h) {
  const int32_t rc = next_head(s, h);
  if (rc == SRMFDS_ERR_SHORT) return rc;
  return rc == 0 ? 0 : SRMFDS_END;
}

int32_t fetch(Stream& s) {
  Head h;
  const int32_t rc = fetch_head(s, h);
  return rc != 0 ? rc : load_packet(s, h);
}

void ready(Stream& s, const uint8_t* data, uint32_t size, uint32_t time, bool in_caller = false) {
  s.frame_data = data;
  s.frame_size = size;
  s.frame_in_caller = in_caller;
  s.frame_time = time;
  s.frame_ready = true;
}

// --- RealVideo ---------------------------------------------------------------

// A length, offset or time of a slice header, behind `skip` bits to pass
// over: a flag for 14 bits, else 30. The flag and the first 14 bits come in
// one read.
uint32_t short_or_long(BitReader& br, int skip = 0) {
  const uint32_t v = br.read(skip + 15) & 0x7FFF;
  if (v >> 14) return v & 0x3FFF;
  return (v & 0x3FFF) << 16 | br.read(16);
}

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

// The slice header at the start of a part of part_size bytes, of which
// `head` holds the first ones (all of them, or at least kSliceHeadMax).
bool read_slice_header(Bytes head, uint32_t part_size, SliceHeader& h) {
  BitReader br(head);
  h.type = br.read(2);
  if (h.type == 0 || h.type == 2) {
    const uint32_t numbers = br.read(15);  // 7 bits slices, 7 bits slice number, 1 bit broken up
    h.slices = numbers >> 8;
    h.slice = (numbers >> 1) & 0x7F;
    h.broken = numbers & 1;
    h.frame_length = short_or_long(br);
    const uint32_t second = short_or_long(br, 1);
    h.seq = br.read(8);
    if (h.type == 2) h.part_length = second;
    h.offset = h.type == 0 ? second : 0;
  } else if (h.type == 1) {
    h.seq = br.read(14) & 0xFF;  // behind 6 bits passed over
  } else {
    h.frame_length = short_or_long(br, 7);
    h.own_time = short_or_long(br, 1);
    h.seq = br.read(8);
  }
  br.align();
  if (br.failed()) return false;
  h.header_bytes = uint32_t(br.bit_position() / 8);
  const uint32_t rest = part_size - h.header_bytes;
  if (h.type == 0 || h.type == 1) h.part_length = rest;
  if (h.type == 1) h.frame_length = rest;
  if (h.type == 3) h.part_length = h.frame_length;
  if (h.type == 2) {
    if (h.part_length > h.frame_length) return false;
    h.offset = h.frame_length - h.part_length;
  }
  return h.slices >= 1 && h.slice >= 1 && h.part_length <= rest;
}

void put_be32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

// A frame being assembled in place: the header area (20 bytes and the
// segment table) in front, the parts' bytes behind it, in the caller's
// buffer for a frame of one part whose declared length fits there, else in
// s.frame.
struct VideoFrame {
  bool started = false;
  SliceHeader first;
  uint32_t time = 0;  // of the packet that held slice 1 (or the frame's own)
  uint16_t flags = 0;
  bool one_segment = false;
  uint32_t last_slice = 0;  // the highest slice number gathered
  uint32_t segments = 0;    // entries the frame may have
  uint32_t room = 0;        // entries the table has room for
  uint32_t data_at = 0;     // where the parts' bytes start
  uint32_t length = 0;      // of the parts' bytes so far
  uint8_t* base = nullptr;  // the caller's buffer, or null for s.frame
  uint32_t capacity = 0;
};

uint8_t* video_base(Stream& s, const VideoFrame& v) { return v.base ? v.base : s.frame.data(); }

// Room for n more bytes of parts (and the bytes a read brings behind them);
// returns where they go and the room behind them.
uint8_t* video_room(Stream& s, const VideoFrame& v, uint32_t n, size_t& behind) {
  const size_t end = size_t(v.data_at) + v.length + n;
  if (v.base) {
    behind = v.capacity - end;
    return v.base + v.data_at + v.length;
  }
  uint8_t* p = room_for(s.frame, end + kSlack);
  behind = s.frame.size() - end;
  return p + v.data_at + v.length;
}

// A whole frame, the last slice, or a last part completes the frame.
bool completes(const SliceHeader& h, const VideoFrame& v) {
  return h.type == 1 || h.type == 3 || h.type == 2 || h.slice >= v.first.slices;
}

void start_video(Stream& s, VideoFrame& v, const SliceHeader& h, uint8_t* buf, uint32_t capacity) {
  v = VideoFrame{};
  v.started = true;
  v.first = h;
  const bool whole = h.type == 1 || h.type == 3;
  v.one_segment = whole || h.broken;
  v.segments = v.one_segment ? 1 : h.slices;
  // A frame its first part completes has that part's segment only.
  v.room = completes(h, v) ? 1 : v.segments;
  v.data_at = kVideoHeader + 8 * v.room;
  v.time = h.type == 3 ? h.own_time : s.packet_time;
  v.flags = s.packet_flags;
  // A frame its first part completes goes to the caller's buffer when the
  // part's frame length fits there (the parts never pass it). A frame of
  // several parts is put together here: a later part may show it lost parts
  // and give way to a frame the buffer is too small for, and such a call
  // must have written nothing.
  if (buf && completes(h, v) && h.frame_length &&
      uint64_t(v.data_at) + h.frame_length <= capacity) {
    v.base = buf;
    v.capacity = capacity;
  } else {
    room_for(s.frame, size_t(v.data_at) + kSlack);
  }
  std::memset(video_base(s, v) + kVideoHeader, 0, size_t(8) * v.room);  // missing slices: {0, 0}
}

void finish_video(Stream& s, VideoFrame& v, uint32_t host_time) {
  // A frame a last part ended has the slices that came.
  const uint32_t nseg = v.one_segment ? 1 : std::min(v.segments, v.last_slice);
  uint8_t* out = video_base(s, v);
  const uint32_t table_end = kVideoHeader + 8 * nseg;
  if (table_end < v.data_at) std::memmove(out + table_end, out + v.data_at, v.length);
  const uint32_t seq = v.first.seq + 256 * s.seq_wraps;
  const uint32_t total = table_end + v.length;
  put_be32(out, total);
  put_be32(out + 4, v.time);
  out[8] = uint8_t(seq >> 8);
  out[9] = uint8_t(seq);
  out[10] = uint8_t(v.flags >> 8);
  out[11] = uint8_t(v.flags);
  put_be32(out + 12, 0);
  put_be32(out + 16, nseg);
  if (v.first.seq == 255) ++s.seq_wraps;
  ready(s, out, total, host_time, v.base != nullptr);
}

// The next RealVideo frame; with buf, a frame of one part is read into buf
// when it fits. A packet holding one part is read with its part going
// straight to its place; a packet of several parts is read whole and taken
// apart.
int32_t video_frame(Stream& s, uint8_t* buf, uint32_t capacity) {
  VideoFrame v;
  for (;;) {
    SliceHeader h;
    Head ph;
    bool in_file = false;  // the part is still in the file, at ph
    bool ok = true;
    Bytes part;
    if (!s.have_packet || s.packet_used >= s.packet_len) {
      s.have_packet = false;
      const int32_t rc = fetch_head(s, ph);
      if (rc != 0) return rc;
      const uint64_t at = ph.start + ph.header;
      const uint32_t head = std::min(held(s, at), ph.payload);
      in_file = head > 0 && head >= std::min(ph.payload, kSliceHeadMax) &&
                read_slice_header(Bytes(window_at(s, at), head), ph.payload, h) &&
                h.header_bytes + h.part_length == ph.payload;
      if (!in_file) {
        const int32_t lc = load_packet(s, ph);
        if (lc != 0) return lc;
      }
    }
    if (!in_file) {
      part = Bytes(s.packet.data(), s.packet_len).subspan(s.packet_used);
      ok = read_slice_header(part, uint32_t(part.size()), h);
    }
    if (!ok || h.frame_length > kMaxVideoFrame) {
      s.have_packet = false;  // the rest of this packet cannot be cut into parts
      if (v.started) return SRMFDS_ERR_BAD;
      continue;
    }
    if (!in_file) s.packet_used += h.header_bytes + h.part_length;
    // A first slice while a frame is open: that frame lost its other parts
    // and is dropped; this part starts the next one.
    if (v.started && h.slice == 1) v = VideoFrame{};
    if (!v.started) {
      if (h.slice != 1) {
        s.have_packet = false;  // a frame starts at its first slice
        continue;
      }
      start_video(s, v, h, buf, capacity);
    }
    if (v.length + uint64_t(h.part_length) > v.first.frame_length && v.first.frame_length) return SRMFDS_ERR_BAD;
    uint8_t* out = video_base(s, v);
    if (!(h.type == 2 && h.broken) && h.slice - 1 < v.room) {
      put_be32(out + kVideoHeader + 8 * (h.slice - 1), 1);
      put_be32(out + kVideoHeader + 8 * (h.slice - 1) + 4, h.offset);
    }
    size_t behind = 0;
    uint8_t* dst = video_room(s, v, h.part_length, behind);
    if (in_file) {
      if (!read_payload(s, ph, h.header_bytes, dst, h.part_length, behind)) return SRMFDS_ERR_SHORT;
    } else if (h.part_length) {
      std::memcpy(dst, part.data() + h.header_bytes, h.part_length);
    }
    v.length += h.part_length;
    v.last_slice = std::max(v.last_slice, h.slice);
    if (!completes(h, v)) continue;
    if (v.length == 0) return SRMFDS_ERR_BAD;
    finish_video(s, v, h.type == 3 ? h.own_time : s.packet_time);
    return 0;
  }
}

// --- RealAudio ---------------------------------------------------------------

int32_t reorder_block(Stream& s) {
  const AudioHeader& a = s.audio;
  const uint32_t size = s.block_size;
  uint8_t* out = room_for(s.reordered, size_t(size) + kSlack);
  const uint8_t* in = s.block.data();
  if (s.voice) {
    // 96 units of the block, a unit being whole bytes or nibbles.
    const uint32_t bits = a.frame_size / 2;
    const uint32_t nibbles = bits % 8 == 0 ? bits / 8 * 2 : bits / 4;
    if (nibbles == 0 || uint64_t(nibbles) * 96 > uint64_t(size) * 2) return SRMFDS_ERR_BAD;
    auto get = [&](uint64_t n) { return (in[n / 2] >> ((n & 1) ? 0 : 4)) & 0xF; };
    std::memcpy(out, in, size);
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
      if (from + sub > size || to + sub > size) return SRMFDS_ERR_BAD;
      std::memcpy(out + to, in + from, sub);
    }
    // Sub-packets no entry names stay zero.
    const uint64_t covered = std::min<uint64_t>(uint64_t(s.interleave.size()) * sub, size);
    if (covered < size) std::memset(out + covered, 0, size - covered);
  }
  s.block.swap(s.reordered);
  return 0;
}

int32_t read_block(Stream& s) {
  const AudioHeader& a = s.audio;
  const uint32_t height = a.sub_packet_height, frame = a.frame_size;
  s.block_size = height * frame;
  uint8_t* block = room_for(s.block, size_t(s.block_size) + kSlack);
  s.block_times.assign(height, 0);
  for (uint32_t k = 0; k < height; ++k) {
    s.have_packet = false;
    Head h;
    const int32_t rc = fetch_head(s, h);
    if (rc != 0) return rc;
    if (h.payload != frame) {
      // Every payload of a block is one frame.
      const int32_t lc = load_packet(s, h);
      s.have_packet = false;
      return lc != 0 ? lc : SRMFDS_ERR_NOT_OPEN;
    }
    const size_t at = size_t(k) * frame;
    if (!read_payload(s, h, 0, block + at, frame, s.block.size() - at - frame)) return SRMFDS_ERR_SHORT;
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

int32_t audio_frame(Stream& s, uint8_t* buf, uint32_t capacity) {
  if (!reorders(s)) {
    // A payload as it comes is one frame: read into the caller's buffer
    // when it fits there.
    s.have_packet = false;
    Head h;
    const int32_t rc = fetch_head(s, h);
    if (rc != 0) return rc;
    const bool direct = buf && h.payload <= capacity;
    uint8_t* dst = direct ? buf : room_for(s.frame, size_t(h.payload) + kSlack);
    const size_t room = direct ? capacity - h.payload : s.frame.size() - h.payload;
    if (!read_payload(s, h, 0, dst, h.payload, room)) return SRMFDS_ERR_SHORT;
    ready(s, dst, h.payload, s.packet_time, direct);
    return 0;
  }
  if (s.block_next >= s.block_pieces) {
    const int32_t rc = read_block(s);
    if (rc != 0) return rc;
  }
  const uint32_t frame = s.audio.frame_size;
  ready(s, s.block.data() + size_t(s.block_next) * frame, frame, s.block_times[s.block_next]);
  ++s.block_next;
  return 0;
}

// --- AAC ---------------------------------------------------------------------

int32_t aac_frame(Stream& s) {
  if (!s.have_packet || s.unit_next >= s.units.size()) {
    s.have_packet = false;
    const int32_t rc = fetch(s);
    if (rc != 0) return rc;
    ByteCursor c(Bytes(s.packet.data(), s.packet_len));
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
  ready(s, s.packet.data() + s.packet_used, n, s.packet_time);
  s.packet_used += n;
  return 0;
}

// The next frame; buf (capacity bytes) may receive it directly.
int32_t make_frame(Stream& s, uint8_t* buf = nullptr, uint32_t capacity = 0) {
  switch (s.frames) {
    case FrameKind::kVideo: return video_frame(s, buf, capacity);
    case FrameKind::kRealAudio: return audio_frame(s, buf, capacity);
    case FrameKind::kAac: return aac_frame(s);
    default: return SRMFDS_END;
  }
}

// --- seeking ---------------------------------------------------------------

void clear_state(Stream& s) {
  s.have_packet = false;
  s.frame_ready = false;
  s.frame_in_caller = false;
  s.block_pieces = s.block_next = 0;
  s.units.clear();
  s.unit_next = 0;
}

void rewind(Stream& s) {
  s.data_index = 0;
  s.own_end = 0;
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
  s.own_end = 0;
  clear_state(s);
}

}  // namespace

int32_t open_stream(Stream& s) {
  File& f = *s.file;
  s.handle = f.io.open(&f.io, ZEN_OPEN_TRACK);
  if (!s.handle) return SRMFDS_ERR_SHORT;
  s.reader.reset(&f.io, s.handle, false);
  s.window.resize(kWindow);
  s.window_len = 0;
  s.gap = s.last_length = s.run = 0;
  s.run_seen = UINT32_MAX;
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
  s.packet_len = 0;
  s.frame = {};
  s.block = {};
  s.reordered = {};
  s.window = {};
  s.window_len = 0;
}

int32_t get_frame(Stream& s, uint8_t* buf, int32_t capacity, uint32_t* size, uint64_t* start, uint64_t* end) {
  *size = 0;
  // With a buffer, the frame may be put together in it (then it fits).
  uint8_t* caller = buf && capacity > 0 ? buf : nullptr;
  if (!s.frame_ready) {
    const int32_t rc = make_frame(s, caller, caller ? uint32_t(capacity) : 0);
    if (rc != 0) return rc;
  }
  const uint32_t n = s.frame_size;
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
  if (!s.frame_in_caller) std::memcpy(buf, s.frame_data, n);
  s.frame_ready = false;
  s.frame_in_caller = false;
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
      if (load_be16(Bytes(s.frame_data, s.frame_size), 10) & kKeyFlag) {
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
