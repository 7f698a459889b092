/*
 * Walks the metadata blocks from the layer's position and fills the reader's info, config and tags
 * from them. parse_meta peeks at a block header, wraps the body in a BlockReader that counts what
 * is left, and hands it to the reader for that type. A block reader that returns 0 must leave the
 * layer at the next block header, since the walk goes on from there. Comment parsing is shared: it
 * writes through a CommentTarget, so the same code serves the reader's own tags and a caller's
 * record.
 */
#include "audio/flac/flac_meta.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "audio/flac/flac_frame.h"
#include "common/checked.h"
#include "common/cursor.h"

namespace zen::flac {
namespace {

constexpr uint32_t kStreamInfoSize = 34;
constexpr uint32_t kSeekPointSize = 18;
constexpr uint32_t kBlockHeaderSize = 4;
// The stream marker, then a block header for STREAMINFO: last flag clear, type 0, length 0x22 =
// 34. With the 34 raw bytes after it the config takes 42 bytes.
constexpr uint8_t kConfigHead[8] = {'f', 'L', 'a', 'C', 0x00, 0x00, 0x00, 0x22};

enum class BlockType : uint8_t {
  kStreamInfo = 0,
  kPadding = 1,
  kApplication = 2,
  kSeekTable = 3,
  kVorbisComment = 4,
  kCueSheet = 5,
  kPicture = 6,
  kOther = 7,
};

// Reads exactly n bytes from the layer into dst; false when the data ends first.
bool read_exact(zen_fal& f, void* dst, uint32_t n) {
  return n == 0 || fal::read(&f, dst, static_cast<int32_t>(n), kFal) == n;
}

// Skips n bytes of a block body (n may be 0).
void skip_bytes(zen_fal& f, uint64_t n) {
  // Goes in steps because the layer's skip takes a signed 32-bit count. A failed skip ends the
  // loop without a report; callers notice when a later read comes up short.
  while (n > 0) {
    const uint32_t step = n > INT32_MAX ? INT32_MAX : static_cast<uint32_t>(n);
    if (fal::skip(&f, static_cast<int32_t>(step), kFal) != 0) return;
    n -= step;
  }
}

// A reader over a block body that knows how much of the block is left.
class BlockReader {
 public:
  BlockReader(zen_fal& f, uint32_t length) : f_(f), left_(length) {}
  uint64_t left() const { return left_; }
  bool u32(uint32_t& v, bool big_endian) {
    uint8_t b[4];
    // The count is checked before the layer is touched, so a field that would cross the end of the
    // block is refused with nothing consumed.
    if (left_ < 4 || !read_exact(f_, b, 4)) return false;
    left_ -= 4;
    // FLAC's own fields are big-endian, while the lengths inside a Vorbis comment are
    // little-endian.
    v = big_endian ? load_be32(b, 0) : load_le32(b, 0);
    return true;
  }
  bool skip(uint64_t n) {
    if (n > left_) return false;
    skip_bytes(f_, n);
    left_ -= n;
    return true;
  }
  bool read(uint8_t* dst, uint32_t n) {
    if (n > left_ || !read_exact(f_, dst, n)) return false;
    left_ -= n;
    return true;
  }
  void skip_rest() {
    skip_bytes(f_, left_);
    left_ = 0;
  }

 private:
  zen_fal& f_;
  uint64_t left_;
};

// --- Vorbis comments -------------------------------------------------------

enum class FieldKind : uint8_t { kText, kDate, kTrack, kDisc, kCompilation };

struct Field {
  std::string_view name;  // with the '='
  FieldKind kind;
  int slot;
};

// Names must be upper case, as has_name folds only the comment's letters. The '=' is part of the
// match, so "ALBUM=" does not take an "ALBUMARTIST=" comment. A slot of -1 marks a field that is
// stored as a number, not as text.
constexpr Field kFields[] = {
    {"TITLE=", FieldKind::kText, ZEN_TAG_TITLE},
    {"ARTIST=", FieldKind::kText, ZEN_TAG_ARTIST},
    {"ALBUM=", FieldKind::kText, ZEN_TAG_ALBUM},
    {"GENRE=", FieldKind::kText, ZEN_TAG_GENRE},
    {"ALBUMARTIST=", FieldKind::kText, ZEN_TAG_ALBUM_ARTIST},
    {"ALBUM ARTIST=", FieldKind::kText, ZEN_TAG_ALBUM_ARTIST},
    {"AUTHOR=", FieldKind::kText, ZEN_TAG_AUTHOR},
    {"COMPOSER=", FieldKind::kText, ZEN_TAG_COMPOSER},
    {"LYRICIST=", FieldKind::kText, ZEN_TAG_LYRICIST},
    {"DATE=", FieldKind::kDate, ZEN_TAG_DATE},
    {"TRACKNUMBER=", FieldKind::kTrack, -1},
    {"DISCNUMBER=", FieldKind::kDisc, -1},
    {"COMPILATION=", FieldKind::kCompilation, -1},
};

uint8_t ascii_upper(uint8_t c) { return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 'a' + 'A') : c; }

bool has_name(std::span<const uint8_t> comment, std::string_view name) {
  if (comment.size() < name.size()) return false;
  for (size_t i = 0; i < name.size(); ++i)
    if (ascii_upper(comment[i]) != static_cast<uint8_t>(name[i])) return false;
  return true;
}

// Leading decimal digits as a number (0 without any); `used` gets their count.
uint32_t leading_number(std::span<const uint8_t> text, size_t* used = nullptr) {
  uint32_t v = 0;
  size_t i = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) v = v * 10 + (text[i] - '0');
  if (used) *used = i;
  return v;
}

