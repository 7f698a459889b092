// The read path of a track: clusters, blocks, lacing, time stamps and
// frame delivery, and the list of clusters kept for seeking.
#include <algorithm>
#include <cstring>
#include <new>

#include "common/checked.h"
#include "common/cursor.h"
#include "common/time.h"
#include "mkv/model.h"
#include "mkv/walk.h"
#include "zendra/common.h"
#include "zendra/media_types.h"

namespace zen::mkv {
namespace {

constexpr int64_t kTextGap = 5'000'000;        // a text search looks 0.5 s ahead at most
constexpr int64_t kEmptyTextLead = 1'000'000;  // an empty text frame comes 0.1 s early
constexpr uint64_t kMaxBlockWithoutSize = 1u << 30;
constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};

enum BlockAt : int32_t { kBlockFound = 0, kNoBlock = 2, kClusterDone = -1 };

}  // namespace

int32_t block_at_cursor(HostReader& r, ClusterCursor& c, BlockRef& ref, bool whole_group, uint64_t file_size) {
  if (!c.unknown_size && c.next >= c.end()) return kClusterDone;
  r.seek(c.next);
  Header h;
  if (!read_header(r, h)) return kClusterDone;
  if (c.unknown_size && is_top_level_id(h.id)) {
    // A Cluster of unknown size ends where the next top-level element begins.
    c.size = h.start - c.data;
    c.unknown_size = false;
    return kClusterDone;
  }
  if (c.unknown_size && h.id != kIdSimpleBlock && h.id != kIdBlockGroup) {
    // Void, CRC-32 and other children of a Cluster whose end is still open
    // are passed over: only a top-level element ends it.
    if (h.end() == UINT64_MAX) return kClusterDone;
    c.next = h.end();
    return kNoBlock;
  }
  if (h.id == kIdSimpleBlock) {
    ref.simple = true;
    ref.data = h.data;
    ref.size = h.size;
  } else if (h.id == kIdBlockGroup) {
    bool found = false;
    const int32_t rc = walk_children(r, h.data, h.end(), kNested, [&](const Header& ch) {
      if (ch.id == kIdBlockDuration) {
        uint64_t d = 0;
        if (ch.size <= 8 && read_uint(r, ch.size, d)) {
          ref.duration = static_cast<uint32_t>(d);
          ref.has_duration = true;
        }
      } else if (ch.id == kIdBlock && !found) {
        found = true;
        ref.data = ch.data;
        ref.size = ch.size;
        if (!whole_group) return Step::kStop;
      }
      return Step::kNext;
    });
    if (rc < 0 && !found) return kClusterDone;
    if (!found) {
      c.next = h.end();
      return kNoBlock;
    }
  } else {
    return kClusterDone;
  }
  if (h.end() == UINT64_MAX) return kClusterDone;
  // A block that runs past the end of its Cluster ends the Cluster: its
  // bytes are not the Cluster's.
  if (!c.unknown_size && h.end() > c.end()) return kClusterDone;
  c.next = h.end();
  // A block never reaches past the end of the file.
  const uint64_t limit = file_size == UINT64_MAX ? kMaxBlockWithoutSize : file_size;
  if (!range_within(ref.data, ref.size, file_size == UINT64_MAX ? UINT64_MAX : limit) ||
      (file_size == UINT64_MAX && ref.size > kMaxBlockWithoutSize)) {
    return kClusterDone;
  }
  return kBlockFound;
}

bool read_block_start(HostReader& r, const BlockRef& in, BlockRef& ref) {
  r.seek(in.data);
  uint64_t track = 0;
  uint8_t tc[2];
  if (!read_vint(r, 4, track) || !r.read(tc, 2)) return false;
  // The track number, the timecode and the flags byte lie inside the block.
  if (r.pos() >= in.data + in.size) return false;
  ref.track = static_cast<uint32_t>(track);
  ref.rel_timecode = static_cast<int16_t>((tc[0] << 8) | tc[1]);
  return true;
}

