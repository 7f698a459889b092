/*
 * Opens an MP4 file and turns what the box walk found into the records the host reads. create runs
 * the walk over a File, decides whether the samples come from the movie, from fragments or from
 * both, then has complete fill in each accepted track. There the codec configuration, QuickTime
 * fields and sample entry are reduced to rate, channels, picture size and language, and one
 * duration is settled for the whole file. The records handed out hold pointers into the File, so
 * it must outlive them and stay in place.
 */
#include "mp4/create.h"

#include <algorithm>
#include <cstring>

#include "audio/aac/audio_config.h"
#include "common/bits.h"
#include "common/wave_format.h"
#include "common/time.h"
#include "mp4/box_walk.h"
#include "common/host_handle.h"
#include "mp4/metadata.h"
#include "mp4/stream.h"
#include "zendra/media_types.h"

namespace zen::mp4 {
namespace {

// Reads from the first sample entry only. The copies hold their fields in host order, so a plain
// memcpy is enough; a missing or short entry reads as 0.
uint32_t entry_u16(const Track& t, size_t off) {
  if (t.entries.empty() || t.entries[0].size() < off + 2) return 0;
  uint16_t v = 0;
  std::memcpy(&v, t.entries[0].data() + off, 2);
  return v;
}
uint32_t entry_u32(const Track& t, size_t off) {
  if (t.entries.empty() || t.entries[0].size() < off + 4) return 0;
  uint32_t v = 0;
  std::memcpy(&v, t.entries[0].data() + off, 4);
  return v;
}

// An unknown size stays 0 instead of becoming bare headroom. Otherwise the sum is rounded up to a
// multiple of 8: 1000 + 4096 + 5 config bytes = 5101 gives 5104. The sum is 64-bit, and a result
// too large for 32 bits is held at 0xFFFFFFF8, still a multiple of 8.
uint32_t buffer_size(const Track& t, uint32_t headroom) {
  if (t.buffer_size == 0) return 0;
  const uint64_t n = uint64_t{t.buffer_size} + headroom + t.config.size();
  const uint64_t rounded = (n + 7) / 8 * 8;
  return rounded > UINT32_MAX ? UINT32_MAX & ~7u : static_cast<uint32_t>(rounded);
}

uint32_t avg_byte_rate(const Track& t) { return t.dcr ? t.dcr->avg_bitrate / 8 : 0; }

// The matrix words are kept as stored; compare them as 16.16 values.
uint32_t rotation(const Track& t) {
  auto w = [&](int i) {
    uint8_t b[4];
    std::memcpy(b, &t.matrix[i], 4);
    return load_be32(Bytes(b, 4), 0);
  };
  constexpr uint32_t kOne = 0x00010000, kMinusOne = 0xFFFF0000;
  // Words 0, 1, 3 and 4 are the 2x2 part of the row-major 3x3 matrix. Translation is not looked
  // at, and a scaled or mirrored picture matches none of the exact patterns below and reports 0.
  const uint32_t a = w(0), b = w(1), c = w(3), d = w(4);
  if (a == 0 && b == kOne && c == kMinusOne && d == 0) return 90;
  if (a == 0 && b == kMinusOne && c == kOne && d == 0) return 270;
  if (a == kMinusOne && b == 0 && c == 0 && d == kMinusOne) return 180;
  return 0;
}

// Three letters packed in 5 bits each (1 = 'a'). Codes whose fields are not
// letters are not ISO 639-2/T codes: QuickTime writes 0x7FFF for no language
// and Macintosh language numbers below 0x400.
void language(const Track& t, char out[4]) {
  const uint32_t fields[3] = {t.language >> 10 & 31u, t.language >> 5 & 31u, t.language & 31u};
  for (uint32_t f : fields)
    if (f < 1 || f > 26) {
      std::memcpy(out, "und", 4);
      return;
    }
  // Field value 1 maps to 0x61, 'a'. For example 0x15C7 splits into 5, 14 and 7, which become
  // "eng".
  for (int i = 0; i < 3; ++i) out[i] = static_cast<char>(fields[i] | 0x60);
  out[3] = 0;
}

// The length includes the terminating zero, so name_len must stay below the 256 bytes of the
// array. The pointer leads into the track itself: copying the track elsewhere leaves it aimed at
// the old place.
zen_text handler_name(Track& t) {
  zen_text v{};
  v.encoding = ZEN_TEXT_UTF8;
  v.length = t.name_len + 1;
  v.data = reinterpret_cast<uint8_t*>(t.name.data());
  return v;
}

bool keyframes_findable(uint32_t tag) {
  for (const char* s : {"avc1", "avcC", "H264", "h264", "s264", "hvc1", "hev1", "mp4v", "m4s2", "vc-1", "dvc1",
                        "h263", "s263", "avc3", "vp09"})
    if (tag == fourcc_chars(s)) return true;
  return false;
}
bool audio_tag(uint32_t tag) {
  if (tag == kWaveMp3 || tag == kWaveAac) return true;
  for (const char* s : {"mp4a", "sawb", "samr", "sqcp"})
    if (tag == fourcc_chars(s)) return true;
  return false;
}

// Sample entries whose media type the library-wide mapping does not list.
struct EntryType {
  const char* entry;
  uint32_t media_type;
};
constexpr EntryType kEntryTypes[] = {{"avc3", MT_VID_H264}, {"vp09", MT_VID_VP9}, {"fLaC", MT_AUD_FLAC}};

uint32_t media_type(uint32_t tag) {
  for (const EntryType& e : kEntryTypes)
    if (tag == fourcc_chars(e.entry)) return e.media_type;
  return scmn_fcc2mt(static_cast<int32_t>(tag));
}

void complete_video(File& f, Track& t) {
  t.seek = t.has_sync ? smp4fds_seek_stss : smp4fds_seek_nostss;
  // Without a sync table, the codec decides. A findable codec sets the file-wide flag, an audio
  // tag leaves it as it was, and anything else clears it. Since the flag is shared, the last video
  // track without a table that is not audio-tagged has the final word.
  if (!t.has_sync) {
    if (keyframes_findable(t.codec_tag))
      f.seekable = 1;
    else if (!audio_tag(t.codec_tag))
      f.seekable = 0;
    t.seekable = f.seekable;
  }
  smp4_info_vid& v = t.vid;
  v = {};
  v.track = t.index;
  v.codec_tag = t.codec_tag;
  v.buffer_size = buffer_size(t, 32768);
  // Offsets count from behind the entry's 8-byte box header: width at 24, height at 26 and,
  // further down, depth at 74.
  v.width = entry_u16(t, 24);
  v.height = entry_u16(t, 26);
  v.display_width = t.display_width;
  v.display_height = t.display_height;
  v.sample_count = t.sample_count();
  v.depth = entry_u16(t, 74);
  v.has_key_table = t.sync.empty() ? 0 : 1;
  v.avg_byte_rate = avg_byte_rate(t);
  // Uses the track's own duration where it has one, so this must run before complete overwrites it
  // with the file-wide value. 300 samples over 10 seconds give 30.
  v.frame_rate = t.duration > 0 ? static_cast<uint32_t>(muldiv(v.sample_count, kUnitsPerSecond, t.duration)) : 0;
  v.media_type = media_type(t.codec_tag);
  v.rotation = rotation(t);
}

constexpr uint32_t kAc3Rates[3] = {48000, 44100, 32000};
// Indexed by the audio coding mode, without the low-frequency channel, which both parsers add from
// its own bit.
constexpr uint32_t kAc3Channels[8] = {2, 1, 2, 3, 3, 4, 4, 5};

struct AudioParams {
  uint32_t rate = 0, channels = 0, object_type = 0;
};

// AudioSpecificConfig: rate and channels (channel configuration 0: the
// program configuration's) from the shared parser; reserved channel
// configurations give 1 channel. The object type is reported as coded (the
// first 5 bits, 31 escaping to 32 + the next 6), explicit SBR signalling
// included.
AudioParams parse_aac(Bytes cfg) {
  AudioParams p;
  BitReader r(cfg);
  if (r.bits_left() < 5) return p;
  p.object_type = r.read(5);
  if (p.object_type == aac::kObjectEscape && r.bits_left() >= 6) p.object_type = 32 + r.read(6);
  const auto asc = aac::parse_audio_specific_config(cfg);
  // The object type was read separately, so it survives a configuration the shared parser rejects;
  // rate and channels stay 0 and complete_audio looks elsewhere for them.
  if (!asc) return p;
  p.rate = asc->sample_rate;
  p.channels = asc->channel_config <= 7 ? asc->channels : 1;
  return p;
}

// Bytes 0x10 0x3D give rate code 0, so 48000, and coding mode 7 with the low-frequency bit set, so
// 5 + 1 = 6 channels. Rate code 3 leaves the rate at 0 for the caller's fallbacks.
AudioParams parse_ac3(Bytes cfg) {
  AudioParams p;
  if (cfg.size() < 2) return p;
  const uint32_t fscod = cfg[0] >> 6;
  if (fscod < 3) p.rate = kAc3Rates[fscod];
  p.channels = kAc3Channels[(cfg[1] >> 3) & 7] + ((cfg[1] & 4) ? 1 : 0);
  return p;
}

AudioParams parse_eac3(Bytes cfg) {
  AudioParams p;
  if (cfg.size() < 2) return p;
  const uint32_t substreams = (cfg[1] & 7u) + 1;
  size_t at = 2;
  // Keeps the highest rate and channel count among the independent substreams rather than a sum. A
  // record cut short ends the loop with what was gathered so far.
  for (uint32_t i = 0; i < substreams && at + 3 <= cfg.size(); ++i) {
    const uint32_t fscod = cfg[at] >> 6;
    if (fscod < 3) p.rate = std::max(p.rate, kAc3Rates[fscod]);
    const uint32_t ch = kAc3Channels[(cfg[at + 1] >> 1) & 7] + (cfg[at + 1] & 1u);
    p.channels = std::max(p.channels, ch);
    const uint32_t dependents = (cfg[at + 2] >> 1) & 0xFu;
    // A substream record takes 3 bytes, or 4 when dependent substreams follow, because a channel
    // location field is then added. A wrong step would misread the next record.
    at += dependents ? 4 : 3;
  }
  return p;
}

// ALAC specific configuration: channels at byte 9, the rate at byte 20.
AudioParams parse_alac(Bytes cfg) {
  AudioParams p;
  if (cfg.size() < 24) return p;
  p.channels = cfg[9];
  p.rate = load_be32(cfg, 20);
  return p;
}

// Opus identification header: the channel count at byte 9. Opus is decoded
// at 48 kHz whatever rate the source had.
AudioParams parse_opus(Bytes cfg) {
  AudioParams p;
  if (cfg.size() < 19) return p;
  p.channels = cfg[9];
  p.rate = 48000;
  return p;
}

// "fLaC", the STREAMINFO block header, then 20 bits of rate and 3 of
// channels - 1 from byte 18 of the block on.
AudioParams parse_flac(Bytes cfg) {
  AudioParams p;
  if (cfg.size() < 8 + 34) return p;
  // The word 0x0AC442F0 gives 0x0AC44 = 44100 for the rate, and the next three bits, 001, give 2
  // channels.
  const uint32_t w = load_be32(cfg, 8 + 10);
  p.rate = w >> 12;
  p.channels = ((w >> 9) & 7u) + 1;
  return p;
}

void complete_audio(Track& t) {
  t.seek = t.has_sync ? smp4fds_seek_stss : smp4fds_seek_nostss;
  AudioParams p;
  if (!t.config.empty()) {
    if (t.codec_tag == kWaveAac)
      p = parse_aac(t.config);
    else if (t.codec_tag == fourcc_chars("ac-3"))
      p = parse_ac3(t.config);
    else if (t.codec_tag == fourcc_chars("ec-3"))
      p = parse_eac3(t.config);
    else if (t.codec_tag == fourcc_chars("alac"))
      p = parse_alac(t.config);
    else if (t.codec_tag == fourcc_chars("Opus"))
      p = parse_opus(t.config);
    else if (t.codec_tag == fourcc_chars("fLaC"))
      p = parse_flac(t.config);
  }
  // Channels and rate fall back independently: first the configuration, then the QuickTime version
  // 2 description, then the sample entry. The entry's rate is 16.16 fixed point, so 0xBB800000
  // becomes 48000.
  if (p.channels < 1) p.channels = t.v2_channels;
  if (p.rate < 1) p.rate = t.v2_rate;
  if (p.channels < 1) p.channels = entry_u16(t, 16);
  if (p.rate < 1) p.rate = entry_u32(t, 24) >> 16;
  smp4_info_aud& a = t.aud;
  a = {};
  a.track = t.index;
  a.codec_tag = t.codec_tag;
  a.buffer_size = buffer_size(t, 4096);
  a.sample_rate = p.rate;
  a.bits_per_sample = t.v2_bits ? t.v2_bits : entry_u16(t, 18);
  a.channels = p.channels;
  a.one = 1;
  a.avg_byte_rate = avg_byte_rate(t);
  a.aac_object_type = t.codec_tag == kWaveAac ? p.object_type : 0;
  a.media_type = media_type(t.codec_tag);
  language(t, a.language);
  a.handler_name = handler_name(t);
}

void complete_text(Track& t) {
  smp4_info_txt& x = t.txt;
  x = {};
  x.track = t.index;
  x.codec_tag = t.codec_tag;
  x.one = 1;
  x.media_type = media_type(t.codec_tag);
  language(t, x.language);
  x.handler_name = handler_name(t);
}

uint32_t kind_of(const Track& t) {
  if (t.is_video()) return SMP4_KIND_VIDEO;
  if (t.is_audio()) return SMP4_KIND_AUDIO;
  if (t.is_text()) return SMP4_KIND_TEXT;
  return SMP4_KIND_OTHER;
}

void complete(File& f, smp4_info* info) {
  std::span<Track> tracks = accepted(f);
  int64_t longest = 0;
  const Track* first_sidx = nullptr;
  const Track* first_tfra = nullptr;
  // Finds the donors before the next loop starts copying. Tracks without a fragment index of their
  // own borrow that of the first track that has one.
  for (const Track& t : tracks) {
    if (!first_sidx && !t.sidx.empty()) first_sidx = &t;
    if (!first_tfra && !t.tfra.empty()) first_tfra = &t;
  }
  for (Track& t : tracks) {
    // Must come before the complete_ calls, as the frame rate is computed from this duration.
    if (t.duration == 0) t.duration = f.movie_duration;
    longest = std::max(longest, t.duration);
    t.fragmented = f.fragmented ? 1 : 0;
    t.first_moof = f.first_moof;
    t.mfra = f.mfra;
    for (uint32_t i = 0; i < f.trex_count; ++i)
      if (f.trex[i].track_id == t.id) t.frag = f.trex[i];
    size_t n_others = 0;
    for (const Track& o : tracks)
      if (o.id != t.id && n_others < t.others.size()) t.others[n_others++] = {o.id, o.timescale};
    if (t.sidx.empty() && first_sidx) {
      t.sidx = first_sidx->sidx;
      t.sidx_ref = first_sidx->sidx_ref;
    }
    if (t.tfra.empty() && first_tfra) {
      t.tfra = first_tfra->tfra;
      t.tfra_track = first_tfra->tfra_track;
      t.tfra_lengths = first_tfra->tfra_lengths;
    }
    if (t.is_video())
      complete_video(f, t);
    else if (t.is_audio())
      complete_audio(t);
    else if (t.is_text())
      complete_text(t);
    if (info) {
      info->kind[t.index] = kind_of(t);
      info->codec_tag[t.index] = t.codec_tag;
    }
  }
  // The longest track sets the duration, except that a fragmented file with no movie duration
  // takes fragment_duration, even if that is 0. Every track then gets the same value: tracks of 9
  // and 10 seconds both report 10.
  int64_t duration = longest ? longest : f.movie_duration;
  if (f.fragmented && f.movie_duration == 0) duration = f.fragment_duration;
  f.movie_duration = duration;
  for (Track& t : tracks) t.duration = duration;
  f.open = f.fragmented ? smp4fds_open_piff : smp4fds_open_mp4;
  // A fragmented movie that states no duration lasts as long as its longest
  // track's fragments.
  const bool continued = !tracks.empty() && tracks[0].continues_in_fragments;
  if ((f.fragmented && duration == 0) || continued) {
    for (Track& t : tracks) {
      int32_t err = 0;
      // The stream is opened only to measure its fragments and is closed at once. A track that
      // cannot be opened is skipped, and the maximum never drops below the duration already found.
      Stream* s = open_piff(f, static_cast<int32_t>(t.index), &err);
      if (!s) continue;
      duration = std::max(duration, fragments_duration(*s));
      close(s);
    }
    f.movie_duration = duration;
    for (Track& t : tracks) t.duration = duration;
  }
  if (!info) return;
  info->duration = duration;
  info->seekable = f.seekable;
  info->stream_kind = f.stream_kind;
  auto add_region = [&](uint32_t kind, int64_t offset, int64_t size) {
    // Regions with no position or size are left out, and those beyond the table's capacity are
    // dropped silently.
    if (offset < 1 || size < 1 || info->region_count >= SMP4_MAX_REGIONS) return;
    info->regions[info->region_count++] = {kind, offset, size};
  };
  for (const Track& t : tracks) add_region(ZEN_REGION_INDEX, t.stbl_pos, t.stbl_size);
  add_region(ZEN_REGION_MEDIA, f.media_start, f.media_size);
}

}  // namespace

int32_t create(File& f, const zen_host_io* io, smp4_info* info) {
  HostHandle main;
  if (!main.open(io, ZEN_OPEN_MAIN)) return SMP4FD_ERR_OPEN;
  f.io = *io;
  f.vndtag.saut = kInitialSaut;
  const int32_t rc = walk(handler_table(), container_list(), &f.io, main.handle(), f);
  // Without a movie box there are no tracks to describe: not a movie file.
  if (rc != 1 || !f.moov_seen) return SMP4FD_ERR_WALK;
  if (f.fragmented && !f.moof_seen) return SMP4FD_ERR_WALK;
  commit(f);
  // Fragmented files of any brand: a movie that announces fragments, holds
  // no samples itself and is followed by fragments is read as a fragmented
  // (DASH) file.
  if (!f.fragmented && f.mvex_seen && f.moof_seen && f.track_count > 0) {
    bool empty = true;
    // One track with samples is enough to keep the file unfragmented. With sample counts of 0 and
    // 120, both tracks are marked to go on into the fragments.
    for (const Track& t : accepted(f)) empty = empty && t.sample_count() == 0;
    f.fragmented = empty;
    if (!empty)
      for (Track& t : accepted(f)) t.continues_in_fragments = true;
  }
  // Set before complete runs, because complete_video may clear it again.
  f.seekable = 1;
  if (info) {
    *info = smp4_info{};
    info->track_count = f.track_count;
    info->video_count = f.video_count;
    info->audio_count = f.audio_count;
    info->text_count = f.text_count;
  }
  get_tags(f);
  // The pointers are taken only now that the walk is over: on_pssh appends to this vector, and
  // growth may move its storage.
  if (!f.prot_list_data.empty()) {
    f.prot_list.total_size = static_cast<uint32_t>(f.prot_list_data.size());
    f.prot_list.data = f.prot_list_data.data();
  }
  if (f.prot_header_present) {
    f.prot_header.size = static_cast<uint32_t>(f.prot_header_data.size());
    f.prot_header.data = f.prot_header_data.data();
  }
  if (info) {
    info->tags = f.tags.host_pointer();
    info->prot_header = f.prot_header_present ? &f.prot_header : nullptr;
    info->prot_list = f.prot_list_present ? &f.prot_list : nullptr;
  }
  complete(f, info);
  return 0;
}

// Must apply the same conditions as copy_format, which writes this many bytes into the caller's
// buffer unchecked. A 40-byte configuration with a 14-byte packing record gives 54; a packing
// record alone gives 0.
uint32_t format_size(const Track& t) {
  uint64_t n = t.config.size();
  if (n && !t.stereo_packing.empty()) n += t.stereo_packing.size();
  return static_cast<uint32_t>(n);
}

void copy_format(const Track& t, void* buf) {
  auto* out = static_cast<uint8_t*>(buf);
  if (t.config.empty()) return;
  std::memcpy(out, t.config.data(), t.config.size());
  if (!t.stereo_packing.empty())
    std::memcpy(out + t.config.size(), t.stereo_packing.data(), t.stereo_packing.size());
}

}  // namespace zen::mp4