// Applies the first field whose name matches and returns; a comment with an unknown name changes
// nothing.
void apply_comment(std::span<const uint8_t> comment, CommentTarget& t) {
  for (const Field& field : kFields) {
    if (!has_name(comment, field.name)) continue;
    const auto value = comment.subspan(field.name.size());
    zen_tags& rec = t.record();
    switch (field.kind) {
      case FieldKind::kText:
        t.set_text(field.slot, value);
        break;
      case FieldKind::kDate: {
        t.set_text(field.slot, value);
        const zen_text& date = rec.text[ZEN_TAG_DATE];
        // The year comes from the stored text, not from this comment: when the slot was already
        // filled, the year stays that of the first date. "2004-05-01" gives 2004, and a date
        // without leading digits gives 0.
        if (date.data) rec.year = leading_number({date.data, date.length});
        break;
      }
      case FieldKind::kTrack: {
        size_t used = 0;
        rec.track_number = leading_number(value, &used);
        // For "3/12", used is 1 and points at the slash, so the number is 3 and the count 12. A
        // plain "3" leaves track_count as it was.
        if (used < value.size() && value[used] == '/') rec.track_count = leading_number(value.subspan(used + 1));
        break;
      }
      case FieldKind::kDisc:
        rec.disc_number = leading_number(value);
        break;
      case FieldKind::kCompilation:
        rec.compilation = leading_number(value);
        break;
    }
    return;
  }
}

// --- STREAMINFO and the other blocks ---------------------------------------

int32_t read_stream_info(Reader& r, BlockReader& block) {
  std::array<uint8_t, kStreamInfoSize> raw{};
  if (block.left() < kStreamInfoSize) {  // too short to be one: not taken
    block.skip_rest();
    return 0;
  }
  if (!block.read(raw.data(), kStreamInfoSize)) return SFLACFD_ERR_NO_FRAME;
  // A longer block is accepted; the bytes past the 34 known ones are passed over to reach the next
  // header.
  block.skip_rest();

  ByteCursor c(raw);
  zen_flac_info& in = r.info;
  in.min_block_size = c.u16be();
  in.max_block_size = c.u16be();
  in.min_frame_size = c.u24be();
  const uint32_t max_frame = c.u24be();
  // From the top, 64 bits hold 20 for the sample rate, 3 for channels less one, 5 for bits per
  // sample less one and 36 for the sample count. Stereo at 16 bits is stored as 1 and 15, hence
  // the + 1 on both.
  const uint64_t packed = c.u64be();
  in.sample_rate = static_cast<uint32_t>(packed >> 44);
  in.channels = static_cast<uint32_t>((packed >> 41) & 7) + 1;
  in.bits_per_sample = static_cast<uint32_t>((packed >> 36) & 31) + 1;
  in.total_samples = packed & ((uint64_t{1} << 36) - 1);
  // A stored maximum of 0 means unknown. A bound is worked out then, because the buffer size, the
  // tail search and next_frame's size check all depend on this value.
  in.max_frame_size =
      max_frame ? max_frame : computed_max_frame_size(in.bits_per_sample, in.max_block_size, in.channels);

  // An existing config buffer is reused and overwritten if another STREAMINFO is read.
  if (!r.config) {
    r.config.reset(new (std::nothrow) uint8_t[SFLACFD_CONFIG_SIZE]);
    if (!r.config) return SFLACFD_ERR_NOMEM;
  }
  std::memcpy(r.config.get(), kConfigHead, sizeof kConfigHead);
  std::memcpy(r.config.get() + sizeof kConfigHead, raw.data(), raw.size());
  r.have_streaminfo = true;

  // frame_time and seek turn frame numbers into samples by multiplying with one block size, which
  // holds only when the minimum and maximum agree.
  if (in.min_block_size != in.max_block_size) return SFLACFD_ERR_VARIABLE;
  // The ring must hold a whole frame plus the start of the next one, since find_frame confirms a
  // frame by looking for the following header among the buffered bytes.
  return fal::resize_buf(&r.fal, in.max_frame_size + kRingSlack) == 0 ? 0 : SFLACFD_ERR_NOMEM;
}