namespace {

// Flags and lacing after the track number and timecode. 0, or -1 when the
// lace sizes cannot be read or do not fit the block, -2 for a fixed-laced
// block of 256 frames.
int32_t decode_lacing(HostReader& r, Block& b, bool simple) {
  uint8_t flags = 0;
  if (!r.read_u8(flags)) return -1;
  b.key = simple && (flags & 0x80);
  const uint64_t block_end = b.ref.data + b.ref.size;
  auto payload_left = [&] { return r.pos() <= block_end ? block_end - r.pos() : 0; };
  if (r.pos() > block_end) return -1;
  b.laces = 1;
  const int lacing = flags & 6;
  if (lacing == 0) {
    b.payload = r.pos();
    b.payload_size = payload_left();
    b.lace_size[0] = static_cast<uint32_t>(std::min<uint64_t>(b.payload_size, UINT32_MAX));
    return 0;
  }
  uint8_t count = 0;
  if (!r.read_u8(count)) return -1;
  const int n = count + 1;
  uint64_t sizes[kMaxLaces] = {};
  uint64_t sum = 0;
  if (lacing == 2) {  // Xiph
    for (int i = 0; i < count; ++i) {
      uint64_t v = 0;
      uint8_t byte = 255;
      while (byte == 255) {
        if (r.pos() >= block_end || !r.read_u8(byte)) return -1;
        v += byte;
      }
      sizes[i] = v;
      sum += v;
    }
  } else if (lacing == 6) {  // EBML
    uint64_t first = 0;
    if (count > 0) {
      if (!read_vint(r, 8, first)) return -1;
      sizes[0] = first;
      sum = first;
      int64_t prev = static_cast<int64_t>(std::min<uint64_t>(first, INT64_MAX));
      for (int i = 1; i < count; ++i) {
        uint64_t raw = 0;
        int len = 0;
        if (!read_vint(r, 4, raw, &len)) return -1;
        const int64_t diff = static_cast<int64_t>(raw) - ((int64_t{1} << (7 * len - 1)) - 1);
        const int64_t v = prev + diff;
        if (v < 0) return -1;
        sizes[i] = static_cast<uint64_t>(v);
        sum += sizes[i];
        prev = v;
        if (sum > b.ref.size) return -1;
      }
    }
  } else {  // fixed
    if (count == 255) return -2;
  }
  if (r.pos() > block_end) return -1;
  b.payload = r.pos();
  b.payload_size = payload_left();
  if (lacing == 4) {
    for (int i = 0; i < n; ++i) sizes[i] = b.payload_size / n;
  } else {
    if (sum > b.payload_size) return -1;
    sizes[count] = b.payload_size - sum;
  }
  for (int i = 0; i < n; ++i) b.lace_size[i] = static_cast<uint32_t>(std::min<uint64_t>(sizes[i], UINT32_MAX));
  b.laces = n;
  return 0;
}

// Moves the cursor to the Cluster that follows the current one; 0, 1 when
// there is none, -1 on a read failure, -3 when it cannot be parsed.
int32_t next_cluster(HostReader& r, ClusterCursor& c, uint64_t limit) {
  const uint64_t pos = c.end();
  if (pos == UINT64_MAX || pos >= limit) return 1;
  r.seek(pos);
  Header h;
  if (!read_header(r, h)) return -1;
  if (h.id != kIdCluster) return 1;
  c.start = h.start;
  c.data = h.data;
  c.size = h.size;
  c.unknown_size = h.unknown_size;
  c.next = h.data;
  return parse_cluster(r, c, limit) < 0 ? -3 : 0;
}

int64_t block_time(const Stream& s, const ClusterCursor& c, int16_t rel) {
  const int64_t tc = static_cast<int64_t>(std::min<uint64_t>(c.timecode, INT64_MAX / 2)) + rel;
  return muldiv(tc, s.file->info.timecode_scale, 100);
}

// Finds the next block of the stream's track and decodes its header.
// 0 with s.block filled; anything else ends the stream.
int32_t locate(Stream& s, Block& b) {
  ClusterCursor& c = s.cursor;
  const uint64_t limit = s.file->segment_end;
  bool have_first = false;
  int64_t first_time = 0;
  for (;;) {
    BlockRef ref;
    const int32_t at = block_at_cursor(s.reader, c, ref, true, s.file->file_size);
    if (at == kNoBlock) continue;
    if (at != kBlockFound) {
      const int32_t rc = next_cluster(s.reader, c, limit);
      if (rc != 0) return rc;
      continue;
    }
    // A block too short for its own header is passed over.
    if (!read_block_start(s.reader, ref, ref)) continue;
    if (ref.rel_timecode < 0 && c.timecode == 0) ref.rel_timecode = 0;
    const int64_t t = block_time(s, c, ref.rel_timecode);
    if (s.skip_to_target && t == s.seek_target) s.skip_to_target = false;
    const bool own = ref.track == s.entry->number;
    if (s.type == kTrackText) {
      if (!have_first) {
        have_first = true;
        first_time = t;
      } else if (t - first_time > kTextGap && !own) {
        b = Block{};
        b.ref = ref;
        b.empty_text = true;
        b.laces = 1;
        b.lace_size[0] = 0;
        return 0;
      }
    }
    if (!own || s.skip_to_target) continue;
    b = Block{};
    b.ref = ref;
    return 0;
  }
}

void compute_times(Stream& s, Block& b) {
  int64_t start;
  if (s.time_fn == TimeFn::kSynthesized) {
    start = s.seek_target + s.frame_duration * static_cast<int64_t>(s.synth_counter++);
  } else {
    start = block_time(s, s.cursor, b.ref.rel_timecode);
  }
  if (s.frame_fn == FrameFn::kLacePerCall) {
    if (s.type == kTrackAudio && s.has_prev_start) s.frame_duration = start - s.prev_start;
  } else if (s.frame_duration == 0 && s.has_prev_start) {
    s.frame_duration = start - s.prev_start;
  }
  s.prev_start = start;
  s.has_prev_start = true;
  int64_t end = start + s.frame_duration;
  if (s.type == kTrackText && b.ref.has_duration) {
    end = start + muldiv(b.ref.duration, s.file->info.timecode_scale, 100);
  }
  if (b.empty_text) {
    start -= kEmptyTextLead;
    end -= kEmptyTextLead;
  }
  b.start = s.cur_start = start;
  b.end = s.cur_end = end;
}

// Reads the next block of the track into s.block; 0, 1 at the end, or a
// negative code from its header.
int32_t next_block(Stream& s) {
  s.block_valid = false;
  s.next_lace = 0;
  Block& b = s.block;
  if (locate(s, b) != 0) return SMKVDS_END;
  if (!b.empty_text) {
    // The block's header: the track number, the timecode, the flags.
    s.reader.seek(b.ref.data);
    uint64_t skip = 0;
    if (!read_vint(s.reader, 4, skip) || !s.reader.skip(2)) return SMKVDS_ERR_READ;
    const int32_t rc = decode_lacing(s.reader, b, b.ref.simple);
    if (rc < 0) return rc;
  }
  s.block_valid = true;
  s.per_lace = s.frame_fn == FrameFn::kLacePerCall || (s.type == kTrackAudio && b.laces > 1);
  compute_times(s, b);
  return 0;
}

// Reads the stripped bytes and the given lace range of the block into dst.
bool read_with_stripping(Stream& s, uint8_t* dst, int first, int count) {
  const Block& b = s.block;
  uint64_t offset = 0;
  for (int i = 0; i < first; ++i) offset += b.lace_size[i];
  for (int i = first; i < first + count; ++i) {
    if (s.stripped_size) {
      std::memcpy(dst, s.stripped, s.stripped_size);
      dst += s.stripped_size;
    }
    s.reader.seek(b.payload + offset);
    offset += b.lace_size[i];
    if (!s.reader.read(dst, b.lace_size[i])) return false;
    dst += b.lace_size[i];
  }
  return true;
}

// The whole block: every lace with its stripped bytes, then the bytes that
// fixed lacing leaves over when the payload does not split evenly.
bool read_whole_block(Stream& s, uint8_t* dst) {
  const Block& b = s.block;
  if (!read_with_stripping(s, dst, 0, b.laces)) return false;
  uint64_t laces = 0;
  for (int i = 0; i < b.laces; ++i) laces += b.lace_size[i];
  if (laces >= b.payload_size) return true;
  s.reader.seek(b.payload + laces);
  return s.reader.read(dst + uint64_t{s.stripped_size} * b.laces + laces, b.payload_size - laces);
}

// Size of the NAL units of `in` with start codes of 4 bytes in place of
// their length prefixes; 0 when a length runs past the data.
uint64_t converted_size(std::span<const uint8_t> in, int nls) {
  uint64_t out = 0;
  size_t pos = 0;
  while (pos < in.size()) {
    if (in.size() - pos < static_cast<size_t>(nls)) return 0;
    uint64_t len = 0;
    for (int i = 0; i < nls; ++i) len = (len << 8) | in[pos + i];
    pos += nls;
    if (len > in.size() - pos) return 0;
    pos += len;
    out += 4 + len;
  }
  return out;
}

void convert(std::span<const uint8_t> in, int nls, uint8_t* out) {
  size_t pos = 0;
  while (pos < in.size()) {
    uint64_t len = 0;
    for (int i = 0; i < nls; ++i) len = (len << 8) | in[pos + i];
    pos += nls;
    std::memcpy(out, kStartCode, 4);
    std::memcpy(out + 4, in.data() + pos, len);
    out += 4 + len;
    pos += len;
  }
}

// The whole block (stripped bytes in front of every lace) in s.scratch.
bool load_block(Stream& s, uint64_t in_size) {
  if (in_size > SIZE_MAX) return false;
  s.scratch.resize(static_cast<size_t>(in_size));
  return read_whole_block(s, s.scratch.data());
}

// Bytes of the unit to deliver next: the next lace, or the whole block.
uint64_t raw_unit_size(const Stream& s) {
  const Block& b = s.block;
  if (b.empty_text) return 0;
  if (s.per_lace) return uint64_t{s.stripped_size} + b.lace_size[s.next_lace];
  return uint64_t{s.stripped_size} * b.laces + b.payload_size;
}

// The size of the next unit as delivered; -1, -3 on errors.
int32_t unit_size(Stream& s, uint64_t& out) {
  const uint64_t raw = raw_unit_size(s);
  const int nls = s.nal_length_size;
  if (nls == 0 || s.block.empty_text) {
    out = raw;
    return 0;
  }
  if (s.block.laces > 1) return SMKVDS_ERR_LACED_NAL;
  if (nls == 4) {
    out = raw;
    return 0;
  }
  if (!load_block(s, raw)) return SMKVDS_ERR_READ;
  out = converted_size(s.scratch, nls);
  return 0;
}

// After a seek, video frames are dropped until a key frame: the block flag
// says so, or for AVC/HEVC the converted frame is examined.
int32_t key_frame_wait(Stream& s, bool& drop) {
  drop = false;
  if (!s.keyframe_wait) return 0;
  if (s.type != kTrackVideo || s.block.key || s.nal_length_size == 0 || s.block.empty_text) {
    s.keyframe_wait = false;
    return 0;
  }
  if (s.block.laces > 1) return SMKVDS_ERR_LACED_NAL;
  const uint64_t raw = raw_unit_size(s);
  if (raw == 0 || raw > 0x7FFFFBFF) return SMKVDS_ERR_SHORT;
  if (!load_block(s, raw)) return SMKVDS_ERR_READ;
  std::vector<uint8_t> probe;
  const uint64_t n = converted_size(s.scratch, s.nal_length_size);
  if (n == 0) return SMKVDS_ERR_SHORT;
  probe.resize(static_cast<size_t>(n));
  convert(s.scratch, s.nal_length_size, probe.data());
  const uint32_t mt = scmn_fcc2mt_vid(static_cast<int32_t>(s.codec_tag));
  if (scmn_is_vkeyfrm(static_cast<int32_t>(mt), probe.data(), static_cast<int64_t>(probe.size()))) {
    s.keyframe_wait = false;
  } else {
    drop = true;
  }
  return 0;
}

// Writes the unit into buf (size already checked against the capacity).
int32_t deliver(Stream& s, uint8_t* buf, uint64_t size, int32_t* out_size) {
  const Block& b = s.block;
  const int nls = s.nal_length_size;
  if (b.empty_text) {
    *out_size = 0;
    return 0;
  }
  if (s.per_lace) {
    if (!read_with_stripping(s, buf, s.next_lace, 1)) return SMKVDS_ERR_READ;
  } else if (nls == 0) {
    if (!read_whole_block(s, buf)) return SMKVDS_ERR_READ;
  } else if (nls == 4) {
    if (!read_whole_block(s, buf)) return SMKVDS_ERR_READ;
    // Same size: each 4-byte length becomes a start code in place.
    if (converted_size(std::span<const uint8_t>(buf, size), 4) != size) {
      *out_size = 0;
      return 0;
    }
    size_t pos = 0;
    while (pos < size) {
      const uint64_t len = load_be32(std::span<const uint8_t>(buf, size), pos);
      std::memcpy(buf + pos, kStartCode, 4);
      pos += 4 + len;
    }
  } else {
    if (!load_block(s, raw_unit_size(s))) return SMKVDS_ERR_READ;
    if (size) convert(s.scratch, nls, buf);
  }
  *out_size = static_cast<int32_t>(size);
  return 0;
}

}  // namespace

