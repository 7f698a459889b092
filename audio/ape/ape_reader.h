// APE (Monkey's Audio) reader: the object behind a sapefd_ handle and its steps.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "common/tags.h"
#include "common/host_handle.h"
#include "zendra/ape.h"

namespace zen::ape {

inline constexpr uint32_t kSignature = 0x2043414D;   // "MAC "
inline constexpr uint32_t kFormatApe = 0x20455041;   // "APE "
inline constexpr uint16_t kFirstDescriptorVersion = 3980;
inline constexpr uint32_t kMinDescriptorBytes = 13;
inline constexpr uint32_t kHeaderBytes = 24;         // the header after the descriptor
inline constexpr uint32_t kOldHeaderBytes = 26;      // compression level .. final frame blocks

// Format flags of the header.
inline constexpr uint16_t kFlag8Bit = 1;
inline constexpr uint16_t kFlagPeakLevel = 4;
inline constexpr uint16_t kFlag24Bit = 8;
inline constexpr uint16_t kFlagSeekElements = 16;

struct Reader {
  uint32_t tag;
  Reader* self;
  zen_host_io io;
  HostHandle file;
  zen_ape_info info;
  uint32_t pending_blocks;   // blocks to skip in the next frame after a seek
  uint32_t next_frame;
  std::vector<uint32_t> seek_table;
  uint64_t total_blocks;     // the record's total, without its 32-bit wrap
  uint64_t data_end;         // file position where the frame data ends
  int64_t file_size;
  TagRecord tags;
};

// Where the tags at the end of a file begin: an ID3v1 tag in the last 128
// bytes, and an APEv2 tag (footer, optionally a header) ending there or at
// the end of the file.
struct TrailingTags {
  bool id3v1 = false;
  int64_t apetag_begin = -1;  // first byte of the APEv2 tag, -1 when there is none
  int64_t apetag_items = -1;  // first byte of its items
  int64_t apetag_footer = -1; // first byte of its footer
  uint32_t apetag_item_count = 0;
  int64_t begin = 0;          // first byte of the trailing tags (the file size without them)
};
TrailingTags find_trailing_tags(HostHandle& file, int64_t file_size);

int32_t open(Reader& r, const zen_host_io* io, int64_t duration_hint);
void close(Reader& r);

// Steps of open, each reading from the host position it finds.
int32_t check_signature(Reader& r);
int32_t parse_data(Reader& r);
int32_t parse_descriptor(Reader& r, uint32_t descriptor_bytes);
int32_t parse_header(Reader& r, uint32_t header_bytes);
int32_t parse_old_header(Reader& r);
int32_t skip_wav_header(Reader& r, int32_t n);
int32_t parse_apetag(Reader& r);
int32_t parse_id3v1(Reader& r);

int32_t next_frame(Reader& r, zen_ape_frame* buf, uint32_t buf_size, uint32_t* size, int64_t* pts, int64_t* end);
int32_t seek(Reader& r, int64_t time, int64_t* actual);

// The frame's alignment bytes: its offset within its 32-bit word, counted
// from the first frame.
constexpr uint32_t skip_bytes(uint32_t first, uint32_t pos) { return (pos - first) & 3; }

// Blocks per frame of the files before the descriptor layout.
uint32_t old_blocks_per_frame(uint16_t version, uint16_t compression_level);

}  // namespace zen::ape
