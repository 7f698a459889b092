/*
 * Ties ape and mac to open, which wraps a created handle in a SingleStream; Api supplies the
 * library calls, with an adapter for the frame call.
 */
#include "bench/reader.h"
#include "zendra/ape.h"

namespace bench {
namespace {

struct Api {
  static constexpr int32_t kTooSmall = SAPEFD_ERR_SHORT;
  static constexpr int32_t kSkipped = 1 << 30;  // none
  // The library takes a zen_ape_frame pointer where Api takes bytes, so p must be aligned for that
  // type.
  static int32_t get_frm(void* h, uint8_t* p, uint32_t n, uint32_t* size, int64_t* pts, int64_t* end) {
    return sapefd_get_frm(h, reinterpret_cast<zen_ape_frame*>(p), n, size, pts, end);
  }
  static constexpr auto seek = &sapefd_seek;
  static constexpr auto close = &sapefd_delete;
};

std::unique_ptr<Reader> open(const zen_host_io* io) {
  zen_ape_info info{};
  int32_t err = 0;
  void* h = sapefd_create(io, nullptr, &info, &err);
  if (!h) return nullptr;
  return std::make_unique<SingleStream<Api>>(h, info.duration);
}

const Registrar kReg{{"ape", {"ape", "mac"}, &open}};

}  // namespace
}  // namespace bench
