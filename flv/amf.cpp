/*
 * Turns the body of a script tag into a zen_flv_meta. read_metadata loads the tag's body into a
 * temporary buffer and hands it to parse_metadata, which checks the leading name and array type,
 * clears the old values and drives a MetaParser over the members. Each member's name is looked up
 * in a fixed key table: a match is stored at the row's offset, anything else is passed over by its
 * type byte. Nested values recurse through the same member reader and share one cursor, so a
 * failed read ends the whole walk. The number arrays are heap blocks owned by the meta until
 * free_metadata releases them.
 */
#include "flv/amf.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "flv/tags.h"

namespace zen::flv {
namespace {

enum AmfType : uint8_t {
  kNumber = 0,
  kBoolean = 1,
  kString = 2,
  kObject = 3,
  kEcmaArray = 8,
  kObjectEnd = 9,
  kStrictArray = 10,
  kDate = 11,
  // Highest type byte that pass_over accepts; 14 and above fail the member.
  kLastType = 13,
};

// An AMF number: a big-endian IEEE 754 double; NaN and infinity read as 0.
double read_number(ByteCursor& c) {
  const double v = c.f64be();
  return std::isfinite(v) ? v : 0.0;
}

enum class Reader { kBool, kNumber, kObject, kArray };

struct Key {
  std::string_view name;
  uint8_t amf_type;  // what the key holds in a well-formed file
  Reader reader;
  // The field at this offset must have the type that the reader writes: uint8_t for kBool, double
  // for kNumber, zen_flv_numbers for kArray. kObject stores nothing itself and ignores the offset.
  size_t field;      // offset in zen_flv_meta
};

#define FLV_FIELD(f) offsetof(zen_flv_meta, f)
constexpr Key kKeys[] = {
    {"hasKeyframes", kBoolean, Reader::kBool, FLV_FIELD(has_keyframes)},
    {"hasVideo", kBoolean, Reader::kBool, FLV_FIELD(has_video)},
    {"hasMetadata", kBoolean, Reader::kBool, FLV_FIELD(has_metadata)},
    {"hasCuePoints", kBoolean, Reader::kBool, FLV_FIELD(has_cue_points)},
    {"canSeekToEnd", kBoolean, Reader::kBool, FLV_FIELD(can_seek_to_end)},
    {"duration", kNumber, Reader::kNumber, FLV_FIELD(duration)},
    {"lasttimestamp", kNumber, Reader::kNumber, FLV_FIELD(lasttimestamp)},
    {"lastkeyframetimestamp", kNumber, Reader::kNumber, FLV_FIELD(lastkeyframetimestamp)},
    {"filesize", kNumber, Reader::kNumber, FLV_FIELD(filesize)},
    {"datasize", kNumber, Reader::kNumber, FLV_FIELD(datasize)},
    {"videocodecid", kNumber, Reader::kNumber, FLV_FIELD(videocodecid)},
    {"width", kNumber, Reader::kNumber, FLV_FIELD(width)},
    {"height", kNumber, Reader::kNumber, FLV_FIELD(height)},
    {"framerate", kNumber, Reader::kNumber, FLV_FIELD(framerate)},
    {"videodatarate", kNumber, Reader::kNumber, FLV_FIELD(videodatarate)},
    {"videosize", kNumber, Reader::kNumber, FLV_FIELD(videosize)},
    {"audiocodecid", kNumber, Reader::kNumber, FLV_FIELD(audiocodecid)},
    {"audiosize", kNumber, Reader::kNumber, FLV_FIELD(audiosize)},
    {"audiodatarate", kNumber, Reader::kNumber, FLV_FIELD(audiodatarate)},
    {"audiodelay", kNumber, Reader::kNumber, FLV_FIELD(audiodelay)},
    {"keyframes", kObject, Reader::kObject, 0},
    {"filepositions", kStrictArray, Reader::kArray, FLV_FIELD(filepositions)},
    {"times", kStrictArray, Reader::kArray, FLV_FIELD(times)},
};
#undef FLV_FIELD

// The first key of the table that begins with the name's bytes (a name that
// is a prefix of a key matches it). An empty name matches nothing.
const Key* match(Bytes name) {
  // Without this test a zero-length compare would succeed on the first row.
  if (name.empty()) return nullptr;
  for (const Key& k : kKeys) {
    // Row order decides for short names: "video" gives videocodecid, not width's neighbour
    // videosize. A name longer than the key, such as "widths", does not match it.
    if (name.size() <= k.name.size() && std::memcmp(name.data(), k.name.data(), name.size()) == 0) return &k;
  }
  return nullptr;
}

class MetaParser {
 public:
  MetaParser(Bytes body, zen_flv_meta& meta) : c_(body), meta_(meta) {}
  ByteCursor& cursor() { return c_; }

