// The Matroska reader's objects: the file object with its segment, track
// and cluster bookkeeping, and the stream objects embedded in it, one per
// track.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <vector>

#include "common/tags.h"
#include "mkv/ebml.h"
#include "mkv/source.h"
#include "zendra/mkv.h"

namespace zen::mkv {

inline constexpr int kMaxTracks = SMKVD_MAX_TRACKS;
inline constexpr int kMaxEntriesPerTracks = 31;
inline constexpr uint64_t kMaxChildSize = 0x7FFFFFFF;
inline constexpr int kMaxLaces = 256;
inline constexpr size_t kNameLen = 256;

enum : uint8_t { kTrackVideo = 1, kTrackAudio = 2, kTrackText = 17 };

// Codec tags that change how a track is read.
inline constexpr uint32_t kTagOpus = 0x7375704F;
inline constexpr uint32_t kTagVorbis = 0x2674F;
inline constexpr uint32_t kTagSsa = 0x41535353;
inline constexpr uint32_t kTagAss = 0x53534153;

// Where a top-level element was found.
struct ElementPos {
  uint64_t start = 0;
  uint64_t data = 0;
  uint64_t size = 0;
};

struct SegmentInfo {
  ElementPos pos;
  uint8_t uid[16] = {};
  char filename[kNameLen] = {};
  uint8_t prev_uid[16] = {};
  char prev_filename[kNameLen] = {};
  uint8_t next_uid[16] = {};
  char next_filename[kNameLen] = {};
  uint32_t timecode_scale = 0;  // ns per timecode unit
  uint64_t duration = 0;        // timecode units
  char title[kNameLen] = {};
  char muxing_app[kNameLen] = {};
  char writing_app[kNameLen] = {};
  uint64_t date = 0;            // ns since 2001-01-01
};

struct VideoSettings {
  uint64_t data = 0, size = 0;
  uint32_t width = 0, height = 0;
  uint32_t crop_bottom = 0, crop_top = 0, crop_left = 0, crop_right = 0;
  uint32_t display_width = 0, display_height = 0, display_unit = 0;
};

struct AudioSettings {
  uint64_t data = 0, size = 0;
  int32_t sampling_rate = 0;
  int32_t output_sampling_rate = 0;
  uint32_t channels = 0;
  uint32_t bit_depth = 0;
};

struct ContentEncoding {
  uint64_t data = 0, size = 0;
  ElementPos first;
  uint32_t order = 0;
  uint32_t type = 0;
  ElementPos compression;
  uint32_t comp_algo = 0;
  std::vector<uint8_t> comp_settings;
  ElementPos encryption;
  uint32_t count = 0;
};

// The colour record the host sees, with the records it points to.
struct ColourStore {
  zen_mkv_colour colour{};
  zen_mkv_mastering mastering{};
  zen_mkv_xy xy[4]{};
};

struct TrackEntry {
  uint64_t data = 0, size = 0;
  uint32_t number = 0;
  uint64_t uid = 0;
  uint8_t type = 0;
  uint8_t enabled = 0, is_default = 0, forced = 0, lacing = 0;
  uint32_t min_cache = 0, max_cache = 0;
  uint32_t default_duration = 0;  // ns
  uint32_t max_block_addition_id = 0;
  char name[kNameLen] = {};
  char language[kNameLen] = {};
  char codec_id[kNameLen] = {};
  std::vector<uint8_t> codec_private;
  char codec_name[kNameLen] = {};
  uint32_t attachment_link = 0;
  uint32_t track_overlay = 0;
  uint64_t seek_pre_roll = 0;
  uint64_t codec_delay = 0;
  VideoSettings video;
  AudioSettings audio;
  ContentEncoding encoding;
  std::unique_ptr<ColourStore> colour;

  bool header_stripping() const { return encoding.count > 0 && encoding.comp_algo == 3; }
};

struct ClusterCursor {
  uint64_t start = 0;       // element start of the current Cluster
  uint64_t data = 0;
  uint64_t size = 0;
  bool unknown_size = false;  // size still open: ends at the next top-level element
  uint64_t first_data = 0;  // the first Cluster, the way back to the beginning
  uint64_t first_size = 0;
  bool first_unknown = false;
  uint64_t next = 0;        // the next child to read
  uint64_t group_size = 0;
  uint64_t simple_size = 0;
  uint64_t timecode = 0;
  uint64_t position = 0;
  uint64_t prev_size = 0;

