// Drives the raw-syntax parser directly on arbitrary bytes; the first byte
// picks the sampling rate.
#include <cstdint>

#include "zendra/aac.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int32_t kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};
  if (size == 0) return 0;
  const zen_aac_input in{data + 1, static_cast<uint32_t>(size - 1)};
  uint32_t bytes = 0, channels = 0;
  if (saacfd_saacd_pre(kRates[data[0] % 12], &in, &bytes, &channels) == 0) {
    if (bytes > in.size || channels == 0 || channels > 6) __builtin_trap();
  }
  return 0;
}
