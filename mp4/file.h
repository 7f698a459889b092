// The MP4 file object and its track records, as the box walk fills them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "common/cursor.h"
#include "common/tags.h"
#include "zendra/mp4.h"

namespace zen::mp4 {

inline constexpr uint32_t kMaxTracks = SMP4_MAX_TRACKS;
inline constexpr uint32_t kMaxTracksPerKind = 16;
inline constexpr uint32_t kMaxSampleEntries = 10;
inline constexpr uint32_t kVideoEntryBytes = 78;
inline constexpr uint32_t kAudioEntryBytes = 28;
inline constexpr uint32_t kMaxTrex = 33;
inline constexpr uint32_t kStereoPackingBytes = 14;
inline constexpr uint32_t kInitialSaut = 73'617'574;
// Payloads kept for the metadata reader are bounded: metadata is small, and
// a box that claims more is not metadata worth holding.
inline constexpr uint64_t kMaxKeptPayload = 64u << 20;

inline constexpr uint32_t kVide = fourcc("vide");
inline constexpr uint32_t kSoun = fourcc("soun");
inline constexpr uint32_t kText = fourcc("text");
inline constexpr uint32_t kSbtl = fourcc("sbtl");

struct DecoderConfig {
  uint32_t object_type = 0;
  uint32_t stream_type = 0;
  uint32_t upstream = 0;
  uint32_t buffer_size = 0;
  uint32_t max_bitrate = 0;
  uint32_t avg_bitrate = 0;
};

enum class TableKind : uint8_t { kStsc, kStco, kCo64, kStts, kStsz };

// Where one sample table sits in the file; the entries stay there.
struct TableDesc {
  uint32_t count = 0;
  int64_t pos = 0;  // first entry
  uint32_t entry_size = 0;
  TableKind kind = TableKind::kStsc;
  bool found = false;
};

struct SidxEntry {
  uint32_t sap = 0;
  uint32_t size = 0;
  uint32_t duration = 0;
  uint64_t offset = 0;
  uint64_t time = 0;
};

struct TfraEntry {
  uint64_t time = 0;
  uint64_t moof = 0;
  uint32_t traf = 0, trun = 0, sample = 0;
};

struct FragDefaults {
  uint32_t track_id = 0, description = 0, duration = 0, size = 0, flags = 0;
};

struct OtherTrack {
  uint32_t id = 0;
  uint64_t timescale = 0;
};

struct Track {
  uint32_t index = 0;
  uint32_t id = 0;
  std::optional<DecoderConfig> dcr;
  std::vector<uint8_t> config;
  uint32_t codec_tag = 0;
  std::vector<std::vector<uint8_t>> entries;  // sample entry copies, fields in host order
  uint32_t entry_cap = 0;
  std::vector<uint32_t> sync;  // 0-based sample numbers
  uint32_t sync_declared = 0;
  bool stss_seen = false;
  uint32_t handler = 0;
  uint32_t nal_length_size = 0;
  int64_t duration = 0;
  uint64_t timescale = 0;
  std::array<uint32_t, 9> matrix{};  // file byte order
  uint32_t chunk_offset_width = 0;
  uint32_t default_size = 0;
  TableDesc stsc{0, 0, 12, TableKind::kStsc};
  TableDesc stco{0, 0, 4, TableKind::kStco};
  TableDesc stts{0, 0, 8, TableKind::kStts};
  TableDesc stsz{0, 0, 4, TableKind::kStsz};
  uint32_t buffer_size = 0;
  int64_t stbl_pos = 0, stbl_size = 0;
  smp4_info_vid vid{};
  smp4_info_aud aud{};
  smp4_info_txt txt{};
  uint16_t language = 0;
  std::array<char, 256> name{};
  uint32_t name_len = 0;
  bool has_sync = false;
  smp4fds_seek_fn seek = nullptr;
  uint32_t seekable = 1;
  uint32_t fragmented = 0;
  // The movie's own samples come first, then those of the fragments after
  // it (a movie with samples and 'mvex', followed by fragments).
  bool continues_in_fragments = false;
  int64_t first_moof = 0, mfra = 0;
  FragDefaults frag{};
  std::array<OtherTrack, kMaxTracks> others{};
  uint32_t sidx_ref = 0;
  std::vector<SidxEntry> sidx;
  bool sidx_read = false;
  uint32_t tfra_track = 0, tfra_lengths = 0;
  std::vector<TfraEntry> tfra;
  bool tfra_read = false;
  uint8_t first_view = 0, composition = 0;
  uint32_t change_count = 0, last_change_count = 0;
  uint8_t last_change_flag = 0;
  std::vector<uint8_t> stereo_packing;
  uint32_t encrypted = 0;
  std::array<uint8_t, 3> enc_scheme{};
  uint8_t iv_size = 0;
  std::array<uint8_t, 16> key_id{};
  uint32_t display_width = 0, display_height = 0;
  // From a QuickTime version 2 sound description (0 when none).
  uint32_t v2_rate = 0, v2_channels = 0, v2_bits = 0;