int32_t parse_cluster(HostReader& r, ClusterCursor& c, uint64_t limit) {
  c.timecode = c.position = c.prev_size = 0;
  c.group_size = c.simple_size = 0;
  const uint64_t end = c.unknown_size ? limit : std::min(c.end(), std::max(limit, c.data));
  bool found_block = false;
  const WalkRules rules{.read_fail_ends = true, .hand_on_crossing = true};
  const int32_t rc = walk_children(r, c.data, end, rules, [&](const Header& h) {
    // The integers are read only when they lie inside the Cluster; blocks
    // are bounded by the block code.
    const auto uint_in_cluster = [&](uint64_t& v) {
      return h.end() <= end && read_uint(r, h.size, v) ? Step::kNext : Step::kFail;
    };
    switch (h.id) {
      case kIdTimecode: return uint_in_cluster(c.timecode);
      case kIdPosition: return uint_in_cluster(c.position);
      case kIdPrevSize: return uint_in_cluster(c.prev_size);
      case kIdBlockGroup:
      case kIdSimpleBlock:
        c.next = h.start;
        (h.id == kIdBlockGroup ? c.group_size : c.simple_size) = h.size;
        found_block = true;
        return Step::kStop;
      default:
        if (c.unknown_size && is_top_level_id(h.id)) {
          c.size = h.start - c.data;
          c.unknown_size = false;
          return Step::kStop;
        }
        return Step::kNext;
    }
  });
  if (rc < 0) return -1;
  if (!found_block) c.next = c.end();
  return 0;
}

