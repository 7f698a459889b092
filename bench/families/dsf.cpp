/*
 * Ties dsf to open, which wraps a created handle and its duration in a SingleStream; Api routes
 * the frame call through signed_sizes.
 */
#include "bench/reader.h"
#include "zendra/dsf.h"

namespace bench {
namespace {

struct Api {
  static constexpr int32_t kTooSmall = 1 << 30;  // none: it reads what fits
  static constexpr int32_t kSkipped = 1 << 30;   // none
  static constexpr auto get_frm = &signed_sizes<&sdsffd_get_frm>;
  static constexpr auto seek = &sdsffd_seek;
  static constexpr auto close = &sdsffd_delete;
};

std::unique_ptr<Reader> open(const zen_host_io* io) {
  zen_dsf_info info{};
  int32_t err = 0;
  void* h = sdsffd_create(io, nullptr, &info, &err);
  // No handle means no Reader: the null return is the sole sign of failure, as err is not read.
  if (!h) return nullptr;
  return std::make_unique<SingleStream<Api>>(h, info.duration);
}

const Registrar kReg{{"dsf", {"dsf"}, &open}};

}  // namespace
}  // namespace bench
