// The read path of a track: opening and closing, the search for the
// track's next block, time stamps, and frame delivery.
#include <algorithm>
#include <cstring>
#include <new>

#include "common/checked.h"
#include "common/cursor.h"
#include "common/keyframe.h"
#include "common/nal.h"
#include "common/time.h"
#include "mkv/blocks.h"
#include "mkv/clusters.h"
#include "mkv/model.h"
#include "zendra/media_types.h"

namespace zen::mkv {
namespace {

constexpr int64_t kTextGap = 5'000'000;        // a text search looks 0.5 s ahead at most
constexpr int64_t kEmptyTextLead = 1'000'000;  // an empty text frame comes 0.1 s early

// Read sizes. A block header with the element header in front is at most
// 4 + 8 + 4 + 2 + 1 bytes, with a lacing count and a few lace sizes after
// it. A small frame is read together with its header (and copied from
// there); a larger one goes straight into the host's buffer. The bytes of
// other tracks between two blocks of the track are read along with a frame
// when they are few, against the frame or at all: a host call costs more
// than a kilobyte or two copied. Where the track's blocks follow each other
// directly, small frames are read ahead a window at a time.
constexpr size_t kHead = 64;
constexpr uint64_t kSmallFrame = 4096;
constexpr uint64_t kGapShare = 8;       // other tracks' bytes read along: 1/8 of the frame,
constexpr uint64_t kGapFloor = 2048;    // or this many whatever the frame
constexpr uint64_t kPassedFloor = 2048;  // or when the blocks in it are this small (each costs a read else)
constexpr uint32_t kAdjacentRun = 4;    // blocks in a row without a gap before reading ahead a window

// The bytes of the track's next block expected after its header: its last
// size and a quarter more, when that is small; else none.
uint64_t expected_frame(const ReadHints& h) {
  return h.last_size <= kSmallFrame ? h.last_size + h.last_size / 4 : 0;
}

// The track's blocks follow each other directly and several fit a window.
bool adjacent_small_blocks(const ReadHints& h) {
  return h.adjacent >= kAdjacentRun && h.last_size <= Source::kWindow / 4;
}

// The other tracks' bytes before the track's next block are read along:
// a run of the track's blocks as long as the last one ends here, and the
// gap after it is small, or made of small blocks (each would cost a header
// read of its own), and fits a window.
bool read_across_gap(const ReadHints& h, uint64_t frame) {
  if (h.gap == UINT64_MAX || h.run < h.last_run) return false;
  if (h.wide_gap + h.wide_gap / 4 + 2 * kHead > Source::kWindow) return false;
  return h.wide_gap <= std::max(kGapFloor, frame / kGapShare) || h.passed_size <= kPassedFloor;
}

// A header read where nothing is read ahead yet: the header, and the frame
// and the next header too when the track's frames are small.
size_t header_read_size(const Stream& s) {
  const ReadHints& h = s.hints;
  if (adjacent_small_blocks(h)) return Source::kWindow;
  const uint64_t frame = expected_frame(h);
  return static_cast<size_t>(std::min<uint64_t>(frame ? kHead + frame + kHead : kHead, Source::kWindow));
}

// The bytes a read ending at `end` in the current block takes along: the
// rest of the block, then the bytes up to the track's next block when they
// are few, and that block's header (with its frame when small).
size_t read_on_size(const Stream& s, uint64_t end) {
  const Block& b = s.block;
  const ReadHints& h = s.hints;
  if (adjacent_small_blocks(h)) return Source::kWindow;
  const uint64_t block_end = b.payload + b.payload_size;
  uint64_t want = block_end > end ? block_end - end : 0;
  if (read_across_gap(h, b.ref.size)) {
    want += h.wide_gap + h.wide_gap / 4 + kHead + expected_frame(h);
  } else {
    want += kHead;
  }
  return static_cast<size_t>(std::min<uint64_t>(want, Source::kWindow));
}

// Notes where the track's block found at `element`, after `passed` other
// elements, lies against its last one.
void learn_layout(ReadHints& h, uint64_t element, const BlockRef& ref, uint32_t passed) {
  if (h.have_own_end && element >= h.own_end) {
    h.gap = element - h.own_end;
    if (h.gap == 0) {
      h.adjacent += h.adjacent < kAdjacentRun;
      ++h.run;
    } else {
      h.wide_gap = std::max(h.gap, h.wide_gap - (h.wide_gap + 15) / 16);
      h.passed_size = h.gap / std::max<uint32_t>(passed, 1);
      h.adjacent = 0;
      h.last_run = std::max<uint32_t>(h.run, 1);
      h.run = 1;
    }
  } else {
    h.run = 1;
  }
  h.own_end = ref.data + ref.size;
  h.have_own_end = true;
  h.last_size = ref.size;
}

// Finds the next block of the stream's track and decodes its header.
// 0 with s.block filled; anything else ends the stream.
int32_t locate(Stream& s, Block& b) {
  ClusterCursor& c = s.cursor;
  const uint64_t limit = s.file->segment_end;
  bool have_first = false;
  int64_t first_time = 0;
  uint32_t passed = 0;
  for (;;) {
    const uint64_t element = c.next;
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
    const int64_t t = block_time_of(*s.file, c, ref.rel_timecode);
    // After a cue seek the frames go on from the cue's time: the first block
    // at (or, when none has exactly that time, after) it ends the skip.
    if (s.skip_to_target && t >= s.seek_target) s.skip_to_target = false;
    const bool own = ref.track == s.entry->number;
    if (s.type == kTrackText) {
      if (!have_first) {
        have_first = true;
        first_time = t;
      } else if (t - first_time > kTextGap && !own) {
        b.reset(ref);
        b.empty_text = true;
        b.laces = 1;
        b.lace_size[0] = 0;
        return 0;
      }
    }
    if (!own || s.skip_to_target) {
      ++passed;
      continue;
    }
    learn_layout(s.hints, element, ref, passed);
    b.reset(ref);
    return 0;
  }
}

void compute_times(Stream& s, Block& b) {
  // Times come from the file: every sum saturates rather than wraps.
  int64_t start;
  if (s.time_fn == TimeFn::kSynthesized) {
    start = sat_add(s.seek_target, sat_mul(s.frame_duration, static_cast<int64_t>(s.synth_counter++)));
  } else {
    start = block_time_of(*s.file, s.cursor, b.ref.rel_timecode);
  }
  if (s.frame_fn == FrameFn::kLacePerCall) {
    if (s.type == kTrackAudio && s.has_prev_start) s.frame_duration = sat_sub(start, s.prev_start);
  } else if (s.frame_duration == 0 && s.has_prev_start) {
    s.frame_duration = sat_sub(start, s.prev_start);
  }
  s.prev_start = start;
  s.has_prev_start = true;
  int64_t end = sat_add(start, s.frame_duration);
  if (s.type == kTrackText && b.ref.has_duration) {
    end = sat_add(start, muldiv(b.ref.duration, s.file->info.timecode_scale, 100));
  }
  if (b.empty_text) {
    start = sat_sub(start, kEmptyTextLead);
    end = sat_sub(end, kEmptyTextLead);
  }
  b.start = s.cur_start = start;
  b.end = s.cur_end = end;
}

// Reads the next block of the track into s.block; 0, 1 at the end, or a
// negative code from its header.
int32_t next_block(Stream& s) {
  s.block_valid = false;
  s.next_lace = 0;
  ++s.block_serial;
  Block& b = s.block;
  // Headers are read in small pieces: most of the bytes between two blocks
  // of the track belong to other tracks.
  AheadScope ahead(s.reader, header_read_size(s));
  if (locate(s, b) != 0) return SMKVDS_END;
  if (!b.empty_text) {
    // The block's header after the track number and timecode that locate read.
    s.reader.seek(b.ref.flags_pos);
    const int32_t rc = decode_lacing(s.reader, b, b.ref.simple);
    if (rc < 0) return rc;
  }
  s.block_valid = true;
  s.per_lace = s.frame_fn == FrameFn::kLacePerCall || (s.type == kTrackAudio && b.laces > 1);
  compute_times(s, b);
  return 0;
}

// The whole block (stripped bytes in front of every lace) in s.scratch,
// read once however often the size query, the key-frame probe and the
// delivery ask for it.
bool load_block(Stream& s, uint64_t in_size) {
  if (in_size > SIZE_MAX) return false;
  if (s.scratch_serial == s.block_serial && s.scratch.size() == in_size) return true;
  s.scratch_serial = 0;
  s.scratch.resize(static_cast<size_t>(in_size));
  if (!read_whole_block(s, s.scratch.data())) return false;
  s.scratch_serial = s.block_serial;
  return true;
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
  out = nal::annexb_size(s.scratch, static_cast<uint32_t>(nls)).value_or(0);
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
  const uint32_t nls = static_cast<uint32_t>(s.nal_length_size);
  const size_t n = nal::annexb_size(s.scratch, nls).value_or(0);
  if (n == 0) return SMKVDS_ERR_SHORT;
  probe.resize(n);
  nal::to_annexb(s.scratch, nls, probe);
  const uint32_t mt = scmn_fcc2mt_vid(static_cast<int32_t>(s.codec_tag));
  if (is_key_frame(mt, probe)) {
    s.keyframe_wait = false;
  } else {
    drop = true;
  }
  return 0;
}

// Writes the unit into buf (size already checked against the capacity);
// the rest of the buffer may take the bytes read along after the unit.
int32_t deliver(Stream& s, uint8_t* buf, size_t capacity, uint64_t size, int32_t* out_size) {
  const Block& b = s.block;
  const int nls = s.nal_length_size;
  if (b.empty_text) {
    *out_size = 0;
    return 0;
  }
  const size_t room = capacity - static_cast<size_t>(size);
  if (s.per_lace) {
    uint64_t end = b.payload;
    for (int i = 0; i <= s.next_lace; ++i) end += b.lace_size[i];
    if (!read_with_stripping(s, buf, s.next_lace, 1, {room, read_on_size(s, end)})) return SMKVDS_ERR_READ;
  } else if (nls == 0) {
    if (!read_whole_block(s, buf, {room, read_on_size(s, b.payload + b.payload_size)})) return SMKVDS_ERR_READ;
  } else if (nls == 4) {
    if (!read_whole_block(s, buf, {room, read_on_size(s, b.payload + b.payload_size)})) return SMKVDS_ERR_READ;
    // Same size: each 4-byte length becomes a start code in place.
    if (!nal::to_annexb_in_place({buf, static_cast<size_t>(size)})) {
      *out_size = 0;
      return 0;
    }
  } else {
    if (!load_block(s, raw_unit_size(s))) return SMKVDS_ERR_READ;
    if (size) nal::to_annexb(s.scratch, static_cast<uint32_t>(nls), {buf, static_cast<size_t>(size)});
  }
  *out_size = static_cast<int32_t>(size);
  return 0;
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
  s.reader.reset(&f.io, h, Source::kDefaultAhead);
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
  s.reader.reset(nullptr, nullptr, 0);
  s.clusters.clear();
  s.clusters_built = false;
  s.list_done = false;
  s.seek_list = {};
  s.seek_list_built = false;
  s.no_own_cues = false;
  s.skip_to_target = false;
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
    int32_t rc = n == 0 ? (*size = 0, SMKVDS_OK) : deliver(s, buf, static_cast<size_t>(capacity), n, size);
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

}  // namespace zen::mkv
