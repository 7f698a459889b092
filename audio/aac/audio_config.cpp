/*
 * Converts between AudioSpecificConfig bytes and the struct of that name. The parser reads object
 * type, rate and channel configuration first and gives up only if those are cut short. Explicit
 * SBR/PS signalling comes next and replaces the object type with the core's, which then decides
 * whether general audio fields follow. Last comes the optional trailing SBR/PS extension. The
 * helpers share one BitReader, so they must run in bitstream order, and they check failed() before
 * storing optional results. The builder packs the same leading fields into an integer and writes
 * it out big-endian.
 */
#include "audio/aac/audio_config.h"

#include "common/bits.h"

namespace zen::aac {
namespace {

constexpr uint32_t kSyncExtension = 0x2B7;    // backward-compatible SBR signalling
constexpr uint32_t kPsSyncExtension = 0x548;  // PS after it
constexpr uint32_t kObjectErBsac = 22;

uint32_t read_object_type(BitReader& r) {
  const uint32_t t = r.read(5);
  // The escape value 31 adds a 6-bit field, so escaped types span 32 to 95.
  return t == kObjectEscape ? 32 + r.read(6) : t;
}

uint32_t read_rate(BitReader& r, uint32_t& index) {
  index = r.read(4);
  return index == kExplicitRateIndex ? r.read(24) : sample_rate_of_index(index);
}

bool is_error_resilient(uint32_t t) { return (t >= 17 && t <= 27) || t == 39; }

// GASpecificConfig; false when it is cut short.
bool read_ga_config(BitReader& r, AudioSpecificConfig& c) {
  c.frame_length = r.read_bit() ? 960 : 1024;
  if (r.read_bit()) r.skip(14);  // core coder delay
  const bool extension = r.read_bit();
  if (r.failed()) return false;
  if (c.channel_config == 0) {
    // Read into a local first, so a truncated program configuration leaves has_program_config
    // false and channels at 0.
    const ProgramConfig pce = read_program_config(r);
    if (r.failed()) return false;
    c.has_program_config = true;
    c.program_config = pce;
    c.channels = pce.channels;
  }
  if (c.object_type == 6 || c.object_type == 20) r.skip(3);  // layer number
  if (extension) {
    if (c.object_type == kObjectErBsac) r.skip(5 + 11);  // sub-frames, layer length
    if (c.object_type == 17 || c.object_type == 19 || c.object_type == 20 || c.object_type == 23) r.skip(3);
    r.skip(1);  // extension flag 3
  }
  return !r.failed();
}

void read_sync_extension(BitReader& r, AudioSpecificConfig& c) {
  // 16 bits are the 11-bit sync word plus a 5-bit object type. Peeking leaves the position, and so
  // the reported bit count, unchanged when no extension follows.
  if (r.bits_left() < 16 || r.peek(11) != kSyncExtension) return;
  r.skip(11);
  const uint32_t ext = read_object_type(r);
  if (ext == kObjectSbr) {
    const bool sbr = r.read_bit();
    if (r.failed()) return;
    c.sbr = sbr ? 1 : 0;
    c.extension_object_type = kObjectSbr;
    if (sbr) {
      uint32_t index = 0;
      const uint32_t rate = read_rate(r, index);
      if (r.failed()) return;
      c.extension_sample_rate = rate;
      // 12 bits are the sync word plus the PS flag.
      if (r.bits_left() >= 12 && r.read(11) == kPsSyncExtension) {
        const bool ps = r.read_bit();
        if (!r.failed()) c.ps = ps ? 1 : 0;
      }
    }
  }
}

}  // namespace

bool has_ga_specific_config(uint32_t t) {
  switch (t) {
    case 1: case 2: case 3: case 4: case 6: case 7: case 17: case 19: case 20: case 21: case 22: case 23:
      return true;
    default:
      return false;
  }
}

std::optional<AudioSpecificConfig> parse_audio_specific_config(std::span<const uint8_t> bytes) {
  BitReader r(bytes);
  AudioSpecificConfig c;
  c.object_type = read_object_type(r);
  c.sample_rate = read_rate(r, c.sf_index);
  c.channel_config = r.read(4);
  if (r.failed()) return std::nullopt;
  c.channels = channels_of_config(c.channel_config);
  // Explicit (hierarchical) signalling: SBR or PS, the output rate, then the core.
  if (c.object_type == kObjectSbr || c.object_type == kObjectPs) {
    c.extension_object_type = kObjectSbr;
    c.sbr = 1;
    if (c.object_type == kObjectPs) c.ps = 1;
    uint32_t index = 0;
    const uint32_t ext_rate = read_rate(r, index);
    const uint32_t core = read_object_type(r);
    // Cut short here, the object type stays 5 or 29 and the extension rate stays 0, but SBR
    // remains marked present.
    if (r.failed()) {
      c.bits = r.bit_position();
      return c;
    }
    c.extension_sample_rate = ext_rate;
    c.object_type = core;
    if (core == kObjectErBsac) r.skip(4);  // extension channel configuration
  }
  if (has_ga_specific_config(c.object_type) && read_ga_config(r, c)) {
    if (is_error_resilient(c.object_type)) r.skip(2);  // error protection configuration
    // Explicit signalling has already set the SBR fields, so the trailing extension is read only
    // without it.
    if (!r.failed() && c.extension_object_type != kObjectSbr) read_sync_extension(r, c);
  }
  // After a failed read, bits keeps its initial 0.
  c.bits = r.failed() ? c.bits : r.bit_position();
  return c;
}

size_t build_audio_specific_config(uint32_t object_type, uint32_t sample_rate, uint32_t channel_config,
                                   std::span<uint8_t> out) {
  if (object_type == 0 || object_type > 95 || channel_config > 15 || sample_rate == 0 || sample_rate >= (1u << 24))
    return 0;
  // 64 bits suffice: the longest case is an escaped type with an explicit rate, 5 + 6 + 4 + 24 + 4
  // = 43 bits, or 6 bytes.
  uint64_t acc = 0;
  uint32_t nbits = 0;
  const auto put = [&](uint32_t v, uint32_t n) {
    acc = (acc << n) | (v & ((1u << n) - 1));
    nbits += n;
  };
  if (object_type < kObjectEscape) {
    put(object_type, 5);
  } else {
    put(kObjectEscape, 5);
    put(object_type - 32, 6);
  }
  const int32_t index = index_of_sample_rate(sample_rate);
  if (index >= 0) {
    put(static_cast<uint32_t>(index), 4);
  } else {
    put(kExplicitRateIndex, 4);
    put(sample_rate, 24);
  }
  put(channel_config, 4);
  if (has_ga_specific_config(object_type)) put(0, 3);  // frame length 1024, no core coder, no extension
  const size_t size = (nbits + 7) / 8;
  if (size > out.size()) return 0;
  // Left-aligns the fields, padding the last byte with zero bits. Type 2, 44100 Hz, 2 channels
  // gives 00010 0100 0010 000, exactly 16 bits: 0x12 0x10.
  acc <<= size * 8 - nbits;
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(acc >> (8 * (size - 1 - i)));
  return size;
}

}  // namespace zen::aac
