#include "common/host_io.h"

#include <algorithm>

namespace zen {

size_t read_full(const zen_host_io& io, void* handle, void* dst, size_t n) {
  constexpr size_t kMaxAsk = size_t{1} << 30;  // fits the host's int32 result
  if (!io.read || !handle || !dst) return 0;
  auto* p = static_cast<uint8_t*>(dst);
  size_t got = 0;
  while (got < n) {
    const auto ask = static_cast<uint32_t>(std::min(n - got, kMaxAsk));
    const int32_t rc = io.read(handle, p + got, ask);
    if (rc <= 0) break;
    got += std::min<size_t>(static_cast<size_t>(rc), ask);  // a host claiming more than asked is held to it
  }
  return got;
}

}  // namespace zen
