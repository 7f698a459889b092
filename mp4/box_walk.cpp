#include "mp4/box_walk.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <utility>

#include "common/checked.h"
#include "common/time.h"
#include "mp4/host_file.h"

namespace zen::mp4 {
namespace {

constexpr uint32_t kMaxUnknownBoxes = 8192;
constexpr uint32_t kMaxConfig = 0x7FFFFFFE;

// The payload of a box (or the part from the handle's position to a length),
// read into a read buffer: small payloads stay in its own storage.
class Payload {
 public:
  Payload() { std::memset(&rb_, 0, sizeof rb_); }
  ~Payload() { smp4fd_rdbuf_deinit(&rb_); }
  Payload(const Payload&) = delete;
  Payload& operator=(const Payload&) = delete;

  // Reads n bytes from the handle's position; false when they are not all
  // in the file or memory runs out.
  bool read(HostFile& f, const File& file, int64_t n) {
    int64_t pos = 0;
    if (n < 0 || !f.tell(pos) || !range_within(static_cast<uint64_t>(pos), static_cast<uint64_t>(n),
                                               static_cast<uint64_t>(file.file_size)))
      return false;
    if (n > UINT32_MAX) return false;
    return smp4fd_rdbuf_init(&rb_, static_cast<uint32_t>(n), f.io(), f.handle(), 1) == 0;
  }
  // Reads the first min(payload, n) bytes of the box's payload from the
  // handle's position, which must be the payload's start or within it.
  bool read_head(HostFile& f, const File& file, const smp4fd_box* b, int64_t n) {
    int64_t pos = 0;
    if (!f.tell(pos)) return false;
    return read(f, file, std::max<int64_t>(std::min<int64_t>(n, b->end - pos), 0));
  }
  ByteCursor cursor() const { return ByteCursor(rb_.cur, static_cast<size_t>(rb_.end - rb_.cur)); }
  Bytes bytes() const { return cursor().data(); }

