/*
 * Ties flac to open, which creates a handle, queries its format and wraps it in a SingleStream
 * built on Api.
 */
#include "bench/reader.h"
#include "zendra/flac.h"

namespace bench {
namespace {

struct Api {
  static constexpr int32_t kTooSmall = SFLACFD_ERR_BUF_SMALL;
  static constexpr int32_t kSkipped = SFLACFD_ERR_FRAME_SIZE;
  static constexpr auto get_frm = &sflacfd_get_frm;
  static constexpr auto seek = &sflacfd_seek;
  static constexpr auto close = &sflacfd_delete;
};

std::unique_ptr<Reader> open(const zen_host_io* io) {
  zen_flac_info info{};
  int32_t err = 0;
  void* h = sflacfd_create(io, nullptr, &info, &err);
  if (!h) return nullptr;
  uint8_t cfg[64];
  uint32_t cfg_size = 0;
  // The first call passes no buffer and gets the size alone; the second runs if that fits. A size
  // of 64 is fetched, 65 is not.
  sflacfd_get_fmt(h, nullptr, &cfg_size);
  if (cfg_size <= sizeof cfg) sflacfd_get_fmt(h, cfg, &cfg_size);
  return std::make_unique<SingleStream<Api>>(h, info.duration);
}

const Registrar kReg{{"flac", {"flac"}, &open}};

}  // namespace
}  // namespace bench
