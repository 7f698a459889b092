/*
 * Reads Monkey's Audio files and hands out their compressed frames, cut at the offsets of the seek
 * table. open checks the signature and then follows one of two header layouts chosen by version;
 * these steps continue from one shared host position, so their order is the file's order. Tag
 * lookups at the end of the file put that position back. seek only records a frame and a block
 * count in next_frame and pending_blocks, and the next read uses them.
 */
#include "audio/ape/ape_reader.h"

#include <algorithm>
#include <array>
#include <limits>

#include "audio/ape/ape_text.h"
#include "audio/id3/id3v1.h"
#include "common/checked.h"
#include "common/cursor.h"
#include "common/time.h"

namespace zen::ape {
namespace {

constexpr uint32_t kApeFooterSize = 32;
constexpr uint32_t kApeFlagHasHeader = 0x80000000u;
constexpr char kApeTagId[] = "APETAGEX";

// Bytes the file still holds after the host position; 0 when unknown.
uint64_t bytes_left(Reader& r) {
  int64_t pos = 0;
  if (!r.file.tell(pos) || pos < 0 || pos > r.file_size) return 0;
  return static_cast<uint64_t>(r.file_size - pos);
}

// Reads n bytes that the file must hold; an empty vector when it cannot.
std::optional<std::vector<uint8_t>> read_block(Reader& r, uint64_t n) {
  // The size is tested before the allocation, so a length the file cannot hold costs no memory.
  // Failure is nullopt; an empty vector is the successful read of zero bytes.
  if (n > bytes_left(r)) return std::nullopt;
  std::vector<uint8_t> out(static_cast<size_t>(n));
  if (n && !r.file.read(out.data(), n)) return std::nullopt;
  return out;
}

bool read_le32(Reader& r, uint32_t& v) {
  uint8_t b[4];
  if (!r.file.read(b, 4)) return false;
  v = load_le32(Bytes(b), 0);
  return true;
}

// Duration from the block count: milliseconds in double precision, truncated.
int64_t duration_of(uint64_t total_blocks, uint32_t sample_rate) {
  if (sample_rate == 0) return 0;
  // For example, 100,000 blocks at 44,100 Hz are 2267.57 ms, cut to 2267 and returned as
  // 22,670,000 units of 100 ns. From kMaxMs on, the multiplication by 10,000 would overflow, so
  // the result saturates.
  const double ms = static_cast<double>(total_blocks) * 1000.0 / sample_rate;
  constexpr double kMaxMs = double(std::numeric_limits<int64_t>::max() / 10'000);
  // The conversion truncates the milliseconds toward zero.
  return ms >= kMaxMs ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(ms) * 10'000;
}

// All frames but the last are full: 10 frames of 73,728 blocks with 1,000 in the last give 9 *
// 73,728 + 1,000 = 664,552. Zero frames is a case of its own because total_frames - 1 would wrap.
void set_totals(Reader& r) {
  zen_ape_info& in = r.info;
  // At most (2^32 - 1)^2 + 2^32: held in 64 bits, kept within the signed range for time arithmetic.
  r.total_blocks = in.total_frames == 0
                       ? 0
                       : std::min<uint64_t>(in.final_frame_blocks + uint64_t{in.total_frames - 1} * in.blocks_per_frame,
                                            std::numeric_limits<int64_t>::max());
  // The public field has 32 bits and saturates; timing and seeking use the 64-bit total in the
  // reader.
  in.total_blocks = static_cast<uint32_t>(std::min<uint64_t>(r.total_blocks, UINT32_MAX));
  in.block_align = in.bits_per_sample / 8u * in.channels;
  in.duration = duration_of(r.total_blocks, in.sample_rate);
}

int32_t read_seek_table(Reader& r, uint64_t entries) {
  const auto bytes = checked_mul<uint64_t>(entries, 4u);
  if (!bytes || *bytes > bytes_left(r)) return SAPEFD_ERR_SHORT;
  r.seek_table.assign(static_cast<size_t>(entries), 0);
  if (entries && !r.file.read(r.seek_table.data(), *bytes)) return SAPEFD_ERR_SHORT;
  // The file's bytes were read straight into the vector, so each entry is turned from
  // little-endian into host order in place.
  for (uint32_t& v : r.seek_table) v = load_le32(Bytes(reinterpret_cast<const uint8_t*>(&v), 4), 0);
  // Set after assign, which may move the vector's storage and leave an earlier pointer dangling.
  r.info.seek_table = r.seek_table.empty() ? nullptr : r.seek_table.data();
  r.info.seek_table_loaded = 1;
  return SAPEFD_OK;
}

// The time of a block count (at most 2^64, from two 32-bit fields).
int64_t block_time(uint64_t blocks, uint32_t sample_rate) {
  return units_to_time(static_cast<int64_t>(std::min<uint64_t>(blocks, std::numeric_limits<int64_t>::max())),
                       sample_rate);
}

// Frames that can be handed out: the table must hold an offset for each.
uint32_t frame_count(const Reader& r) {
  return static_cast<uint32_t>(std::min<uint64_t>(r.info.total_frames, r.seek_table.size()));
}

}  // namespace

// The old header does not store this value, so it follows from the version. Versions 3800 to 3899
// use the larger frame only at level 4000: 3850 at level 2000 gives 9216.
uint32_t old_blocks_per_frame(uint16_t version, uint16_t compression_level) {
  if (version >= 3950) return 294912;
  if (version >= 3900) return 73728;
  if (version >= 3800 && compression_level == 4000) return 73728;
  return 9216;
}

TrailingTags find_trailing_tags(HostHandle& file, int64_t file_size) {
  TrailingTags t;
  t.begin = file_size;
  int64_t saved = 0;
  const bool have_pos = file.tell(saved);
  std::array<uint8_t, id3::kV1Size> v1{};
  // The ID3v1 tag comes first because the APEv2 footer is looked for just before it. In a file of
  // 1,000,000 bytes with an ID3v1 tag, begin becomes 999,872 and the footer is expected at
  // 999,840.
  if (file_size >= id3::kV1Size && file.seek(file_size - id3::kV1Size) && file.read(v1.data(), v1.size()) &&
      v1[0] == 'T' && v1[1] == 'A' && v1[2] == 'G') {
    t.id3v1 = true;
    t.begin = file_size - id3::kV1Size;
  }
  std::array<uint8_t, kApeFooterSize> footer{};
  if (t.begin >= kApeFooterSize && file.seek(t.begin - kApeFooterSize) && file.read(footer.data(), footer.size()) &&
      std::equal(footer.begin(), footer.begin() + 8, kApeTagId)) {
    const Bytes f(footer);
    const uint32_t tag_size = load_le32(f, 12);  // items and footer
    const uint32_t flags = load_le32(f, 20);
    // The stored size covers items and footer but not the header. With begin at 999,872, a size of
    // 200 and a header, the items start at 999,672 and the tag at 999,640.
    const int64_t with_header = int64_t{tag_size} + ((flags & kApeFlagHasHeader) ? kApeFooterSize : 0);
    // A size below the footer's own or beyond the start of the file is not believed: the APEv2
    // offsets stay -1 and begin stays where it was.
    if (tag_size >= kApeFooterSize && with_header <= t.begin) {
      t.apetag_items = t.begin - tag_size;
      t.apetag_footer = t.begin - kApeFooterSize;
      t.apetag_begin = t.begin - with_header;
      t.apetag_item_count = load_le32(f, 16);
      t.begin = t.apetag_begin;
    }
  }
  // parse_old_header calls this between two reads and goes on from the position it had.
  if (have_pos) file.seek(saved);
  return t;
}

int32_t check_signature(Reader& r) {
  uint32_t id = 0;
  if (!read_le32(r, id) || id != kSignature) return SAPEFD_ERR_NOT_APE;
  r.info.format = kFormatApe;
  return SAPEFD_OK;
}

int32_t parse_data(Reader& r) {
  std::array<uint8_t, 8> b{};
  if (!r.file.read(b.data(), b.size())) return SAPEFD_ERR_SHORT;
  r.info.version = load_le16(b, 0);
  // Clearing the low two bits does not move the limit, as 3980 is a multiple of 4: 3979 becomes
  // 3976 and 3983 becomes 3980. In the old layout the last 6 of these 8 bytes already belong to
  // the header.
  if ((r.info.version & 0xFFFC) >= kFirstDescriptorVersion) return parse_descriptor(r, load_le32(b, 4));
  return parse_old_header(r);
}

int32_t parse_descriptor(Reader& r, uint32_t descriptor_bytes) {
  if (descriptor_bytes < kMinDescriptorBytes) return SAPEFD_ERR_SHORT;
  // The descriptor's length counts from the signature, and 12 bytes of it are already read. The
  // minimum tested above keeps this subtraction from wrapping. The whole rest is read, so fields
  // not used here are passed over too and the position lands on the header.
  const auto rest = read_block(r, descriptor_bytes - 12);
  if (!rest) return SAPEFD_ERR_SHORT;
  ByteCursor c(*rest);
  const uint32_t header_bytes = c.u32le();
  const uint32_t seek_table_bytes = c.u32le();
  const uint32_t header_data_bytes = c.u32le();
  r.info.frame_data_bytes = c.u32le();
  if (!c.ok()) return SAPEFD_ERR_SHORT;
  if (const int32_t rc = parse_header(r, header_bytes); rc < 0) return rc;
  if (const int32_t rc = read_seek_table(r, seek_table_bytes / 4); rc < 0) return rc;
  // Bytes of the table that do not make a whole entry.
  if (seek_table_bytes % 4 && !r.file.skip(seek_table_bytes % 4)) return SAPEFD_ERR_SHORT;
  // Clamped because the parameter is signed: a larger value would turn negative and be taken as
  // nothing to skip.
  return skip_wav_header(r, static_cast<int32_t>(std::min<uint32_t>(header_data_bytes, INT32_MAX)));
}

int32_t parse_header(Reader& r, uint32_t header_bytes) {
  // A header longer than the fields below is consumed whole and its extra bytes ignored. One too
  // short for them fails at the c.ok() test with a different code from a file that ends early.
  const auto h = read_block(r, header_bytes);
  if (!h) return SAPEFD_ERR_SHORT;
  ByteCursor c(*h);
  zen_ape_info& in = r.info;
  in.compression_level = c.u16le();
  in.format_flags = c.u16le();
  in.blocks_per_frame = c.u32le();
  in.final_frame_blocks = c.u32le();
  in.total_frames = c.u32le();
  in.bits_per_sample = c.u16le();
  in.channels = c.u16le();
  in.sample_rate = c.u32le();
  if (!c.ok()) return SAPEFD_ERR_HANDLE;
  set_totals(r);
  return SAPEFD_OK;
}

int32_t parse_old_header(Reader& r) {
  // parse_data has read 6 bytes past the version; going back makes the block start at the
  // compression level. The call therefore relies on the position parse_data leaves.
  if (!r.file.skip(-6)) return SAPEFD_ERR_SHORT;
  std::array<uint8_t, kOldHeaderBytes> b{};
  if (!r.file.read(b.data(), b.size())) return SAPEFD_ERR_SHORT;
  ByteCursor c(b);
  zen_ape_info& in = r.info;
  in.compression_level = c.u16le();
  in.format_flags = c.u16le();
  in.channels = c.u16le();
  in.sample_rate = c.u32le();
  const uint32_t header_bytes = c.u32le();
  c.u32le();  // terminating bytes
  in.total_frames = c.u32le();
  in.final_frame_blocks = c.u32le();
  uint32_t word = 0;
  // The two optional words come in this order. The peak level is read only to step over it, and
  // without a seek element count the table has one entry per frame.
  if ((in.format_flags & kFlagPeakLevel) && !read_le32(r, word)) return SAPEFD_ERR_SHORT;
  uint32_t seek_elements = in.total_frames;
  if (in.format_flags & kFlagSeekElements) {
    if (!read_le32(r, word)) return SAPEFD_ERR_SHORT;
    seek_elements = word;
  }
  in.blocks_per_frame = old_blocks_per_frame(in.version, in.compression_level);
  in.bits_per_sample = (in.format_flags & kFlag8Bit) ? 8 : (in.format_flags & kFlag24Bit) ? 24 : 16;
  // Needs blocks_per_frame and bits_per_sample, so it must follow the two lines above.
  set_totals(r);
  if (header_bytes > bytes_left(r)) return SAPEFD_ERR_SHORT;
  // Here the WAV header comes before the seek table; in the descriptor layout it comes after.
  if (const int32_t rc = skip_wav_header(r, static_cast<int32_t>(header_bytes)); rc < 0) return rc;
  if (const int32_t rc = read_seek_table(r, seek_elements); rc < 0) return rc;
  // The frame data runs to the end of the file (before any trailing tags).
  const int64_t first = r.seek_table.empty() ? 0 : r.seek_table[0];
  const int64_t end = find_trailing_tags(r.file, r.file_size).begin;
  // Clamped at 0 for a first offset that lies beyond the end of the data.
  in.frame_data_bytes = static_cast<uint32_t>(std::clamp<int64_t>(end - first, 0, UINT32_MAX));
  if (in.version < 3801 && !r.file.skip(seek_elements)) return SAPEFD_ERR_SHORT;  // the seek bit table
  return SAPEFD_OK;
}

int32_t skip_wav_header(Reader& r, int32_t n) {
  if (n <= 0) return SAPEFD_OK;
  if (static_cast<uint64_t>(n) > bytes_left(r) || !r.file.skip(n)) return SAPEFD_ERR_SHORT;
  return SAPEFD_OK;
}

// Walks the items by their sizes and keeps none of them. A missing tag, a failed read or a
// malformed item still gives SAPEFD_OK; only a failed allocation is reported.
int32_t parse_apetag(Reader& r) {
  const TrailingTags t = find_trailing_tags(r.file, r.file_size);
  if (t.apetag_items < 0) return SAPEFD_OK;
  int64_t saved = 0;
  const bool have_pos = r.file.tell(saved);
  const uint64_t items_size = static_cast<uint64_t>(t.apetag_footer - t.apetag_items);
  std::vector<uint8_t> items;
  try {
    items.resize(static_cast<size_t>(items_size));
  } catch (const std::bad_alloc&) {
    return SAPEFD_ERR_NOMEM;
  }
  if (r.file.seek(t.apetag_items) && r.file.read(items.data(), items.size())) {
    Bytes rest(items);
    for (uint32_t i = 0; i < t.apetag_item_count; ++i) {
      uint32_t total = 0;
      if (load_field(rest, total) != SAPEFD_OK) break;
      rest = rest.subspan(total);
    }
  }
  if (have_pos) r.file.seek(saved);
  return SAPEFD_OK;
}

int32_t parse_id3v1(Reader& r) {
  int64_t saved = 0;
  const bool have_pos = r.file.tell(saved);
  std::array<uint8_t, id3::kV1Size> tag{};
  const bool read = r.file_size >= id3::kV1Size && r.file.seek(r.file_size - id3::kV1Size) &&
                    r.file.read(tag.data(), tag.size());
  // Put back before the result is looked at, so the position survives a failed read as well.
  if (have_pos) r.file.seek(saved);
  if (!read || !id3::parse_v1(tag, r.tags, id3::kApeV1)) return SAPEFD_ERR_HANDLE;
  return SAPEFD_OK;
}

int32_t open(Reader& r, const zen_host_io* io, int64_t duration_hint) {
  r.self = &r;
  if (!io || !io->open) return SAPEFD_ERR_POSITION;
  r.io = *io;
  if (!r.file.open(&r.io, ZEN_OPEN_MAIN)) return SAPEFD_ERR_POSITION;
  // With an unknown size taken as 0, bytes_left gives 0 and the sized reads that follow fail.
  if (!r.file.size(r.file_size) || r.file_size < 0) r.file_size = 0;
  if (const int32_t rc = check_signature(r); rc < 0) return rc;
  if (const int32_t rc = parse_data(r); rc < 0) return rc;
  zen_ape_info& in = r.info;
  // seek divides by blocks_per_frame and relies on this check.
  if (in.sample_rate == 0 || in.blocks_per_frame == 0) return SAPEFD_ERR_HANDLE;
  // Frame data ends where the file or its trailing tags begin.
  const TrailingTags tags = find_trailing_tags(r.file, r.file_size);
  const uint64_t first = r.seek_table.empty() ? 0 : r.seek_table[0];
  // The header's byte count is cut at the trailing tags. With the first frame at 2,000, a count of
  // 500,000 and tags at 400,000, data_end is 400,000 and the count becomes 398,000.
  r.data_end = std::min<uint64_t>(first + in.frame_data_bytes, static_cast<uint64_t>(std::max<int64_t>(tags.begin, 0)));
  in.frame_data_bytes = static_cast<uint32_t>(r.data_end > first ? r.data_end - first : 0);
  if (tags.id3v1) parse_id3v1(r);
  // seek scales its target by this duration, so a hint changes where seeks land as well.
  if (duration_hint) in.duration = duration_hint;
  return SAPEFD_OK;
}

void close(Reader& r) {
  r.file.close();
  r.seek_table.clear();
  r.tags.clear();
}

int32_t next_frame(Reader& r, zen_ape_frame* buf, uint32_t buf_size, uint32_t* size, int64_t* pts, int64_t* end) {
  if (!buf) return SAPEFD_ERR_HANDLE;
  const zen_ape_info& in = r.info;
  const uint32_t frames = frame_count(r);
  const uint32_t n = r.next_frame;
  if (n >= frames) return SAPEFD_END;
  const uint32_t first = r.seek_table[0];
  const uint32_t pos = r.seek_table[n];
  if (pos >= r.data_end) return SAPEFD_END;
  const bool last = n + 1 == frames;
  const uint64_t next = last ? r.data_end : r.seek_table[n + 1];
  if (pos < first || next < pos || next > r.data_end) {
    // Stepping on lets the next call try the following frame instead of failing here again. The
    // pending blocks belonged to this frame and go with it.
    ++r.next_frame;  // an offset out of order: the frame cannot be cut out
    r.pending_blocks = 0;
    return SAPEFD_ERR_READ;
  }
  const uint32_t k = skip_bytes(first, pos);
  // Pads the read to a 32-bit boundary counted from the first frame. With first 1,000, pos 5,006
  // and next 9,009, k is 2 and trailing is 3, so 4,008 bytes are read from 5,004 to 9,012. The
  // limit below keeps the padding out of the tags.
  uint64_t trailing = (in.channels == 2 && !last) ? (first - static_cast<uint32_t>(next)) & 3 : 0;
  trailing = std::min<uint64_t>(trailing, r.data_end - next);
  const uint64_t data = k + (next - pos) + trailing;
  const uint64_t total = data + SAPEFD_FRAME_HEADER_SIZE;
  if (total > UINT32_MAX) return SAPEFD_ERR_READ;
  // Nothing has moved yet, so the caller can repeat the call with a buffer of the size given.
  if (total > buf_size) {
    if (size) *size = static_cast<uint32_t>(total);
    return SAPEFD_ERR_SHORT;
  }
  if (!r.file.seek(int64_t{pos} - k)) return SAPEFD_ERR_POSITION;
  if (!r.file.read(buf->data, data)) return SAPEFD_ERR_READ;
  // The blocks to drop after a seek, as bytes of decoded audio: 1,000 blocks of 16-bit stereo are
  // 4,000.
  const uint64_t offset = uint64_t{in.block_align} * r.pending_blocks;
  buf->frame_number = static_cast<uint16_t>(n);
  buf->skip_bytes = static_cast<uint16_t>(k);
  buf->block_offset = static_cast<uint32_t>(offset);
  if (size) *size = static_cast<uint32_t>(total);
  if (pts) *pts = block_time(uint64_t{in.blocks_per_frame} * n + r.pending_blocks, in.sample_rate);
  // The last frame may be shorter than the others, so its end comes from the total.
  if (end)
    *end = block_time(last ? r.total_blocks : uint64_t{in.blocks_per_frame} * (n + 1), in.sample_rate);
  // Changed only after a successful read, so a host error leaves the same frame, and its pending
  // blocks, for the next call.
  r.pending_blocks = 0;
  ++r.next_frame;
  return SAPEFD_OK;
}

int32_t seek(Reader& r, int64_t time, int64_t* actual) {
  const zen_ape_info& in = r.info;
  const uint32_t frames = frame_count(r);
  if (frames == 0) {
    r.next_frame = 0;
    r.pending_blocks = 0;
    if (actual) *actual = 0;
    return SAPEFD_OK;
  }
  // Targets outside the file go to its first or its last sample.
  uint64_t sample = 0;
  if (time > 0 && in.duration > 0 && r.total_blocks > 0) {
    // Time maps to blocks in proportion. With 1,000,000 blocks in 10 s, a target of 2.5 s is block
    // 250,000; at 73,728 blocks per frame that is frame 3 with 28,816 blocks to drop.
    sample = static_cast<uint64_t>(muldiv(static_cast<int64_t>(r.total_blocks), time, in.duration));
    sample = std::min(sample, r.total_blocks - 1);
  }
  uint64_t n = sample / in.blocks_per_frame;
  uint64_t rest = sample % in.blocks_per_frame;
  // The seek table may cover fewer frames than the block count implies; the target then becomes
  // the start of the last frame it covers.
  if (n >= frames) {
    n = frames - 1;
    rest = 0;
  }
  const uint32_t pos = r.seek_table[n];
  if (pos < r.seek_table[0] || pos > r.data_end) return SAPEFD_ERR_POSITION;
  // The file itself is not moved: next_frame seeks by offset. A refused target returns above and
  // leaves the old place intact.
  r.next_frame = static_cast<uint32_t>(n);
  r.pending_blocks = static_cast<uint32_t>(rest);
  // The same sum as in next_frame, so *actual equals the pts of the frame read next.
  if (actual) *actual = block_time(uint64_t{in.blocks_per_frame} * n + rest, in.sample_rate);
  return SAPEFD_OK;
}

}  // namespace zen::ape
