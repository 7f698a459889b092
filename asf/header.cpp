// The ASF header objects: file and stream properties, the header extension,
// descriptions and metadata into the tag record, protection data kept
// opaque, the Data Object's extent and the simple index (in the file or in
// the side index file).
#include "asf/header.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "asf/guids.h"
#include "common/checked.h"
#include "common/chunk_walk.h"
#include "common/wave_format.h"

namespace zen::asf {
namespace {

// Reads an ASF file's header into a File: parse_header checks the first object, walks its children
// and then the objects behind it, and on_object hands each recognised one to its parser. The
// parsers fill the File, its stream records and its tags; languages and the side index are settled
// after the walk. Order matters: the Data Object is refused before File Properties, and an index
// needs a video stream, the packet size and the first packet's position. A damaged recognised
// object fails the whole header, whereas a bad index is simply not used.
constexpr uint16_t kWaveProtected = 0x5052;  // a protected audio stream: the real tag ends its extra bytes
constexpr uint32_t kVideoProtected = fourcc("PRDY");
constexpr uint32_t kVideoBitmapOffset = 11;  // BITMAPINFOHEADER after width, height, flags, format size
// The 11 bytes before the BITMAPINFOHEADER plus its 40.
constexpr uint32_t kVideoConfigOffset = 51;  // the codec configuration after the BITMAPINFOHEADER
// Counted in bytes of UTF-16, so a name of 127 code units (254 bytes) is the longest that is
// looked at.
constexpr size_t kMaxAttributeName = 255;    // names this long or longer are passed over
constexpr size_t kMaxStringNumber = 255;     // a number written as text: at most this many bytes

// --- file and stream properties ----------------------------------------

// The record of the next stream: one that Extended Stream Properties read
// before any stream already started, else a new one.
StreamRecord* add_stream(File& f, size_t& slot) {
  // stream_count is the next free slot, not streams.size(): with two records prefilled and no
  // stream started, slot 0 is reused. The caller raises the count.
  slot = size_t(f.stream_count);
  if (slot >= kMaxStreams) return nullptr;
  // Growing the vector can move the records, so a pointer returned earlier must not be kept across
  // this call.
  if (slot >= f.streams.size()) f.streams.emplace_back();
  return &f.streams[slot];
}

void read_audio_format(StreamRecord& s, ByteCursor tsd) {
  const auto wf = parse_wave_format(tsd);
  // An unreadable format leaves the fields as they were; the stream still counts as audio.
  if (!wf) return;
  s.format_tag = wf->format_tag;
  s.channels = wf->channels;
  s.sample_rate = wf->sample_rate;
  s.avg_bytes_per_sec = wf->avg_bytes_per_sec;
  s.block_align = wf->block_align;
  s.bits_per_sample = wf->bits_per_sample;
  Bytes extra = wf->extra;
  // The last two extra bytes hold the real tag and are no part of the codec's configuration: 12
  // bytes ending in 61 01 give tag 0x0161 and a configuration of 10 bytes.
  if (s.format_tag == kWaveProtected && extra.size() >= 2) {
    s.format_tag = load_le16(extra, extra.size() - 2);
    extra = extra.first(extra.size() - 2);
  }
  s.config.assign(extra.begin(), extra.end());
}

void read_video_format(StreamRecord& s, Bytes tsd) {
  ByteCursor c(tsd);
  s.width = c.u32le();
  s.height = c.u32le();
  if (tsd.size() >= kVideoBitmapOffset + 40) {
    ByteCursor bmp(tsd.subspan(kVideoBitmapOffset));
    if (const auto bi = parse_bitmap_info(bmp)) {
      s.bit_count = bi->bit_count;
      s.compression = bi->compression;
    }
  }
  if (tsd.size() >= kVideoConfigOffset + 1) {
    Bytes cfg = tsd.subspan(kVideoConfigOffset);
    // Relies on compression having been read from the bitmap header above. With 55 bytes of type
    // data, 4 remain after offset 51; in a protected stream they become the compression and the
    // configuration is empty.
    if (s.compression == kVideoProtected && cfg.size() >= 4) {
      s.compression = load_le32(cfg, cfg.size() - 4);
      cfg = cfg.first(cfg.size() - 4);
    }
    s.config.assign(cfg.begin(), cfg.end());
  }
}

// --- attributes -------------------------------------------------------------

enum class Target { kSlot, kTrack, kYear, kDisc, kPicture };

// Only the listed positions are compared, not the "WM/" prefix. Index 8 separates WM/AlbumTitle
// (T) from WM/AlbumArtist (A). slot has a meaning for Target::kSlot alone. A new rule must not
// also match a name that a later row is meant to catch.
struct NameRule {
  std::initializer_list<std::pair<uint8_t, char>> chars;  // (code unit index from the W of "WM/", letter)
  Target target;
  int slot;
};

// The standard names, told apart by a few letters each; the first row that
// matches decides.
const NameRule kNameRules[] = {
    {{{3, 'A'}, {4, 'l'}, {8, 'T'}, {9, 'i'}}, Target::kSlot, ZEN_TAG_ALBUM},         // WM/AlbumTitle
    {{{3, 'G'}, {4, 'e'}, {5, 'n'}, {6, 'r'}, {7, 'e'}}, Target::kSlot, ZEN_TAG_GENRE},  // WM/Genre
    {{{3, 'T'}, {4, 'r'}, {8, 'N'}}, Target::kTrack, 0},                             // WM/TrackNumber
    {{{3, 'Y'}, {4, 'e'}, {5, 'a'}, {6, 'r'}}, Target::kYear, 0},                    // WM/Year
    {{{3, 'P'}, {4, 'a'}, {9, 'S'}}, Target::kDisc, 0},                              // WM/PartOfSet
    {{{3, 'A'}, {4, 'l'}, {8, 'A'}, {9, 'r'}}, Target::kSlot, ZEN_TAG_ALBUM_ARTIST},  // WM/AlbumArtist
    {{{3, 'O'}, {4, 'r'}, {11, 'L'}, {12, 'y'}}, Target::kSlot, ZEN_TAG_AUTHOR},      // WM/OriginalLyricist
    {{{3, 'O'}, {4, 'r'}, {11, 'R'}, {12, 'e'}}, Target::kSlot, ZEN_TAG_DATE},        // WM/OriginalReleaseYear
    {{{3, 'C'}, {4, 'o'}, {5, 'm'}}, Target::kSlot, ZEN_TAG_COMPOSER},               // WM/Composer
    {{{3, 'W'}, {4, 'r'}, {5, 'i'}}, Target::kSlot, ZEN_TAG_LYRICIST},               // WM/Writer
    {{{3, 'P'}, {4, 'i'}, {5, 'c'}}, Target::kPicture, 0},                           // WM/Picture
};

const NameRule* match_name(Bytes name) {
  for (const NameRule& rule : kNameRules) {
    const bool all = std::all_of(rule.chars.begin(), rule.chars.end(), [&](const auto& ch) {
      // The bound comes first, so a name too short for a position fails the rule instead of being
      // read past its end. Index 8 is bytes 16 and 17, and both count: the high byte must be 0.
      return size_t(ch.first) * 2 + 1 < name.size() && load_le16(name, size_t(ch.first) * 2) == uint8_t(ch.second);
    });
    if (all) return &rule;
  }
  return nullptr;
}

// A number attribute: a string of decimal digits (the low byte of each
// UTF-16 unit, up to the first other character), or a little-endian integer
// of at most 4 bytes. nullopt for a value the reader cannot use.
std::optional<uint32_t> attribute_number(uint16_t type, Bytes value) {
  if (type == 0) {
    if (value.size() > kMaxStringNumber) return std::nullopt;
    uint32_t n = 0;
    // Steps over the high bytes: "7/12" yields 7, and a text without leading digits yields 0.
    for (size_t i = 0; i < value.size(); i += 2) {
      const uint8_t ch = value[i];
      if (ch < '0' || ch > '9') break;
      n = n * 10 + uint32_t(ch - '0');
    }
    return n;
  }
  if (value.size() > 4) return std::nullopt;
  return load_le(value, 0, value.size());
}

// Skips a NUL-terminated UTF-16 string.
void skip_utf16z(ByteCursor& c) {
  while (c.has(2))
    if (c.u16le() == 0) return;
  c.skip(c.remaining() + 1);  // unterminated: fail
}

// The image size stands before the two strings and the image after them, so it is read early and
// used last.
void take_picture(File& f, Bytes value) {
  ByteCursor c(value);
  c.u8();  // picture type
  const uint32_t size = c.u32le();
  skip_utf16z(c);  // MIME type
  skip_utf16z(c);  // description
  const Bytes image = c.bytes(size);
  // A picture that does not fit its value is dropped without failing the header.
  if (c.ok()) f.tags.add_picture(image, sniff_image_type(image));
}

// Stores one attribute; false only when the tag record is full of pictures
// (the reader then stops).
bool take_attribute(File& f, Bytes name, uint16_t type, Bytes value) {
  const NameRule* rule = match_name(name);
  // An unknown name is no error; true lets the caller go on with the next attribute.
  if (!rule) return true;
  switch (rule->target) {
    case Target::kSlot:
      f.tags.set_text(rule->slot, ZEN_TEXT_UTF16LE, value);
      break;
    case Target::kTrack:
    case Target::kYear:
    case Target::kDisc: {
      const auto n = attribute_number(type, value);
      if (!n) return true;  // a value the reader cannot use is passed over
      if (rule->target == Target::kTrack) f.tags.set_track(*n);
      if (rule->target == Target::kYear) f.tags.set_year(*n);
      if (rule->target == Target::kDisc) f.tags.set_disc(*n);
      break;
    }
    case Target::kPicture:
      // parse_attributes takes false as the end of its object and still reports success, so the
      // rest of the header is read.
      if (f.tags.pictures_full()) return false;
      take_picture(f, value);
      break;
  }
  f.tags.mark();
  return true;
}

// --- the walk -----------------------------------------------------------

struct Walk {
  File& f;
  HostReader& r;
};

Step on_data_object(Walk& w, const Chunk& c) {
  File& f = w.f;
  // Packet positions are computed from max_packet, so File Properties must have come first.
  if (!f.have_file_props || f.max_packet < 1) return Step::kFail;
  // 16 + 8 + 2 bytes, which puts the packet count at offset 16 and the first packet directly
  // behind them.
  uint8_t fields[26];  // file ID, total data packets, reserved
  w.r.seek(c.payload);
  if (c.payload_size < sizeof fields || !w.r.read(fields, sizeof fields)) return Step::kFail;
  f.have_data = true;
  f.data_start = c.start;
  f.data_packets = load_le64(Bytes(fields), 16);
  f.first_packet = c.payload + sizeof fields;
  f.data_end = c.end;
  if (f.io.query) {
    uint32_t answer = 0;
    // The host can end the walk here; objects after the Data Object, such as an index, are then
    // not read.
    if (f.io.query(w.r.handle(), 1, &answer) >= 0 && answer == 1) return Step::kStop;
  }
  return Step::kNext;
}

Step on_object(Walk& w, const Chunk& c, ChunkBody& body) {
  File& f = w.f;
  const Guid& id = c.guid;
  // Handled from its bounds in the file, without asking for the body, which holds all the media
  // packets.
  if (id == kData) return on_data_object(w, c);
  if (id == kCodecList || id == kStreamBitrateProperties) return Step::kNext;
  if (id == kSimpleIndex) {
    // The first usable index is kept. Without a video stream so far there is no record to attach
    // one to.
    if (f.index_usable || f.index_stream < 0) return Step::kNext;
    ByteCursor p = body.cursor();
    if (!p.ok()) return Step::kNext;  // an index the reader cannot hold is not used
    // The result is ignored on purpose of control flow: playback does not depend on the index, so
    // the walk goes on either way.
    read_simple_index(f, p, c.size, false);
    return Step::kNext;
  }
  using Parser = bool (*)(File&, ByteCursor);
  Parser parser = nullptr;
  if (id == kFileProperties) parser = parse_file_properties;
  else if (id == kStreamProperties) parser = parse_stream_properties;
  else if (id == kContentDescription) parser = parse_content_description;
  else if (id == kHeaderExtension) parser = parse_header_extension;
  else if (id == kExtendedContentDescription) parser = [](File& f, ByteCursor c) { return parse_attributes(f, c, false); };
  else if (id == kMetadata || id == kMetadataLibrary) parser = [](File& f, ByteCursor c) { return parse_attributes(f, c, true); };
  const bool protection =
      id == kContentEncryption || id == kExtendedContentEncryption || id == kProtectionSystemIdentifier;
  // Comes before the test for a cut object, so an unknown object that runs past the end of the
  // file does not fail the header here.
  if (!parser && !protection) return Step::kNext;
  if (c.cut) return Step::kFail;  // a recognised object the file does not hold whole
  ByteCursor p = body.cursor();
  if (!p.ok()) return Step::kFail;
  const bool ok = protection ? parse_protection(f, id, p) : parser(f, p);
  return ok ? Step::kNext : Step::kFail;
}

// Runs after the walk because the language list may follow the streams that refer to it.
void finish_languages(File& f) {
  for (StreamRecord& s : f.streams) {
    if (s.kind != SWMFD_KIND_AUDIO || f.languages.empty()) continue;
    // An index beyond the list falls back to the first language.
    const size_t i = s.language_index < f.languages.size() ? s.language_index : 0;
    if (const char* code = language_code(f.languages[i])) std::memcpy(s.language, code, 4);
  }
}

void load_side_index(File& f) {
  // A side file is tried only if the ASF file gave no usable index, there is a video stream to
  // attach it to and the host named a path. Any failure below just leaves the file without an
  // index.
  if (f.index_usable || f.index_stream < 0 || !f.io.path) return;
  const std::string name = side_index_name(f.io.path);
  if (name.empty()) return;
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(name.c_str(), "rb"), std::fclose);
  if (!file) return;
  // The 24-byte object header, then file ID (16), interval (8), maximum packet count (4) and entry
  // count (4), which puts the count at offset 52.
  uint8_t head[56];
  if (std::fread(head, 1, sizeof head, file.get()) != sizeof head) return;
  ByteCursor h(head, sizeof head);
  if (h.guid() != kSimpleIndex) return;
  const uint64_t size = h.u64le();
  const uint32_t count = load_le32(Bytes(head), 52);
  if (count > kMaxIndexEntries || size < sizeof head) return;
  // Never more entries than the side file holds, whatever it claims.
  const long here = std::ftell(file.get());
  if (here < 0 || std::fseek(file.get(), 0, SEEK_END) != 0) return;
  const long file_end = std::ftell(file.get());
  if (file_end < here || std::fseek(file.get(), here, SEEK_SET) != 0) return;
  const uint64_t held = uint64_t(file_end - here) / 6;
  // The smallest of three limits. A count of 100 and a size of 656, which is 56 + 100 * 6, with
  // 540 bytes left in the file give 90 entries.
  const uint64_t stored = std::min<uint64_t>({count, (size - sizeof head) / 6, held});
  // Rebuilds the object's payload, 32 fixed bytes and then the entries, because read_simple_index
  // expects its cursor behind the 24-byte object header.
  std::vector<uint8_t> body(sizeof head - 24 + size_t(stored) * 6);
  std::memcpy(body.data(), head + 24, sizeof head - 24);
  const size_t got = std::fread(body.data() + (sizeof head - 24), 1, size_t(stored) * 6, file.get());
  // Cuts a partly read last entry: 20 bytes read leave 18, three entries.
  body.resize(sizeof head - 24 + got / 6 * 6);
  // Passes the claimed size, not the bytes held, so that read_simple_index can tell a complete
  // index from a shortened one.
  read_simple_index(f, ByteCursor(body.data(), body.size()), size, true);
}

}  // namespace

