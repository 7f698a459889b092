/*
 * Ties amr and awb to open, which turns a created handle and its duration into a SingleStream that
 * is given the library calls through Api.
 */
#include "bench/reader.h"
#include "zendra/amr.h"

namespace bench {
namespace {

struct Api {
  static constexpr int32_t kTooSmall = SAMRFD_ERR_BUF_SMALL;
  // Positive and still within int32_t: 1 << 30 is 1073741824.
  static constexpr int32_t kSkipped = 1 << 30;  // none
  static constexpr auto get_frm = &samrfd_get_frm;
  static constexpr auto seek = &samrfd_seek;
  static constexpr auto close = &samrfd_delete;
};

std::unique_ptr<Reader> open(const zen_host_io* io) {
  zen_amr_info info{};
  int32_t err = 0;
  void* h = samrfd_create(io, nullptr, &info, &err);
  if (!h) return nullptr;
  return std::make_unique<SingleStream<Api>>(h, info.duration);
}

const Registrar kReg{{"amr", {"amr", "awb"}, &open}};

}  // namespace
}  // namespace bench
