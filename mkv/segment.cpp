// The EBML header check, the Segment walk with its seek heads, segment
// information, and the file object's creation.
#include <algorithm>
#include <cstring>

#include "common/time.h"
#include "mkv/model.h"
#include "mkv/walk.h"

namespace zen::mkv {
namespace {

// Nanoseconds per unit when Info gives no scale or a zero one: a unit is then 1 ms.
constexpr uint32_t kDefaultTimecodeScale = 1'000'000;
constexpr int64_t kNsPerYear = 31'536'000'000'000'000;

// Slot 0 takes the header's data size, slots 1 to 6 its integers. The document type is stored but
// not compared, so a file of another type is not turned away here.
int32_t parse_ebml_header(File& f, HostReader& r, const Header& hdr) {
  f.ebml_data = hdr.data;
  f.ebml_values[0] = hdr.size;
  const WalkRules rules{.max_child = kMaxChildSize};
  return walk_children(r, hdr.data, hdr.end(), rules, [&](const Header& h) {
    int slot = 0;
    switch (h.id) {
      case kIdEbmlVersion: slot = 1; break;
      case kIdEbmlReadVersion: slot = 2; break;
      case kIdEbmlMaxIdLength: slot = 3; break;
      case kIdEbmlMaxSizeLength: slot = 4; break;
      case kIdDocTypeVersion: slot = 5; break;
      case kIdDocTypeReadVersion: slot = 6; break;
      case kIdDocType:
        return read_string(r, h.size, f.doc_type, sizeof f.doc_type) ? Step::kNext : Step::kFail;
      default:
        return Step::kNext;
    }
    return read_uint(r, h.size, f.ebml_values[slot]) ? Step::kNext : Step::kFail;
  });
}

// A shorter UID fills the front of dst and leaves the other bytes alone; one over 16 bytes fails,
// and the whole Info element with it.
bool read_uid(HostReader& r, uint64_t size, uint8_t (&dst)[16]) {
  return size <= 16 && r.read(dst, static_cast<size_t>(size));
}

}  // namespace

// Scale and duration wait in locals because both are adjusted after the walk; the other fields go
// straight into f.info.
int32_t parse_segment_info(File& f, HostReader& r, const Header& hdr) {
  SegmentInfo& si = f.info;
  si.pos = {hdr.start, hdr.data, hdr.size};
  bool has_duration = false;
  double duration = 0;
  uint64_t scale = 0;
  const WalkRules rules{.max_child = kMaxChildSize};
  const int32_t rc = walk_children(r, hdr.data, hdr.end(), rules, [&](const Header& h) {
    bool ok = true;
    switch (h.id) {
      case kIdSegmentUid: ok = read_uid(r, h.size, si.uid); break;
      case kIdSegmentFilename: ok = read_string(r, h.size, si.filename, kNameLen); break;
      case kIdPrevUid: ok = read_uid(r, h.size, si.prev_uid); break;
      case kIdPrevFilename: ok = read_string(r, h.size, si.prev_filename, kNameLen); break;
      case kIdNextUid: ok = read_uid(r, h.size, si.next_uid); break;
      case kIdNextFilename: ok = read_string(r, h.size, si.next_filename, kNameLen); break;
      case kIdTimecodeScale: ok = read_uint(r, h.size, scale); break;
      case kIdDuration: {
        bool valid = false;
        ok = read_float(r, h.size, duration, valid);
        has_duration = has_duration || valid;
        break;
      }
      case kIdTitle: ok = read_string(r, h.size, si.title, kNameLen); break;
      case kIdMuxingApp: ok = read_string(r, h.size, si.muxing_app, kNameLen); break;
      case kIdWritingApp: ok = read_string(r, h.size, si.writing_app, kNameLen); break;
      case kIdDateUtc: ok = read_uint(r, h.size, si.date); break;
      default: break;
    }
    return ok ? Step::kNext : Step::kFail;
  });
  if (rc < 0) return -1;
  // The cut to 32 bits comes before the zero test, so a scale of 4,294,967,296 becomes 0 and takes
  // the default, as an absent one does.
  si.timecode_scale = static_cast<uint32_t>(scale);
  if (si.timecode_scale == 0) si.timecode_scale = kDefaultTimecodeScale;
  if (has_duration) {
    // Truncated to whole timecode units; a present duration is never 0.
    const double d = duration;
    uint64_t units = 0;
    // NaN, negatives and values below 1 fail the first test and end as 1. The upper bound lies
    // just under 2^64, since converting a double beyond uint64_t's range is undefined. 1234.9
    // gives 1234.
    if (d >= 1.0) units = d >= 1.8e19 ? UINT64_MAX : static_cast<uint64_t>(d);
    si.duration = units == 0 ? 1 : units;
  }
  return 0;
}

namespace {

// An element met by the Segment walk or named by a seek head. `record_start`
// keeps the element start (the walk does, a Seek only for a Cluster).
int32_t handle_top_level(File& f, HostReader& r, const Header& h, bool from_seek) {
  const ElementPos pos{h.start, h.data, h.size};
  // The found flags make the first occurrence count, whichever route led to it: an element already
  // read through a Seek is passed over when the walk arrives there.
  switch (h.id) {
    case kIdInfo:
      if (f.found_info) return 0;
      f.found_info = true;
      if (parse_segment_info(f, r, h) < 0) return -1;
      // parse_segment_info has stored the real start, so it can only be cleared afterwards.
      if (from_seek) f.info.pos.start = 0;
      return 0;
    case kIdTracks:
      if (f.found_tracks) return 0;
      f.found_tracks = true;
      f.tracks_pos = from_seek ? ElementPos{0, h.data, h.size} : pos;
      return parse_tracks(f, r, h);
    case kIdCluster:
      if (f.found_cluster) return 0;
      f.found_cluster = true;
      f.first_cluster = pos;
      f.first_cluster_unknown = h.unknown_size;
      return 0;
    case kIdCues:
      if (f.found_cues) return 0;
      f.found_cues = true;
      f.cues = from_seek ? ElementPos{0, h.data, h.size} : pos;
      return parse_cues(f, r, h);
    case kIdTags:
      if (f.found_tags) return 0;
      f.found_tags = true;
      f.tags = from_seek ? ElementPos{0, h.data, h.size} : pos;
      f.tag_entries.clear();
      return parse_tags(f, r, h);
    case kIdChapters:
      if (f.found_chapters) return 0;
      f.found_chapters = true;
      f.chapters = from_seek ? ElementPos{0, h.data, h.size} : pos;
      return pass_over_children(r, h);
    case kIdAttachments:
      if (f.found_attachments) return 0;
      f.found_attachments = true;
      f.attachments = from_seek ? ElementPos{0, h.data, h.size} : pos;
      return pass_over_children(r, h);
    default:
      return 0;
  }
}

// The element start recorded for an element a Seek names without a position.
bool recorded_start(const File& f, uint32_t id, uint64_t& start) {
  switch (id) {
    case kIdInfo: start = f.info.pos.start; return true;
    case kIdTracks: start = f.tracks_pos.start; return true;
    case kIdCues: start = f.cues.start; return true;
    case kIdTags: start = f.tags.start; return true;
    case kIdChapters: start = f.chapters.start; return true;
    case kIdAttachments: start = f.attachments.start; return true;
    case kIdCluster: start = f.first_cluster.start; return true;
    default: return false;
  }
}

}  // namespace

// Both children are gathered before the target is followed, as they may come in either order. The
// reader is left wherever parsing the target ended, not behind the Seek.
int32_t parse_seek(File& f, HostReader& r, const Header& seek) {
  uint64_t id = 0, position = 0;
  const int32_t rc = walk_children(r, seek.data, seek.end(), WalkRules{}, [&](const Header& h) {
    if (h.id == kIdSeekId) return read_uint(r, h.size, id) ? Step::kNext : Step::kFail;
    if (h.id == kIdSeekPosition) return read_uint(r, h.size, position) ? Step::kNext : Step::kFail;
    return Step::kNext;
  });
  if (rc < 0) return -1;
  if (id == kIdCluster && f.found_cluster) return 0;
  // An absent position reads as 0 too. Nothing is followed then: the element's recorded start
  // becomes the base for later Seeks, and an ID without a record leaves the base unchanged.
  if (position == 0) {
    uint64_t start = 0;
    if (recorded_start(f, static_cast<uint32_t>(id), start)) f.seek_base = start;
    return 0;
  }
  // Keeps the sum from wrapping. A base of 52 and a position of 4096 give the target 4148, which
  // must lie before the Segment's end.
  if (position > UINT64_MAX - f.seek_base) return -1;
  const uint64_t target = f.seek_base + position;
  if (target >= f.segment_end) return -1;
  r.seek(target);
  Header h;
  // The ID at the target must be the one the Seek named, or a wrong position would have unrelated
  // bytes parsed as that element.
  if (!read_header(r, h) || h.id != id) return -1;
  return handle_top_level(f, r, h, true);
}

// The first Seek that fails ends the walk, so those behind it are not followed; what earlier ones
// recorded stays.
int32_t parse_seek_head(File& f, HostReader& r, const Header& hdr) {
  return walk_children(r, hdr.data, hdr.end(), WalkRules{}, [&](const Header& h) {
    if (h.id != kIdSeek) return Step::kNext;
    return parse_seek(f, r, h) < 0 ? Step::kFail : Step::kNext;
  });
}

int32_t parse_segment(File& f, HostReader& r) {
  uint64_t pos = f.segment_data;
  while (pos < f.segment_end) {
    // Parsing an element or following a Seek moves the reader, so each round goes to its own
    // position.
    r.seek(pos);
    Header h;
    // An unreadable header ends the walk without failing it; the return below decides whether
    // enough was found.
    if (!read_header(r, h)) break;
    if (h.id == kIdSeekHead) {
      if (!f.found_seek_head) {
        f.found_seek_head = true;
        f.seek_head = {h.start, h.data, h.size};
        f.seek_base = h.start;
      }
      // A seek head that cannot be followed is tolerated; the next one's
      // start becomes the base.
      if (parse_seek_head(f, r, h) < 0) f.found_seek_head = false;
    } else if (handle_top_level(f, r, h, false) < 0) {
      return -1;
    }
    // With these four known, the rest of the Segment is not walked. Tags, chapters and attachments
    // behind this point are then reached only if a Seek led to them.
    if (f.found_info && f.found_tracks && f.found_cues && f.found_cluster) break;
    // Such an end gives no position to go on from. A Cluster of this kind has been recorded by
    // now.
    if (h.end() == UINT64_MAX) break;
    pos = h.end();
  }
  return f.found_info && f.found_tracks && f.found_cluster ? 0 : -1;
}

// Parses through a temporary handle, which is closed below whether parsing succeeds or fails.
int32_t header_parse(File& f) {
  void* handle = f.io.open(&f.io, ZEN_OPEN_MAIN);
  if (!handle) return -1;
  HostReader r(&f.io, handle, true);
  f.file_size = r.file_size();
  int32_t rc = -1;
  Header h;
  r.seek(0);
  if (read_header(r, h) && h.id == kIdEbml && parse_ebml_header(f, r, h) == 0 && h.end() != UINT64_MAX) {
    r.seek(h.end());
    Header seg;
    if (read_header(r, seg) && seg.id == kIdSegment) {
      f.segment_data = seg.data;
      f.segment_size = seg.size;
      // A Segment of unknown size (live streams) runs to the end of the file.
      f.segment_end = seg.unknown_size ? f.file_size : seg.end();
      // A cut-off file declares more than it holds: a Segment ending at 9000 in a file of 5000
      // bytes is walked to 5000.
      if (f.file_size != UINT64_MAX) f.segment_end = std::min(f.segment_end, f.file_size);
      rc = parse_segment(f, r);
    }
  }
  f.io.close(handle);
  return rc;
}

namespace {

void fill_tags_from_info(File& f) {
  if (!f.found_info) return;
  const size_t n = strnlen(f.info.title, kNameLen);
  if (n) {
    f.tag_record.set_text(ZEN_TAG_TITLE, ZEN_TEXT_UTF8,
                          std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(f.info.title), n), 0);
    f.tag_record.mark();
  }
  if (f.info.date != 0) {
    const int64_t date = static_cast<int64_t>(f.info.date);
    // Years of 365 days are counted: 19 times kNsPerYear gives 2001 + 19 = 2020.
    f.tag_record.set_year(static_cast<uint32_t>(2001 + date / kNsPerYear));
    f.tag_record.mark();
  }
}

}  // namespace

