// The ASF reader's objects: the file with its stream records (filled once by
// the header walk) and the per-stream reading state.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/cursor.h"
#include "common/host_reader.h"
#include "common/tags.h"
#include "zendra/asf.h"

namespace zen::asf {

// Limits of the format's records as the reader keeps them.
inline constexpr uint32_t kMaxStreams = SWMFD_MAX_STREAMS;
inline constexpr uint32_t kMaxLanguages = SWMFD_MAX_LANGUAGES;
inline constexpr uint32_t kMaxIndexEntries = 0xAAAAAAA;
inline constexpr uint32_t kMinUsableIndex = 5;         // entries an in-file simple index needs to be used
inline constexpr uint64_t kMaxHeaderObject = 64u << 20;  // one header object read into memory
inline constexpr uint32_t kMaxPacketSize = 1u << 20;     // larger packets are refused
inline constexpr uint32_t kDataObjectHeader = 50;        // GUID, size, file ID, packet count, reserved

struct IndexEntry {
  int64_t position;  // file position of a data packet
  int64_t time;      // 100 ns
  uint32_t packet;
};

// One stream of the file, as the header describes it.
struct StreamRecord {
  uint32_t kind = SWMFD_KIND_OTHER;
  uint32_t number = 0;  // stream number, 1..127
  uint32_t index = 0;   // position in the stream list
  // Audio (WAVEFORMATEX).
  uint32_t format_tag = 0;
  uint32_t sample_rate = 0;
  uint32_t bits_per_sample = 0;
  uint32_t channels = 0;
  uint32_t avg_bytes_per_sec = 0;
  uint32_t block_align = 0;
  uint32_t audio_max_frame = 0;  // the computed maximum frame size, remembered once reported
  // Video (BITMAPINFOHEADER).
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t bit_count = 0;
  uint32_t compression = 0;
  std::vector<uint8_t> config;  // codec configuration bytes
  // Extended Stream Properties.
  uint32_t max_object_size = 0;
  uint32_t data_bitrate = 0;
  int64_t avg_time_per_frame = 0;  // 100 ns
  uint32_t language_index = 0;
  std::vector<uint8_t> name;       // UTF-16LE, as stored
  uint32_t ext_after_sample_id = 0;
  bool has_ext_props = false;
  char language[4] = {'u', 'n', 'd', 0};
  std::vector<IndexEntry> index_entries;  // the simple index (video stream)
};

struct Protection {
  uint32_t flags = 0;
  std::vector<uint8_t> secret, key_id, license_url, ext_encryption, system_id_data;
  bool protected_flag = false;
};

struct Stream;

struct File {
  uint32_t tag;
  File* self = nullptr;
  zen_host_io io{};
  // File Properties.
  bool have_file_props = false;
  uint64_t file_size = 0;
  uint64_t packets_count = 0;
  int64_t play_duration = 0;  // 100 ns
  int64_t send_duration = 0;
  int64_t preroll = 0;        // 100 ns
  uint32_t flags = 0;
  uint32_t min_packet = 0;
  uint32_t max_packet = 0;
  uint32_t max_bitrate = 0;
  // Languages: the UTF-16 language IDs as stored.
  std::vector<std::vector<uint8_t>> languages;
  std::vector<StreamRecord> streams;
  int32_t stream_count = 0;  // Stream Properties Objects kept
  uint32_t prefilled = 0;    // records Extended Stream Properties filled before any stream
  int32_t video_count = 0;
  int32_t audio_count = 0;
  int32_t index_stream = -1;  // the last video stream: the one the simple index belongs to
  // Data Object.
  bool have_data = false;
  uint64_t data_start = 0;  // the Data Object header
  uint64_t data_packets = 0;
  uint64_t first_packet = 0;
  uint64_t data_end = 0;
  bool index_usable = false;
  uint64_t host_file_size = 0;  // the host's size of the file
  bool file_size_known = false;
  uint32_t first_index_packet = 0;  // the first stored entry's packet number, until a stream used it
  TagRecord tags;
  Protection protection;
  zen_asf_protection protection_record{};
  std::array<Stream*, kMaxStreams> opened{};  // the open stream of each record, closed on delete