  // One member: name, type byte, value. False when it fails.
  bool member(int depth) {
    const uint16_t len = c_.u16be();
    const Bytes name = c_.bytes(len);
    const uint8_t type = c_.u8();
    // One test covers the length, the name and the type, before any of them is acted on.
    if (!c_.ok()) return false;
    const Key* k = len <= kMaxKeyName ? match(name) : nullptr;
    // For a matched key the table row picks the reader, and the type byte is not consulted.
    return k ? read_key(*k, depth) : pass_over(type, depth);
  }

  // Members until the end marker 00 00 09.
  bool object(int depth) {
    if (depth > kMaxAmfDepth) return false;
    while (c_.ok()) {
      // Tested before member(), which would take the same three bytes as an empty name with type 9
      // and carry on past the end of the object.
      if (c_.has(3) && c_.peek_u8() == 0 && c_.peek_u8(1) == 0 && c_.peek_u8(2) == kObjectEnd) {
        c_.skip(3);
        return true;
      }
      if (!member(depth)) return false;
    }
    return false;
  }

 private:
  template <class T>
  T& field(size_t off) {
    return *reinterpret_cast<T*>(reinterpret_cast<uint8_t*>(&meta_) + off);
  }

  bool read_key(const Key& k, int depth) {
    switch (k.reader) {
      case Reader::kBool:
        field<uint8_t>(k.field) = c_.u8();
        return c_.ok();
      case Reader::kNumber: {
        const double v = read_number(c_);
        if (!c_.ok()) return false;
        // Stored only once the read has held, so a cut-off number leaves the field as it was.
        field<double>(k.field) = v;
        return true;
      }
      case Reader::kObject:
        // The members inside go through the same table, which is how filepositions and times
        // nested in keyframes reach meta.
        return object(depth + 1);
      case Reader::kArray:
        return numbers(field<zen_flv_numbers>(k.field));
    }
    return false;
  }

  // A strict array of numbers: it ends at the first element of another type.
  bool numbers(zen_flv_numbers& out) {
    const uint32_t count = c_.u32be();
    if (!c_.ok() || count >= kMaxArrayCount) return false;
    // Each element takes 9 bytes: no more can be in the body.
    const uint32_t room = static_cast<uint32_t>(std::min<size_t>(count, c_.remaining() / 9));
    std::unique_ptr<double[]> values;
    if (room > 0) {
      values.reset(new (std::nothrow) double[room]);
      if (!values) return false;
    }
    uint32_t n = 0;
    while (n < room && c_.peek_u8() == kNumber) {
      c_.skip(1);
      values[n++] = read_number(c_);
    }
    // A repeated key replaces the earlier array, which has to be freed here. When no number was
    // read the pointer becomes null and the new block is freed by values.
    delete[] out.values;
    out.values = n > 0 ? values.release() : nullptr;
    out.count = n;
    return c_.ok();
  }

