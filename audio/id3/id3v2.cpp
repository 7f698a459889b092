/*
 * Walks the frames of one tag and stores what it recognises in a tag record. parse_v2 reads each
 * frame header from the source, looks its id up in a table and hands the body to apply_frame,
 * which picks the text, number, genre or picture reader by frame kind. The walk counts down the
 * bytes left in the tag as it takes them from the source, so a bad frame size cannot lead it
 * beyond the tag. The rules argument settles the points on which readers differ.
 */
#include "audio/id3/id3v2.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <string_view>

#include "audio/id3/genres.h"
#include "common/cursor.h"

namespace zen::id3 {
namespace {

struct FrameRow {
  char id[5];   // versions 3 and 4
  char id2[4];  // version 2; empty when the frame does not exist there
  FrameKind kind;
  int slot;     // text slot for kText
};

constexpr FrameRow kFrames[] = {
    {"TIT2", "TT2", FrameKind::kText, ZEN_TAG_TITLE},
    {"TPE1", "TP1", FrameKind::kText, ZEN_TAG_ARTIST},
    {"TALB", "TAL", FrameKind::kText, ZEN_TAG_ALBUM},
    {"TCON", "TCO", FrameKind::kGenre, ZEN_TAG_GENRE},
    {"TPE2", "TP2", FrameKind::kText, ZEN_TAG_ALBUM_ARTIST},
    {"TEXT", "TXT", FrameKind::kText, ZEN_TAG_AUTHOR},
    {"TCOM", "TCM", FrameKind::kText, ZEN_TAG_COMPOSER},
    {"TDAT", "", FrameKind::kText, ZEN_TAG_DATE},
    {"TYER", "TYE", FrameKind::kYear, -1},
    {"TRCK", "TRK", FrameKind::kTrack, -1},
    {"TPOS", "TPA", FrameKind::kDisc, -1},
    {"TCMP", "TCP", FrameKind::kCompilation, -1},
    {"APIC", "PIC", FrameKind::kPicture, -1},
};

// Frame header layout by major version.
struct FrameHeaderForm {
  uint32_t id_size;
  uint32_t header_size;
};
constexpr FrameHeaderForm header_form(uint8_t major) { return major == 2 ? FrameHeaderForm{3, 6} : FrameHeaderForm{4, 10}; }

const FrameRow* find_frame(std::span<const uint8_t> id, uint8_t major) {
  for (const FrameRow& row : kFrames) {
    const char* want = major == 2 ? row.id2 : row.id;
    // Comparing lengths first keeps the empty version 2 name of TDAT from matching and keeps
    // memcmp inside both ids.
    if (std::strlen(want) == id.size() && std::memcmp(want, id.data(), id.size()) == 0) return &row;
  }
  return nullptr;
}

// Version 2 has three size bytes after a three-byte id, versions 3 and 4 have four after a
// four-byte id. The bytes 00 00 02 01 mean 513 in version 3 but 257 in version 4, where seven bits
// count per byte unless a top bit is set.
uint32_t frame_size(std::span<const uint8_t> h, uint8_t major) {
  if (major == 2) return load_be24(h, 3);
  if (major == 3) return load_be32(h, 4);
  return decode_size(h.subspan(4, 4));
}

bool starts_with(Bytes b, std::initializer_list<uint8_t> prefix) {
  return b.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), b.begin());
}