  uint32_t sample_count() const { return stsz.count; }
  bool is_video() const { return handler == kVide; }
  bool is_audio() const { return handler == kSoun; }
  bool is_text() const { return handler == kText || handler == kSbtl; }
};

using OpenFn = void* (*)(void* file, int32_t track, int32_t* err);

inline smp4_vndtag initial_vndtag() {
  smp4_vndtag v{};
  v.saut = kInitialSaut;
  return v;
}

}  // namespace zen::mp4

struct smp4f_file {
  uint32_t tag = 0;
  smp4f_file* self = nullptr;
  zen_host_io io{};
  uint32_t video_count = 0, audio_count = 0, text_count = 0, track_count = 0;
  std::array<zen::mp4::Track, zen::mp4::kMaxTracks> tracks{};
  std::unique_ptr<zen::mp4::Track> building;
  int64_t movie_duration = 0, fragment_duration = 0;
  uint64_t movie_timescale = 0;
  uint32_t seekable = 1;
  std::vector<uint8_t> udta, meta;  // payloads kept for the metadata reader
  bool udta_kept = false, meta_kept = false;
  zen::TagRecord tags;
  int64_t trak_end = 0, moov_end = 0;
  int64_t skip_to = 0;  // set by a handler that drops the rest of an enclosing box
  bool moov_seen = false, mdat_seen = false;
  int64_t media_start = 0, media_size = 0;
  bool stereo_brand = false, quicktime = false, fragmented = false;
  uint32_t stream_kind = SMP4_STREAM_PLAIN;
  std::array<zen::mp4::FragDefaults, zen::mp4::kMaxTrex> trex{};
  uint32_t trex_count = 0;
  int64_t first_moof = 0, mfra = 0;
  bool moof_seen = false;
  bool mvex_seen = false;  // the movie announces fragments
  smp4_prot_header prot_header{};
  std::vector<uint8_t> prot_header_data;
  bool prot_header_present = false;
  smp4_prot_list prot_list{};
  std::vector<uint8_t> prot_list_data;
  bool prot_list_present = false;
  zen::mp4::OpenFn open = nullptr;
  // Recording parameters for the metadata reader.
  smp4_vndtag vndtag = zen::mp4::initial_vndtag();
  int64_t file_size = 0;  // as the walk saw it
};

namespace zen::mp4 {
using File = ::smp4f_file;

// value x 10,000,000 / timescale, truncating and saturating; a timescale of
// 0 gives value x 10,000,000.
uint64_t conv_time(uint64_t value, uint64_t timescale);
// Seconds since 1904 as "%Y%m%dT%H%M%S.000Z" in 32 zero-filled bytes.
void conv_date(uint64_t seconds_1904, char out[32]);
// Seconds since 1904 as milliseconds since 1970 (0 up to 1970).
uint64_t conv_date_1970(uint64_t seconds_1904);

// The track slots of accepted tracks.
inline std::span<Track> accepted(File& f) { return {f.tracks.data(), f.track_count}; }
}  // namespace zen::mp4
