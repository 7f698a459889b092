// ASF stream reading: packets are read ahead, many in one host read, into the
// stream's window and walked there; this stream's fragments are gathered into
// media objects (straight into the caller's buffer when the object fits) and
// a compressed payload yields its sub-payloads one by one; each object is a
// frame. Seeks find a key frame from a position chosen by the simple
// index, by proportion, or by crawling packets.
#include "asf/stream.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>

#include "asf/packet.h"
#include "common/checked.h"
#include "common/idx_table.h"

namespace zen::asf {
namespace {

constexpr int64_t kSecond = 10'000'000;
// Bytes of whole packets one host read brings into the window (at least one
// packet).
constexpr uint32_t kWindowBytes = 64u << 10;

// Where the bytes of a frame go during one call: the caller's buffer, when
// given (cap 0 otherwise).
struct Sink {
  uint8_t* buf = nullptr;
  uint32_t cap = 0;
};

uint32_t open_mode(const File& f, const StreamRecord& r) {
  if (r.kind == SWMFD_KIND_VIDEO) return ZEN_OPEN_VIDEO_TRACK;
  if (r.kind == SWMFD_KIND_AUDIO) return f.video_count > 0 ? ZEN_OPEN_TRACK : ZEN_OPEN_MAIN;
  return ZEN_OPEN_TRACK;
}

bool is_audio(const Stream& s) { return s.rec->kind == SWMFD_KIND_AUDIO; }

// The largest media object this file can hold.
uint64_t object_limit(const File& f) {
  return std::min<uint64_t>(kMaxMediaObject, f.data_end > f.first_packet ? f.data_end - f.first_packet : 0);
}

void reset_state(Stream& s, uint64_t next_packet) {
  s.buffered = false;
  s.next_packet = next_packet;
  s.payload_pos = 0;
  s.payloads_seen = 0;
  s.in_compressed = false;
  s.frame.clear();
  s.carry.clear();
}

void drop_object(Stream& s) {
  s.frame.clear();
  s.carry.clear();
}

// Reads whole packets of `size` bytes around the one at pos into the
// window, as many as fit and lie within the data, in one host read: the
// packets from pos on, or for a walk backward the packets that end with it.
// False when the packet at pos cannot be had whole (the packets that came
// stay usable).
bool fill_window(Stream& s, uint64_t pos, uint32_t size, bool backward) {
  const File& f = *s.file;
  const uint32_t fit = s.window_cap / size;  // at least 1: the window holds the largest packet
  uint64_t start = pos;
  if (backward && pos > f.first_packet) start -= std::min<uint64_t>(fit - 1, (pos - f.first_packet) / size) * size;
  // Within the data (which holds the packet at pos: checked by the caller),
  // and read ahead no further than the file's end as the host gave it: a
  // packet the file cuts is asked for alone, as it would be without the
  // read-ahead.
  uint64_t avail = f.data_end - start;
  if (f.file_size_known && f.host_file_size > start) avail = std::min(avail, f.host_file_size - start);
  const uint64_t upto = (pos - start) / size + 1;  // the packets up to the one at pos
  const uint32_t n = uint32_t(std::min<uint64_t>(fit, std::max(avail / size, upto)) * size);
  s.window_pos = start;
  s.window_len = 0;
  s.reader.seek(start);
  s.reader.read(s.window.get(), n);
  s.window_len = uint32_t(s.reader.pos() - start);  // a short read keeps what came
  return s.window_len >= pos - start + size;
}

// Makes the packet at pos the buffered one, from the window (filled when it
// does not hold the packet), and parses its header.
// 0, SWMFDS_ERR_READ for a short read, SWMFDS_ERR_CORRUPT.
int32_t read_packet(Stream& s, uint64_t pos, uint32_t size, bool backward = false) {
  if (!range_within(pos, size, s.file->data_end) || size > s.window_cap) return SWMFDS_ERR_READ;
  const bool held = pos >= s.window_pos && pos - s.window_pos <= s.window_len && size <= s.window_len - (pos - s.window_pos);
  if (!held && !fill_window(s, pos, size, backward)) return SWMFDS_ERR_READ;
  s.packet = Bytes(s.window.get() + (pos - s.window_pos), size);
  if (parse_packet_header(s.packet, size, s.header) != ParseResult::kOk) return SWMFDS_ERR_CORRUPT;
  s.buffered = true;
  s.packet_pos = pos;
  s.payload_pos = s.header.header_size;
  s.payloads_seen = 0;
  return 0;
}

bool in_data(const File& f, uint64_t pos) { return pos >= f.first_packet && pos < f.data_end; }

// The next frame-reading packet; SWMFDS_END past the data. A packet that
// cannot be read or parsed is passed over before the error is returned, so
// the next call goes on after it.
int32_t load_next_packet(Stream& s) {
  const File& f = *s.file;
  if (!in_data(f, s.next_packet)) return SWMFDS_END;
  const uint64_t pos = s.next_packet;
  const uint32_t size = s.frame_packet;
  s.next_packet = pos + size;
  return read_packet(s, pos, size);
}

void start_object(Stream& s, const PayloadInfo& p, const Sink& sink) {
  Frame& fr = s.frame;
  drop_object(s);
  fr.active = true;
  fr.expected = p.object_size;
  fr.object_number = p.object_number;
  fr.pts = p.pts;
  fr.in_carry = sink.cap < p.object_size;
  const File& f = *s.file;
  const uint32_t ext = s.rec->ext_after_sample_id;
  if ((f.protection.flags & SWMFD_PROT_SYSTEM_IDENTIFIER) && p.replicated.size() >= uint64_t(16) + ext) {
    std::memcpy(fr.sample_id.data(), p.replicated.data() + p.replicated.size() - ext - 8, 8);
    fr.has_sample_id = true;
  }
}

// Takes one payload of this stream into the object being gathered; true
// when an object is complete.
bool take_fragment(Stream& s, const PayloadInfo& p, const Sink& sink) {
  Frame& fr = s.frame;
  if (p.offset == 0) {
    // A new object; one still incomplete lost a fragment and is dropped. An
    // object of no bytes is no frame (a host's zero-size buffer would be a
    // size query, and the frame would never be taken).
    if (p.object_size == 0 || p.object_size > object_limit(*s.file)) {
      drop_object(s);
      return false;
    }
    start_object(s, p, sink);
  } else if (!fr.active || p.offset != fr.gathered || p.object_number != fr.object_number) {
    drop_object(s);  // a fragment of an object whose start was not seen
    return false;
  }
  if (p.data.size() > fr.expected - fr.gathered) {
    drop_object(s);  // more bytes than the object holds
    return false;
  }
  if (fr.in_carry)
    s.carry.insert(s.carry.end(), p.data.begin(), p.data.end());
  else if (!p.data.empty())
    std::memcpy(sink.buf + fr.gathered, p.data.data(), p.data.size());
  fr.gathered += uint32_t(p.data.size());
  if (fr.frag_count < int32_t(SWMFDS_MAX_FRAGMENTS)) fr.frag_sizes[size_t(fr.frag_count)] = uint32_t(p.data.size());
  ++fr.frag_count;
  if (fr.gathered == fr.expected) {
    fr.active = false;
    fr.ready = true;
  }
  return fr.ready;
}

// The next sub-payload of the compressed payload as a ready frame; false when
// it is used up (or malformed).
bool take_sub_payload(Stream& s, const Sink& sink) {
  const Bytes d = s.compressed.data;
  if (s.sub_pos >= d.size()) {
    s.in_compressed = false;
    return false;
  }
  const uint32_t size = d[s.sub_pos];
  if (size > d.size() - s.sub_pos - 1) {
    s.in_compressed = false;
    return false;
  }
  if (size == 0) {  // an empty sub-payload is passed over, its time slot with it
    ++s.sub_pos;
    ++s.sub_index;
    return false;
  }
  Frame& fr = s.frame;
  drop_object(s);
  const Bytes sub = d.subspan(s.sub_pos + 1, size);
  fr.in_carry = sink.cap < size;
  if (fr.in_carry)
    s.carry.assign(sub.begin(), sub.end());
  else
    std::memcpy(sink.buf, sub.data(), size);
  fr.gathered = size;
  fr.pts = sat_add(s.compressed.pts, sat_mul(int64_t(s.sub_index), s.compressed.delta));
  fr.frag_sizes[0] = size;
  fr.frag_count = 1;
  fr.ready = true;
  s.sub_pos += 1 + size;
  ++s.sub_index;
  return true;
}

// Walks packets and payloads until a frame of this stream is ready.
int32_t gather(Stream& s, const Sink& sink) {
  const File& f = *s.file;
  PayloadInfo p;
  while (!s.frame.ready) {
    if (s.in_compressed) {
      if (take_sub_payload(s, sink)) break;
      continue;
    }
    if (!s.buffered) {
      const int32_t rc = load_next_packet(s);
      if (rc != 0) {
        s.buffered = false;
        if (rc == SWMFDS_END) drop_object(s);  // an object cut by the end of the data is dropped
        return rc;
      }
    }
    if (packet_done(s.header, s.payload_pos, s.payloads_seen)) {
      s.buffered = false;
      continue;
    }
    uint32_t pos = s.payload_pos;
    if (parse_payload(s.packet, s.header, pos, f.preroll, p) != ParseResult::kOk) {
      s.buffered = false;  // the rest of this packet cannot be walked
      return SWMFDS_ERR_CORRUPT;
    }
    s.payload_pos = pos;
    ++s.payloads_seen;
    if (p.stream != s.rec->number || p.malformed) continue;
    if (p.compressed) {
      s.compressed = p;
      s.in_compressed = true;
      s.sub_pos = 0;
      s.sub_index = 0;
      continue;
    }
    take_fragment(s, p, sink);
  }
  return 0;
}

void fill_fragments(const Frame& fr, zen_asf_fragments* frags) {
  if (!frags) return;
  frags->count = fr.frag_count;
  std::copy_n(fr.frag_sizes.begin(), std::min<int32_t>(fr.frag_count, SWMFDS_MAX_FRAGMENTS), frags->size);
  if (fr.has_sample_id) {
    frags->sample_id_size = 8;
    std::memcpy(frags->sample_id, fr.sample_id.data(), 8);
  }
}

// --- seeking ---------------------------------------------------------------

// Looks for the first key frame of this stream from pos (a packet start):
// the first payload that starts a media object and is a key frame (every
// audio payload counts). On success the stream stands at that payload.
// strict: a malformed payload fails (-4) instead of ending that packet.
int32_t find_key(Stream& s, uint64_t pos, bool strict, int64_t* actual) {
  const File& f = *s.file;
  const uint32_t size = f.max_packet;
  for (; in_data(f, pos); pos += size) {
    const int32_t rc = read_packet(s, pos, size);
    if (rc != 0) return rc;
    uint32_t at = s.header.header_size;
    for (uint32_t seen = 0; !packet_done(s.header, at, seen); ++seen) {
      PayloadInfo p;
      const uint32_t start = at;
      if (parse_payload(s.packet, s.header, at, f.preroll, p) != ParseResult::kOk) {
        if (strict) return SWMFDS_ERR_CORRUPT;
        break;
      }
      if (p.stream != s.rec->number || p.malformed || !(p.key || is_audio(s)) || !(p.offset == 0 || p.compressed))
        continue;
      reset_state(s, pos + size);
      s.buffered = true;
      s.packet_pos = pos;
      s.payload_pos = start;
      s.payloads_seen = seen;
      s.last_pts = p.pts;  // a later forward step goes past this key frame
      if (actual) *actual = p.pts;
      return 0;
    }
  }
  s.buffered = false;
  return SWMFDS_END;
}

const std::vector<IndexEntry>* index_of(const Stream& s) {
  const File& f = *s.file;
  if (!f.index_usable || f.index_stream < 0) return nullptr;
  return &f.streams[size_t(f.index_stream)].index_entries;
}

int32_t rewind(Stream& s, int64_t* actual) {
  File& f = *s.file;
  reset_state(s, f.first_packet);
  s.last_pts = -1;
  uint8_t head[32] = {};
  s.reader.seek(f.first_packet);
  const uint64_t n = std::min<uint64_t>(sizeof head, f.data_end > f.first_packet ? f.data_end - f.first_packet : 0);
  PacketHeader h;
  if (n == 0 || !s.reader.read(head, size_t(n)) ||
      parse_packet_header(Bytes(head, size_t(n)), f.max_packet, h) != ParseResult::kOk)
    return SWMFDS_ERR_NOT_OPEN;
  const int64_t send = int64_t(h.send_time) * 10'000;
  *actual = send > f.preroll ? send : 0;
  return 0;
}

uint64_t packet_position(const File& f, uint64_t packet) {
  const auto off = checked_mul<uint64_t>(packet, uint64_t(f.max_packet));
  const auto pos = off ? checked_add<uint64_t>(f.first_packet, *off) : std::nullopt;
  return pos ? *pos : UINT64_MAX;
}

// The packet a time falls in when packets are spread evenly over the play time.
uint64_t proportional_packet(const File& f, int64_t target) {
  const int64_t span = f.data_duration();
  if (span <= 0 || target <= 0) return 0;
  const __int128 p = static_cast<__int128>(target) * f.data_packets / span;
  return uint64_t(std::min<__int128>(p, UINT32_MAX));
}

int32_t seek_at_or_before(Stream& s, const std::vector<IndexEntry>& idx, int64_t requested, int64_t target,
                          int64_t* actual) {
  int32_t e = index_search(s, target);
  if (e < 0) return SWMFDS_ERR_NOT_OPEN;
  for (int tries = 0; tries < kMaxIndexTries; ++tries) {
    int64_t t = 0;
    const int32_t rc = find_key(s, uint64_t(idx[size_t(e)].position), true, &t);
    if (rc != 0) return rc;
    if (t <= requested || e == 0) {
      *actual = t;
      s.index_entry = uint32_t(e);
      return 0;
    }
    --e;
  }
  return SWMFDS_ERR_NO_KEY;
}

int32_t seek_nearest(Stream& s, const std::vector<IndexEntry>& idx, int64_t requested, int64_t target,
                     int64_t* actual) {
  int32_t e = index_search(s, target);
  if (e < 0) return SWMFDS_ERR_NOT_OPEN;
  std::optional<std::pair<int64_t, int32_t>> before, after, last;
  auto settle = [&](int32_t entry) -> int32_t {
    int64_t t = 0;
    const int32_t rc = find_key(s, uint64_t(idx[size_t(entry)].position), true, &t);
    if (rc == 0) {
      *actual = t;
      s.index_entry = uint32_t(entry);
    }
    return rc;
  };
  for (int tries = 0; tries < kMaxIndexTries; ++tries) {
    int64_t t = 0;
    const int32_t rc = find_key(s, uint64_t(idx[size_t(e)].position), true, &t);
    if (rc != 0) return rc;
    last = {t, e};
    if (t == requested) return settle(e);
    if (t < requested) {
      before = {t, e};
      if (!after && size_t(e) + 1 >= idx.size()) return settle(e);
    } else {
      after = {t, e};
      if (!before && e == 0) return settle(e);
    }
    if (before && after) {
      const bool earlier = requested - before->first <= after->first - requested;
      return settle(earlier ? before->second : after->second);
    }
    e += t < requested ? 1 : -1;
  }
  return last ? settle(last->second) : SWMFDS_ERR_NO_KEY;
}

int32_t seek_step(Stream& s, const std::vector<IndexEntry>& idx, const int64_t* time, bool forward,
                  int64_t* actual) {
  int32_t e = time ? index_search(s, *time) : int32_t(s.index_entry);
  const uint32_t from_packet = e >= 0 ? idx[size_t(e)].packet : UINT32_MAX;
  int32_t k = e;
  do {
    k += forward ? 1 : -1;
  } while (k >= 0 && size_t(k) < idx.size() && idx[size_t(k)].packet == from_packet);
  if (k < 0 || size_t(k) >= idx.size()) return SWMFDS_END;
  s.index_entry = uint32_t(k);
  return find_key(s, uint64_t(idx[size_t(k)].position), true, actual);
}

}  // namespace

int32_t open_stream(Stream& s, File& f, int32_t index) {
  s.file = &f;
  s.index = index;
  s.rec = &f.streams[size_t(index)];
  s.handle = f.io.open(&f.io, open_mode(f, *s.rec));
  if (!s.handle) return SWMFDS_ERR_READ;
  s.reader.reset(&f.io, s.handle, false);
  uint8_t head[24];
  if (!s.reader.read(head, sizeof head) || std::memcmp(head, SWMF_GUID_HDR, 16) != 0) {
    close_stream(s);
    return SWMFDS_ERR_CORRUPT;
  }
  s.frame_packet = f.read_packet_size();
  s.window_cap = std::max({kWindowBytes, f.max_packet, s.frame_packet});
  s.window.reset(new (std::nothrow) uint8_t[s.window_cap]);
  if (!s.window) {
    close_stream(s);
    return SWMFDS_ERR_NOMEM;
  }
  s.window_len = 0;
  reset_state(s, f.first_packet);
  s.open = true;

  // Once per file: an index whose first entry is not at the first packet
  // gets its times moved by the time of the frame found at entry 1.
  const std::vector<IndexEntry>& idx = s.rec->index_entries;
  if (f.first_index_packet != 0 && idx.size() > 1) {
    s.reader.seek(uint64_t(idx[1].position));
    reset_state(s, uint64_t(idx[1].position));
    uint32_t size = 0;
    int64_t pts = 0, end = 0;
    if (next_frame(s, nullptr, 0, &size, &pts, &end, nullptr) == 0 && pts > 0)
      for (size_t i = 1; i < idx.size(); ++i) s.rec->index_entries[i].time += pts;
    reset_state(s, f.first_packet);
  }
  f.first_index_packet = 0;
  return 0;
}

void close_stream(Stream& s) {
  if (s.handle) s.file->io.close(s.handle);
  s.handle = nullptr;
  s.open = false;
  s.packet = {};
  s.window.reset();
  s.window_cap = s.window_len = 0;
  s.frame.clear();
  s.carry = {};
}

int32_t next_frame(Stream& s, uint8_t* buf, int32_t buf_size, uint32_t* size, int64_t* pts, int64_t* end,
                   zen_asf_fragments* frags) {
  if (frags) *frags = zen_asf_fragments{};
  const Sink sink{buf, buf && buf_size > 0 ? uint32_t(buf_size) : 0};
  Frame& fr = s.frame;
  const int32_t rc = gather(s, sink);
  if (rc != 0) {
    // An object still being gathered outlives the call: its bytes so far
    // move out of the caller's buffer.
    if (fr.active && !fr.in_carry) {
      s.carry.assign(sink.buf, sink.buf + fr.gathered);
      fr.in_carry = true;
    }
    return rc;
  }
  const uint32_t n = fr.gathered;
  if (size) *size = n;
  if (pts) *pts = fr.pts;
  if (end) *end = sat_add(fr.pts, s.rec->avg_time_per_frame);
  if (!buf) return 0;  // a size query: the frame stays pending (in the carry buffer)
  if (fr.in_carry) {
    if (buf_size < 0 || uint32_t(buf_size) < n) return SWMFDS_ERR_BUF_SMALL;
    if (n) std::memcpy(buf, s.carry.data(), n);
  }
  fill_fragments(fr, frags);
  s.last_pts = fr.pts;
  drop_object(s);
  return 0;
}

int32_t index_search(const Stream& s, int64_t time) {
  const std::vector<IndexEntry>* idx = index_of(s);
  if (!idx || idx->empty()) return -1;
  const auto it = std::upper_bound(idx->begin(), idx->end(), time,
                                   [](int64_t t, const IndexEntry& e) { return t < e.time; });
  return it == idx->begin() ? -1 : int32_t(it - idx->begin() - 1);
}

int32_t crawl_get_ts(Stream& s, int64_t position, int64_t* time) {
  const File& f = *s.file;
  if (position < 0 || uint64_t(position) < f.first_packet) {
    reset_state(s, f.first_packet);
    *time = 0;
    return 0;
  }
  if (uint64_t(position) >= f.data_end) return SWMFDS_END;
  uint8_t head[32] = {};
  const uint64_t n = std::min<uint64_t>(sizeof head, f.data_end - uint64_t(position));
  s.reader.seek(uint64_t(position));
  if (!s.reader.read(head, size_t(n))) return SWMFDS_ERR_READ;
  PacketHeader h;
  if (parse_packet_header(Bytes(head, size_t(n)), f.max_packet, h) != ParseResult::kOk ||
      (h.property_flags >> 6) != kStreamNumberByte)
    return SWMFDS_ERR_CORRUPT;
  *time = int64_t(h.send_time) * 10'000;
  return 0;
}

int32_t seek_crawl(Stream& s, int64_t target, int64_t* actual, bool forward, bool at_or_before) {
  const File& f = *s.file;
  const uint64_t packets = f.data_end > f.first_packet ? (f.data_end - f.first_packet) / f.max_packet : 0;
  if (packets == 0) return SWMFDS_END;
  int64_t k = int64_t(std::min<uint64_t>(proportional_packet(f, target), packets - 1));
  int64_t t = 0;
  int32_t rc = crawl_get_ts(s, int64_t(packet_position(f, uint64_t(k))), &t);
  if (rc != 0) return rc;
  // Step to the packet around the target by send time.
  if (t < target) {
    while (t < target && uint64_t(k) + 1 < packets) {
      rc = crawl_get_ts(s, int64_t(packet_position(f, uint64_t(++k))), &t);
      if (rc != 0) return rc;
    }
  } else {
    while (t >= target && k > 0) {
      rc = crawl_get_ts(s, int64_t(packet_position(f, uint64_t(--k))), &t);
      if (rc != 0) return rc;
    }
  }
  // Look for a packet where a key frame of this stream starts.
  int starts = 0;
  for (;;) {
    if (k < 0) {
      reset_state(s, f.first_packet);
      return 0;
    }
    if (uint64_t(k) >= packets) return SWMFDS_END;
    const uint64_t pos = packet_position(f, uint64_t(k));
    rc = read_packet(s, pos, f.max_packet, !forward);
    if (rc != 0) return rc;
    bool key = false;
    uint32_t at = s.header.header_size;
    for (uint32_t seen = 0; !packet_done(s.header, at, seen) && !key; ++seen) {
      PayloadInfo p;
      if (parse_payload(s.packet, s.header, at, f.preroll, p) != ParseResult::kOk) break;
      if (p.stream != s.rec->number || p.malformed || !(p.offset == 0 || p.compressed)) continue;
      if (++starts > kMaxCrawlStarts) return SWMFDS_ERR_NO_KEY;
      if (!(p.key || is_audio(s))) continue;
      // Reading resumes at the packet's first key frame: for a seek to at or
      // before the time, one that starts after it sends the crawl further back.
      if (at_or_before && p.pts > target) break;
      key = true;
    }
    if (key) return find_key(s, pos, false, actual);
    k += forward ? 1 : -1;
  }
}

int32_t seek(Stream& s, int64_t* time, int64_t* actual, uint32_t mode) {
  File& f = *s.file;
  if (mode > SWMFDS_SEEK_NEAREST) return SWMFDS_ERR_NOT_OPEN;
  const bool with_target = mode == SWMFDS_SEEK_AT_OR_BEFORE || mode == SWMFDS_SEEK_NEAREST;
  if (with_target) {
    if (!time) return SWMFDS_ERR_ARG;
    if (*time <= 0 || *time > f.data_duration()) return rewind(s, actual);
  }
  const std::vector<IndexEntry>* idx = index_of(s);
  const bool only_audio = f.stream_count == 1 && is_audio(s);
  if (!f.index_usable) {
    if (mode == SWMFDS_SEEK_PREVIOUS) return SWMFDS_ERR_NO_KEY;
    // Without a time to go from, the next key frame after the last one delivered.
    const int64_t target = time ? *time : s.last_pts + 1;
    return seek_crawl(s, target, actual, mode == SWMFDS_SEEK_NEXT, mode == SWMFDS_SEEK_AT_OR_BEFORE);
  }
  if (with_target && only_audio) {
    return find_key(s, packet_position(f, proportional_packet(f, *time)), true, actual);
  }
  if (!idx || idx->empty()) return SWMFDS_ERR_NO_KEY;
  if (mode == SWMFDS_SEEK_NEXT || mode == SWMFDS_SEEK_PREVIOUS)
    // Mode 1 may go from a time; mode 2 always steps back from the current entry.
    return seek_step(s, *idx, mode == SWMFDS_SEEK_NEXT ? time : nullptr, mode == SWMFDS_SEEK_NEXT, actual);
  int64_t target = *time;
  // Video goes to the index entry of the next whole second, then back.
  if (s.rec->kind == SWMFD_KIND_VIDEO) target = sat_add(target, kSecond - 1) / kSecond * kSecond;
  return mode == SWMFDS_SEEK_AT_OR_BEFORE ? seek_at_or_before(s, *idx, *time, target, actual)
                                          : seek_nearest(s, *idx, *time, target, actual);
}

int32_t time_seek(Stream& s, const uint64_t* time, int64_t* actual, const int64_t* position) {
  if (!time || !position || *position < 0) return SWMFDS_ERR_ARG;
  *actual = int64_t(std::min<uint64_t>(*time, INT64_MAX));
  return find_key(s, uint64_t(*position), true, actual);
}

int32_t idx_table(Stream& s, uint8_t* buf, uint32_t buf_size, uint32_t* bytes, uint32_t* count) {
  const std::vector<IndexEntry>* idx = index_of(s);
  if (s.rec->kind != SWMFD_KIND_VIDEO || !idx || idx->size() < kMinUsableIndex || s.file->index_stream != s.index)
    return SWMFDS_ERR_NO_KEY;
  std::vector<zen_idx_entry> table;
  for (size_t i = 0; i < idx->size(); ++i)
    if (i == 0 || (*idx)[i].packet != (*idx)[i - 1].packet) table.push_back({0, (*idx)[i].time});
  return deliver_idx_table(table, reinterpret_cast<zen_idx_entry*>(buf), buf_size, bytes, count,
                           {SWMFDS_ERR_BUF_SMALL, SWMFDS_ERR_NO_KEY});
}

}  // namespace zen::asf