Bytes as_bytes(std::string_view s) { return Bytes(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }

// --- Text -----------------------------------------------------------------

void read_text(int slot, Bytes body, TagRecord& tags, const V2Rules& rules) {
  if (body.empty() || tags.has_text(slot)) return;
  const TextField field = decode_text(body, rules.bom_sets_encoding);
  tags.set_text(slot, field.encoding, field.text, 2);
}

// --- Numbers --------------------------------------------------------------

// The characters of a number frame: single bytes, or the low byte of each
// UTF-16 unit in the unit's byte order (from the byte order mark, else
// little-endian for encoding 1 and big-endian for encoding 2).
std::vector<uint8_t> number_chars(Bytes body) {
  std::vector<uint8_t> out;
  if (body.empty()) return out;
  const uint8_t enc = body[0];
  Bytes b = body.subspan(1);
  if (enc == 1 || enc == 2) {
    bool little = enc == 1;
    if (starts_with(b, {0xFF, 0xFE})) {
      little = true;
      b = b.subspan(2);
    } else if (starts_with(b, {0xFE, 0xFF})) {
      little = false;
      b = b.subspan(2);
    }
    out.reserve(b.size() / 2);
    // An odd byte at the end is dropped. For 01 FF FE 37 00 the mark selects little-endian and the
    // result is the single character 7.
    for (size_t i = 0; i + 1 < b.size(); i += 2) out.push_back(little ? b[i] : b[i + 1]);
    return out;
  }
  if (enc == 3 && starts_with(b, {0xEF, 0xBB, 0xBF})) b = b.subspan(3);
  out.assign(b.begin(), b.end());
  return out;
}

// Decimal digits from `pos` up to the first non-digit; `pos` ends at the stop.
uint32_t take_number(const std::vector<uint8_t>& chars, size_t& pos) {
  // Without a digit at pos the result is 0 and pos does not move, so an empty frame still yields a
  // number.
  uint32_t v = 0;
  for (; pos < chars.size() && is_digit(chars[pos]); ++pos) v = v * 10 + (chars[pos] - '0');
  return v;
}

void set_number(FrameKind kind, uint32_t v, TagRecord& tags, const V2Rules& rules) {
  zen_tags& rec = tags.raw();
  uint32_t* field = nullptr;
  switch (kind) {
    case FrameKind::kYear: field = &rec.year; break;
    case FrameKind::kTrack: field = &rec.track_number; break;
    case FrameKind::kDisc: field = &rec.disc_number; break;
    case FrameKind::kCompilation: field = &rec.compilation; break;
    default: return;
  }
  if (rules.numbers_only_when_absent && *field != ZEN_TAG_NUMBER_ABSENT) return;
  *field = v;
}

void read_number(FrameKind kind, Bytes body, TagRecord& tags, const V2Rules& rules) {
  const std::vector<uint8_t> chars = number_chars(body);
  size_t pos = 0;
  set_number(kind, take_number(chars, pos), tags, rules);
  // Only a track goes on past the slash: "3/12" gives track 3 and count 12, "3" leaves the count
  // alone, and a disc of "1/2" stops at 1.
  if (kind != FrameKind::kTrack || pos >= chars.size() || chars[pos] != '/') return;
  ++pos;
  const uint32_t count = take_number(chars, pos);
  // The count is checked on its own, so it can still be filled when the track number was already
  // set.
  if (rules.numbers_only_when_absent && tags.raw().track_count != ZEN_TAG_NUMBER_ABSENT) return;
  tags.set_track_count(count);
}

// --- Genre ----------------------------------------------------------------

void read_genre(Bytes body, TagRecord& tags, const V2Rules& rules) {
  if (tags.has_text(ZEN_TAG_GENRE)) return;
  const size_t paren = rules.genre_paren_at;
  // genre_paren_at is 1 where an encoding byte comes first and 0 where the text starts the frame.
  // A parenthesis without a digit, as in "(RX)", is handled as ordinary text.
  if (body.size() >= paren + 2 && body[paren] == '(' && is_digit(body[paren + 1])) {
    uint64_t index = 0;
    // Stopping once the index reaches the list size keeps it from overflowing: "(9999)" stops at
    // 999, which has no name, so the slot stays empty.
    for (size_t i = paren + 1; i < body.size() && is_digit(body[i]) && index < kGenreCount; ++i)
      index = index * 10 + (body[i] - '0');
    const std::string_view name = genre_name(index);
    if (!name.empty()) tags.set_text(ZEN_TAG_GENRE, ZEN_TEXT_8BIT, as_bytes(name), rules.genre_terminator);
    return;
  }
  read_text(ZEN_TAG_GENRE, body, tags, rules);
}

// --- Pictures -------------------------------------------------------------

// Passes over a zero-terminated string: one zero byte, or for UTF-16 a zero
// pair at an even offset from the string's start.
void skip_terminated(ByteCursor& c, bool wide) {
  const Bytes rest = c.rest();
  size_t i = 0;
  // Steps of two keep to whole UTF-16 units: in 01 00 00 41 the zeros in the middle belong to two
  // different characters. Without a terminator everything is skipped and no image bytes remain.
  if (wide) {
    while (i + 1 < rest.size() && !(rest[i] == 0 && rest[i + 1] == 0)) i += 2;
    c.skip(i + 1 < rest.size() ? i + 2 : rest.size());
  } else {
    while (i < rest.size() && rest[i] != 0) ++i;
    c.skip(i < rest.size() ? i + 1 : rest.size());
  }
}

void read_picture(uint8_t major, Bytes body, TagRecord& tags, const V2Rules& rules) {
  if (tags.raw().picture_count >= ZEN_TAG_MAX_PICTURES) return;
  ByteCursor c(body);
  const uint32_t code = encoding_code(c.u8());
  if (major == 2)
    c.skip(3);  // image format
  else
    skip_terminated(c, false);  // MIME type
  c.skip(1);                    // picture type
  const bool wide = rules.encoded_description && (code == ZEN_TEXT_UTF16LE || code == ZEN_TEXT_UTF16BE);
  skip_terminated(c, wide);
  if (!c.ok()) return;
  const Bytes image = c.rest();
  const uint32_t type = sniff_image_type(image);
  if (type == ZEN_IMAGE_OTHER) return;  // only images of a known kind are kept
  // A borrowed picture points into the source's bytes, so it needs a source whose bytes outlive
  // the record, as a payload in memory can; other sources keep them just until the next call.
  if (rules.borrow_pictures)
    tags.add_borrowed_picture(image.data(), static_cast<uint32_t>(image.size()), type);
  else
    tags.add_picture(image, type);
}

}  // namespace