namespace {

void reset_to_first_cluster(Stream& s) {
  File& f = *s.file;
  ClusterCursor& c = s.cursor;
  c = ClusterCursor{};
  c.start = f.first_cluster.start;
  c.data = c.first_data = f.first_cluster.data;
  c.size = c.first_size = f.first_cluster.size;
  c.unknown_size = c.first_unknown = f.first_cluster_unknown;
  c.next = c.data;
  s.block_valid = false;
  s.pending = false;
  s.pending_size = 0;
  s.next_lace = 0;
}

}  // namespace

int32_t stream_open(File& f, int track, Stream*& out) {
  out = nullptr;
  Stream& s = f.streams[track];
  if (s.open) return SMKVDS_ERR_SHORT;
  if (!f.found_cluster && !f.found_cues) return SMKVDS_ERR_NO_DATA;
  const uint32_t mode = s.type == kTrackVideo ? ZEN_OPEN_VIDEO_TRACK
                        : s.type == kTrackAudio ? ZEN_OPEN_TRACK
                                                : ZEN_OPEN_MAIN;
  void* h = f.io.open(&f.io, mode);
  if (!h) return SMKVDS_ERR_SHORT;
  s.handle = h;
  s.reader.reset(&f.io, h, true);
  reset_to_first_cluster(s);
  if (parse_cluster(s.reader, s.cursor, f.segment_end) < 0) {
    f.io.close(h);
    s.handle = nullptr;
    return SMKVDS_ERR_NO_DATA;
  }
  s.track_index = static_cast<uint32_t>(track);
  s.open = true;
  s.self = &s;
  s.keyframe_wait = false;
  s.cur_start = s.cur_end = 0;
  out = &s;
  return 0;
}