// The slot keeps pointers to f, to its track entry and to the stripped bytes in that entry, so f
// must not move and comp_settings must not change while the slot is used. The counts in info are
// added to, so they have to start at zero.
void setup_stream(File& f, uint32_t i, zen_mkv_info* info) {
  TrackEntry& t = f.tracks[i];
  Stream& s = f.streams[i];
  s.tag = ZEN_TAG_MKV_STREAM;
  s.track_index = i;
  s.file = &f;
  s.entry = &t;
  s.open = false;
  // Nanoseconds become units of 100 ns: 41,708,333 gives 417,083. The factor below turns timecode
  // units into the same measure, 10,000 for a scale of 1,000,000, and so needs Info parsed first.
  s.frame_duration = t.default_duration / 100;
  s.time_factor = f.info.timecode_scale / 100;
  if (t.header_stripping()) {
    s.stripped = t.encoding.comp_settings.data();
    s.stripped_size = static_cast<uint32_t>(t.encoding.comp_settings.size());
  }
  s.time_fn = TimeFn::kBlock;
  s.frame_fn = FrameFn::kDefault;
  s.type = t.type;
  uint32_t kind = 0;
  switch (t.type) {
    case kTrackText: ++info->text_count; kind = kTrackText; break;
    case kTrackAudio: ++info->audio_count; kind = kTrackAudio; break;
    case kTrackVideo: {
      ++info->video_count;
      kind = kTrackVideo;
      // A default duration under 100 ns leaves frame_duration at 0, no step to build times from,
      // so such a track keeps its block times.
      if (t.default_duration >= 100 && !(f.options & SMKVD_OPT_BLOCK_TIMES)) s.time_fn = TimeFn::kSynthesized;
      const size_t n = strnlen(t.codec_id, kNameLen);
      const auto& cp = t.codec_private;
      if (std::strncmp(t.codec_id, "V_MPEG4/ISO/AVC", n) == 0 && cp.size() >= 6) {
        // The low two bits hold the size of the NAL length field minus one: 0xFF gives 3 + 1 = 4
        // bytes. HEVC keeps them in byte 21; the size tests keep both indexes in range.
        s.nal_length_size = (cp[4] & 3) + 1;
      } else if (std::strncmp(t.codec_id, "V_MPEGH/ISO/HEVC", n) == 0 && cp.size() >= 23) {
        s.nal_length_size = (cp[21] & 3) + 1;
      }
      break;
    }
    default: break;
  }
  info->kind[i] = kind;
  s.codec_tag = codec_tag_of(t);
  info->codec_tag[i] = s.codec_tag;
  if (s.codec_tag == kTagOpus || s.codec_tag == kTagVorbis) s.frame_fn = FrameFn::kLacePerCall;
}

