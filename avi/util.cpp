/*
 * Turns raw AVI header fields into the values the reader works with, times being in units of 100
 * ns. A format that cannot be parsed comes back as an all-zero structure instead of an error, so
 * setup_clock tests separately that an audio stream has a format.
 */
#include "avi/util.h"

#include <limits>

namespace zen::avi {

WaveFormat audio_format(Bytes strf) {
  ByteCursor c(strf);
  return parse_wave_format(c).value_or(WaveFormat{});
}

BitmapInfo video_format(Bytes strf) {
  ByteCursor c(strf);
  return parse_bitmap_info(c).value_or(BitmapInfo{});
}

// The product can need 88 bits, hence the 128-bit type. Scale 1, length 250 and rate 25 give
// 100,000,000, which is 10 seconds.
int64_t saturating_duration(uint32_t scale, uint32_t length, uint32_t rate) {
  if (rate == 0) return 0;
  const unsigned __int128 v = static_cast<unsigned __int128>(scale) * length * 10'000'000u / rate;
  return v > static_cast<unsigned __int128>(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                                                : static_cast<int64_t>(v);
}

// Rounds to the nearest whole rate: 30000 over 1001 gives 30.
uint32_t frame_rate_of(const StreamHeader& h) {
  if (h.rate == 0 || h.scale == 0) return 0;
  return static_cast<uint32_t>((uint64_t{h.rate} + h.scale / 2) / h.scale);
}

bool setup_clock(FrameClock& c, const Stream& s, const MainHeader& avih) {
  c = FrameClock{};
  const bool audio = s.strh.type == kAuds;
  if (audio && !s.has_format) return false;
  if (audio) c.bytes_per_sec = audio_format(Bytes(s.format)).avg_bytes_per_sec;
  if (s.strh.rate != 0)
    c.frame_duration = static_cast<float>(s.strh.scale) * 1e7f / static_cast<float>(s.strh.rate);
  else
    c.frame_duration = 10.0f * static_cast<float>(avih.us_per_frame);
  c.counts_frames = audio ? (s.strh.sample_size == 0 && s.strh.scale > 1) : 1;
  return true;
}

}  // namespace zen::avi