 private:
  smp4fd_rdbuf rb_;
};

Track* building(File* f) { return f ? f->building.get() : nullptr; }

bool seek_end(HostFile& f, const smp4fd_box* b) { return f.seek(b->end); }

// Bytes of the box from the handle's position to its end.
int64_t left_in_box(HostFile& f, const smp4fd_box* b) {
  int64_t pos = 0;
  if (!f.tell(pos)) return -1;
  return b->end - pos;
}

// ---- sample entries ---------------------------------------------------------

constexpr std::array kVideoChildren = {fourcc("avcC"), fourcc("hvcC"), fourcc("dvc1"), fourcc("esds"), fourcc("uuid"),
                                       fourcc("fiel"), fourcc("pasp"), fourcc("colr"), fourcc("mjht"), fourcc("mjpt")};
constexpr std::array kAudioChildren = {fourcc("dac3"), fourcc("dec3"), fourcc("esds"), fourcc("uuid"),
                                       fourcc("wfex")};

void swap16_at(std::vector<uint8_t>& v, size_t off) { smp4f_conv_u16(v.data() + off); }
void swap32_at(std::vector<uint8_t>& v, size_t off) { smp4f_conv_u32(v.data() + off); }

// QuickTime sound descriptions of version 1 and 2 carry extra fields before
// their child boxes.
int64_t quicktime_sound_extra(uint16_t version) {
  if (version == 1) return 16;
  if (version == 2) return 36;
  return 0;
}

// A QuickTime 'wave' box holds the decoder configuration of its sound
// description ('frma', an inner 'mp4a' marker, 'esds', a terminator).
bool parse_wave(Bytes payload, Track& t) {
  ByteCursor c(payload);
  while (c.remaining() >= 8) {
    const uint32_t size = c.u32be();
    const uint32_t type = c.fcc();
    if (size < 8 || size - 8 > c.remaining()) break;
    ByteCursor body = c.sub(size - 8);
    if (type == fourcc("esds") && body.skip(4)) {
      if (!parse_esds(body.rest(), t)) return false;
    } else if (type == fourcc("frma") && (t.codec_tag == fourcc("enca")) && body.has(4)) {
      t.codec_tag = body.fcc();
    }
  }
  return true;
}

// After the fixed fields: leave the position at the first child when the walk
// should see it, else pass over that child.
int32_t settle_on_children(HostFile& f, const smp4fd_box* b, std::span<const uint32_t> wanted, Track* t,
                           const File* file) {
  int64_t pos = 0;
  if (!f.tell(pos)) return -1;
  if (b->end - pos < 8) return seek_end(f, b) ? 0 : -1;
  Payload head;
  if (!head.read_head(f, *file, b, 8) || !f.seek(pos)) return -1;
  ByteCursor hc = head.cursor();
  const uint32_t size = hc.u32be();
  const uint32_t type = hc.fcc();
  if (!hc.ok()) return -1;
  if (std::find(wanted.begin(), wanted.end(), type) != wanted.end()) return 0;
  const int64_t child_end = size < 8 ? b->end : std::min<int64_t>(pos + size, b->end);
  if (t && type == fourcc("wave") && size >= 8) {
    Payload p;
    if (!f.seek(pos + 8) || !p.read(f, *file, child_end - pos - 8)) return -1;
    if (!parse_wave(p.bytes(), *t)) return -1;
  }
  return f.seek(child_end) ? 0 : -1;
}

int32_t on_sample_entry(HostFile& f, const smp4fd_box* b, File* file, bool video) {
  Track* t = building(file);
  // Outside a track there is nothing to describe: pass the entry over.
  if (!t) return seek_end(f, b) ? 0 : -1;
  t->codec_tag = b->type;
  t->handler = video ? kVide : kSoun;
  if (b->type == fourcc("encv") || b->type == fourcc("enca")) t->encrypted = 1;
  // A full list of copies (or an entry outside 'stsd') is passed over whole.
  if (t->entries.size() >= t->entry_cap) return seek_end(f, b) ? 0 : -1;
  const uint32_t n = video ? kVideoEntryBytes : kAudioEntryBytes;
  if (b->payload < n) return seek_end(f, b) ? 0 : -1;
  Payload p;
  if (!p.read_head(f, *file, b, n) || p.bytes().size() != n) return -1;
  std::vector<uint8_t> copy(p.bytes().begin(), p.bytes().end());
  if (video) {
    for (size_t off : {24, 26, 40, 74}) swap16_at(copy, off);
    for (size_t off : {28, 32}) swap32_at(copy, off);
  } else {
    for (size_t off : {8, 16, 18}) swap16_at(copy, off);
    swap32_at(copy, 24);
    uint16_t version = 0;
    std::memcpy(&version, copy.data() + 8, 2);
    if (file->quicktime) {
      const int64_t extra = quicktime_sound_extra(version);
      if (extra > left_in_box(f, b)) return seek_end(f, b) ? 0 : -1;
      if (extra && !f.skip(extra)) return -1;
    }
  }
  t->entries.push_back(std::move(copy));
  return settle_on_children(f, b, video ? std::span<const uint32_t>(kVideoChildren) : kAudioChildren, t, file);
}

int32_t on_video_entry(const zen_host_io* io, void* h, const smp4fd_box* b, File* file) {
  HostFile f(io, h);
  return on_sample_entry(f, b, file, true);
}
int32_t on_audio_entry(const zen_host_io* io, void* h, const smp4fd_box* b, File* file) {
  HostFile f(io, h);
  return on_sample_entry(f, b, file, false);
}

// ---- configuration boxes ------------------------------------------------------

// dvc1, dac3, dec3: the payload (box size - 8) is the configuration.
int32_t on_whole_config(const zen_host_io* io, void* h, const smp4fd_box* b, File* file) {
  Track* t = building(file);
  if (!t) return -1;
  const int64_t n = b->payload;
  if (n < 1) return 0;
  if (n > int64_t{UINT32_MAX} - 1) return -1;
  HostFile f(io, h);
  Payload p;
  if (!p.read(f, *file, n)) return -1;
  t->config.assign(p.bytes().begin(), p.bytes().end());
  return 0;
}

void append_nal(std::vector<uint8_t>& out, Bytes nal) {
  static constexpr uint8_t kStart[4] = {0, 0, 0, 1};
  out.insert(out.end(), kStart, kStart + 4);
  out.insert(out.end(), nal.begin(), nal.end());
}

// avcC: the sequence and picture parameter sets become an Annex B byte stream.
int32_t on_avcc(const zen_host_io* io, void* h, const smp4fd_box* b, File* file) {
  Track* t = building(file);
  if (!t) return -1;
  HostFile f(io, h);
  Payload p;
  if (!p.read(f, *file, b->payload)) return -1;
  ByteCursor c = p.cursor();
  Bytes head = c.bytes(5);
  if (!c.ok()) return -1;
  const uint32_t nal_length_size = (head[4] & 3u) + 1;
  std::vector<uint8_t> out;
  uint64_t total = 0;
  for (uint32_t mask : {0x1Fu, 0xFFu}) {  // SPS count (5 bits), then PPS count (8 bits)
    const uint32_t n = c.u8() & mask;
    for (uint32_t i = 0; i < n; ++i) {
      const uint16_t len = c.u16be();
      Bytes nal = c.bytes(len);
      if (!c.ok()) return -1;
      total += len + 4u;
      if (total > kMaxConfig) return -1;
      append_nal(out, nal);
    }
  }
  if (!c.ok()) return -1;
  t->nal_length_size = nal_length_size;
  t->config = std::move(out);
  t->handler = kVide;
  return 0;
}

// hvcC and smhC: the VPS, SPS and PPS arrays in that order, in Annex B form.
int32_t read_hevc_config(const zen_host_io* io, void* h, const smp4fd_box* b, File* file, bool smhc) {
  Track* t = building(file);
  if (!t) return -1;
  HostFile f(io, h);
  Payload p;
  if (!p.read(f, *file, b->payload)) return -1;
  ByteCursor c = p.cursor();
  if (!smhc) c.skip(21);
  const uint32_t nal_length_size = (c.u8() & 3u) + 1;
  const uint32_t arrays = c.u8();
  if (!c.ok() || (smhc && arrays == 0)) return -1;
  std::array<std::vector<Bytes>, 3> sets;  // VPS, SPS, PPS
  uint64_t total = 0;
  for (uint32_t a = 0; a < arrays; ++a) {
    const uint32_t type = c.u8() & 63u;
    const uint32_t n = c.u16be();
    for (uint32_t i = 0; i < n; ++i) {
      const uint16_t len = c.u16be();
      Bytes nal = c.bytes(len);
      if (!c.ok()) return -1;
      if (type >= 32 && type <= 34) {
        sets[type - 32].push_back(nal);
        total += len + 4u;
        if (total > kMaxConfig) return -1;
      }
    }
  }
  if (!c.ok() || (smhc && total == 0)) return -1;
  std::vector<uint8_t> out;
  out.reserve(static_cast<size_t>(total));
  for (const auto& list : sets)
    for (Bytes nal : list) append_nal(out, nal);
  t->nal_length_size = nal_length_size;
  t->config = std::move(out);
  t->handler = kVide;
  return 0;
}
int32_t on_hvcc(const zen_host_io* io, void* h, const smp4fd_box* b, File* file) {
  return read_hevc_config(io, h, b, file, false);
}
int32_t on_smhc(const zen_host_io* io, void* h, const smp4fd_box* b, File* file) {
  return read_hevc_config(io, h, b, file, true);
}

int32_t on_esds(const zen_host_io* io, void* h, const smp4fd_box* b, File* file) {
  Track* t = building(file);
  if (!t) return 0;
  HostFile f(io, h);
  Payload p;
  if (!p.read(f, *file, b->payload)) return -1;
  return parse_esds(p.bytes(), *t) ? 0 : -1;
}

int32_t on_wfex(const zen_host_io* io, void* h, const smp4fd_box* b, File* file) {
  Track* t = building(file);
  if (!t) return -1;
  const int64_t n = b->payload;
  if (n < 18) return 0;
  HostFile f(io, h);
  Payload p;
  if (!p.read(f, *file, n)) return -1;
  t->config.assign(p.bytes().begin(), p.bytes().end());
  t->codec_tag = load_le16(p.bytes(), 0);
  return 0;
}

int32_t on_evrc(const zen_host_io*, void*, const smp4fd_box*, File* file) {
  if (Track* t = building(file)) {
    t->handler = kSoun;
    t->codec_tag = fourcc("evrc");
  }
  return 0;
}

int32_t on_tx3g(const zen_host_io* io, void* h, const smp4fd_box* b, File* file) {
  if (Track* t = building(file)) {
    t->codec_tag = fourcc("tx3g");
    t->handler = kText;
  }
  return HostFile(io, h).seek(b->end) ? 0 : -1;
}

int32_t on_frma(const zen_host_io* io, void* h, const smp4fd_box* b, File* file) {
  HostFile f(io, h);
  Track* t = building(file);
  if (t && (t->codec_tag == fourcc("encv") || t->codec_tag == fourcc("enca")) && b->payload >= 4) {
    Payload p;
    if (!p.read_head(f, *file, b, 4)) return -1;
    t->codec_tag = p.cursor().fcc();
    return 0;
  }
  return seek_end(f, b) ? 0 : -1;
}

// ---- encryption -----------------------------------------------------------------

// Scheme bytes, IV size and key id.
bool read_enc_defaults(ByteCursor& c, Track& t) {
  Bytes scheme = c.bytes(3);
  const uint8_t iv_size = c.u8();
  Bytes kid = c.bytes(16);
  if (!c.ok()) return false;
  std::memcpy(t.enc_scheme.data(), scheme.data(), 3);
  t.iv_size = iv_size;
  std::memcpy(t.key_id.data(), kid.data(), 16);
  return true;
}

int32_t on_tenc(const zen_host_io* io, void* h, const smp4fd_box* b, File* file) {
  Track* t = building(file);
  if (!t || b->payload < 20) return 0;
  HostFile f(io, h);
  Payload p;
  if (!p.read_head(f, *file, b, 20)) return -1;
  ByteCursor c = p.cursor();
  return read_enc_defaults(c, *t) ? 0 : -1;
}

// Appends {system id, data size in host order, data} to the protection list.
int32_t on_pssh(const zen_host_io* io, void* h, const smp4fd_box* b, File* file) {
  HostFile f(io, h);
  Payload p;
  if (!p.read(f, *file, b->payload)) return -1;
  ByteCursor c = p.cursor();
  Bytes system = c.bytes(16);
  if (b->version >= 1) {  // key ids stand between the system id and the data
    const uint32_t kids = c.u32be();
    c.skip(uint64_t{kids} * 16);
  }
  const uint32_t size = c.u32be();
  Bytes data = c.bytes(size);
  if (!c.ok()) return -1;
  auto& list = file->prot_list_data;
  list.insert(list.end(), system.begin(), system.end());
  uint8_t sz[4];
  std::memcpy(sz, &size, 4);
  list.insert(list.end(), sz, sz + 4);
  list.insert(list.end(), data.begin(), data.end());
  file->prot_list_present = true;
  return 0;
}

constexpr std::array<uint8_t, 16> kUuidPiffPssh = {0xd0, 0x8a, 0x4f, 0x18, 0x10, 0xf3, 0x4a, 0x82,
                                                   0xb6, 0xc8, 0x32, 0xd8, 0xab, 0xa1, 0x83, 0xd3};
constexpr std::array<uint8_t, 16> kUuidPiffTenc = {0x89, 0x74, 0xdb, 0xce, 0x7b, 0xe7, 0x4c, 0x51,
                                                   0x84, 0xf9, 0x71, 0x48, 0xf9, 0x88, 0x25, 0x54};
constexpr std::array<uint8_t, 16> kUuidSpherical = {0xff, 0xcc, 0x82, 0x63, 0xf8, 0x55, 0x4a, 0x93,
                                                    0x88, 0x14, 0x58, 0x7a, 0x02, 0x52, 0x1f, 0xdd};

bool is_uuid(const smp4fd_box* b, const std::array<uint8_t, 16>& u) {
  return std::memcmp(b->ext_type, u.data(), 16) == 0;
}

int32_t on_uuid(const zen_host_io* io, void* h, const smp4fd_box* b, File* file) {
  HostFile f(io, h);
  if (is_uuid(b, kUuidPiffPssh)) {
    Payload p;
    if (!p.read(f, *file, b->payload)) return -1;
    ByteCursor c = p.cursor();
    c.skip(4 + 16);
    const uint32_t size = c.u32be();
    Bytes data = c.bytes(size);
    if (!c.ok()) return -1;
    file->prot_header_data.assign(data.begin(), data.end());
    file->prot_header_present = true;
  } else if (is_uuid(b, kUuidPiffTenc)) {
    Track* t = building(file);
    if (t && b->payload >= 24) {
      Payload p;
      if (!p.read_head(f, *file, b, 24)) return -1;
      ByteCursor c = p.cursor();
      if (!c.skip(4) || !read_enc_defaults(c, *t)) return -1;
    }
  } else if (is_uuid(b, kUuidSpherical)) {
    file->spherical = 1;
  }
  return 0;
}

// svmi: stereoscopic video; with the stereo brand an H.264 frame packing SEI
// is built for the configuration.
int32_t on_svmi(const zen_host_io* io, void* h, const smp4fd_box* b, File* file) {
  Track* t = building(file);
  if (!t) return 0;
  HostFile f(io, h);
  Payload p;
  if (!p.read(f, *file, b->payload)) return -1;
  ByteCursor c = p.cursor();
  t->composition = c.u8();
  t->first_view = c.u8();
  t->change_count = c.u32be();
  for (uint32_t i = 0; i < t->change_count && c.ok(); ++i) {
    t->last_change_count = c.u32be();
    t->last_change_flag = c.u8();
  }
  if (!c.ok()) return -1;
  if (t->first_view > 1) {
    t->stereo_packing.clear();
    return -1;
  }
  const uint8_t comp = t->composition;
  if (!file->stereo_brand || !(comp == 0 || comp == 4 || comp == 5 || comp == 6)) return 0;
  const bool side_by_side = comp == 0 || comp == 5;
  const uint8_t pq0 = side_by_side ? 0x81 : 0x82;
  const uint8_t pq1 = side_by_side ? (t->first_view ? 0x81 : 0x82) : (t->first_view ? 0x01 : 0x02);
  t->stereo_packing = {0x00, 0x00, 0x00, 0x01, 0x06, 0x2D, 0x07, pq0, pq1, 0x00, 0x00, 0x00, 0x02, 0x80};
  return 0;
}

// ---- file and movie headers ------------------------------------------------------

bool brand_is(const uint8_t* b, const char* s) { return std::memcmp(b, s, 4) == 0; }

int32_t on_ftyp(const zen_host_io* io, void* h, const smp4fd_box* b, File* file) {
  if (b->size < 16) return 0;
  HostFile f(io, h);
  Payload p;
  if (!p.read(f, *file, b->payload)) return -1;
  ByteCursor c = p.cursor();
  file->stream_kind = SMP4_STREAM_PLAIN;
  Bytes major = c.bytes(4);
  Bytes minor = c.bytes(4);
  if (!c.ok()) return -1;
  if (major[0] == 'q' && major[1] == 't') file->quicktime = true;
  for (Bytes brand : {major, minor}) {
    if (brand_is(brand.data(), "piff")) {
      file->fragmented = true;
      file->stream_kind = SMP4_STREAM_PIFF;
    }
    if (brand_is(brand.data(), "dash")) {
      file->fragmented = true;
      file->stream_kind = SMP4_STREAM_DASH;
    }
    if (brand_is(brand.data(), "ss01")) file->stereo_brand = true;
  }
  for (uint32_t i = 0; c.has(4); ++i) {
    Bytes brand = c.bytes(4);
    if (i >= 4 && !std::strchr("3Maimq", brand[0])) break;
    if (brand_is(brand.data(), "ss01")) file->stereo_brand = true;
    const bool piff = brand_is(brand.data(), "piff"), dash = brand_is(brand.data(), "dash");
    if (piff || dash) {
      file->fragmented = true;
      if (file->stream_kind == SMP4_STREAM_PLAIN) file->stream_kind = piff ? SMP4_STREAM_PIFF : SMP4_STREAM_DASH;
      break;
    }
  }
  return 0;
}

int32_t on_moov(const zen_host_io*, void*, const smp4fd_box* b, File* file) {
  file->moov_end = b->end;
  file->moov_seen = true;
  return 0;
}

int64_t to_time(uint64_t value, uint64_t timescale) {
  const uint64_t t = smp4f_conv_time(value, timescale);
  return t > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(t);
}

// Creation, modification, then (with the track id between, in 'tkhd') the
// timescale or id and the duration: 32-bit in version 0, 64-bit in version 1.
struct TimesHeader {
  uint64_t creation = 0;
  uint32_t word = 0;  // timescale, or track id in 'tkhd'
  uint64_t duration = 0;
};
TimesHeader read_times(ByteCursor& c, uint8_t version, bool tkhd) {
  TimesHeader t;
  const bool wide = version == 1;
  t.creation = wide ? c.u64be() : c.u32be();
  wide ? c.u64be() : c.u32be();
  t.word = c.u32be();
  if (tkhd) c.u32be();
  t.duration = wide ? c.u64be() : c.u32be();
  return t;
}

int32_t on_mvhd(const zen_host_io* io, void* h, const smp4fd_box* b, File* file) {
  HostFile f(io, h);
  Payload p;
  if (!p.read(f, *file, std::min<int64_t>(b->payload, 32))) return -1;
  ByteCursor c = p.cursor();
  const TimesHeader th = read_times(c, b->version, false);
  if (!c.ok()) return -1;
  file->movie_timescale = th.word ? th.word : 1;
  file->movie_duration = to_time(th.duration, file->movie_timescale);
  char date[32];
  smp4f_conv_date(th.creation, date);
  file->tags.set_text(ZEN_TAG_DATE, ZEN_TEXT_UTF8,
                      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(date), sizeof date), 0, false);
  file->tags.mark();
  smp4f_conv_date_1970utc(th.creation, &file->creation_ms);
  return 0;
}

int32_t on_tkhd(const zen_host_io* io, void* h, const smp4fd_box* b, File* file) {
  Track* t = building(file);
  if (!t) return 0;
  HostFile f(io, h);
  Payload p;
  if (!p.read(f, *file, std::min<int64_t>(b->payload, 96))) return -1;
  ByteCursor c = p.cursor();
  const TimesHeader th = read_times(c, b->version, true);
  c.skip(8 + 2 + 2 + 2 + 2);
  std::array<uint32_t, 9> matrix{};
  for (uint32_t& m : matrix) {
    Bytes w = c.bytes(4);
    if (c.ok()) std::memcpy(&m, w.data(), 4);  // file byte order
  }
  const uint32_t width = c.u32be(), height = c.u32be();
  if (!c.ok()) return -1;
  t->id = th.word;
  t->timescale = file->movie_timescale;
  t->duration = to_time(th.duration, file->movie_timescale);
  t->matrix = matrix;
  t->display_width = width;
  t->display_height = height;
  return 0;
}

int32_t on_mdhd(const zen_host_io* io, void* h, const smp4fd_box* b, File* file) {
  Track* t = building(file);
  if (!t) return 0;
  HostFile f(io, h);
  Payload p;
  if (!p.read(f, *file, std::min<int64_t>(b->payload, 32))) return -1;
  ByteCursor c = p.cursor();
  const TimesHeader th = read_times(c, b->version, false);
  const uint16_t language = c.u16be();
  if (!c.ok()) return -1;
  t->timescale = th.word ? th.word : 1;
  t->duration = to_time(th.duration, t->timescale);
  t->language = language;
  return 0;
}

int32_t on_mehd(const zen_host_io* io, void* h, const smp4fd_box* b, File* file) {
  HostFile f(io, h);
  Payload p;
  if (!p.read_head(f, *file, b, 8)) return -1;
  ByteCursor c = p.cursor();
  const uint64_t d = b->version == 1 ? c.u64be() : c.u32be();
  // A box too short for its field says nothing.
  if (c.ok()) file->fragment_duration = to_time(d, file->movie_timescale);
  return 0;
}

bool kind_handler(uint32_t h) { return h == kVide || h == kSoun || h == kText || h == kSbtl; }

int32_t on_hdlr(const zen_host_io* io, void* h, const smp4fd_box* b, File* file) {
  HostFile f(io, h);
  if (b->payload < 20) return -1;
  Payload p;
  if (!p.read_head(f, *file, b, 20 + 255)) return -1;
  ByteCursor c = p.cursor();
  c.skip(4);
  const uint32_t type = c.fcc();
  c.skip(12);
  if (!c.ok()) return -1;
  Track* t = building(file);
  if (!can_append(*file, type)) {
    if (t && kind_handler(t->handler)) return 0;
    if (t) {
      // The rest of the track is skipped.
      file->building.reset();
      file->skip_to = file->trak_end;
    }
    return 0;
  }
  if (!t) return 0;
  if (t->handler != kVide && t->handler != kSoun && t->handler != kText) t->handler = type;
  const int64_t n = std::min<int64_t>(b->payload - 20, 255);
  t->name.fill(0);
  Bytes name = c.bytes(static_cast<uint64_t>(std::max<int64_t>(n, 0)));
  if (!c.ok()) return -1;
  std::copy(name.begin(), name.end(), t->name.begin());
  // The name's length is that of its text, whether or not the box stores a NUL.
  t->name_len = static_cast<uint32_t>(strnlen(t->name.data(), static_cast<size_t>(std::max<int64_t>(n, 0))));
  return 0;
}

// ---- tracks and sample tables -----------------------------------------------------

int32_t on_trak(const zen_host_io* io, void* h, const smp4fd_box* b, File* file) {
  commit(*file);
  if (file->track_count >= kMaxTracks) return HostFile(io, h).seek(b->end) ? 0 : -1;
  file->trak_end = b->end;
  file->building.reset(new (std::nothrow) Track{});
  return file->building ? 0 : -1;
}

int32_t on_stbl(const zen_host_io*, void*, const smp4fd_box* b, File* file) {
  if (Track* t = building(file)) {
    t->stbl_pos = b->start;
    t->stbl_size = b->size;
  }
  return 0;
}

int32_t on_stsd(const zen_host_io* io, void* h, const smp4fd_box* b, File* file) {
  HostFile f(io, h);
  Payload p;
  if (!p.read_head(f, *file, b, 4)) return -1;
  ByteCursor c = p.cursor();
  const uint32_t count = c.u32be();
  if (!c.ok()) return seek_end(f, b) ? 0 : -1;
  if (Track* t = building(file)) {
    t->entry_cap = std::min(count, kMaxSampleEntries);
    t->entries.clear();
    t->entries.reserve(t->entry_cap);
  }
  return 0;
}

// The table's entries stay in the file; the count is bounded by what the box
// can hold.
void describe_table(TableDesc& d, uint32_t count, int64_t first, const smp4fd_box* b) {
  const int64_t room = std::max<int64_t>(b->end - first, 0) / d.entry_size;
  d.count = static_cast<uint32_t>(std::min<int64_t>(count, room));
  d.pos = first;
  d.found = true;
}

int32_t on_table(const zen_host_io* io, void* h, const smp4fd_box* b, File* file) {
  Track* t = building(file);
  if (!t) return 0;
  HostFile f(io, h);
  const bool stsz = b->type == fourcc("stsz");
  Payload p;
  if (!p.read_head(f, *file, b, stsz ? 8 : 4)) return -1;
  ByteCursor c = p.cursor();
  const uint32_t def = stsz ? c.u32be() : 0;
  const uint32_t count = c.u32be();
  // A box too short for its counts describes no table.
  if (!c.ok()) return 0;
  const int64_t first = b->end - b->payload + (stsz ? 8 : 4);
  if (stsz) {
    t->default_size = def;
    t->stsz.entry_size = 4;
    if (def) {
      t->stsz.count = count;
      t->stsz.pos = first;
      t->stsz.found = true;
    } else {
      describe_table(t->stsz, count, first, b);
    }
    return 0;
  }
  if (b->type == fourcc("stts")) {
    describe_table(t->stts, count, first, b);
  } else if (b->type == fourcc("stsc")) {
    describe_table(t->stsc, count, first, b);
  } else {
    const bool wide = b->type == fourcc("co64");
    t->chunk_offset_width = wide ? 8 : 4;
    t->stco.entry_size = t->chunk_offset_width;
    t->stco.kind = wide ? TableKind::kCo64 : TableKind::kStco;
    describe_table(t->stco, count, first, b);
  }
  return 0;
}

int32_t on_stss(const zen_host_io* io, void* h, const smp4fd_box* b, File* file) {
  Track* t = building(file);
  if (!t) return 0;
  if (t->stss_seen) return -1;
  t->stss_seen = true;
  HostFile f(io, h);
  Payload p;
  if (!p.read_head(f, *file, b, 4)) return -1;
  ByteCursor head = p.cursor();
  const uint32_t count = head.u32be();
  if (!head.ok()) return -1;
  t->sync_declared = count;
  if (count == 0) return 0;
  if (uint64_t{count} * 4 > static_cast<uint64_t>(std::max<int64_t>(b->payload - 4, 0))) return -1;
  Payload entries;
  if (!entries.read(f, *file, int64_t{count} * 4)) return -1;
  ByteCursor c = entries.cursor();
  t->sync.resize(count);
  for (uint32_t& s : t->sync) s = c.u32be() - 1;
  t->has_sync = true;
  return 0;
}

int32_t on_mdat(const zen_host_io*, void*, const smp4fd_box* b, File* file) {
  file->mdat_seen = true;
  file->media_start = b->start;
  file->media_size = b->size;
  return 0;
}

int32_t on_moof(const zen_host_io* io, void* h, const smp4fd_box* b, File* file) {
  if (!file->moof_seen) {
    file->moof_seen = true;
    file->first_moof = b->start;
  }
  return HostFile(io, h).seek(b->end) ? 0 : -1;
}

int32_t on_mfra(const zen_host_io*, void*, const smp4fd_box* b, File* file) {
  file->mfra = b->start;
  return 0;
}

Track* accepted_by_id(File* file, uint32_t id) {
  for (Track& t : accepted(*file))
    if (t.id == id) return &t;
  return nullptr;
}

int32_t on_trex(const zen_host_io* io, void* h, const smp4fd_box* b, File* file) {
  if (file->trex_count >= kMaxTrex) return 0;
  HostFile f(io, h);
  Payload p;
  if (!p.read_head(f, *file, b, 20)) return -1;
  ByteCursor c = p.cursor();
  FragDefaults d;
  d.track_id = c.u32be();
  d.description = c.u32be();
  d.duration = c.u32be();
  d.size = c.u32be();
  d.flags = c.u32be();
  // A box too short for the five defaults gives none.
  if (c.ok()) file->trex[file->trex_count++] = d;
  return 0;
}

int32_t on_sidx(const zen_host_io* io, void* h, const smp4fd_box* b, File* file) {
  if (file->track_count == 0) return 0;
  HostFile f(io, h);
  Payload p;
  if (!p.read(f, *file, b->payload)) return -1;
  ByteCursor c = p.cursor();
  Track* t = accepted_by_id(file, c.u32be());
  if (!c.ok() || !t) return 0;
  uint64_t timescale = c.u32be();
  if (timescale == 0) timescale = t->timescale;
  if (b->version == 0) {
    c.u32be();
  } else {
    c.u64be();
  }
  const uint64_t first_offset = b->version == 0 ? c.u32be() : c.u64be();
  c.skip(2);
  const uint32_t refs = c.u16be();
  if (!c.ok()) return -1;
  std::vector<SidxEntry>& table = t->sidx;
  const bool first_box = !t->sidx_read;
  for (uint32_t i = 0; i < refs; ++i) {
    const uint32_t w0 = c.u32be(), dur = c.u32be(), w2 = c.u32be();
    if (!c.ok()) {
      table.clear();
      return -1;
    }
    SidxEntry e;
    e.sap = w2;
    e.size = w0 & 0x7FFFFFFFu;
    e.duration = static_cast<uint32_t>(muldiv(dur, kUnitsPerSecond, static_cast<int64_t>(timescale)));
    if (i == 0) {
      e.offset = static_cast<uint64_t>(b->end) + (first_box ? first_offset : 0);
      e.time = (first_box || table.empty()) ? 0 : table.back().time + table.back().duration;
    } else {
      e.offset = table.back().offset + table.back().size;
      e.time = table.back().time + table.back().duration;
    }
    table.push_back(e);
  }
  t->sidx_read = true;
  t->sidx_ref = t->id;
  return 0;
}

int32_t on_tfra(const zen_host_io* io, void* h, const smp4fd_box* b, File* file) {
  if (file->track_count == 0) return HostFile(io, h).seek(b->end) ? 0 : -1;
  HostFile f(io, h);
  Payload p;
  if (!p.read(f, *file, b->payload)) return -1;
  ByteCursor c = p.cursor();
  const uint32_t id = c.u32be();
  Track* t = accepted_by_id(file, id);
  if (!c.ok() || !t || t->tfra_read) return 0;
  const uint32_t lengths = c.u32be();
  const uint32_t count = c.u32be();
  if (!c.ok() || count >= (1u << 27)) return -1;
  const bool wide = b->version == 1;
  const size_t per = (wide ? 16u : 8u) + ((lengths >> 4 & 3) + 1) + ((lengths >> 2 & 3) + 1) + ((lengths & 3) + 1);
  if (uint64_t{count} * per > c.remaining()) return -1;
  std::vector<TfraEntry> table(count);
  for (TfraEntry& e : table) {
    e.time = wide ? c.u64be() : c.u32be();
    e.moof = wide ? c.u64be() : c.u32be();
    e.traf = load_be(c.bytes((lengths >> 4 & 3) + 1), 0, (lengths >> 4 & 3) + 1);
    e.trun = load_be(c.bytes((lengths >> 2 & 3) + 1), 0, (lengths >> 2 & 3) + 1);
    e.sample = load_be(c.bytes((lengths & 3) + 1), 0, (lengths & 3) + 1);
  }
  if (!c.ok()) return -1;
  t->tfra = std::move(table);
  t->tfra_track = id;
  t->tfra_lengths = lengths;
  t->tfra_read = true;
  return 0;
}

// ---- metadata payloads, kept for the metadata reader --------------------------------

constexpr std::array kMetadataBoxes = {fourcc("rtng"), fourcc("auth"), fourcc("loci"), fourcc("dscp"), fourcc("cprt"),
                                       fourcc("titl"), fourcc("meta"), fourcc("smta"), fourcc("yrrc"), fourcc("perf"),
                                       fourcc("clsf"), fourcc("kywd"), fourcc("gnre"), fourcc("albm")};

bool has_metadata_child(Bytes payload) {
  ByteCursor c(payload);
  while (c.remaining() >= 8) {
    const uint32_t size = c.u32be();
    const uint32_t type = c.fcc();
    if (std::find(kMetadataBoxes.begin(), kMetadataBoxes.end(), type) != kMetadataBoxes.end()) return true;
    if (size < 8 || !c.skip(size - 8)) break;
  }
  return false;
}

bool read_kept(HostFile& f, const File& file, const smp4fd_box* b, std::vector<uint8_t>& out) {
  if (b->payload < 1 || static_cast<uint64_t>(b->payload) > kMaxKeptPayload) return false;
  Payload p;
  if (!p.read(f, file, b->payload)) return false;
  out.assign(p.bytes().begin(), p.bytes().end());
  return true;
}

int32_t on_udta(const zen_host_io* io, void* h, const smp4fd_box* b, File* file) {
  HostFile f(io, h);
  std::vector<uint8_t> payload;
  if (!read_kept(f, *file, b, payload)) return 0;
  if (!file->udta_kept || has_metadata_child(payload)) {
    file->udta = std::move(payload);
    file->udta_kept = true;
  }
  return 0;
}

int32_t on_meta(const zen_host_io* io, void* h, const smp4fd_box* b, File* file) {
  if (file->meta_kept) return 0;
  HostFile f(io, h);
  file->meta_kept = read_kept(f, *file, b, file->meta);
  return 0;
}

// ---- the table ------------------------------------------------------------------------

struct Row {
  const char* name;
  uint32_t full, skip_rest;
  smp4fd_handler_fn fn;
};

constexpr Row kRows[] = {
    {"wma ", 0, 0, on_audio_entry}, {"ac-3", 0, 0, on_audio_entry}, {"ec-3", 0, 0, on_audio_entry},
    {"mp4a", 0, 0, on_audio_entry}, {"enca", 0, 0, on_audio_entry}, {"sawb", 0, 0, on_audio_entry},
    {"sqcp", 0, 0, on_audio_entry}, {"samr", 0, 0, on_audio_entry},
    {"j420", 0, 0, on_video_entry}, {"vc-1", 0, 0, on_video_entry}, {"avc1", 0, 0, on_video_entry},
    {"hvc1", 0, 0, on_video_entry}, {"hev1", 0, 0, on_video_entry}, {"H263", 0, 0, on_video_entry},
    {"h263", 0, 0, on_video_entry}, {"s263", 0, 0, on_video_entry}, {"mp4v", 0, 0, on_video_entry},
    {"encv", 0, 0, on_video_entry}, {"divx", 0, 0, on_video_entry},
    {"dvc1", 0, 1, on_whole_config}, {"dac3", 0, 0, on_whole_config}, {"dec3", 0, 0, on_whole_config},
    {"avcC", 0, 1, on_avcc}, {"hvcC", 0, 1, on_hvcc}, {"smhC", 0, 1, on_smhc},
    {"esds", 1, 1, on_esds}, {"wfex", 0, 1, on_wfex}, {"evrc", 0, 1, on_evrc}, {"sevc", 0, 1, on_evrc},
    {"tx3g", 1, 0, on_tx3g}, {"frma", 0, 0, on_frma}, {"tenc", 1, 1, on_tenc}, {"pssh", 1, 0, on_pssh},
    {"uuid", 0, 1, on_uuid}, {"svmi", 1, 1, on_svmi}, {"ftyp", 0, 1, on_ftyp}, {"moov", 0, 0, on_moov},
    {"mvhd", 1, 1, on_mvhd}, {"tkhd", 1, 1, on_tkhd}, {"mdhd", 1, 1, on_mdhd}, {"mehd", 1, 1, on_mehd},
    {"hdlr", 1, 1, on_hdlr}, {"trak", 0, 0, on_trak}, {"stbl", 0, 0, on_stbl}, {"stsd", 1, 0, on_stsd},
    {"stts", 1, 1, on_table}, {"stsc", 1, 1, on_table}, {"stco", 1, 1, on_table}, {"co64", 1, 1, on_table},
    {"stsz", 1, 1, on_table}, {"stss", 1, 1, on_stss}, {"mdat", 0, 1, on_mdat}, {"moof", 0, 0, on_moof},
    {"mfra", 0, 0, on_mfra}, {"tfra", 1, 0, on_tfra}, {"sidx", 1, 1, on_sidx}, {"trex", 1, 1, on_trex},
    {"udta", 0, 1, on_udta}, {"meta", 0, 1, on_meta},
    {"mdia", 0, 0, nullptr}, {"minf", 0, 0, nullptr}, {"dinf", 0, 0, nullptr}, {"sinf", 0, 0, nullptr},
    {"schi", 0, 0, nullptr}, {"traf", 0, 0, nullptr}, {"mvex", 0, 0, nullptr}, {"ipro", 1, 0, nullptr},
};

constexpr uint32_t fcc_of(const char* s) {
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
}

constexpr auto make_table() {
  std::array<smp4fd_handler, std::size(kRows)> t{};
  for (size_t i = 0; i < t.size(); ++i) t[i] = {fcc_of(kRows[i].name), kRows[i].full, kRows[i].skip_rest, kRows[i].fn};
  std::sort(t.begin(), t.end(), [](const smp4fd_handler& a, const smp4fd_handler& b) { return a.fourcc < b.fourcc; });
  return t;
}

constexpr auto kTable = make_table();
static_assert(kTable.size() == 67);

constexpr std::array<uint32_t, 10> kContainers = {fourcc("moov"), fourcc("trak"), fourcc("mdia"), fourcc("minf"),
                                                  fourcc("sinf"), fourcc("mfra"), fourcc("stbl"), fourcc("encv"),
                                                  fourcc("enca"), fourcc("schi")};

// The stack of the boxes the walk is inside, freed however the walk ends.
struct Stack {
  smp4fd_cstack s{};
  ~Stack() { smp4fd_cstack_deinit(&s); }
};

}  // namespace