void stream_close(Stream& s) {
  if (!s.open) return;
  s.file->io.close(s.handle);
  s.handle = nullptr;
  s.reader.reset(nullptr, nullptr, false);
  s.clusters.clear();
  s.clusters_built = false;
  s.scratch = {};
  s.block_valid = false;
  s.pending = false;
  s.open = false;
}

int32_t get_frame(Stream& s, uint8_t* buf, int32_t capacity, int32_t* size, int64_t* start, int64_t* end) {
  *size = 0;
  const bool was_pending = s.pending;
  for (;;) {
    uint64_t n = 0;
    if (s.pending) {
      n = s.pending_size;
    } else {
      if (!(s.block_valid && s.per_lace && s.next_lace < s.block.laces)) {
        const int32_t rc = next_block(s);
        if (rc != 0) return rc;
        bool drop = false;
        const int32_t kw = key_frame_wait(s, drop);
        if (kw < 0) return kw;
        if (drop) {
          s.block_valid = false;
          continue;
        }
      }
      const int32_t rc = unit_size(s, n);
      if (rc < 0) return rc;
      if (n > static_cast<uint64_t>(INT32_MAX)) return SMKVDS_ERR_READ;
    }
    if (start && end) {
      *start = s.block.start;
      *end = s.block.end;
    }
    // An empty frame needs no buffer: a call without one, after its size
    // was reported, delivers it, so that a host passing no buffer for a
    // zero-byte frame still moves on.
    if (!buf && !(was_pending && n == 0)) {
      s.pending = true;
      s.pending_size = static_cast<uint32_t>(n);
      *size = static_cast<int32_t>(n);
      return 0;
    }
    if (capacity < 0 || n > static_cast<uint64_t>(capacity)) {
      // Nothing is written; the frame stays for a call with a larger buffer.
      s.pending = true;
      s.pending_size = static_cast<uint32_t>(n);
      *size = static_cast<int32_t>(n);
      return SMKVDS_ERR_BUF_SMALL;
    }
    s.pending = false;
    s.pending_size = 0;
    int32_t rc = n == 0 ? (*size = 0, SMKVDS_OK) : deliver(s, buf, n, size);
    // A frame whose size the host already has came short.
    if (rc == SMKVDS_ERR_READ && was_pending) rc = SMKVDS_ERR_SHORT;
    if (s.per_lace) {
      ++s.next_lace;
    } else {
      s.block_valid = false;
    }
    return rc;
  }
}

