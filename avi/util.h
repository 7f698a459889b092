// Small pieces of the AVI reader shared by its files: chunk ids from
// digits, the stream timing values, and the audio fields of a stream format.
#pragma once

#include <cstdint>

#include "avi/model.h"
#include "common/cursor.h"
#include "common/wave_format.h"

namespace zen::avi {

constexpr uint32_t fcc_of(char a, char b, char c, char d) {
  return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}
constexpr bool a_digit(uint8_t c) { return c >= '0' && c <= '9'; }

// The stream format read as a WAVEFORMATEX (all zero when shorter than one).
WaveFormat audio_format(Bytes strf);
// The stream format read as a BITMAPINFOHEADER (all zero when shorter than one).
BitmapInfo video_format(Bytes strf);

// scale x length x 10,000,000 / rate, saturating.
int64_t saturating_duration(uint32_t scale, uint32_t length, uint32_t rate);
// (rate + scale / 2) / scale, 0 when either is 0.
uint32_t frame_rate_of(const StreamHeader& h);
// The stream's clock from its header and format; false for audio without a format.
bool setup_clock(FrameClock& c, const Stream& s, const MainHeader& avih);

}  // namespace zen::avi
