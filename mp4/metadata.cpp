// The tag record of an MP4 file from the payloads the walk kept: iTunes
// item lists ('ilst' items with a 'data' child), 3GPP asset boxes, the
// QuickTime 'keys'/'ilst' capture frame rate, ID3v2 tags in 'ID32' boxes,
// cover pictures, the location, and the recording parameters of 'smta'.
#include "mp4/metadata.h"

#include <algorithm>
#include <cstring>

#include "audio/id3/genres.h"
#include "audio/id3/id3v2.h"

namespace zen::mp4 {
namespace {

// Offsets inside an item: 8 bytes of item header, 8 of 'data' header, then
// a 4-byte type indicator and a 4-byte locale before the value.
constexpr size_t kDataType = 16, kItunesValue = 24;
// A 3GPP asset box: header, version and flags, a 16-bit language.
constexpr size_t kAssetText = 14;
constexpr size_t kYearDigits = 31;
// Shorter cover values end the walk; the limit also keeps cover_type's reads of bytes 0 to 7 in
// range.
constexpr size_t kMinCover = 32;

// Builds the code with its first byte lowest, matching load_le32 on a box type: kNam is
// 0x6D616EA9. The byte 0xA9 is a parameter of its own, as a hex escape inside the string would
// swallow following letters such as the a of alb.
constexpr uint32_t fcc_bytes(uint8_t a, const char* s) {
  return uint32_t{a} | uint32_t(uint8_t(s[0])) << 8 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 24;
}
constexpr uint32_t kNam = fcc_bytes(0xA9, "nam"), kArt = fcc_bytes(0xA9, "ART"), kAlb = fcc_bytes(0xA9, "alb"),
                   kGen = fcc_bytes(0xA9, "gen"), kCom = fcc_bytes(0xA9, "com"), kWrt = fcc_bytes(0xA9, "wrt"),
                   kDay = fcc_bytes(0xA9, "day"), kXyz = fcc_bytes(0xA9, "xyz");

constexpr std::array kMetadataBoxes = {fourcc("rtng"), fourcc("auth"), fourcc("loci"), fourcc("dscp"), fourcc("cprt"),
                                       fourcc("titl"), fourcc("meta"), fourcc("smta"), fourcc("yrrc"), fourcc("perf"),
                                       fourcc("clsf"), fourcc("kywd"), fourcc("gnre"), fourcc("albm")};

// One box of a flat walk: the whole box (header included).
struct Item {
  uint32_t type = 0;
  Bytes box;
  // Byte 12 is the type of the first child, after the 8-byte item header and the child's size. A
  // true result also guarantees the 24 bytes that data_type() relies on.
  bool itunes() const { return box.size() >= kItunesValue && std::memcmp(box.data() + 12, "data", 4) == 0; }
  Bytes value() const { return box.subspan(std::min(box.size(), kItunesValue)); }
  Bytes from(size_t off) const { return box.subspan(std::min(box.size(), off)); }
  uint32_t data_type() const { return load_be32(box, kDataType); }
};

class TagFiller {
 public:
  explicit TagFiller(File& f) : f_(f), tags_(f.tags) {}

  // The udta payload as a flat sequence of boxes; false when the walk ended
  // on a box it may not pass.
  void walk_udta(Bytes payload) {
    // Containers are stepped into, not skipped: meta advances by 12 bytes and ilst by 8, so their
    // children come up next as if they were siblings, and no container end is tracked.
    size_t pos = 0;
    while (pos + 8 <= payload.size()) {
      const uint32_t size = load_be32(payload, pos);
      // A size under 8 would not cover the header and could stall the loop, and one larger than
      // the rest would overrun the payload. Either ends the walk and keeps the tags already set.
      if (size < 8 || size > payload.size() - pos) return;
      Item it{load_le32(payload, pos + 4), payload.subspan(pos, size)};
      if (it.type == fourcc("meta")) {
        pos += 12;  // into it, past version and flags
        continue;
      }
      if (it.type == fourcc("ilst")) {
        pos += 8;
        continue;
      }
      if (!item(it)) return;
      pos += size;
    }
  }

