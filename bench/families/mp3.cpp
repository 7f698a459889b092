/*
 * Ties mp3, mp2 and mp1 to open, which wraps a created handle and its duration in a SingleStream
 * built on Api.
 */
#include "bench/reader.h"
#include "zendra/mp3.h"

namespace bench {
namespace {

struct Api {
  static constexpr int32_t kTooSmall = SMP123FD_ERR_BUF_SMALL;
  static constexpr int32_t kSkipped = 1 << 30;  // none
  static constexpr auto get_frm = &smp123fd_get_frm;
  static constexpr auto seek = &smp123fd_seek;
  static constexpr auto close = &smp123fd_delete;
};

std::unique_ptr<Reader> open(const zen_host_io* io) {
  zen_mp3_info info{};
  int32_t err = 0;
  void* h = smp123fd_create(io, nullptr, &info, &err);
  if (!h) return nullptr;
  // Refills the same info after create, so the duration passed on below is read after this second
  // query.
  smp123fd_get_info(h, &info);
  return std::make_unique<SingleStream<Api>>(h, info.duration);
}

const Registrar kReg{{"mp3", {"mp3", "mp2", "mp1"}, &open}};

}  // namespace
}  // namespace bench