// If the packet sizes vary, uses the average: 1,000,000 bytes in 250 packets give 4000. Falls back
// to max_packet when there is no packet count, no data or an average out of range. Testing
// data_end first keeps the unsigned subtraction from wrapping.
uint32_t File::read_packet_size() const {
  if (min_packet != max_packet && data_packets != 0 && data_end > first_packet) {
    const uint64_t avg = (data_end - first_packet) / data_packets;
    if (avg >= 1 && avg <= kMaxPacketSize) return uint32_t(avg);
  }
  return max_packet;
}

bool parse_file_properties(File& f, ByteCursor c) {
  c.skip(16);  // file ID
  f.file_size = c.u64le();
  c.skip(8);  // creation date
  f.packets_count = c.u64le();
  // Clamped while still unsigned; a value above INT64_MAX would turn negative in the cast.
  f.play_duration = int64_t(std::min<uint64_t>(c.u64le(), INT64_MAX));
  f.send_duration = int64_t(std::min<uint64_t>(c.u64le(), INT64_MAX));
  // Milliseconds to 100 ns units: 3000 becomes 30,000,000. The limit is applied before multiplying
  // so that the product still fits.
  f.preroll = int64_t(std::min<uint64_t>(c.u64le(), INT64_MAX / 10'000)) * 10'000;
  f.flags = c.u32le();
  f.min_packet = c.u32le();
  f.max_packet = c.u32le();
  f.max_bitrate = c.u32le();
  // Refusing a max_packet of 0 or above the limit here lets later code use it without further
  // checks.
  if (!c.ok() || f.flags > 3 || f.max_packet < 1 || f.max_packet > kMaxPacketSize) return false;
  f.have_file_props = true;
  return true;
}

bool parse_stream_properties(File& f, ByteCursor c) {
  const Guid type = c.guid();
  c.skip(16);  // error correction type
  c.skip(8);   // time offset
  const uint32_t tsd_size = c.u32le();
  const uint32_t ec_size = c.u32le();
  const uint16_t flags = c.u16le();
  c.skip(4);
  const Bytes tsd = c.bytes(tsd_size);
  c.skip(ec_size);
  if (!c.ok()) return false;
  // Stands before the stream limit, so a protected stream that is not kept still marks the file as
  // protected.
  if (flags & 0x8000) f.protection.protected_flag = true;
  size_t slot = 0;
  StreamRecord* s = add_stream(f, slot);
  if (!s) return true;  // streams past the 32nd are not kept
  // The low seven bits: flags of 0x8002 mean stream 2, protected.
  s->number = flags & 0x7F;
  s->index = uint32_t(f.stream_count);
  if (type == kMediaAudio) {
    if (tsd.empty()) return false;
    s->kind = SWMFD_KIND_AUDIO;
    ++f.audio_count;
    read_audio_format(*s, ByteCursor(tsd));
  } else if (type == kMediaVideo) {
    if (tsd.empty()) return false;
    s->kind = SWMFD_KIND_VIDEO;
    ++f.video_count;
    // With several video streams the last one read gets the index.
    f.index_stream = int32_t(slot);
    read_video_format(*s, tsd);
  } else if (type == kMediaCommand) {
    s->kind = SWMFD_KIND_COMMAND;
  }
  // Raised last, because slot and index above are taken from the old count. A stream of another
  // type is counted too and keeps the kind its record had.
  ++f.stream_count;
  return true;
}

bool parse_extended_stream_properties(File& f, ByteCursor c) {
  c.skip(8 + 8);  // start and end time
  const uint32_t data_bitrate = c.u32le();
  c.skip(4 * 5);  // buffer size, fullness, the alternate three
  const uint32_t max_object = c.u32le();
  c.skip(4);  // flags
  const uint16_t number = c.u16le();
  const uint16_t language = c.u16le();
  const uint64_t avg_time = c.u64le();
  const uint16_t name_count = c.u16le();
  const uint16_t ext_count = c.u16le();
  if (!c.ok()) return false;

  // The stream of that number; else the last stream; before any stream the
  // next record in order.
  StreamRecord* s = nullptr;
  // Properties that come before any stream are stored in order of arrival; add_stream later hands
  // these records out by position, not by stream number.
  if (f.stream_count == 0) {
    if (f.prefilled >= kMaxStreams) return true;
    if (f.streams.size() <= f.prefilled) f.streams.emplace_back();
    s = &f.streams[f.prefilled++];
  } else {
    for (int32_t i = 0; i < f.stream_count && !s; ++i)
      if (f.streams[size_t(i)].number == number) s = &f.streams[size_t(i)];
    if (!s) s = &f.streams[size_t(f.stream_count - 1)];
  }
  s->has_ext_props = true;
  s->data_bitrate = data_bitrate;
  s->max_object_size = max_object;
  s->language_index = language;
  s->avg_time_per_frame = int64_t(std::min<uint64_t>(avg_time, INT64_MAX));
  for (uint16_t i = 0; i < name_count; ++i) {
    c.u16le();  // language index
    const uint16_t len = c.u16le();
    const Bytes name = c.bytes(len);
    // The first name that is not empty is kept; later ones are read just to move the cursor on.
    if (len && s->name.empty()) s->name.assign(name.begin(), name.end());
  }
  bool after_sample_id = false;
  uint32_t ext_bytes = 0;
  for (uint16_t i = 0; i < ext_count; ++i) {
    const Guid system = c.guid();
    const uint16_t size = c.u16le();
    c.skip(c.u32le());  // system info
    // Adds up the fixed sizes of the extension systems after the sample ID one. The flag is set on
    // the next line, so that system's own size is left out, and 0xFFFF marks a variable size.
    // Sample ID, then sizes 8, 0xFFFF and 2 give 10.
    if (after_sample_id && size != 0xFFFF) ext_bytes += size;
    if (system == kPayloadExtensionSampleId) after_sample_id = true;
  }
  s->ext_after_sample_id = ext_bytes;
  return c.ok();
}

bool parse_content_description(File& f, ByteCursor c) {
  uint16_t len[5];
  // All five lengths stand before the five strings, so they are read together.
  for (uint16_t& l : len) l = c.u16le();
  const Bytes title = c.bytes(len[0]);
  const Bytes author = c.bytes(len[1]);
  c.skip(uint64_t(len[2]) + len[3] + len[4]);
  // Checked before any text is stored, so a cut object leaves no partial tags.
  if (!c.ok()) return false;
  if (!title.empty()) f.tags.set_text(ZEN_TAG_TITLE, ZEN_TEXT_UTF16LE, title);
  if (!author.empty()) f.tags.set_text(ZEN_TAG_ARTIST, ZEN_TEXT_UTF16LE, author);
  if (!title.empty() || !author.empty()) f.tags.mark();
  return true;
}

bool parse_language_list(File& f, ByteCursor c) {
  const uint16_t count = c.u16le();
  for (uint16_t i = 0; i < count && c.ok(); ++i) {
    const uint8_t len = c.u8();
    const Bytes id = c.bytes(len);
    // Entries past the limit are still read through, and the order is kept, since streams refer to
    // a language by its position.
    if (c.ok() && f.languages.size() < kMaxLanguages) f.languages.emplace_back(id.begin(), id.end());
  }
  return c.ok();
}

bool parse_header_extension(File& f, ByteCursor c) {
  c.skip(16 + 2);  // reserved GUID and u16
  const uint32_t size = c.u32le();
  ByteCursor ext = c.sub(size);
  if (!c.ok()) return false;
  // Fewer than 24 bytes cannot hold another object header and are ignored as a tail.
  while (ext.remaining() >= 24) {
    const Guid id = ext.guid();
    const uint64_t obj = ext.u64le();
    // The size includes its own 24 bytes, so 24 means an empty body. Anything smaller would wrap
    // in the subtraction.
    if (obj < 24 || obj - 24 > ext.remaining()) return false;
    // Taking the sub-cursor moves ext past the object, whether or not a parser below reads all of
    // it.
    ByteCursor p = ext.sub(obj - 24);
    bool ok = true;
    if (id == kExtendedStreamProperties) ok = parse_extended_stream_properties(f, p);
    else if (id == kMetadata || id == kMetadataLibrary) ok = parse_attributes(f, p, true);
    else if (id == kLanguageList) ok = parse_language_list(f, p);
    if (!ok) return false;
  }
  return true;
}

// Two layouts share this loop. The metadata form gives both lengths and the type ahead of the
// name, with a 32-bit value length; the other form puts type and a 16-bit value length between
// name and value.
bool parse_attributes(File& f, ByteCursor c, bool metadata_form) {
  const uint16_t count = c.u16le();
  for (uint16_t i = 0; i < count; ++i) {
    uint16_t name_len = 0, type = 0;
    uint32_t value_len = 0;
    if (metadata_form) {
      c.skip(4);  // language list index (or reserved), stream number
      name_len = c.u16le();
      type = c.u16le();
      value_len = c.u32le();
    } else {
      name_len = c.u16le();
    }
    const Bytes name = c.bytes(name_len);
    if (!metadata_form) {
      type = c.u16le();
      value_len = c.u16le();
    }
    const Bytes value = c.bytes(value_len);
    if (!c.ok()) return false;
    // A name this long is no standard attribute: pass over it.
    if (name.size() >= kMaxAttributeName) continue;
    // No room for another picture: the remaining attributes of this object are skipped, which is
    // not an error.
    if (!take_attribute(f, name, type, value)) return true;
  }
  return c.ok();
}

bool parse_protection(File& f, const Guid& id, ByteCursor c) {
  Protection& p = f.protection;
  // Reads a 32-bit length and that many bytes. A second object of the same kind replaces the
  // earlier bytes.
  auto take = [&](std::vector<uint8_t>& out) {
    const Bytes b = c.bytes(c.u32le());
    out.assign(b.begin(), b.end());
  };
  if (id == kContentEncryption) {
    take(p.secret);
    const uint32_t type_len = c.u32le();
    if (type_len > 255) return false;
    c.skip(type_len);
    take(p.key_id);
    take(p.license_url);
    p.flags |= SWMFD_PROT_CONTENT_ENCRYPTION;
  } else if (id == kExtendedContentEncryption) {
    take(p.ext_encryption);
    p.flags |= SWMFD_PROT_EXT_CONTENT_ENCRYPTION;
  } else {
    // Any identifier other than the two above ends up here, so the caller must pass none but the
    // three protection objects.
    c.skip(16 + 4);  // system ID, version
    take(p.system_id_data);
    p.flags |= SWMFD_PROT_SYSTEM_IDENTIFIER;
  }
  return c.ok();
}

// The cursor starts behind the object header, while object_size includes it. True means the index
// is usable; the entries go to the stream named by index_stream.
bool read_simple_index(File& f, ByteCursor c, uint64_t object_size, bool side) {
  if (f.index_stream < 0) return false;
  StreamRecord& s = f.streams[size_t(f.index_stream)];
  c.skip(16);  // file ID
  const int64_t interval = int64_t(std::min<uint64_t>(c.u64le(), INT64_MAX));
  c.skip(4);  // maximum packet count
  const uint32_t stored = c.u32le();
  if (!c.ok()) return false;
  if (side && stored > kMaxIndexEntries) return false;
  // 24 bytes of object header and 32 of fixed fields come before entries of 6 bytes: a size of 656
  // allows 100.
  const uint64_t limit = object_size >= 56 ? (object_size - 56) / 6 : 0;
  const uint32_t count = uint32_t(std::min<uint64_t>({stored, limit, kMaxIndexEntries}));
  // count is what the object claims within the limits, readable what the cursor really holds; no
  // entry beyond readable is touched.
  const uint32_t readable = uint32_t(std::min<uint64_t>(count, c.remaining() / 6));
  if (readable == 0) return false;
  const uint32_t first = load_le32(c.rest(), 0);
  // A side index must start at packet 0 and be either complete or long enough. One in the file is
  // judged by its claimed count alone.
  bool usable = side ? (first == 0 && (readable == count || readable >= kMinUsableIndex))
                     : count >= kMinUsableIndex;
  // An unusable side index leaves the record untouched. One from the file is stored all the same,
  // with index_usable false.
  if (side && !usable) return false;

  std::vector<IndexEntry> entries;
  // One more than readable, for the extra entry that may be put in front.
  entries.reserve(size_t(readable) + 1);
  const uint64_t packet = f.max_packet;
  auto position = [&](uint32_t pn) { return int64_t(std::min<uint64_t>(f.first_packet + pn * packet, INT64_MAX)); };
  // Presentation time without the preroll, never below 0. With an interval of 10,000,000 and a
  // preroll of 30,000,000, k = 2 gives 0 and k = 5 gives 20,000,000.
  auto time_at = [&](uint64_t k) { return std::max<int64_t>(0, sat_mul_u(interval, k) - f.preroll); };
  entries.push_back({int64_t(f.first_packet), 0, 0});
  // Entry 0 stands for the first stored entry, unless that one does not
  // start at the first packet: it then follows as entry 1.
  if (first != 0 && usable) entries.push_back({position(first), time_at(1), first});
  for (uint32_t k = 1; k < readable; ++k) {
    const uint32_t pn = load_le32(c.rest(), size_t(k) * 6);
    // The time follows the entry's place in the new list, not k. If the first stored entry was
    // added as entry 1, stored entry 1 becomes entry 2 and gets time_at(2); otherwise it gets
    // time_at(1).
    entries.push_back({position(pn), time_at(entries.size()), pn});
  }
  s.index_entries = std::move(entries);
  f.index_usable = usable;
  if (!side) f.first_index_packet = first;
  return usable;
}

std::string side_index_name(const char* path) {
  // Appends to the full name, so "clip.asf" gives "clip.asf.index". The caller takes an empty
  // result as no side file.
  if (!path || !*path) return {};
  return std::string(path) + ".index";
}

const char* language_code(Bytes id) {
  // Two-letter codes and the three-letter codes they stand for.
  static constexpr char kCodes[][6] = {
      "aaaar", "ababk", "afafr", "sqalb", "amamh", "arara", "hyarm", "asasm", "aeave", "ayaym", "azaze", "babak",
      "eubaq", "bebel", "bnben", "bhbih", "bibis", "bsbos", "brbre", "bgbul", "mybur", "cacat", "chcha", "ceche",
      "zhchi", "cuchu", "cvchv", "kwcor", "cocos", "cscze", "dadan", "nldut", "dzdzo", "eneng", "eoepo", "etest",
      "fofao", "fjfij", "fifin", "frfre", "fyfry", "kageo", "deger", "gdgla", "gagle", "glglg", "gvglv", "elell",
      "gngrn", "guguj", "heheb", "hzher", "hihin", "hohmo", "huhun", "isice", "iuiku", "ieile", "iaina", "idind",
      "ikipk", "itita", "jvjav", "jajpn", "klkal", "knkan", "kskas", "kkkaz", "kmkhm", "kikik", "rwkin", "kykir",
      "kvkom", "kokor", "kjkua", "kukur", "lolao", "lalat", "lvlav", "lnlin", "ltlit", "lbltz", "mkmac", "mhmah",
      "mlmal", "mimao", "mrmar", "msmay", "mgmlg", "mtmlt", "momol", "mnmon", "nanau", "nvnav", "nrnbl", "ndnde",
      "ngndo", "nenep", "nonor", "nnnno", "nbnob", "nynya", "ococi", "orori", "omorm", "odosd", "ososs", "papan",
      "faper", "pipli", "plpol", "ptpor", "pspus", "quque", "rmroh", "rorum", "rnrun", "rurus", "sgsag", "sasan",
      "srscc", "hrscr", "sisin", "skslo", "slslv", "sesme", "smsmo", "snsna", "sdsnd", "sosom", "stsot", "esspa",
      "scsrd", "ssssw", "susun", "swswa", "svswe", "tytah", "tatam", "tttat", "tetel", "tgtgk", "tltgl", "ththa",
      "botib", "titir", "toton", "tntsn", "tstso", "trtur", "tktuk", "twtwi", "uguig", "ukukr", "ururd", "uzuzb",
      "vivie", "vovol", "cywel", "wowol", "xhxho", "yiyid", "yoyor", "zazha", "zuzul"};
  // Guards the table against a lost or doubled row when it is edited.
  static_assert(std::size(kCodes) == 165);
  // The identifier is UTF-16, so its first two letters are bytes 0 and 2; what follows is ignored.
  // "en-US" finds the row "eneng" and returns "eng". A row is 6 bytes with its NUL, so the result
  // is exactly the 4 bytes callers copy.
  if (id.size() < 4) return nullptr;
  const char a = char(id[0]), b = char(id[2]);
  for (const auto& row : kCodes)
    if (row[0] == a && row[1] == b) return row + 2;
  return nullptr;
}

int32_t parse_header(File& f) {
  void* h = f.io.open(&f.io, ZEN_OPEN_MAIN);
  if (!h) return SWMFD_ERR_PARSE;
  // Closes the host's handle on every return below. It is declared before the reader, so it is
  // destroyed after it.
  struct Closer {
    const zen_host_io& io;
    void* h;
    ~Closer() { io.close(h); }
  } closer{f.io, h};
  HostReader r(&f.io, h, true);

  uint8_t head[30];
  if (!r.read(head, sizeof head)) return SWMFD_ERR_PARSE;
  ByteCursor hc(head, sizeof head);
  if (hc.guid() != kHeader) return SWMFD_ERR_PARSE;
  const uint64_t header_size = hc.u64le();
  uint8_t data_id[16];
  r.seek(header_size);
  // The Data Object must begin exactly where the Header Object ends. A header size below the 30
  // bytes already read is refused.
  if (header_size < sizeof head || !r.read(data_id, sizeof data_id) || ByteCursor(data_id, 16).guid() != kData)
    return SWMFD_ERR_PARSE;

  // The Header Object's children, then the objects after it (the Data
  // Object, the index).
  Walk w{f, r};
  f.host_file_size = r.file_size();
  f.file_size_known = f.host_file_size != UINT64_MAX;
  auto handler = [&](const Chunk& c, ChunkBody& body) { return on_object(w, c, body); };
  const ChunkWalkRules rules{.max_payload = kMaxHeaderObject};
  // The first walk stays inside the Header Object. With an unknown file size, UINT64_MAX, the
  // minimum is simply header_size.
  WalkResult rc = walk_chunks(r, sizeof head, std::min(header_size, r.file_size()), kAsfObject, rules, handler);
  if (!failed(rc) && rc != WalkResult::kStopped)
    rc = walk_chunks(r, header_size, r.file_size(), kAsfObject, rules, handler);
  if (rc == WalkResult::kNoMemory) return SWMFD_ERR_NOMEM;
  // A file cut short is accepted as long as a stream and the Data Object were found.
  if (failed(rc) && rc != WalkResult::kTruncated) return SWMFD_ERR_PARSE;
  if (f.stream_count == 0 || !f.have_data) return SWMFD_ERR_PARSE;
  // Drops records prefilled from extended properties that no stream claimed, so that
  // streams.size() equals stream_count from here on.
  f.streams.resize(size_t(std::min<int32_t>(f.stream_count, int32_t(kMaxStreams))));
  finish_languages(f);
  load_side_index(f);
  return SWMFD_OK;
}

}  // namespace zen::asf
