/*
 * Ties dff to open, which wraps a created handle and its duration in a SingleStream; Api routes
 * the frame call through signed_sizes.
 */
#include "bench/reader.h"
#include "zendra/dff.h"

namespace bench {
namespace {

struct Api {
  static constexpr int32_t kTooSmall = SDFFFD_ERR_BUF_SMALL;
  static constexpr int32_t kSkipped = 1 << 30;  // none
  static constexpr auto get_frm = &signed_sizes<&sdfffd_get_frm>;  // one block
  static constexpr auto seek = &sdfffd_seek;
  static constexpr auto close = &sdfffd_delete;
};

std::unique_ptr<Reader> open(const zen_host_io* io) {
  zen_dff_info info{};
  int32_t err = 0;
  // Passed by address to create, so it must live through that call; it is not read afterwards.
  int64_t hint = 0;
  void* h = sdfffd_create(io, &hint, &info, &err);
  if (!h) return nullptr;
  return std::make_unique<SingleStream<Api>>(h, info.duration);
}

const Registrar kReg{{"dff", {"dff"}, &open}};

}  // namespace
}  // namespace bench