  int64_t data_duration() const { return play_duration - preroll; }
  // The packet size frame reading steps by.
  uint32_t read_packet_size() const;
};

// A payload of a packet, as parsed.
struct PayloadInfo {
  uint32_t stream = 0;
  bool key = false;
  uint32_t object_number = 0;
  uint32_t offset = 0;            // offset into the media object (or the time, compressed)
  uint32_t replicated_size = 0;
  Bytes replicated;
  bool compressed = false;
  bool malformed = false;         // replicated data of 2 to 7 bytes: no object size or time to go by
  uint32_t object_size = 0;       // from the replicated data (8 bytes and more)
  int64_t pts = 0;                // 100 ns, preroll taken off, not below 0
  int64_t delta = 0;              // compressed payloads: time between sub-payloads
  Bytes data;                     // the payload's bytes within the packet
  uint32_t header_pos = 0;        // where this payload's header starts in the packet
};

// The packet header (error correction data and payload parsing information).
struct PacketHeader {
  bool multiple = false;
  uint8_t property_flags = 0;
  uint32_t length = 0;   // packet length (the packet size when not stored)
  uint32_t padding = 0;
  uint32_t send_time = 0;  // ms
  uint32_t payload_count = 1;
  uint8_t payload_length_type = 0;
  uint32_t header_size = 0;  // bytes up to the first payload
};

// A media object being gathered, or ready. Its bytes go straight into the
// caller's buffer when the object fits there; otherwise (a size query, a
// buffer too small) and when an object is still incomplete as a call returns,
// they are kept in the stream's carry buffer.
struct Frame {
  uint32_t expected = 0;  // media object size
  uint32_t gathered = 0;  // bytes of it gathered so far
  uint32_t object_number = 0;
  int64_t pts = 0;
  bool active = false;
  bool ready = false;
  bool in_carry = false;  // the bytes are in Stream::carry, not in the caller's buffer
  std::array<uint32_t, SWMFDS_MAX_FRAGMENTS> frag_sizes{};  // the first frag_count entries count
  int32_t frag_count = 0;
  std::array<uint8_t, 8> sample_id{};
  bool has_sample_id = false;

  // Forgets the object (the fragment sizes past frag_count are never read).
  void clear() {
    expected = gathered = object_number = 0;
    pts = 0;
    active = ready = in_carry = has_sample_id = false;
    frag_count = 0;
  }
};

struct Stream {
  uint32_t tag;
  Stream* self = nullptr;
  File* file = nullptr;
  int32_t index = 0;
  StreamRecord* rec = nullptr;
  void* handle = nullptr;
  HostReader reader;
  bool open = false;
  uint32_t frame_packet = 0;  // the packet size frame reading steps by
  // Packets read ahead: the file bytes [window_pos, window_pos + window_len).
  std::unique_ptr<uint8_t[]> window;
  uint32_t window_cap = 0;
  uint64_t window_pos = 0;
  uint32_t window_len = 0;
  // The packet being walked, inside the window.
  Bytes packet;
  uint64_t packet_pos = 0;   // file position of the buffered packet
  uint64_t next_packet = 0;  // where the next packet is read from
  bool buffered = false;
  PacketHeader header;
  uint32_t payload_pos = 0;    // offset of the next payload in the packet
  uint32_t payloads_seen = 0;
  // A compressed payload being handed out sub-payload by sub-payload.
  bool in_compressed = false;
  PayloadInfo compressed;
  uint32_t sub_pos = 0;        // offset of the next sub-payload within compressed.data
  uint32_t sub_index = 0;
  Frame frame;
  std::vector<uint8_t> carry;  // see Frame; its capacity is kept from object to object
  uint32_t index_entry = 0;    // the simple-index entry the last index seek used
  int64_t last_pts = -1;       // the last frame handed out (a forward seek without a time goes on from it)
};

}  // namespace zen::asf