  // The kept meta payload: keys and an item list naming them.
  void walk_meta(Bytes payload) {
    // The keys box has to come before ilst, because key_items looks names up in keys_. An ilst
    // seen first finds no names and sets nothing.
    size_t pos = 0;
    while (pos + 8 <= payload.size()) {
      const uint32_t size = load_be32(payload, pos);
      if (size == 0) {  // the box's version and flags
        pos += 4;
        continue;
      }
      if (size < 9 || size > payload.size() - pos) return;
      const uint32_t type = load_le32(payload, pos + 4);
      const Bytes box = payload.subspan(pos, size);
      if (type == fourcc("keys")) {
        keys(box);
      } else if (type == fourcc("ilst")) {
        key_items(box);
      } else if (type == fourcc("ID32")) {
        parse_id3v2(f_, box.subspan(8));
        return;
      }
      pos += size;
    }
  }

 private:
  bool text(int slot, uint32_t code, Bytes bytes) { return tags_.set_text(slot, code, bytes, 2, true); }

  // 3GPP asset text: a UTF-16 byte order mark gives its code and is dropped.
  void asset_text(int slot, const Item& it) {
    Bytes t = it.from(kAssetText);
    uint32_t code = ZEN_TEXT_UTF8;
    if (t.size() >= 2 && t[0] == 0xFF && t[1] == 0xFE) {
      code = ZEN_TEXT_UTF16LE;
      t = t.subspan(2);
    } else if (t.size() >= 2 && t[0] == 0xFE && t[1] == 0xFF) {
      code = ZEN_TEXT_UTF16BE;
      t = t.subspan(2);
    }
    text(slot, code, t);
  }

  void genre(const Item& it) {
    if (!it.itunes()) return asset_text(ZEN_TAG_GENRE, it);
    const Bytes v = it.value();
    if (it.data_type() != 0) {
      text(ZEN_TAG_GENRE, ZEN_TEXT_UTF8, v);
      return;
    }
    // Up to four bytes are read as one big-endian number, and of a longer value only the last four
    // count. The number is one-based: 00 12 is 18 and picks genre_name(17), so 0 has to be
    // rejected before the subtraction.
    const uint64_t n = v.size() <= 4 ? load_be(v, 0, v.size()) : load_be32(v, v.size() - 4);
    if (n < 1 || n > id3::kGenreCount) return;
    const std::string_view name = id3::genre_name(n - 1);
    tags_.set_text(ZEN_TAG_GENRE, ZEN_TEXT_8BIT,
                   Bytes(reinterpret_cast<const uint8_t*>(name.data()), name.size()), 0, false);
  }

  // Only the leading digits count: 2021-05-01 gives 2021. A value that starts with anything else
  // sets year 0.
  void day(const Item& it) {
    if (!it.itunes()) return;
    const Bytes v = it.value();
    uint32_t year = 0;
    for (size_t i = 0; i < std::min(v.size(), kYearDigits) && v[i] >= '0' && v[i] <= '9'; ++i)
      year = year * 10 + (v[i] - '0');
    tags_.set_year(year);
  }

  // False when the picture is too short, which ends the walk.
  bool cover(const Item& it) {
    // Returning true for a cover without a data child skips it, while a value under 32 bytes stops
    // the walk. Once the record is full, further pictures are passed over and the walk goes on.
    if (!it.itunes()) return true;
    const Bytes v = it.value();
    if (v.size() < kMinCover) return false;
    if (!tags_.pictures_full()) tags_.add_borrowed_picture(v.data(), static_cast<uint32_t>(v.size()), cover_type(v));
    return true;
  }

  static uint32_t cover_type(Bytes v) {
    if (v[0] == 'B' && v[1] == 'M') return v[6] == 0 && v[7] == 0 ? ZEN_IMAGE_BMP : ZEN_IMAGE_OTHER;
    static constexpr uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (std::memcmp(v.data(), kPng, 8) == 0) return ZEN_IMAGE_PNG;
    // A JPEG opens with FF D8 and then a marker, whose own first byte is FF. The fourth byte must
    // be one of the listed marker codes, so FF D8 FF E0 passes and FF D8 FF 01 does not.
    if (v[0] == 0xFF && v[1] == 0xD8 && v[2] == 0xFF) {
      const uint8_t m = v[3];
      if (m == 0xC0 || m == 0xC2 || m == 0xC4 || m == 0xDA || m == 0xDB || m == 0xDD || (m >= 0xE0 && m <= 0xEF) ||
          m == 0xFE)
        return ZEN_IMAGE_JPEG;
    }
    return ZEN_IMAGE_OTHER;
  }