  // Passes over a value of an unmatched key by its type.
  bool pass_over(uint8_t type, int depth) {
    // Bounds the recursion, and with it the stack, on deeply nested input.
    if (depth > kMaxAmfDepth) return false;
    switch (type) {
      case kNumber:
        return c_.skip(8);
      case kBoolean:
        return c_.skip(1);
      case kString:
        return c_.skip(c_.u16be()) && c_.ok();
      case kObject:
        // Known keys inside an unmatched object are still stored, since object() reads them
        // through member().
        return object(depth + 1);
      case kEcmaArray: {
        const uint32_t count = c_.u32be();
        // Every member takes at least three bytes, so the body bounds the loop.
        for (uint32_t i = 0; i < count && c_.ok(); ++i) {
          if (!member(depth + 1)) return false;
        }
        // The end marker is optional here: the count has already ended the loop.
        if (c_.has(3) && c_.peek_u8() == 0 && c_.peek_u8(1) == 0 && c_.peek_u8(2) == kObjectEnd) c_.skip(3);
        return c_.ok();
      }
      case kStrictArray: {
        const uint32_t count = c_.u32be();
        for (uint32_t i = 0; i < count && c_.ok(); ++i) {
          const uint8_t t = c_.u8();
          if (!c_.ok() || !pass_over(t, depth + 1)) return false;
        }
        return c_.ok();
      }
      case kDate:
        // An 8-byte double and a 2-byte time zone.
        return c_.skip(10);
      default:
        // Types this reader does not pass over take no bytes.
        return type <= kLastType;
    }
  }

  ByteCursor c_;
  zen_flv_meta& meta_;
};

}  // namespace

int32_t parse_metadata(Bytes body, zen_flv_meta& meta) {
  ByteCursor head(body);
  if (head.u8() != kString) return 0;
  const uint16_t len = head.u16be();
  const Bytes name = head.bytes(len);
  if (!head.ok() || std::string_view(reinterpret_cast<const char*>(name.data()), name.size()) != "onMetaData" ||
      head.u8() != kEcmaArray || !head.ok())
    return -3;
  // Must come before the reset below, which would lose the array pointers. It also means meta has
  // to be initialised before the call.
  free_metadata(meta);
  meta = zen_flv_meta{};
  const uint32_t count = head.u32be();
  MetaParser p(head.rest(), meta);
  // If the count exceeds the real members, the closing 00 00 09 reads as an empty name of type 9,
  // which takes no further bytes.
  for (uint32_t i = 0; i < count && !p.cursor().empty(); ++i) {
    if (!p.member(0)) break;
  }
  // The arrays are used in pairs, so the shorter one sets the count: 12 positions and 10 times
  // give 10.
  meta.keyframe_count = std::min(meta.filepositions.count, meta.times.count);
  return 0;
}

int32_t read_metadata(HostFile& f, int64_t pos, zen_flv_meta& meta, int64_t& next) {
  if (!f.seek(pos)) return -6;
  zen_flv_tag t{};
  if (read_tag(f, t) != 0) return -3;
  if (t.type != SFLV_TAG_SCRIPT) return 0;
  if (t.data_size < 1) return -3;
  // Set before the body is loaded, so the caller has the tag's end even when the body fails. For a
  // tag of another type next is left untouched.
  next = tag_end(t);
  int64_t size = 0;
  // A body the file cannot hold is not read.
  if (f.size(size) && t.pos + kTagHeaderSize + t.data_size > size) return -3;
  std::unique_ptr<uint8_t[]> body(new (std::nothrow) uint8_t[t.data_size]);
  if (!body) return -5;
  if (!f.read(body.get(), t.data_size)) return -3;
  return parse_metadata(Bytes(body.get(), t.data_size), meta);
}

// Clears the pointers after freeing, so a second call does nothing more. The scalar fields keep
// their values.
void free_metadata(zen_flv_meta& meta) {
  delete[] meta.filepositions.values;
  delete[] meta.times.values;
  meta.filepositions = {};
  meta.times = {};
  meta.keyframe_count = 0;
}

}  // namespace zen::flv