  uint64_t end() const { return size > UINT64_MAX - data ? UINT64_MAX : data + size; }
};

struct BlockRef {
  uint32_t duration = 0;  // BlockDuration, 0 when absent
  bool has_duration = false;
  bool simple = false;    // a SimpleBlock (only these carry a key-frame flag)
  uint64_t data = 0;
  uint64_t size = 0;
  uint32_t track = 0;
  int16_t rel_timecode = 0;
  uint64_t flags_pos = 0;  // the flags byte, after the track number and timecode
};

using ClusterNode = zen_mkv_cluster_node;

// A Cluster of the cluster list: the node the exported calls see, then
// what the crawl needs to read it again.
struct ClusterItem {
  ClusterNode node{};
  uint64_t start = 0;   // element start
  uint64_t size = 0;    // data size (found by scanning when it was unknown)
};

inline constexpr uint64_t kNoPosition = UINT64_MAX;
inline constexpr size_t kTagNameLen = 256;
inline constexpr size_t kTagValueLen = 1024;

// One CuePoint, with the last of its CueTrackPositions.
struct CueEntry {
  uint64_t data = 0;
  uint64_t size = 0;
  uint64_t time = 0;          // timecode units
  uint64_t positions_data = 0;
  uint64_t positions_size = 0;
  uint32_t track = 0;
  uint64_t cluster_position = kNoPosition;  // relative to the seek base
  uint32_t block_number = 0;
  uint32_t positions = 0;     // CueTrackPositions in the CuePoint
};

using SeekEntry = zen_mkv_seek_entry;

// One SimpleTag that is a direct child of a Tag.
struct TagEntry {
  uint64_t data = 0;
  char name[kTagNameLen] = {};
  char language[kTagNameLen] = {};
  char value[kTagValueLen] = {};
  uint64_t size = 0;
};

struct File;

enum class TimeFn : uint8_t { kBlock, kSynthesized };
enum class FrameFn : uint8_t { kDefault, kLacePerCall };

// A located block with its header decoded.
struct Block {
  BlockRef ref;
  uint64_t payload = 0;       // file position of the first frame byte
  uint64_t payload_size = 0;
  int laces = 1;              // frames in the block
  uint32_t lace_size[kMaxLaces] = {};
  bool key = false;
  bool empty_text = false;    // a text search that stopped at another track's block
  int64_t start = 0, end = 0;

  // A block located at `r`: everything cleared but the lace sizes, which
  // the header decoding writes for every lace it reports.
  void reset(const BlockRef& r) {
    ref = r;
    payload = payload_size = 0;
    laces = 1;
    key = empty_text = false;
    start = end = 0;
  }
};

// What a stream learned about the layout of its track's blocks, for sizing
// its reads: the size of its last block, and the bytes of other elements
// (other tracks' blocks, Cluster heads) between its blocks.
struct ReadHints {
  uint64_t last_size = 0;
  uint64_t gap = UINT64_MAX;   // between the last two blocks; unknown at first
  uint64_t wide_gap = 0;       // the larger gaps of late, slowly forgotten
  uint64_t passed_size = UINT64_MAX;  // the mean size of the elements passed over in the last gap
  uint32_t adjacent = 0;       // blocks in a row that followed the last one directly
  uint32_t run = 0;            // blocks of the track in a row so far, the last one included
  uint32_t last_run = 1;       // the length of the run before
  uint64_t own_end = 0;        // the end of the last block's data
  bool have_own_end = false;
};

struct Stream {
  uint32_t track_index = 0;
  uint32_t tag = 0;
  Stream* self = nullptr;
  File* file = nullptr;
  const TrackEntry* entry = nullptr;

  int64_t frame_duration = 0;  // 100 ns
  uint32_t time_factor = 0;    // timecode scale / 100
  int64_t seek_target = 0;
  uint8_t type = 0;

  Source reader;  // the stream's own handle
  void* handle = nullptr;

  const uint8_t* stripped = nullptr;
  uint32_t stripped_size = 0;

  ClusterCursor cursor;
  uint32_t codec_tag = 0;
  bool open = false;
  bool skip_to_target = false;
  bool keyframe_wait = false;

  bool has_prev_start = false;
  int64_t prev_start = 0, cur_start = 0, cur_end = 0;

  // The block being delivered: `next_lace` is the next lace to hand out
  // when the block goes out lace by lace.
  Block block;
  bool block_valid = false;
  bool per_lace = false;
  int next_lace = 0;
  bool pending = false;        // the next unit was reported by a size query
  uint32_t pending_size = 0;
  ReadHints hints;

  int32_t nal_length_size = 0;
  uint32_t synth_counter = 0;
  TimeFn time_fn = TimeFn::kBlock;
  FrameFn frame_fn = FrameFn::kDefault;

  std::vector<uint8_t> scratch;  // NAL conversion and key-frame probes
  uint64_t block_serial = 0;     // counts the blocks taken by next_block
  uint64_t scratch_serial = 0;   // the block whose bytes scratch holds (0: none)
  // The cluster list, built as far as the seeks needed it: `list_next` is
  // the Cluster after the last item (`list_done` when there is none).
  std::deque<ClusterItem> clusters;
  bool clusters_built = false;
  bool list_done = false;
  ClusterCursor list_next;