int32_t seek(Stream& s, int64_t* time, int64_t* actual, int32_t mode) {
  s.has_prev_start = false;
  if ((mode == SMKVDS_SEEK_AT_OR_BEFORE || mode == SMKVDS_SEEK_NEAREST) && time && *time == 0) {
    reset_to_first_cluster(s);
    if (parse_cluster(s.reader, s.cursor, s.file->segment_end) < 0) return SMKVDS_ERR_NO_SEEK;
    s.synth_counter = 0;
    s.seek_target = 0;
    if (actual) *actual = 0;
    return 0;
  }
  return SMKVDS_ERR_NO_SEEK;
}

int32_t make_cluster_list(Stream& s) {
  File& f = *s.file;
  s.clusters.clear();
  ClusterCursor c;
  c.start = f.first_cluster.start;
  c.data = f.first_cluster.data;
  c.size = f.first_cluster.size;
  c.unknown_size = f.first_cluster_unknown;
  HostReader& r = s.reader;
  for (;;) {
    if (parse_cluster(r, c, f.segment_end) < 0) return -3;
    BlockRef ref;
    if (block_at_cursor(r, c, ref, false, f.file_size) == kBlockFound) {
      if (!read_block_start(r, ref, ref)) return -1;
      ClusterNode node{};
      node.data = c.data;
      node.size = static_cast<uint32_t>(std::min<uint64_t>(c.size, UINT32_MAX));
      node.time_ns = muldiv(static_cast<int64_t>(std::min<uint64_t>(c.timecode, INT64_MAX / 2)) + ref.rel_timecode,
                            f.info.timecode_scale, 1);
      try {
        s.clusters.push_back(node);
      } catch (const std::bad_alloc&) {
        return -2;
      }
      if (s.clusters.size() > 1) {
        ClusterNode& last = s.clusters.back();
        ClusterNode& before = s.clusters[s.clusters.size() - 2];
        last.prev = &before;
        before.next = &last;
      }
    }
    // The end of a Cluster of unknown size is where its blocks stop.
    while (c.unknown_size) {
      BlockRef skip;
      if (block_at_cursor(r, c, skip, false, f.file_size) == kClusterDone) break;
    }
    if (c.unknown_size) break;
    const uint64_t pos = c.end();
    if (pos == UINT64_MAX || pos >= f.segment_end) break;
    r.seek(pos);
    Header h;
    if (!read_header(r, h) || h.id != kIdCluster) break;
    c = ClusterCursor{};
    c.start = h.start;
    c.data = h.data;
    c.size = h.size;
    c.unknown_size = h.unknown_size;
  }
  s.clusters_built = true;
  return 0;
}