std::span<const smp4fd_handler> handler_table() { return kTable; }
std::span<const uint32_t> container_list() { return kContainers; }

bool parse_esds(Bytes payload, Track& t) {
  ByteCursor c(payload);
  auto fail = [&] {
    t.dcr.reset();
    t.config.clear();
    return false;
  };
  while (!c.empty()) {
    const uint8_t tag = c.u8();
    uint32_t size = 0;
    for (int i = 0; i < 4; ++i) {
      const uint8_t b = c.u8();
      size = size << 7 | (b & 0x7Fu);
      if (!(b & 0x80)) break;
    }
    if (!c.ok()) return fail();
    if (tag == 3) {
      c.skip(2);
      const uint8_t flags = c.u8();
      if (flags & 0x80) c.skip(2);
      if (flags & 0x40) c.skip(c.u8());
      if (flags & 0x20) c.skip(2);
    } else if (tag == 4) {
      DecoderConfig d;
      d.object_type = c.u8();
      const uint8_t st = c.u8();
      d.stream_type = st >> 2;
      d.upstream = st >> 1 & 1u;
      d.buffer_size = c.u24be();
      d.max_bitrate = c.u32be();
      d.avg_bitrate = c.u32be();
      if (!c.ok()) return fail();
      t.dcr = d;
      t.buffer_size = d.buffer_size;
    } else if (tag == 5) {
      Bytes dsi = c.bytes(size);
      if (!c.ok()) return fail();
      const size_t n = dsi.size();
      if (n >= 5 && dsi[n - 4] == 0 && dsi[n - 3] == 0 && dsi[n - 2] == 1 && dsi[n - 1] <= 0x1F) {
        t.codec_tag = fourcc("h263");
        t.config.clear();
        t.dcr.reset();
      } else {
        t.config.assign(dsi.begin(), dsi.end());
      }
    } else {
      break;
    }
    if (!c.ok()) return fail();
  }
  return true;
}