int32_t read_seek_table(Reader& r, BlockReader& block) {
  // One whole seek point is enough to set the flag. It matters when the file size is unknown, as
  // open sets the flag itself otherwise.
  if (block.left() >= kSeekPointSize) r.info.seekable = 1;
  block.skip_rest();  // the points are not used: seeking interpolates on frame numbers
  return 0;
}

class ReaderTags final : public CommentTarget {
 public:
  explicit ReaderTags(TagRecord& t) : t_(t) {}
  zen_tags& record() override { return t_.raw(); }
  void set_text(int slot, std::span<const uint8_t> text) override { t_.set_text(slot, ZEN_TEXT_UTF8, text, 1); }

 private:
  TagRecord& t_;
};

// Comment texts for a caller's own record: malloc'd, freed by the caller.
class CallerTags final : public CommentTarget {
 public:
  explicit CallerTags(zen_tags& rec) : rec_(rec) {}
  zen_tags& record() override { return rec_; }
  void set_text(int slot, std::span<const uint8_t> text) override {
    zen_text& t = rec_.text[slot];
    // The first text for a slot wins. The size limit keeps the length within its 32-bit field and
    // leaves room for the zero byte.
    if (t.data || text.size() >= UINT32_MAX) return;
    auto* p = static_cast<uint8_t*>(std::malloc(text.size() + 1));
    if (!p) return;
    if (!text.empty()) std::memcpy(p, text.data(), text.size());
    p[text.size()] = 0;
    t = zen_text{ZEN_TEXT_UTF8, static_cast<uint32_t>(text.size()), p, 0};
  }

 private:
  zen_tags& rec_;
};

int32_t read_comments(Reader& r, BlockReader& block) {
  r.tags.mark();
  int64_t start = 0, end = 0;
  fal::getpos(&r.fal, &start);
  ReaderTags target(r.tags);
  const int32_t rc = parse_vorbis_comment(r.fal, static_cast<uint32_t>(block.left()), target);
  // The rest of the block is not skipped here, because a nonzero result ends the walk in
  // parse_meta.
  if (rc != 0) return rc;
  fal::getpos(&r.fal, &end);
  // parse_vorbis_comment counts with a BlockReader of its own, so this block's count has not
  // moved. The change in layer position tells how much was used, and the remainder is skipped to
  // reach the next header.
  const uint64_t used = static_cast<uint64_t>(end - start);
  if (used < block.left()) block.skip(block.left() - used);
  return 0;
}

// PICTURE: type, MIME type, description, four 32-bit sizes, then the image.
int32_t read_picture(Reader& r, BlockReader& block) {
  r.tags.mark();
  uint32_t v = 0, mime = 0, desc = 0, size = 0;
  // The chain stops at the first field that does not fit. The 16 bytes skipped are width, height,
  // depth and colour count; the final test keeps a false size from asking for more memory than the
  // block can fill.
  const bool header_ok = block.u32(v, true) && block.u32(mime, true) && block.skip(mime) &&
                         block.u32(desc, true) && block.skip(desc) && block.skip(16) && block.u32(size, true) &&
                         size <= block.left();
  // A damaged or surplus picture is dropped without an error, so it does not stop the walk.
  if (!header_ok || r.tags.pictures_full()) {
    block.skip_rest();
    return 0;
  }
  // One byte is allocated for an empty image, so that a null pointer means only a failed
  // allocation.
  std::unique_ptr<uint8_t[]> image(new (std::nothrow) uint8_t[size ? size : 1]);
  if (image && block.read(image.get(), size)) {
    // The type is taken from the image bytes; the MIME text was skipped above.
    const uint32_t type = sniff_image_type({image.get(), size});
    r.tags.adopt_picture(std::move(image), size, type);
  }
  block.skip_rest();
  return 0;
}

}  // namespace

