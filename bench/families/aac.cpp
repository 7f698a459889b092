/*
 * Ties the names aac, adts and adif to open, which creates a reader handle, asks it once for its
 * format and passes it with the duration to a SingleStream built on Api.
 */
#include "bench/reader.h"
#include "zendra/aac.h"

namespace bench {
namespace {

struct Api {
  static constexpr int32_t kTooSmall = SAACFD_ERR_BUF_SMALL;
  static constexpr int32_t kSkipped = SAACFD_ERR_NO_FRAME;
  static constexpr auto get_frm = &saacfd_get_frm;
  static constexpr auto seek = &saacfd_seek;
  static constexpr auto close = &saacfd_delete;
};

std::unique_ptr<Reader> open(const zen_host_io* io) {
  zen_aac_info info{};
  int32_t err = 0;
  void* h = saacfd_create(io, nullptr, &info, &err);
  if (!h) return nullptr;
  uint8_t asc[64];
  uint32_t asc_size = 0;
  // The bytes and the return code are dropped, so a failed query does not fail the open.
  saacfd_get_fmt(h, asc, sizeof asc, &asc_size);
  return std::make_unique<SingleStream<Api>>(h, info.duration);
}

const Registrar kReg{{"aac", {"aac", "adts", "adif"}, &open}};

}  // namespace
}  // namespace bench