bool can_append(const File& f, uint32_t h) {
  if (f.track_count >= kMaxTracks) return false;
  if (h == kVide) return f.video_count < kMaxTracksPerKind;
  if (h == kSoun) return f.audio_count < kMaxTracksPerKind;
  if (h == kText || h == kSbtl) return f.text_count < kMaxTracksPerKind;
  return h == fourcc("url ") || h == fourcc("alis");
}

bool valid(const File& f, const Track& t) {
  uint32_t kind_count = 0;
  if (t.handler == kVide)
    kind_count = f.video_count;
  else if (t.handler == kSoun)
    kind_count = f.audio_count;
  else if (t.handler == kText || t.handler == kSbtl)
    kind_count = f.text_count;
  else
    return false;
  if (kind_count >= kMaxTracksPerKind || f.track_count >= kMaxTracks) return false;
  if ((t.chunk_offset_width != 4 && t.chunk_offset_width != 8) || t.stco.entry_size != t.chunk_offset_width)
    return false;
  if (!t.stsc.found || !t.stco.found || !t.stts.found || !t.stsz.found) return false;
  if (t.timescale < 1) return false;
  if (t.sync_declared > 0 && t.sync.empty()) return false;
  if (!f.fragmented && (t.stsz.count == 0 || t.stsc.count == 0 || t.stts.count == 0 || t.stco.count == 0))
    return false;
  return true;
}

