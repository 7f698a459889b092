// Sample entries and the configuration boxes inside them.
#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <optional>
#include <utility>

#include "common/checked.h"
#include "common/nal.h"
#include "common/wave_format.h"
#include "mp4/box_walk.h"
#include "mp4/boxes.h"

namespace zen::mp4 {
namespace {

constexpr uint32_t kMaxConfig = 0x7FFFFFFE;

constexpr std::array kVideoChildren = {fourcc("avcC"), fourcc("hvcC"), fourcc("dvc1"), fourcc("esds"), fourcc("uuid"),
                                       fourcc("fiel"), fourcc("pasp"), fourcc("colr"), fourcc("mjht"), fourcc("mjpt"),
                                       fourcc("vpcC")};
constexpr std::array kAudioChildren = {fourcc("dac3"), fourcc("dec3"), fourcc("esds"), fourcc("uuid"),
                                       fourcc("wfex"), fourcc("dOps"), fourcc("dfLa"), fourcc("pcmC")};
constexpr uint32_t kAlac = fourcc("alac");
// The ALAC specific configuration (the decoder's "magic cookie").
constexpr uint32_t kAlacConfigBytes = 24;

// Fields of a sample entry copy to host order.
void swap16_at(std::vector<uint8_t>& v, size_t off) { std::reverse(v.begin() + off, v.begin() + off + 2); }
void swap32_at(std::vector<uint8_t>& v, size_t off) { std::reverse(v.begin() + off, v.begin() + off + 4); }

// QuickTime sound descriptions of version 1 and 2 carry extra fields before
// their child boxes.
int64_t quicktime_sound_extra(uint16_t version) {
  if (version == 1) return 16;
  if (version == 2) return 36;
  return 0;
}

// A version 2 sound description states rate, channels and sample size in its
// extra fields; the fixed fields hold placeholders.
void read_sound_v2(Bytes extra, Track& t) {
  ByteCursor c(extra);
  c.skip(4);  // size of the structure
  const uint64_t bits = c.u64be();
  const uint32_t channels = c.u32be();
  c.skip(4);
  const uint32_t sample_bits = c.u32be();
  if (!c.ok()) return;
  double rate = 0;
  std::memcpy(&rate, &bits, sizeof rate);
  t.v2_rate = rate >= 1 && rate < 4294967296.0 ? static_cast<uint32_t>(rate) : 0;
  t.v2_channels = channels;
  t.v2_bits = sample_bits;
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
int32_t settle_on_children(HostHandle& f, const smp4fd_box* b, std::span<const uint32_t> wanted, Track* t,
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
  // An ALAC entry's child of the same name carries the configuration after
  // its version and flags.
  if (t && t->codec_tag == kAlac && type == kAlac && child_end - pos >= 12 + kAlacConfigBytes) {
    Payload p;
    if (!f.seek(pos + 12) || !p.read(f, *file, kAlacConfigBytes)) return -1;
    t->config.assign(p.bytes().begin(), p.bytes().end());
  }
  return f.seek(child_end) ? 0 : -1;
}

int32_t on_sample_entry(HostHandle& f, const smp4fd_box* b, File* file, bool video) {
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
      if (version == 2) {
        Payload v2;
        if (!v2.read(f, *file, extra)) return -1;
        read_sound_v2(v2.bytes(), *t);
      } else if (extra && !f.skip(extra)) {
        return -1;
      }
    }
  }
  t->entries.push_back(std::move(copy));
  return settle_on_children(f, b, video ? std::span<const uint32_t>(kVideoChildren) : kAudioChildren, t, file);
}


}  // namespace

int32_t on_video_entry(const zen_host_io* io, void* h, const smp4fd_box* b, File* file) {
  HostHandle f(io, h);
  return on_sample_entry(f, b, file, true);
}
int32_t on_audio_entry(const zen_host_io* io, void* h, const smp4fd_box* b, File* file) {
  HostHandle f(io, h);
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
  HostHandle f(io, h);
  Payload p;
  if (!p.read(f, *file, n)) return -1;
  t->config.assign(p.bytes().begin(), p.bytes().end());
  return 0;
}

namespace {

// A decoder configuration record's parameter sets in start-code form, by
// the shared NAL helpers; nullopt for a malformed record.
std::optional<std::vector<uint8_t>> parameter_sets(Bytes record, bool hevc, const nal::ConfigRules& rules) {
  const auto size = hevc ? nal::hvcc_to_annexb(record, {}, rules) : nal::avcc_to_annexb(record, {}, rules);
  if (!size || *size > kMaxConfig) return std::nullopt;
  std::vector<uint8_t> out(*size);
  if (hevc ? !nal::hvcc_to_annexb(record, out, rules) : !nal::avcc_to_annexb(record, out, rules)) return std::nullopt;
  return out;
}

// avcC, hvcC and smhC: the record's parameter sets (for HEVC the VPS, SPS and
// PPS in that order) become the configuration; the record gives the NAL
// length size. smhC carries the length size in its first byte and must hold
// parameter sets.
int32_t read_config_record(const zen_host_io* io, void* h, const smp4fd_box* b, File* file, uint32_t type) {
  Track* t = building(file);
  if (!t) return -1;
  HostHandle f(io, h);
  Payload p;
  if (!p.read(f, *file, b->payload)) return -1;
  const Bytes record = p.bytes();
  const bool hevc = type != fourcc("avcC");
  const bool smhc = type == fourcc("smhC");
  nal::ConfigRules rules;
  rules.hevc_parameter_sets_only = true;
  rules.hevc_prefix = smhc ? 1 : 22;
  const uint32_t length_size = hevc ? nal::hvcc_length_size(record, rules.hevc_prefix) : nal::avcc_length_size(record);
  if (length_size == 0) return -1;
  if (smhc && (record.size() < 2 || record[1] == 0)) return -1;
  auto sets = parameter_sets(record, hevc, rules);
  if (!sets || (smhc && sets->empty())) return -1;
  t->nal_length_size = length_size;
  t->config = std::move(*sets);
  t->handler = kVide;
  return 0;
}

}  // namespace