const ClusterNode* find_cluster(const ClusterNode* head, int64_t time_ns) {
  if (!head) return nullptr;
  const ClusterNode* best = head;
  for (const ClusterNode* n = head; n; n = n->next) {
    if (n->time_ns <= time_ns) best = n;
    else break;
  }
  return best;
}

int32_t mp3_block_size(File& f, const TrackEntry& t) {
  static constexpr uint32_t kBitRates[16] = {0,      32000,  40000,  48000,  56000,  64000,  80000,  96000,
                                             112000, 128000, 160000, 192000, 224000, 256000, 320000, 0};
  static constexpr uint32_t kSampleRates[4] = {44100, 48000, 32000, 0};
  if (!f.found_cluster) return -1;
  void* h = f.io.open(&f.io, ZEN_OPEN_MAIN);
  if (!h) return -1;
  HostReader r(&f.io, h, true);
  ClusterCursor c;
  c.start = f.first_cluster.start;
  c.data = f.first_cluster.data;
  c.size = f.first_cluster.size;
  c.unknown_size = f.first_cluster_unknown;
  int32_t result = -1;
  if (parse_cluster(r, c, f.segment_end) == 0) {
    for (;;) {
      BlockRef ref;
      const int32_t at = block_at_cursor(r, c, ref, true, f.file_size);
      if (at == kNoBlock) continue;
      if (at != kBlockFound) break;
      BlockRef head;
      if (!read_block_start(r, ref, head)) break;
      if (head.track != t.number) continue;
      Block b;
      b.ref = ref;
      if (decode_lacing(r, b, true) < 0) break;
      uint8_t hdr[4] = {};
      const size_t strip = std::min<size_t>(t.header_stripping() ? t.encoding.comp_settings.size() : 0, 4);
      if (strip) std::memcpy(hdr, t.encoding.comp_settings.data(), strip);
      r.seek(b.payload);
      if (!r.read(hdr + strip, 4 - strip)) break;
      const uint32_t sr = (hdr[2] >> 2) & 3, br = hdr[2] >> 4, pad = (hdr[2] >> 1) & 1;
      result = sr < 3 ? static_cast<int32_t>(144 * kBitRates[br] / kSampleRates[sr] + pad) : 0;
      break;
    }
  }
  f.io.close(h);
  return result;
}

}  // namespace zen::mkv