namespace {

uint32_t adjusted_codec_tag(const Track& t) {
  if (!t.dcr) return t.codec_tag;
  const uint32_t ot = t.dcr->object_type;
  if (t.handler == kVide) {
    if (ot == 0x20) return fourcc("m4s2");
    if (ot == 0x21) return fourcc("avc1");
  } else if (t.handler == kSoun) {
    if (ot == 0x40 || ot == 0x66 || ot == 0x67 || ot == 0x68) return 255;
    if (ot == 0x69 || ot == 0x6B) return 85;
    if (ot == 0xE1) return fourcc("sqcp");
  }
  return t.codec_tag;
}

}  // namespace

bool commit(File& f) {
  std::unique_ptr<Track> t = std::move(f.building);
  if (!t || !valid(f, *t)) return false;
  if (t->is_video())
    ++f.video_count;
  else if (t->is_audio())
    ++f.audio_count;
  else
    ++f.text_count;
  t->codec_tag = adjusted_codec_tag(*t);
  t->index = f.track_count;
  f.tracks[f.track_count++] = std::move(*t);
  return true;
}

int32_t walk(std::span<const smp4fd_handler> table, std::span<const uint32_t> containers, const zen_host_io* io,
             void* handle, File& file) {
  HostFile f(io, handle);
  int64_t fsize = 0;
  if (!f.size(fsize)) return 1;
  file.file_size = fsize;
  Stack stack;
  uint32_t unknown = 0;
  int64_t pos = 0;
  if (!f.seek(0)) return 1;
  while (pos < fsize - 8) {
    if (!f.tell(pos)) return 0;
    while (stack.s.top && stack.s.top->end <= pos) smp4fd_cstack_pop(&stack.s);
    smp4fd_box box{};
    box.start = pos;
    uint32_t size32 = 0;
    if (!f.be32(size32)) return 1;
    if (!file.fragmented && file.moov_seen && !file.mdat_seen) {
      file.media_start = pos;
      file.media_size = fsize - pos;
    }
    if (!f.fcc(box.type)) return 1;
    box.header_len = 8;
    if (size32 == 0) {
      box.size = fsize - pos;
    } else if (size32 == 1) {
      uint64_t size64 = 0;
      if (!f.be64(size64)) return 1;
      if (size64 > static_cast<uint64_t>(INT64_MAX - pos)) return 1;
      box.size = static_cast<int64_t>(size64);
      box.header_len = 16;
    } else {
      box.size = size32;
    }
    // A box smaller than its own header cannot be stepped over.
    if (box.size < box.header_len) return 1;
    box.end = pos + box.size;
    if (stack.s.top && box.end > fsize) {
      if (!f.seek(stack.s.top->end)) return 1;
      if (!f.tell(pos)) return 0;
      continue;
    }
    // A box inside a container ends where the container ends at the latest.
    if (stack.s.top && box.end > stack.s.top->end) {
      box.end = stack.s.top->end;
      box.size = box.end - pos;
    }
    if (std::find(containers.begin(), containers.end(), box.type) != containers.end() &&
        smp4fd_cstack_push(&stack.s, box.end) != 0)
      return 1;
    const auto* entry = static_cast<const smp4fd_handler*>(
        smp4f_bsearch(table.data(), static_cast<uint32_t>(table.size()), sizeof(smp4fd_handler), &box.type,
                      grammar_compare, nullptr));
    if (!entry) {
      if (unknown > kMaxUnknownBoxes) return 1;
      if (!f.seek(box.end)) return 1;
      ++unknown;
    } else if (box.size < box.header_len + (box.type == fourcc("uuid") ? 16 : 0) + (entry->full_box ? 4 : 0)) {
      // Too short for its own header fields: there is nothing to read in it.
      if (!f.seek(box.end)) return 1;
    } else {
      if (box.type == fourcc("uuid")) {
        if (!f.read(box.ext_type, 16)) return 1;
        box.header_len += 16;
      }
      if (entry->full_box) {
        uint32_t vf = 0;
        if (!f.be32(vf)) return 1;
        box.version = static_cast<uint8_t>(vf >> 24);
        box.flags = vf & 0xFFFFFFu;
        box.header_len += 4;
      }
      if (box.size < box.header_len) return 1;
      box.payload = box.size - box.header_len;
      if (entry->handler) {
        int32_t rc = -1;
        try {
          rc = entry->handler(io, handle, &box, &file);
        } catch (const std::bad_alloc&) {
          rc = -1;
        }
        if (rc != 0) return 1;
      }
      int64_t now = 0;
      if (!f.tell(now)) return 0;
      // The walk goes on inside the box only where its children are walked,
      // and never from beyond its end, unless the handler dropped the rest of
      // an enclosing box (which never steps back).
      int64_t next = now;
      if ((now < box.end && entry->skip_rest) || now > box.end) next = box.end;
      if (file.skip_to > 0) next = std::max(next, std::exchange(file.skip_to, 0));
      if (next != now && !f.seek(next)) return 1;
      if (!f.tell(now)) return 0;
      if (file.moov_seen && file.moov_end <= now && file.building) commit(file);
    }
    if (!f.tell(pos)) return 0;
  }
  if (pos <= fsize) return 1;
  if (file.moov_seen) return pos < file.moov_end ? -3 : 1;
  return 0;
}

}  // namespace zen::mp4