std::span<const uint8_t> MemorySource::take(uint32_t n) {
  // pos_ never passes the end, so the subtraction cannot wrap, and a request beyond the end
  // returns what is left.
  const size_t k = std::min<size_t>(n, bytes_.size() - pos_);
  const auto out = bytes_.subspan(pos_, k);
  pos_ += k;
  return out;
}

void MemorySource::skip(uint64_t n) { pos_ += static_cast<size_t>(std::min<uint64_t>(n, bytes_.size() - pos_)); }

uint32_t encoding_code(uint8_t byte) { return byte <= 3 ? ZEN_TEXT_8BIT + byte : ZEN_TEXT_8BIT; }

TextField decode_text(std::span<const uint8_t> field, bool bom_sets_encoding) {
  if (field.empty()) return {ZEN_TEXT_8BIT, {}};
  uint32_t code = encoding_code(field[0]);
  Bytes text = field.subspan(1);
  if (code == ZEN_TEXT_UTF16LE || code == ZEN_TEXT_UTF16BE) {
    if (starts_with(text, {0xFF, 0xFE})) {
      if (bom_sets_encoding) code = ZEN_TEXT_UTF16LE;
      text = text.subspan(2);
    } else if (starts_with(text, {0xFE, 0xFF})) {
      if (bom_sets_encoding) code = ZEN_TEXT_UTF16BE;
      text = text.subspan(2);
    }
  } else if (code == ZEN_TEXT_UTF8 && starts_with(text, {0xEF, 0xBB, 0xBF})) {
    text = text.subspan(3);
  }
  return {code, text};
}

void apply_frame(FrameKind kind, int slot, uint8_t major, std::span<const uint8_t> body, TagRecord& tags,
                 const V2Rules& rules) {
  switch (kind) {
    case FrameKind::kText:
      if (slot == ZEN_TAG_AUTHOR && !rules.read_author) return;
      read_text(slot, body, tags, rules);
      return;
    case FrameKind::kGenre: read_genre(body, tags, rules); return;
    case FrameKind::kPicture: read_picture(major, body, tags, rules); return;
    default: read_number(kind, body, tags, rules); return;
  }
}

V2Result parse_v2(V2Source& src, TagRecord& tags, const V2Rules& rules) {
  const Bytes start = src.take(4);
  if (start.size() < 4 || start[0] != 'I' || start[1] != 'D' || start[2] != '3') return V2Result::kNotId3;
  const uint8_t major = start[3];
  if (major < 2 || major > 4) return V2Result::kBadVersion;
  const Bytes rest = src.take(6);  // revision, flags, size
  // A tag that ends inside its own header counts as an empty tag, not as an error.
  if (rest.size() < 6) return V2Result::kOk;
  const uint8_t flags = rest[1];
  uint64_t remaining = decode_size(rest.subspan(2, 4));

  if (major == 3 && (flags & kV2FlagExtendedHeader)) {
    const uint32_t ext = load_be32(src.take(4), 0);
    src.skip(ext);
    // The stored length leaves out its own four bytes: with 1000 bytes remaining and a length of
    // 6, 990 are left. The sum is made in 64 bits so it cannot wrap, and a length beyond the tag
    // leaves 0.
    remaining = remaining >= uint64_t{ext} + 4 ? remaining - ext - 4 : 0;
  }

  const FrameHeaderForm form = header_form(major);
  // A header takes at most ten bytes, so taking it off below cannot wrap; a tail of ten bytes or
  // fewer is passed over at the end.
  while (remaining > 10) {
    const int first = src.peek();
    if (first < 0) return V2Result::kOk;  // the data ended inside the tag
    if (first == 0 && rules.padding_ends_tag) break;
    // The source may reuse its buffer on the next call, so the header is copied out.
    std::array<uint8_t, 10> header_bytes{};
    const Bytes h = src.take(form.header_size);
    if (h.size() < form.header_size) return V2Result::kOk;
    std::copy(h.begin(), h.end(), header_bytes.begin());
    const Bytes header = Bytes(header_bytes).first(form.header_size);
    remaining -= form.header_size;
    const uint32_t size = frame_size(header, major);
    // A size that runs beyond the tag makes later frame positions meaningless, so the walk stops
    // and the final skip passes over the rest.
    if (size > remaining) break;
    // Where zero padding does not end the tag, it is consumed here one empty header at a time.
    if (size == 0) continue;
    remaining -= size;
    const FrameRow* row = find_frame(header.first(form.id_size), major);
    if (!row || (row->kind == FrameKind::kPicture && tags.raw().picture_count >= ZEN_TAG_MAX_PICTURES)) {
      src.skip(size);
      continue;
    }
    const Bytes body = src.take(size);
    if (body.size() < size) {
      // Cut short by the end of the data, or passed over because its bytes
      // could not be held: only the latter leaves more to read.
      if (src.peek() < 0) return V2Result::kOk;
      continue;
    }
    apply_frame(row->kind, row->slot, major, body, tags, rules);
  }
  src.skip(remaining);
  return V2Result::kOk;
}

}  // namespace zen::id3
