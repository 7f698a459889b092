// EBML element reading for the Matroska reader: variable-length IDs and
// sizes, unsigned integers, floats and strings, read through a host handle
// or from memory.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "common/host_reader.h"
#include "mkv/source.h"
#include "zendra/zendra.h"

namespace zen::mkv {

// Element IDs, marker bits included.
enum : uint32_t {
  kIdEbml = 0x1A45DFA3,
  kIdEbmlVersion = 0x4286,
  kIdEbmlReadVersion = 0x42F7,
  kIdEbmlMaxIdLength = 0x42F2,
  kIdEbmlMaxSizeLength = 0x42F3,
  kIdDocType = 0x4282,
  kIdDocTypeVersion = 0x4287,
  kIdDocTypeReadVersion = 0x4285,
  kIdSegment = 0x18538067,
  kIdSeekHead = 0x114D9B74,
  kIdSeek = 0x4DBB,
  kIdSeekId = 0x53AB,
  kIdSeekPosition = 0x53AC,
  kIdInfo = 0x1549A966,
  kIdTracks = 0x1654AE6B,
  kIdCluster = 0x1F43B675,
  kIdCues = 0x1C53BB6B,
  kIdTags = 0x1254C367,
  kIdChapters = 0x1043A770,
  kIdAttachments = 0x1941A469,
  kIdTimecode = 0xE7,
  kIdPosition = 0xA7,
  kIdPrevSize = 0xAB,
  kIdBlockGroup = 0xA0,
  kIdBlock = 0xA1,
  kIdSimpleBlock = 0xA3,
  kIdBlockDuration = 0x9B,
  // Segment information.
  kIdSegmentUid = 0x73A4,
  kIdSegmentFilename = 0x7384,
  kIdPrevUid = 0x3CB923,
  kIdPrevFilename = 0x3C83AB,
  kIdNextUid = 0x3EB923,
  kIdNextFilename = 0x3E83BB,
  kIdTimecodeScale = 0x2AD7B1,
  kIdDuration = 0x4489,
  kIdTitle = 0x7BA9,
  kIdMuxingApp = 0x4D80,
  kIdWritingApp = 0x5741,
  kIdDateUtc = 0x4461,
  // Tracks.
  kIdTrackEntry = 0xAE,
  kIdTrackNumber = 0xD7,
  kIdTrackUid = 0x73C5,
  kIdTrackType = 0x83,
  kIdFlagEnabled = 0xB9,
  kIdFlagDefault = 0x88,
  kIdFlagForced = 0x55AA,
  kIdFlagLacing = 0x9C,
  kIdMinCache = 0x6DE7,
  kIdMaxCache = 0x6DF8,
  kIdDefaultDuration = 0x23E383,
  kIdMaxBlockAdditionId = 0x55EE,
  kIdName = 0x536E,
  kIdLanguage = 0x22B59C,
  kIdCodecId = 0x86,
  kIdCodecPrivate = 0x63A2,
  kIdCodecName = 0x258688,
  kIdAttachmentLink = 0x7446,
  kIdTrackOverlay = 0x6FAB,
  kIdSeekPreRoll = 0x56BB,
  kIdCodecDelay = 0x56AA,
  kIdVideo = 0xE0,
  kIdAudio = 0xE1,
  kIdContentEncodings = 0x6D80,
  // Video.
  kIdPixelWidth = 0xB0,
  kIdPixelHeight = 0xBA,
  kIdPixelCropBottom = 0x54AA,
  kIdPixelCropTop = 0x54BB,
  kIdPixelCropLeft = 0x54CC,
  kIdPixelCropRight = 0x54DD,
  kIdDisplayWidth = 0x54B0,
  kIdDisplayHeight = 0x54BA,
  kIdDisplayUnit = 0x54B2,
  kIdColour = 0x55B0,
  kIdMatrixCoefficients = 0x55B1,
  kIdMaxFall = 0x55BD,
  kIdMasteringMetadata = 0x55D0,
  kIdPrimaryRChromaticityX = 0x55D1,
  kIdPrimaryRChromaticityY = 0x55D2,
  kIdPrimaryGChromaticityX = 0x55D3,
  kIdPrimaryGChromaticityY = 0x55D4,
  kIdPrimaryBChromaticityX = 0x55D5,
  kIdPrimaryBChromaticityY = 0x55D6,
  kIdWhitePointChromaticityX = 0x55D7,
  kIdWhitePointChromaticityY = 0x55D8,
  kIdLuminanceMax = 0x55D9,
  kIdLuminanceMin = 0x55DA,
  // Audio.
  kIdSamplingFrequency = 0xB5,
  kIdOutputSamplingFrequency = 0x78B5,
  kIdChannels = 0x9F,
  kIdBitDepth = 0x6264,
  // Content encodings.
  kIdContentEncoding = 0x6240,
  kIdContentEncodingOrder = 0x5031,
  kIdContentEncodingType = 0x5033,
  kIdContentCompression = 0x5034,
  kIdContentCompAlgo = 0x4254,
  kIdContentCompSettings = 0x4255,
  kIdContentEncryption = 0x5035,
  // Cues.
  kIdCuePoint = 0xBB,
  kIdCueTime = 0xB3,
  kIdCueTrackPositions = 0xB7,
  kIdCueTrack = 0xF7,
  kIdCueClusterPosition = 0xF1,
  kIdCueBlockNumber = 0x5378,
  // Tags.
  kIdTag = 0x7373,
  kIdTargets = 0x63C0,
  kIdSimpleTag = 0x67C8,
  kIdTagName = 0x45A3,
  kIdTagLanguage = 0x447A,
  kIdTagString = 0x4487,
};

// The children of a Segment that end a Cluster of unknown size.
bool is_top_level_id(uint32_t id);

// Leading zero bits of a byte (8 for zero).
inline uint32_t clz8(uint8_t b) { return static_cast<uint32_t>(std::countl_zero(b)); }
// Big-endian unsigned value of up to 8 bytes; 0 for a length of 0 or less.
inline uint64_t b2v_u64(const uint8_t* p, int32_t length) {
  if (!p || length <= 0) return 0;
  uint64_t v = 0;
  for (int32_t i = 0; i < length; ++i) v = (v << 8) | p[i];
  return v;
}

// Element reading goes through the shared host reader (own position,
// lazy seeks, exact reads, optional read-ahead).
using HostReader = zen::HostReader;

// An element header as read.
struct Header {
  uint32_t id = 0;
  uint64_t size = 0;
  uint64_t start = 0;  // first ID byte
  uint64_t data = 0;   // first data byte
  bool unknown_size = false;  // the all-ones value of its length
  // First byte after the data; UINT64_MAX when that wraps around.
  uint64_t end() const { return size > UINT64_MAX - data ? UINT64_MAX : data + size; }
};

// An ID of 1-4 bytes. R is the host reader or a stream's source.
template <class R>
bool read_id(R& r, uint32_t& id) {
  uint8_t b[4];
  if (!r.read_u8(b[0]) || b[0] == 0) return false;
  const uint32_t extra = clz8(b[0]);
  if (extra > 3 || !r.read(b + 1, extra)) return false;
  id = static_cast<uint32_t>(b2v_u64(b, static_cast<int32_t>(extra + 1)));
  return true;
}
// A variable-length number of 1..max_len bytes with its marker bit removed.
template <class R>
bool read_vint(R& r, int max_len, uint64_t& value, int* length = nullptr, bool* all_ones = nullptr) {
  uint8_t b[8];
  if (!r.read_u8(b[0]) || b[0] == 0) return false;
  const uint32_t extra = clz8(b[0]);
  if (static_cast<int>(extra) >= max_len || !r.read(b + 1, extra)) return false;
  b[0] &= static_cast<uint8_t>(0x7F >> extra);
  value = b2v_u64(b, static_cast<int32_t>(extra + 1));
  if (length) *length = static_cast<int>(extra + 1);
  if (all_ones) *all_ones = value == (uint64_t{1} << (7 * (extra + 1))) - 1;
  return true;
}
// ID and a size of 1-8 bytes, byte by byte.
template <class R>
bool read_header_bytes(R& r, Header& h) {
  h.start = r.pos();
  if (!read_id(r, h.id)) return false;
  if (!read_vint(r, 8, h.size, nullptr, &h.unknown_size)) return false;
  h.data = r.pos();
  return true;
}
template <class R>
bool read_header(R& r, Header& h) {
  return read_header_bytes(r, h);
}
// From a source's window when the longest header fits in it (the common
// case on the read path); anything else, failures included, byte by byte.
template <>
inline bool read_header<Source>(Source& r, Header& h) {
  const std::span<const uint8_t> w = r.fill_window();
  if (w.size() >= 12 && w[0] != 0) {
    const uint32_t id_len = clz8(w[0]) + 1;
    if (id_len <= 4 && w[id_len] != 0) {
      const uint32_t extra = clz8(w[id_len]);
      uint64_t size = w[id_len] & (0x7F >> extra);
      for (uint32_t i = 1; i <= extra; ++i) size = (size << 8) | w[id_len + i];
      h.start = r.pos();
      h.id = static_cast<uint32_t>(b2v_u64(w.data(), static_cast<int32_t>(id_len)));
      h.size = size;
      h.unknown_size = size == (uint64_t{1} << (7 * (extra + 1))) - 1;
      r.seek(h.start + id_len + extra + 1);
      h.data = r.pos();
      return true;
    }
  }
  return read_header_bytes(r, h);
}
// Unsigned integer element of at most 8 bytes.
template <class R>
bool read_uint(R& r, uint64_t size, uint64_t& value) {
  uint8_t b[8];
  if (size > 8 || !r.read(b, static_cast<size_t>(size))) return false;
  value = b2v_u64(b, static_cast<int32_t>(size));
  return true;
}
// 4- or 8-byte float; another size is passed over and `valid` cleared.
bool read_float(HostReader& r, uint64_t size, double& value, bool& valid);
// A string of at most cap - 1 bytes, NUL-terminated.
bool read_string(HostReader& r, uint64_t size, char* dst, size_t cap);

// ID and size from memory: the header's length, or -1 when it does not fit.
int32_t header_from_buffer(std::span<const uint8_t> buf, uint32_t& id, uint64_t& size);

}  // namespace zen::mkv