int32_t append_tracks(File& f, HostReader& r, const Header& tracks) {
  const uint32_t before = f.track_count;
  const int32_t rc = parse_tracks(f, r, tracks);
  // Entries appended get stream slots of their own; slots already set up
  // (and any stream open on them) are left as they are.
  zen_mkv_info counts{};
  // Runs even when parse_tracks failed, so entries accepted before the failure have slots too. The
  // counts are dropped.
  for (uint32_t i = before; i < f.track_count; ++i) setup_stream(f, i, &counts);
  return rc;
}

// Only the tag is renewed; the frame_fn that setup_stream chose from the earlier tag stays.
uint32_t refresh_codec_tag(File& f, uint32_t track) {
  const uint32_t tag = codec_tag_of(f.tracks[track]);
  f.streams[track].codec_tag = tag;
  return tag;
}

// create copies *io and header_parse calls its open without testing either, so a table has to pass
// this check first.
bool host_can_open(const zen_host_io* io) {
  if (!io || !io->open || !io->close || !io->read || !io->seek) return false;
  void* probe = io->open(io, ZEN_OPEN_MAIN);
  if (!probe) return false;
  io->close(probe);
  return true;
}

// Expects a fresh File, since found flags already set would make the walk pass over elements.
// Parsing comes first because the stream slots, duration and regions are all derived from it.
int32_t create(File& f, const zen_host_io* io, uint8_t options, zen_mkv_info* info) {
  f.io = *io;
  f.options = options;
  if (header_parse(f) < 0) return SMKVD_ERR_PARSE;
  if (f.track_count == 0) return SMKVD_ERR_NO_TRACK;
  zen_mkv_info local{};
  zen_mkv_info* out = info ? info : &local;
  for (uint32_t i = 0; i < f.track_count; ++i) setup_stream(f, i, out);
  out->track_count = f.track_count;
  out->seekable = 1;
  // Timecode units to 100 ns: 5000 units at a scale of 1,000,000 give 50,000,000, which is 5 s. An
  // absent duration stays 0.
  out->duration = muldiv(static_cast<int64_t>(f.info.duration), f.info.timecode_scale, 100);
  fill_tags_from_info(f);
  fill_tag_record(f);
  if (f.found_cluster) {
    // A first Cluster of unknown size reaches at most to the Segment's end.
    uint64_t size = f.first_cluster.size;
    if (f.first_cluster_unknown) {
      // The comparison keeps the unsigned difference from wrapping when the data starts at or past
      // the Segment's end.
      size = f.segment_end > f.first_cluster.data ? f.segment_end - f.first_cluster.data : 0;
    }
    out->regions[out->region_count++] = {ZEN_REGION_MEDIA, static_cast<int64_t>(f.first_cluster.data),
                                         static_cast<int64_t>(size)};
  }
  if (f.found_cues) {
    // The region's fields are signed, so a larger size is held at INT64_MAX instead of turning
    // negative.
    out->regions[out->region_count++] = {ZEN_REGION_INDEX, static_cast<int64_t>(f.cues.data),
                                         static_cast<int64_t>(std::min<uint64_t>(f.cues.size, INT64_MAX))};
  }
  out->tags = f.tag_record.host_pointer();
  return SMKVD_OK;
}

}  // namespace zen::mkv
