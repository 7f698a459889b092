// Drives the raw-syntax parser directly on arbitrary bytes; the first byte
// picks the sampling rate.
#include <cstdint>

#include "audio/aac/audio_config.h"
#include "zendra/aac.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const zen_aac_input in{data + 1, static_cast<uint32_t>(size - 1)};
  uint32_t bytes = 0, channels = 0;
  if (saacfd_saacd_pre(static_cast<int32_t>(zen::aac::kSampleRates[data[0] % zen::aac::kAdtsRateCount]), &in, &bytes, &channels) == 0) {
    if (bytes > in.size || channels == 0 || channels > 6) __builtin_trap();
  }
  return 0;
}