  // Seeking by cues: the cue points of this track, built at the first seek
  // after opening (when the cues were checked as well).
  std::vector<SeekEntry> seek_list;
  bool seek_list_built = false;
  bool no_own_cues = false;
};

struct File {
  uint32_t tag = 0;
  File* self = nullptr;
  zen_host_io io{};
  uint64_t file_size = UINT64_MAX;

  uint64_t ebml_data = 0;
  uint64_t ebml_values[7] = {};  // size, then the six header integers
  char doc_type[12] = {};

  uint64_t segment_data = 0;
  uint64_t segment_size = 0;
  uint64_t segment_end = 0;

  SegmentInfo info;
  ElementPos first_cluster;
  bool first_cluster_unknown = false;
  ElementPos cues;          // read by the seeking code
  ElementPos attachments;
  ElementPos chapters;
  ElementPos tags;
  std::vector<TagEntry> tag_entries;
  ElementPos tag_targets;   // of the last Tag read
  std::vector<CueEntry> cue_table;
  uint32_t cue_index = 0;   // the cue any stream of the file last moved to
  ElementPos seek_head;     // its start is the base of all seek positions
  uint64_t seek_base = 0;
  ElementPos tracks_pos;
  uint32_t entries_accepted = 0;

  uint32_t track_count = 0;
  TrackEntry tracks[kMaxTracks];
  Stream streams[kMaxTracks];

  bool found_info = false, found_cluster = false, found_tracks = false, found_cues = false;
  bool found_attachments = false, found_chapters = false, found_tags = false, found_seek_head = false;

  TagRecord tag_record;
  uint8_t options = 0;
};

// The Segment walk and the file's creation.
int32_t header_parse(File& f);
int32_t parse_segment_info(File& f, HostReader& r, const Header& hdr);
int32_t parse_seek_head(File& f, HostReader& r, const Header& hdr);
int32_t parse_seek(File& f, HostReader& r, const Header& seek);
int32_t create(File& f, const zen_host_io* io, uint8_t options, zen_mkv_info* info);
// Sets up the stream slot of accepted track i and counts it in info.
void setup_stream(File& f, uint32_t i, zen_mkv_info* info);
// A Tracks element read after create: the entries appended get stream slots.
int32_t append_tracks(File& f, HostReader& r, const Header& tracks);
// The track's codec tag derived again from its CodecID and stored in its slot.
uint32_t refresh_codec_tag(File& f, uint32_t track);
// The host's table has the calls the reader needs and its open gives a
// handle (closed again at once).
bool host_can_open(const zen_host_io* io);
void close_streams(File& f);

// Cues and seeking.
int32_t parse_cues(File& f, HostReader& r, const Header& cues);
// One CuePoint or CueTrackPositions from its data in memory (pos: where
// that data lies in the file); false when a child cannot be decoded.
bool parse_cue_point(std::span<const uint8_t> data, uint64_t pos, CueEntry& e);
bool parse_track_positions(std::span<const uint8_t> data, uint64_t pos, CueEntry& e);
// The cue points of a track whose time and position are known, as a seek list.
std::vector<SeekEntry> seek_list_of(const File& f, uint32_t track);
int64_t cue_time(const File& f, uint64_t time);
int32_t search_index(const File& f, int64_t time);
int32_t search_index2(const File& f, int64_t time, std::span<const SeekEntry> list, int32_t mode);
int32_t seek_crawl(Stream& s, int64_t* time, int64_t* actual, int32_t mode);
int32_t stream_idx_table(Stream& s, zen_idx_entry* out, int32_t capacity, uint32_t* size, uint32_t* count);
int32_t file_idx_table(File& f, int track, zen_idx_entry* out, int32_t capacity, uint32_t* size, uint32_t* count);

// Tags, chapters and attachments.
int32_t parse_tags(File& f, HostReader& r, const Header& tags);
int32_t parse_tag(File& f, HostReader& r, const Header& tag);
int32_t parse_simple_tag(HostReader& r, const Header& h, TagEntry& e);
int32_t pass_over_children(HostReader& r, const Header& h);
void fill_tag_record(File& f);

// Tracks.
int32_t parse_tracks(File& f, HostReader& r, const Header& tracks);
uint32_t codec_tag_of(const TrackEntry& t);
int32_t get_format(File& f, int track, uint8_t* buf, int32_t* size);
void video_info(const File& f, int track, zen_mkv_video_info& out);
void audio_info(const File& f, int track, zen_mkv_audio_info& out);
void text_info(const File& f, int track, zen_mkv_text_info& out);

// Streams.
int32_t stream_open(File& f, int track, Stream*& out);
void stream_close(Stream& s);
int32_t get_frame(Stream& s, uint8_t* buf, int32_t capacity, int32_t* size, int64_t* start, int64_t* end);
int32_t seek(Stream& s, int64_t* time, int64_t* actual, int32_t mode);

}  // namespace zen::mkv
