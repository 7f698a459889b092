/*
 * Ties qcp to open, which wraps a created handle and its duration in a SingleStream; Api routes
 * the frame call through signed_sizes.
 */
#include "bench/reader.h"
#include "zendra/qcp.h"

namespace bench {
namespace {

struct Api {
  static constexpr int32_t kTooSmall = SQCPFD_ERR_BUF_SMALL;
  static constexpr int32_t kSkipped = 1 << 30;  // none
  static constexpr auto get_frm = &signed_sizes<&sqcpfd_get_frm>;  // packets until the buffer is full
  static constexpr auto seek = &sqcpfd_seek;
  static constexpr auto close = &sqcpfd_delete;
};

std::unique_ptr<Reader> open(const zen_host_io* io) {
  zen_qcp_info info{};
  int32_t err = 0;
  void* h = sqcpfd_create(io, nullptr, &info, &err);
  if (!h) return nullptr;
  // The handle passes to the SingleStream here; nothing in open closes it.
  return std::make_unique<SingleStream<Api>>(h, info.duration);
}

const Registrar kReg{{"qcp", {"qcp"}, &open}};

}  // namespace
}  // namespace bench