  // One box of the udta walk; false ends the walk.
  bool item(const Item& it) {
    // Unknown types return true and are stepped over; cover() is the one source of false.
    const uint32_t t = it.type;
    if (t == kNam) {
      if (it.itunes()) text(ZEN_TAG_TITLE, ZEN_TEXT_UTF8, it.value());
      else text(ZEN_TAG_TITLE, ZEN_TEXT_UTF8, it.from(8));
    } else if (t == fourcc("titl")) {
      asset_text(ZEN_TAG_TITLE, it);
    } else if (t == kArt) {
      if (it.itunes()) text(ZEN_TAG_ARTIST, ZEN_TEXT_UTF8, it.value());
    } else if (t == fourcc("perf") || t == fourcc("auth")) {
      if (it.itunes()) text(ZEN_TAG_ARTIST, ZEN_TEXT_UTF8, it.value());
      else asset_text(ZEN_TAG_ARTIST, it);
    } else if (t == kAlb || t == kGen) {
      const int slot = t == kAlb ? ZEN_TAG_ALBUM : ZEN_TAG_GENRE;
      text(slot, ZEN_TEXT_UTF8, it.itunes() ? it.value() : it.from(kAssetText));
    } else if (t == fourcc("albm")) {
      asset_text(ZEN_TAG_ALBUM, it);
      // A nonzero last byte is taken as the track number. A box that ends in a zero byte, such as
      // a text terminator, sets none.
      if (it.box.back() != 0) tags_.set_track(it.box.back());
    } else if (t == fourcc("gnre")) {
      genre(it);
    } else if (t == fourcc("aART") || t == kCom || t == kWrt) {
      const int slot = t == kCom ? ZEN_TAG_COMPOSER : t == kWrt ? ZEN_TAG_LYRICIST : ZEN_TAG_ALBUM_ARTIST;
      if (it.itunes()) text(slot, ZEN_TEXT_UTF8, it.value());
    } else if (t == fourcc("yrrc")) {
      if (it.box.size() >= 14) tags_.set_year(load_be(it.box, 12, 2));
    } else if (t == kDay) {
      day(it);
    } else if (t == fourcc("trkn")) {
      if (it.itunes() && it.box.size() >= 25 && it.value().size() >= 6) {
        // The value starts with two bytes that are passed over: 00 00 00 03 00 0C gives track 3 of
        // 12.
        tags_.set_track(load_be(it.value(), 2, 2));
        tags_.set_track_count(load_be(it.value(), 4, 2));
      }
    } else if (t == fourcc("disk")) {
      if (it.itunes() && it.value().size() >= 4) tags_.set_disc(load_be(it.value(), 2, 2));
    } else if (t == fourcc("cpil")) {
      if (it.itunes() && !it.value().empty()) tags_.set_compilation(it.value()[0]);
    } else if (t == kXyz) {
      // The location counts one terminator, as the host reads it.
      if (it.box.size() >= 14) tags_.set_location(ZEN_TEXT_UTF8, it.from(12), 1, true);
    } else if (t == fourcc("covr")) {
      return cover(it);
    } else if (t == fourcc("ID32")) {
      parse_id3v2(f_, it.from(8));
    } else if (t == fourcc("smta")) {
      get_vndtags(f_, it.from(8));
    }
    return true;
  }

  void keys(Bytes box) {
    ByteCursor c(box.subspan(12));  // past header, version and flags
    const uint32_t count = c.u32be();
    std::vector<Bytes> kept;
    // count comes from the file, so the bytes left bound the loop as well.
    for (uint32_t i = 0; i < count && c.remaining() >= 8; ++i) {
      const uint32_t size = c.u32be();
      const uint32_t ns = c.fcc();
      if (size < 8) break;
      Bytes key = c.bytes(size - 8);
      if (!c.ok()) break;
      // A key from another namespace keeps an empty slot, because items refer to keys by position
      // and dropping one would shift the later indexes.
      kept.push_back(ns == fourcc("mdta") ? key : Bytes{});
    }
    keys_ = std::move(kept);
  }

