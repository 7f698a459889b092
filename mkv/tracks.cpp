// Track entries, the CodecID mapping, codec configuration data and the
// per-track information records.
#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <span>

#include "audio/aac/audio_config.h"
#include "common/cursor.h"
#include "common/nal.h"
#include "common/wave_format.h"
#include "common/time.h"
#include "mkv/blocks.h"
#include "mkv/model.h"
#include "mkv/walk.h"
#include "zendra/media_types.h"

namespace zen::mkv {
namespace {

bool read_u32(HostReader& r, uint64_t size, uint32_t& out) {
  uint64_t v = 0;
  if (!read_uint(r, size, v)) return false;
  out = static_cast<uint32_t>(v);
  return true;
}
bool read_u8v(HostReader& r, uint64_t size, uint8_t& out) {
  uint64_t v = 0;
  if (!read_uint(r, size, v)) return false;
  out = static_cast<uint8_t>(v);
  return true;
}
bool read_low32(HostReader& r, uint64_t size, uint64_t& out) {
  uint64_t v = 0;
  if (!read_uint(r, size, v)) return false;
  out = static_cast<uint32_t>(v);
  return true;
}
Step ok(bool b) { return b ? Step::kNext : Step::kFail; }

int32_t parse_video(HostReader& r, const Header& hdr, TrackEntry& t);
int32_t parse_audio(HostReader& r, const Header& hdr, TrackEntry& t);
int32_t parse_content_encodings(HostReader& r, const Header& hdr, TrackEntry& t);

// Chromaticity and luminance bounds of mastering metadata.
struct MasteringField {
  uint32_t id;
  int pair;    // 0..3 for red, green, blue, white; -1 for a luminance
  bool y;      // the second value of the pair
  double max;
};
constexpr MasteringField kMastering[] = {
    {kIdPrimaryRChromaticityX, 0, false, 1.0},   {kIdPrimaryRChromaticityY, 0, true, 1.0},
    {kIdPrimaryGChromaticityX, 1, false, 1.0},   {kIdPrimaryGChromaticityY, 1, true, 1.0},
    {kIdPrimaryBChromaticityX, 2, false, 1.0},   {kIdPrimaryBChromaticityY, 2, true, 1.0},
    {kIdWhitePointChromaticityX, 3, false, 1.0}, {kIdWhitePointChromaticityY, 3, true, 1.0},
    {kIdLuminanceMax, -1, false, 9999.99},       {kIdLuminanceMin, -1, true, 999.9999},
};

int32_t parse_mastering(HostReader& r, const Header& hdr, ColourStore& cs) {
  zen_mkv_mastering& m = cs.mastering;
  m.data_start = hdr.data;
  m.size = static_cast<int64_t>(std::min<uint64_t>(hdr.size, INT64_MAX));
  cs.colour.mastering = &m;
  zen_mkv_xy** pairs[4] = {&m.red, &m.green, &m.blue, &m.white};
  return walk_children(r, hdr.data, hdr.end(), kNested, [&](const Header& h) {
    for (const MasteringField& fld : kMastering) {
      if (fld.id != h.id) continue;
      double v = 0;
      bool valid = false;
      if (!read_float(r, h.size, v, valid)) return Step::kFail;
      if (fld.pair >= 0 && !*pairs[fld.pair]) *pairs[fld.pair] = &cs.xy[fld.pair];
      if (!valid || !(v >= 0.0 && v <= fld.max)) return Step::kNext;
      if (fld.pair >= 0) {
        (fld.y ? (*pairs[fld.pair])->y : (*pairs[fld.pair])->x) = static_cast<float>(v);
      } else {
        (fld.y ? m.luminance_min : m.luminance_max) = static_cast<float>(v);
      }
    }
    return Step::kNext;
  });
}

// The Colour values, by element ID (MatrixCoefficients to MaxFALL in this order).
constexpr uint32_t kFirstColourId = kIdMatrixCoefficients;
constexpr int64_t zen_mkv_colour::*kColourFields[] = {
    &zen_mkv_colour::matrix_coefficients,     &zen_mkv_colour::bits_per_channel,
    &zen_mkv_colour::chroma_subsampling_horz, &zen_mkv_colour::chroma_subsampling_vert,
    &zen_mkv_colour::cb_subsampling_horz,     &zen_mkv_colour::cb_subsampling_vert,
    &zen_mkv_colour::chroma_siting_horz,      &zen_mkv_colour::chroma_siting_vert,
    &zen_mkv_colour::range,                   &zen_mkv_colour::transfer_characteristics,
    &zen_mkv_colour::primaries,               &zen_mkv_colour::max_cll,
    &zen_mkv_colour::max_fall,
};
constexpr uint32_t kColourFieldCount = sizeof kColourFields / sizeof kColourFields[0];

int32_t parse_colour(HostReader& r, const Header& hdr, TrackEntry& t) {
  if (!t.colour) {
    t.colour.reset(new (std::nothrow) ColourStore{});
    if (!t.colour) return -1;
    for (auto field : kColourFields) t.colour->colour.*field = SMKVD_COLOUR_ABSENT;
    t.colour->colour.data_start = hdr.data;
    t.colour->colour.size = static_cast<int64_t>(std::min<uint64_t>(hdr.size, INT64_MAX));
  }
  ColourStore& cs = *t.colour;
  return walk_children(r, hdr.data, hdr.end(), kNested, [&](const Header& h) {
    if (h.id >= kFirstColourId && h.id - kFirstColourId < kColourFieldCount) {
      uint64_t v = 0;
      if (!read_uint(r, h.size, v)) return Step::kFail;
      cs.colour.*kColourFields[h.id - kFirstColourId] = static_cast<uint32_t>(v);
      return Step::kNext;
    }
    if (h.id == kIdMasteringMetadata && !cs.colour.mastering) return ok(parse_mastering(r, h, cs) == 0);
    return Step::kNext;
  });
}

int32_t parse_video(HostReader& r, const Header& hdr, TrackEntry& t) {
  VideoSettings& v = t.video;
  v.data = hdr.data;
  v.size = hdr.size;
  return walk_children(r, hdr.data, hdr.end(), kNested, [&](const Header& h) {
    switch (h.id) {
      case kIdPixelWidth: return ok(read_u32(r, h.size, v.width));
      case kIdPixelHeight: return ok(read_u32(r, h.size, v.height));
      case kIdPixelCropBottom: return ok(read_u32(r, h.size, v.crop_bottom));
      case kIdPixelCropTop: return ok(read_u32(r, h.size, v.crop_top));
      case kIdPixelCropLeft: return ok(read_u32(r, h.size, v.crop_left));
      case kIdPixelCropRight: return ok(read_u32(r, h.size, v.crop_right));
      case kIdDisplayWidth: return ok(read_u32(r, h.size, v.display_width));
      case kIdDisplayHeight: return ok(read_u32(r, h.size, v.display_height));
      case kIdDisplayUnit: return ok(read_u32(r, h.size, v.display_unit));
      case kIdColour: return ok(parse_colour(r, h, t) == 0);
      default: return Step::kNext;
    }
  });
}

int32_t to_rate(double v) {
  if (!(v > 0)) return 0;
  return v >= 2147483647.0 ? INT32_MAX : static_cast<int32_t>(v);
}

int32_t parse_audio(HostReader& r, const Header& hdr, TrackEntry& t) {
  AudioSettings& a = t.audio;
  a.channels = 1;  // the element's default: muxers leave it out for mono
  a.data = hdr.data;
  a.size = hdr.size;
  return walk_children(r, hdr.data, hdr.end(), kNested, [&](const Header& h) {
    double v = 0;
    bool valid = false;
    switch (h.id) {
      case kIdSamplingFrequency:
        if (!read_float(r, h.size, v, valid)) return Step::kFail;
        if (valid) a.sampling_rate = a.output_sampling_rate = to_rate(v);
        return Step::kNext;
      case kIdOutputSamplingFrequency:
        if (!read_float(r, h.size, v, valid)) return Step::kFail;
        if (valid) a.output_sampling_rate = to_rate(v);
        return Step::kNext;
      case kIdChannels: return ok(read_u32(r, h.size, a.channels));
      case kIdBitDepth: return ok(read_u32(r, h.size, a.bit_depth));
      default: return Step::kNext;
    }
  });
}

int32_t parse_content_compression(HostReader& r, const Header& hdr, ContentEncoding& e) {
  e.compression = {hdr.start, hdr.data, hdr.size};
  const int32_t rc = walk_children(r, hdr.data, hdr.end(), kNested, [&](const Header& h) {
    if (h.id == kIdContentCompAlgo) return ok(read_u32(r, h.size, e.comp_algo));
    if (h.id == kIdContentCompSettings) {
      // Bytes the file cannot hold are never allocated.
      if (h.end() > r.file_size()) return Step::kFail;
      e.comp_settings.resize(static_cast<size_t>(h.size));
      return ok(r.read(e.comp_settings.data(), e.comp_settings.size()));
    }
    return Step::kNext;
  });
  // Header stripping is the only compression the reader can undo.
  return rc == 0 && e.comp_algo == 3 ? 0 : -1;
}

// True when [begin, end) holds a child `id` of size zero. The child walk
// passes over such elements, but an empty ContentCompression still means
// something: every value at its default, which is zlib.
bool has_empty_child(HostReader& r, uint64_t begin, uint64_t end, uint32_t id) {
  for (uint64_t pos = begin; pos < end;) {
    r.seek(pos);
    Header h;
    if (!read_header(r, h) || h.end() > end) return false;
    if (h.id == id && h.size == 0) return true;
    pos = h.end();
  }
  return false;
}

int32_t parse_content_encoding(HostReader& r, const Header& hdr, ContentEncoding& e) {
  e.first = {hdr.start, hdr.data, hdr.size};
  const int32_t rc = walk_children(r, hdr.data, hdr.end(), kNested, [&](const Header& h) {
    switch (h.id) {
      case kIdContentEncodingOrder: return ok(read_u32(r, h.size, e.order));
      case kIdContentEncodingType: return ok(read_u32(r, h.size, e.type));
      case kIdContentCompression: return ok(parse_content_compression(r, h, e) == 0);
      case kIdContentEncryption:
        e.encryption = {h.start, h.data, h.size};
        return Step::kFail;  // encrypted tracks cannot be served
      default: return Step::kNext;
    }
  });
  if (rc != 0 || has_empty_child(r, hdr.data, hdr.end(), kIdContentCompression)) return -1;
  return 0;
}

int32_t parse_content_encodings(HostReader& r, const Header& hdr, TrackEntry& t) {
  ContentEncoding& e = t.encoding;
  e.data = hdr.data;
  e.size = hdr.size;
  return walk_children(r, hdr.data, hdr.end(), kNested, [&](const Header& h) {
    if (h.id != kIdContentEncoding) return Step::kNext;
    if (e.count++ > 0) return Step::kNext;
    return ok(parse_content_encoding(r, h, e) == 0);
  });
}

int32_t parse_track_entry(HostReader& r, const Header& hdr, TrackEntry& t) {
  t.data = hdr.data;
  t.size = hdr.size;
  std::strcpy(t.language, "eng");
  t.audio.channels = 1;  // the element's default, also without an Audio element
  const uint64_t end = hdr.end();
  const WalkRules rules{.max_child = kMaxChildSize};
  return walk_children(r, hdr.data, end, rules, [&](const Header& h) {
    switch (h.id) {
      case kIdTrackNumber: return ok(read_u32(r, h.size, t.number));
      case kIdTrackUid: return ok(read_low32(r, h.size, t.uid));
      case kIdTrackType: return ok(read_u8v(r, h.size, t.type));
      case kIdFlagEnabled: return ok(read_u8v(r, h.size, t.enabled));
      case kIdFlagDefault: return ok(read_u8v(r, h.size, t.is_default));
      case kIdFlagForced: return ok(read_u8v(r, h.size, t.forced));
      case kIdFlagLacing: return ok(read_u8v(r, h.size, t.lacing));
      case kIdMinCache: return ok(read_u32(r, h.size, t.min_cache));
      case kIdMaxCache: return ok(read_u32(r, h.size, t.max_cache));
      case kIdDefaultDuration: return ok(read_u32(r, h.size, t.default_duration));
      case kIdMaxBlockAdditionId: return ok(read_u32(r, h.size, t.max_block_addition_id));
      case kIdName: return ok(read_string(r, h.size, t.name, kNameLen));
      case kIdLanguage: return ok(read_string(r, h.size, t.language, kNameLen));
      case kIdCodecId: return ok(read_string(r, h.size, t.codec_id, kNameLen));
      case kIdCodecName: return ok(read_string(r, h.size, t.codec_name, kNameLen));
      case kIdAttachmentLink: return ok(read_u32(r, h.size, t.attachment_link));
      case kIdTrackOverlay: return ok(read_u32(r, h.size, t.track_overlay));
      case kIdSeekPreRoll: return ok(read_low32(r, h.size, t.seek_pre_roll));
      case kIdCodecDelay: return ok(read_low32(r, h.size, t.codec_delay));
      case kIdCodecPrivate:
        // The data must lie inside its track entry and the file; a claimed
        // size beyond them is a broken entry, not a reason to allocate.
        if (h.end() > end || h.end() > r.file_size()) return Step::kFail;
        t.codec_private.resize(static_cast<size_t>(h.size));
        return ok(r.read(t.codec_private.data(), t.codec_private.size()));
      case kIdVideo: return ok(parse_video(r, h, t) == 0);
      case kIdAudio: return ok(parse_audio(r, h, t) == 0);
      case kIdContentEncodings: return ok(parse_content_encodings(r, h, t) == 0);
      default: return Step::kNext;
    }
  });
}

}  // namespace

int32_t parse_tracks(File& f, HostReader& r, const Header& hdr) {
  if (f.entries_accepted >= static_cast<uint32_t>(kMaxTracks)) return -1;
  int entries = 0;
  // An entry that runs past the end of Tracks is not read; those before it stay.
  const WalkRules rules{.max_child = kMaxChildSize, .past_parent_ends = true};
  return walk_children(r, hdr.data, hdr.end(), rules, [&](const Header& h) {
    if (h.id != kIdTrackEntry) return Step::kNext;
    if (++entries > kMaxEntriesPerTracks) return Step::kFail;
    if (f.track_count >= static_cast<uint32_t>(kMaxTracks)) return Step::kFail;  // every slot taken
    TrackEntry& slot = f.tracks[f.track_count];
    slot = TrackEntry{};
    int32_t rc = -1;
    try {
      rc = parse_track_entry(r, h, slot);
    } catch (const std::bad_alloc&) {
      rc = -1;
    }
    if (rc == 0 && f.track_count < static_cast<uint32_t>(kMaxTracks)) {
      ++f.track_count;
      ++f.entries_accepted;
    } else {
      slot = TrackEntry{};  // dropped: releases what it had allocated
    }
    return Step::kNext;
  });
}

namespace {

enum class TagFrom : uint8_t { kFixed, kVfw, kRealVideo, kRealAudio, kAcm };

struct CodecRow {
  const char* id;
  size_t compared;
  uint32_t tag;
  TagFrom from = TagFrom::kFixed;
};

constexpr CodecRow kCodecs[] = {
    {"V_MS/VFW/FOURCC", 15, 0, TagFrom::kVfw},
    {"V_REAL/RVxy", 9, 0, TagFrom::kRealVideo},
    {"V_MPEG1", 7, 0},
    {"V_MPEG2", 7, 0},
    {"V_THEORA", 8, fourcc("THEO")},
    {"V_SNOW", 6, fourcc("SNOW")},
    {"V_MPEG4/ISO/ASP", 15, fourcc("MP4V")},
    {"V_MPEG4/ISO/AVC", 15, fourcc("AVC1")},
    {"V_MPEGH/ISO/HEVC", 16, fourcc("hev1")},
    {"V_VP8", 5, fourcc("VP80")},
    {"V_VP9", 5, fourcc("VP90")},
    {"V_MPEG4/MS/V3", 13, fourcc("MP43")},
    {"A_AC3", 5, 0x2000},
    {"A_MPEG/L3", 9, 0x55},
    {"A_MPEG/L2", 9, 0x50},
    {"A_MPEG/L1", 9, 0x50},
    {"A_AAC", 5, 0xFF},
    {"A_DTS", 5, 0x2001},
    {"A_PCM/INT/LIT", 13, 1},
    {"A_PCM/FLOAT/IEEE", 16, 3},
    {"A_TTA1", 6, 0x77A1},
    {"A_WAVPACK4", 10, 0x5756},
    {"A_VORBIS", 8, kTagVorbis},
    {"A_FLAC", 6, 0xF1AC},
    {"A_REAL", 6, 0, TagFrom::kRealAudio},
    {"A_MS/ACM", 8, 0, TagFrom::kAcm},
    {"A_OPUS", 6, kTagOpus},
    {"S_TEXT/ASCII", 12, 0},
    {"S_TEXT/UTF8", 11, 0x54525353},
    {"S_TEXT/SSA", 10, kTagSsa},
    {"S_TEXT/ASS", 10, kTagAss},
};


}  // namespace

uint32_t codec_tag_of(const TrackEntry& t) {
  const char* id = t.codec_id;
  if (!(id[0] == 'V' || id[0] == 'A' || id[0] == 'S') || id[1] != '_') return 0;
  const auto& cp = t.codec_private;
  for (const CodecRow& row : kCodecs) {
    if (std::strncmp(id, row.id, row.compared) != 0) continue;
    switch (row.from) {
      case TagFrom::kFixed: return row.tag;
      case TagFrom::kVfw: {
        ByteCursor c(cp);
        if (const auto bi = parse_bitmap_info(c)) return bi->compression;
        // A record cut short still names its compression when it reaches it.
        return cp.size() >= 20 ? load_le32(cp, 16) : 0;
      }
      case TagFrom::kRealVideo: {
        const char c[4] = {'R', 'V', id[9], id[9] ? id[10] : '\0'};
        return fourcc_chars(c);
      }
      case TagFrom::kRealAudio: {
        // The four characters after "A_REAL/" (fewer when the ID is shorter).
        char c[4] = {};
        const size_t len = strnlen(id, kNameLen);
        for (size_t i = 0; i < 4 && 7 + i < len; ++i) c[i] = id[7 + i];
        return fourcc_chars(c);
      }
      case TagFrom::kAcm: {
        ByteCursor c(cp);
        if (const auto wf = parse_wave_format(c)) return wf->format_tag;
        return cp.size() >= 2 ? load_le16(cp, 0) : 0;  // only the format tag is there
      }
    }
  }
  return 0;
}


namespace {

// The CodecID is a leading part of (or equal to) the literal.
bool id_is_prefix_of(const TrackEntry& t, const char* literal) {
  return std::strncmp(t.codec_id, literal, strnlen(t.codec_id, kNameLen)) == 0;
}

// Output helper of the configuration builders: counts the bytes and copies
// them while they fit.
struct Out {
  uint8_t* buf;
  size_t cap;
  size_t n = 0;
  void put(const uint8_t* p, size_t len) {
    if (buf && len && n <= cap && len <= cap - n) std::memcpy(buf + n, p, len);
    n += len;
  }
};

// The result of a configuration built in `out`: a size query reports the
// size; a buffer too small for the data gets nothing.
int32_t finish(const Out& out, uint8_t* buf, int32_t* size) {
  if (out.n > INT32_MAX) return SMKVD_ERR_CAPACITY;
  if (buf && out.n > static_cast<size_t>(*size)) {
    *size = static_cast<int32_t>(out.n);
    return SMKVD_ERR_CAPACITY;
  }
  *size = static_cast<int32_t>(out.n);
  return 0;
}

int32_t copy_out(Bytes data, uint8_t* buf, int32_t* size) {
  Out out{buf, buf ? static_cast<size_t>(std::max(*size, 0)) : 0};
  if (!buf || data.size() <= out.cap) out.put(data.data(), data.size());
  else out.n = data.size();
  return finish(out, buf, size);
}

int32_t audio_format(File& f, const TrackEntry& t, uint8_t* buf, int32_t* size) {
  const Bytes cp(t.codec_private);
  if (id_is_prefix_of(t, "A_MPEG/L3")) {
    constexpr int32_t kLen = 12;
    if (!buf) {
      *size = kLen;
      return 0;
    }
    if (*size < kLen) {
      *size = kLen;
      return SMKVD_ERR_CAPACITY;
    }
    *size = kLen;
    const int32_t block = mp3_block_size(f, t);
    if (block >= 0) {
      const uint8_t extra[8] = {1, 0, 0, 0, 0, 0, uint8_t(block & 0xFF), uint8_t(block >> 8)};
      std::memcpy(buf, extra, sizeof extra);
    }
    return 0;
  }
  if (id_is_prefix_of(t, "A_MS/ACM")) return copy_out(cp.size() >= 18 ? cp.subspan(18) : cp, buf, size);
  if (id_is_prefix_of(t, "A_AAC/MPEG2/LC") || id_is_prefix_of(t, "A_AAC/MPEG2/LC/SBR") ||
      id_is_prefix_of(t, "A_AAC/MPEG4/LC") || id_is_prefix_of(t, "A_AAC/MPEG4/LC/SBR")) {
    if (!buf) {
      *size = 2;
      return 0;
    }
    const int32_t rate = t.audio.sampling_rate;
    const int32_t idx = rate > 0 ? aac::index_of_sample_rate(static_cast<uint32_t>(rate)) : -1;
    if (idx < 0 || static_cast<uint32_t>(idx) >= aac::kAdtsRateCount) {
      *size = 0;
      return 0;
    }
    const uint8_t asc[2] = {uint8_t(0x10 | (idx >> 1)), uint8_t(((idx & 1) << 7) | ((t.audio.channels & 15) << 3))};
    return copy_out(asc, buf, size);
  }
  return copy_out(cp, buf, size);
}

// A decoder configuration record's parameter sets in start-code form,
// measured first and written only when they fit the buffer; a malformed
// record gives no data.
template <class Convert>
int32_t annexb_config(uint8_t* buf, int32_t* size, Convert&& convert) {
  const std::optional<size_t> n = convert(std::span<uint8_t>{});
  if (!n) {
    *size = 0;
    return 0;
  }
  Out count{nullptr, 0};
  count.n = *n;
  if (!buf || *n > static_cast<size_t>(std::max(*size, 0))) return finish(count, buf, size);
  convert(std::span<uint8_t>(buf, *n));
  return finish(count, buf, size);
}

int32_t video_format(const TrackEntry& t, uint8_t* buf, int32_t* size) {
  const Bytes cp(t.codec_private);
  if (id_is_prefix_of(t, "V_MPEG4/ISO/AVC")) {
    // The first sequence and the first picture parameter set.
    return annexb_config(buf, size, [&](std::span<uint8_t> out) -> std::optional<size_t> {
      if (cp.size() <= 7) return std::nullopt;
      return nal::avcc_to_annexb(cp, out, {.first_of_each = true});
    });
  }
  if (id_is_prefix_of(t, "V_MPEGH/ISO/HEVC")) {
    // Every unit of every array; a record cut short keeps the units before the cut.
    return annexb_config(buf, size, [&](std::span<uint8_t> out) -> std::optional<size_t> {
      if (cp.size() < 23) return std::nullopt;
      return nal::hvcc_to_annexb(cp, out, {.cut_keeps = true});
    });
  }
  if (id_is_prefix_of(t, "V_MS/VFW/FOURCC") || id_is_prefix_of(t, "V_MPEG4/MS/V3")) {
    *size = 0;
    return 0;
  }
  return copy_out(cp, buf, size);
}

}  // namespace

int32_t get_format(File& f, int track, uint8_t* buf, int32_t* size) {
  const TrackEntry& t = f.tracks[track];
  switch (t.type) {
    case kTrackText: {
      const uint32_t tag = f.streams[track].codec_tag;
      if (tag == kTagSsa || tag == kTagAss) return copy_out(t.codec_private, buf, size);
      return 0;
    }
    case kTrackAudio: return audio_format(f, t, buf, size);
    case kTrackVideo: return video_format(t, buf, size);
    default: return 0;
  }
}

namespace {

void copy_language(const TrackEntry& t, char (&dst)[4]) {
  std::memcpy(dst, t.language, 3);
  dst[3] = 0;
}

zen_text name_text(const TrackEntry& t) {
  zen_text n{};
  n.encoding = ZEN_TEXT_UTF8;
  n.length = static_cast<uint32_t>(strnlen(t.name, kNameLen));
  n.data = reinterpret_cast<uint8_t*>(const_cast<char*>(t.name));
  return n;
}

}  // namespace

void video_info(const File& f, int track, zen_mkv_video_info& out) {
  const TrackEntry& t = f.tracks[track];
  out = zen_mkv_video_info{};
  out.track_index = static_cast<uint32_t>(track);
  out.codec_tag = f.streams[track].codec_tag;
  out.max_frame_size = static_cast<uint32_t>(uint64_t{t.video.width} * t.video.height * 3 / 2);
  out.width = t.video.width;
  out.height = t.video.height;
  out.reserved5 = 1;
  if (t.default_duration) {
    out.frame_count = static_cast<uint32_t>(
        muldiv(static_cast<int64_t>(std::min<uint64_t>(f.info.duration, INT64_MAX)), f.info.timecode_scale,
               t.default_duration));
    out.frame_rate = 1'000'000'000u / t.default_duration;
  }
  out.colour = t.colour ? &t.colour->colour : nullptr;
}

void audio_info(const File& f, int track, zen_mkv_audio_info& out) {
  const TrackEntry& t = f.tracks[track];
  out = zen_mkv_audio_info{};
  out.track_index = static_cast<uint32_t>(track);
  out.codec_tag = f.streams[track].codec_tag;
  out.sample_rate = static_cast<uint32_t>(t.audio.sampling_rate);
  out.bits_per_sample = t.audio.bit_depth ? t.audio.bit_depth : 16;
  out.channels = t.audio.channels;
  out.reserved6 = 1;
  out.media_type = scmn_fcc2mt_aud(static_cast<int32_t>(out.codec_tag));
  copy_language(t, out.language);
  out.name = name_text(t);
  out.seek_pre_roll = t.seek_pre_roll;
  out.codec_delay = t.codec_delay;
}

void text_info(const File& f, int track, zen_mkv_text_info& out) {
  const TrackEntry& t = f.tracks[track];
  out = zen_mkv_text_info{};
  out.track_index = static_cast<uint32_t>(track);
  out.codec_tag = f.streams[track].codec_tag;
  out.reserved2 = 1;
  out.media_type = scmn_fcc2mt_sub(static_cast<int32_t>(out.codec_tag));
  copy_language(t, out.language);
  out.name = name_text(t);
}

}  // namespace zen::mkv
