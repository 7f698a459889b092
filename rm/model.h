// The RealMedia reader's objects: the file with its chunk records and
// stream headers (filled once at create), and the per-stream read state.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "common/cursor.h"
#include "common/host_reader.h"
#include "common/tags.h"
#include "zendra/rm.h"

namespace zen::rm {

inline constexpr uint32_t kMaxStreams = SRMFD_MAX_STREAMS;
inline constexpr uint32_t kMaxDataChunks = 32;
inline constexpr uint32_t kMaxIndexChunks = 32;
inline constexpr uint32_t kDefaultPacketBuffer = 0x40000;  // when the MDPR gives no maximum packet size
inline constexpr uint32_t kMaxPacketBuffer = 1u << 20;
inline constexpr uint32_t kMaxAacUnits = 256;
inline constexpr uint32_t kMaxCodecData = 256;
inline constexpr uint32_t kMaxInterleaveEntries = 0x3FFFFFFE;
inline constexpr uint64_t kMaxHeaderChunk = 16u << 20;
inline constexpr uint32_t kDataHeader = 18;   // DATA chunk header up to its first packet
inline constexpr uint32_t kIndexHeader = 20;  // INDX chunk header up to its first record
inline constexpr uint32_t kIndexRecord = 14;

enum class FrameKind { kNone, kVideo, kRealAudio, kAac };

struct DataChunk {
  uint64_t pos = 0;
  uint64_t size = 0;  // as far as the file holds it
  uint32_t packets = 0;
  uint32_t next = 0;         // next-data-header position, 0 for the last
  uint64_t first_packet = 0;
  uint64_t end = 0;          // clamped to the file
};

struct IndexChunk {
  uint64_t pos = 0;
  uint64_t size = 0;  // as far as the file holds it
  uint32_t records = 0;
  uint16_t stream = 0;
  uint32_t next = 0;
  uint64_t first_record = 0;
};

// What the RealAudio header says.
struct AudioHeader {
  uint16_t version = 0;
  uint16_t flavor = 0;
  uint32_t coded_frame_size = 0;
  uint32_t bytes_per_minute = 0;
  uint16_t sub_packet_height = 0;
  uint16_t frame_size = 0;
  uint16_t sub_packet_size = 0;
  uint32_t sample_rate = 0;
  uint16_t sample_size = 0;
  uint16_t channels = 0;
  uint32_t interleaver = 0;
  uint32_t fourcc = 0;
  uint8_t interleaved = 0;
  uint8_t has_table = 0;
  std::vector<uint8_t> codec_data;
  uint32_t table_at = 0;  // where a version-5 interleave table starts in the data
};

struct VideoHeader {
  uint32_t fourcc = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  uint16_t bit_count = 0;
  uint16_t frame_rate = 0;
  std::vector<uint8_t> codec_data;
};

struct IndexRecord {
  uint32_t time;    // ms
  uint32_t offset;  // file position of the packet
  uint32_t packet;
  uint16_t version;
};

struct File;

// One MDPR stream, and its reading state once open.
struct Stream {
  uint32_t track = 0;
  uint32_t tag = 0;  // ZEN_TAG_RM_STREAM when handed out
  File* file = nullptr;
  // From the MDPR.
  uint64_t mdpr_pos = 0, mdpr_size = 0;
  uint16_t number = 0;
  uint32_t max_bit_rate = 0, avg_bit_rate = 0, max_packet = 0, avg_packet = 0;
  uint32_t start_time = 0, preroll = 0, duration = 0;
  std::vector<uint8_t> name, mime, type_data;
  uint32_t kind = 0;  // SRMFD_KIND_*
  uint32_t codec_tag = 0;
  AudioHeader audio;
  VideoHeader video;
  FrameKind frames = FrameKind::kNone;
  std::vector<uint32_t> interleave;  // sub-packet order of a cook/atrc block
  bool voice = false;                // "sipr": the voice table reorders the block

  // Reading. The stream's host handle is read without a read-ahead of
  // its own: a packet's payload goes straight to where it is wanted, and
  // the bytes after it (the next packet header, or a small packet of
  // another stream and the header behind it) come with the same read and
  // are kept in `window`.
  bool open = false;
  void* handle = nullptr;
  HostReader reader;
  uint64_t pos = 0;       // next packet position
  uint32_t data_index = 0;
  std::vector<uint8_t> window;  // file bytes [window_pos, window_pos + window_len)
  uint64_t window_pos = 0;
  uint32_t window_len = 0;
  uint64_t own_end = 0;      // where the last packet of this stream ended (0: none since the last jump)
  uint32_t gap = 0;          // bytes of other streams' packets last seen between two packets of this one
  uint32_t last_length = 0;  // length of the last packet of this stream
  uint32_t run = 0;          // packets of this stream that came right behind the one before
  uint32_t run_seen = UINT32_MAX;  // the last such run, UINT32_MAX while no other packet came between
  std::vector<uint8_t> packet;  // the payload of the packet in hand (grows, never shrinks)
  uint32_t packet_len = 0;
  uint32_t packet_time = 0;
  uint8_t packet_flags = 0;
  bool have_packet = false;  // a packet whose payload is not used up
  uint32_t packet_used = 0;  // bytes of it taken (video parts, AAC units)
  // The frame ready to hand out (kept across a size query or a small
  // buffer): frame_size bytes at frame_data, which points into `frame`,
  // `packet` or `block`, or into the caller's buffer for a frame read there.
  std::vector<uint8_t> frame;  // assembly area of a frame not read into the caller's buffer (grows)
  const uint8_t* frame_data = nullptr;
  uint32_t frame_size = 0;
  bool frame_in_caller = false;
  uint32_t frame_time = 0;
  bool frame_ready = false;
  // RealVideo assembly.
  uint32_t seq_wraps = 0;
  uint32_t last_seq = 0;
  bool delivered_any = false;
  // RealAudio block, and the second buffer the reordering writes into.
  std::vector<uint8_t> block, reordered;
  uint32_t block_size = 0;
  std::vector<uint32_t> block_times;
  uint32_t block_pieces = 0;
  uint32_t block_next = 0;
  // AAC units of the packet in hand.
  std::vector<uint16_t> units;
  uint32_t unit_next = 0;
  // Search index.
  std::vector<IndexRecord> search;
  bool search_loaded = false;
  int32_t search_current = 0;
};

struct File {
  uint32_t tag;
  File* self = nullptr;
  uint32_t kind = 1;  // 1 RealMedia
  zen_host_io io{};
  uint64_t file_size = UINT64_MAX;
  // .RMF
  bool rmf_found = false;
  uint32_t file_version = 0, header_count = 0;
  // PROP
  bool prop_found = false;
  uint64_t prop_pos = 0, prop_size = 0;
  uint32_t prop_max_bit_rate = 0, prop_avg_bit_rate = 0, prop_max_packet = 0, prop_avg_packet = 0;
  uint32_t prop_packets = 0, prop_duration = 0, prop_preroll = 0, prop_index_offset = 0, prop_data_offset = 0;
  uint16_t prop_streams = 0, prop_flags = 0;
  // CONT
  bool cont_found = false;
  std::vector<uint8_t> title, author, copyright, comment;
  std::vector<Stream> streams;
  std::vector<DataChunk> data;
  std::vector<IndexChunk> index;
  uint32_t audio_count = 0, video_count = 0;
  TagRecord tags;
};

}  // namespace zen::rm