  void key_items(Bytes box) {
    static constexpr std::string_view kFps = "com.android.capture.fps";
    // Skips the header of ilst itself. In these items the type field holds a one-based index into
    // keys_.
    size_t pos = 8;
    while (pos + 8 <= box.size()) {
      const uint32_t size = load_be32(box, pos);
      const uint32_t index = load_be32(box, pos + 4);
      if (size < 8 || size > box.size() - pos) return;
      const Bytes item = box.subspan(pos, size);
      if (index >= 1 && index <= keys_.size()) {
        const Bytes key = keys_[index - 1];
        const bool fps = key.size() >= kFps.size() && std::memcmp(key.data(), kFps.data(), kFps.size()) == 0;
        if (fps && item.size() >= kItunesValue + 4 && std::memcmp(item.data() + 12, "data", 4) == 0 &&
            load_be32(item, kDataType) == 23)
          tags_.set_capture_fps_bits(load_be32(item, kItunesValue));
      }
      pos += size;
    }
  }

  File& f_;
  TagRecord& tags_;
  // Views into the kept meta payload, which must stay unchanged while they are in use.
  std::vector<Bytes> keys_;
};

}  // namespace

bool is_metadata(uint32_t fcc) {
  return std::find(kMetadataBoxes.begin(), kMetadataBoxes.end(), fcc) != kMetadataBoxes.end();
}

void get_tags(File& f) {
  // Runs before the early return, so the numbers are marked even when there is nothing to parse.
  f.tags.mark_numbers_absent();
  if ((!f.udta_kept && !f.meta_kept) || !f.tags.marked()) return;
  TagFiller filler(f);
  if (f.udta_kept && f.udta.size() >= 9) filler.walk_udta(f.udta);
  if (f.meta_kept && f.meta.size() >= 8) filler.walk_meta(f.meta);
}

void get_vndtags(File& f, Bytes payload) {
  if (payload.size() < 5) return;
  // Skips four bytes of version and flags, then reads the children in order. A repeated type
  // overwrites the earlier value, and a body too short for its type is ignored without ending the
  // walk.
  size_t pos = 4;
  while (pos + 8 <= payload.size()) {
    const uint32_t size = load_be32(payload, pos);
    const uint32_t type = load_le32(payload, pos + 4);
    if (size < 8 || size > payload.size() - pos) return;
    const Bytes body = payload.subspan(pos + 8, size - 8);
    smp4_vndtag& v = f.vndtag;
    if (type == fourcc("swtr") && body.size() >= 4) {
      v.swtr = load_be32(body, 0);
    } else if (type == fourcc("saut") && body.size() >= 4) {
      v.saut = load_be32(body, 0);
      // Each 16-bit word after the first four bytes carries one value, chosen by its high byte:
      // 0x0105 sets saut_b to 5, 0x0007 sets saut_a to 7, and 0x0203 is ignored.
      for (size_t i = 4; i + 2 <= body.size(); i += 2) {
        const uint32_t w = load_be(body, i, 2);
        if ((w >> 8) == 1) v.saut_b = w & 0xFF;
        else if (w < 256) v.saut_a = w;
      }
    } else if (type == fourcc("scid") && body.size() >= 8) {
      v.scid = load_be64(body, 0);
    } else if (type == fourcc("sclk") && body.size() >= 8) {
      v.sclk = load_be64(body, 0);
    } else if (type == fourcc("srfr") && body.size() >= 4) {
      // Keeps the upper 16 bits, so 0x00F00000 gives 240.
      v.srfr = load_be32(body, 0) >> 16;
    }
    pos += size;
  }
}

// A payload that is too short returns 0, just as a parsed tag does; only a version that parse_v2
// rejects gives -2.
int32_t parse_id3v2(File& f, Bytes payload) {
  // Version and flags, a 16-bit language, then the tag.
  if (payload.size() < 6) return 0;
  id3::MemorySource src(payload.subspan(6));
  return id3::parse_v2(src, f.tags, id3::kMp4V2) == id3::V2Result::kBadVersion ? -2 : 0;
}

}  // namespace zen::mp4