int32_t on_avcc(const zen_host_io* io, void* h, const smp4fd_box* b, File* file) {
  return read_config_record(io, h, b, file, fourcc("avcC"));
}
int32_t on_hvcc(const zen_host_io* io, void* h, const smp4fd_box* b, File* file) {
  return read_config_record(io, h, b, file, fourcc("hvcC"));
}
int32_t on_smhc(const zen_host_io* io, void* h, const smp4fd_box* b, File* file) {
  return read_config_record(io, h, b, file, fourcc("smhC"));
}

int32_t on_esds(const zen_host_io* io, void* h, const smp4fd_box* b, File* file) {
  Track* t = building(file);
  if (!t) return 0;
  HostHandle f(io, h);
  Payload p;
  if (!p.read(f, *file, b->payload)) return -1;
  return parse_esds(p.bytes(), *t) ? 0 : -1;
}

int32_t on_wfex(const zen_host_io* io, void* h, const smp4fd_box* b, File* file) {
  Track* t = building(file);
  if (!t) return -1;
  const int64_t n = b->payload;
  if (n < 18) return 0;
  HostHandle f(io, h);
  Payload p;
  if (!p.read(f, *file, n)) return -1;
  ByteCursor c = p.cursor();
  const auto wf = parse_wave_format(c);
  if (!wf) return 0;
  t->config.assign(p.bytes().begin(), p.bytes().end());
  t->codec_tag = wf->format_tag;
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
  return HostHandle(io, h).seek(b->end) ? 0 : -1;
}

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

// dOps: the Opus configuration, handed out as the Opus identification
// header ("OpusHead", little-endian fields) that Opus decoders take.
int32_t on_dops(const zen_host_io* io, void* h, const smp4fd_box* b, File* file) {
  Track* t = building(file);
  if (!t) return 0;
  HostHandle f(io, h);
  Payload p;
  if (!p.read_head(f, *file, b, b->payload)) return -1;
  ByteCursor c = p.cursor();
  const uint8_t version = c.u8();
  const uint8_t channels = c.u8();
  const uint16_t pre_skip = c.u16be();
  const uint32_t input_rate = c.u32be();
  const uint16_t gain = c.u16be();
  const uint8_t family = c.u8();
  // A mapping family other than 0 carries the stream counts and the mapping.
  Bytes mapping = family != 0 ? c.bytes(2u + channels) : Bytes{};
  if (!c.ok() || version != 0) return 0;
  std::vector<uint8_t> head = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, channels};
  auto le = [&](uint64_t v, int n) {
    for (int i = 0; i < n; ++i) head.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  le(pre_skip, 2);
  le(input_rate, 4);
  le(gain, 2);
  head.push_back(family);
  head.insert(head.end(), mapping.begin(), mapping.end());
  t->config = std::move(head);
  return 0;
}

// dfLa: the FLAC metadata blocks (STREAMINFO first), handed out as a FLAC
// stream header: "fLaC" and the blocks.
int32_t on_dfla(const zen_host_io* io, void* h, const smp4fd_box* b, File* file) {
  Track* t = building(file);
  if (!t || b->version != 0) return 0;
  HostHandle f(io, h);
  Payload p;
  if (!p.read_head(f, *file, b, b->payload)) return -1;
  ByteCursor c = p.cursor();
  // The first block must be a whole STREAMINFO (type 0, 34 bytes).
  const uint8_t type = c.u8();
  const uint32_t length = c.u24be();
  if (!c.ok() || (type & 0x7F) != 0 || length != 34 || !c.has(34)) return 0;
  t->config = {'f', 'L', 'a', 'C'};
  t->config.insert(t->config.end(), p.bytes().begin(), p.bytes().end());
  return 0;
}

// vpcC and pcmC: the record after version and flags is the configuration.
int32_t on_full_config(const zen_host_io* io, void* h, const smp4fd_box* b, File* file) {
  Track* t = building(file);
  if (!t || b->payload < 1) return 0;
  HostHandle f(io, h);
  Payload p;
  if (!p.read_head(f, *file, b, b->payload)) return -1;
  t->config.assign(p.bytes().begin(), p.bytes().end());
  return 0;
}

}  // namespace zen::mp4