uint32_t computed_max_frame_size(uint32_t bits_per_sample, uint32_t max_block_size, uint32_t channels) {
  // Bits are rounded up to whole bytes. With 16 bits, 4096 samples and 2 channels this gives 2 *
  // 4096 * 2 = 16384, plus 16 + 2 + 1 + 2 = 21 of overhead: 16405.
  const uint64_t bytes_per_sample = (uint64_t{bits_per_sample} + 7) / 8;
  const uint64_t overhead = kMaxHeaderBytes + channels + 1 + 2;
  const uint64_t size = bytes_per_sample * max_block_size * channels + overhead;
  return size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
}

int32_t parse_vorbis_comment(zen_fal& f, uint32_t length, CommentTarget& target) {
  zen_tags& rec = target.record();
  // Marked absent first, even if the block then proves bad, so a missing number can be told from a
  // stored 0.
  rec.year = rec.track_number = rec.track_count = rec.disc_number = rec.compilation = ZEN_TAG_NUMBER_ABSENT;
  BlockReader block(f, length);
  uint32_t vendor = 0, count = 0;
  if (!block.u32(vendor, false) || !block.skip(vendor) || !block.u32(count, false)) return SFLACFD_ERR_COMMENT;
  std::vector<uint8_t> comment;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t len = 0;
    // Checked before the resize, so a false length cannot ask for more memory than the block
    // holds. Comments applied before the failure stay in the record.
    if (!block.u32(len, false) || len > block.left()) return SFLACFD_ERR_COMMENT;
    try {
      comment.resize(len);
    } catch (const std::bad_alloc&) {
      block.skip(len);  // no room for this one: pass over it
      continue;
    }
    if (!block.read(comment.data(), len)) return SFLACFD_ERR_COMMENT;
    apply_comment(comment, target);
  }
  return 0;
}

int32_t parse_vorbis_comment_into(zen_fal& f, uint32_t length, zen_tags& rec) {
  CallerTags target(rec);
  return parse_vorbis_comment(f, length, target);
}

int32_t parse_meta(Reader& r) {
  const int64_t size = file_size(r);
  int32_t result = 0;
  for (;;) {
    int64_t pos = 0;
    fal::getpos(&r.fal, &pos);
    // The peek is made for its side effect of filling the buffer. Fewer than four bytes after it
    // means the data has ended.
    if (fal::available(&r.fal) < kBlockHeaderSize) fal::peek4(&r.fal, 0, kFal);  // top up for the header
    if (fal::available(&r.fal) < kBlockHeaderSize) break;
    // A header that ends the walk is left in place: it may be the first frame's.
    const uint32_t header = fal::peek4(&r.fal, 0, kFal);
    const bool last = (header >> 31) != 0;
    // Types 7 to 126 are reserved and 127 is invalid (a frame's sync code
    // reads as 127): none of them is a block the reader knows.
    const uint32_t code = (header >> 24) & 0x7F;
    const auto type = static_cast<BlockType>(code < 7 ? code : 7);
    const uint32_t length = header & 0xFFFFFF;
    if (type == BlockType::kOther) break;
    // A block that claims to run past the end of the file ends the walk with its header unread. At
    // position 4 a length of 34 needs 4 + 34 + 4 = 42 bytes. An unknown size (-1) turns the test
    // off.
    if (length != 0 && size >= 0 &&
        static_cast<uint64_t>(pos) + length + kBlockHeaderSize > static_cast<uint64_t>(size))
      break;
    fal::skip(&r.fal, kBlockHeaderSize, kFal);
    // An empty block also ends the walk, but after its header has been consumed.
    if (length == 0) break;
    BlockReader block(r.fal, length);
    switch (type) {
      case BlockType::kStreamInfo:
        result = read_stream_info(r, block);
        break;
      case BlockType::kSeekTable:
        result = read_seek_table(r, block);
        break;
      case BlockType::kVorbisComment:
        result = read_comments(r, block);
        break;
      case BlockType::kPicture:
        result = read_picture(r, block);
        break;
      case BlockType::kPadding:
      case BlockType::kApplication:
      case BlockType::kCueSheet:
        block.skip_rest();
        result = 0;
        break;
      case BlockType::kOther:
        break;
    }
    if (result != 0 || last) break;
  }
  // A variable block size or a failed allocation fails the file even after STREAMINFO.
  if (result == SFLACFD_ERR_VARIABLE || result == SFLACFD_ERR_NOMEM) return result;
  // Once STREAMINFO is in, a damaged later block is forgiven. Without it the last result is passed
  // on, which is 0 when no block failed, so 0 alone does not prove that STREAMINFO was read.
  return r.have_streaminfo ? 0 : result;
}

}  // namespace zen::flac
