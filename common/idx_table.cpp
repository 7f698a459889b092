#include "common/idx_table.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace zen {

int32_t deliver_idx_table(std::span<const zen_idx_entry> entries, zen_idx_entry* out, uint32_t buf_size,
                          uint32_t* bytes, uint32_t* count, IdxTableCodes codes) {
  if (entries.empty()) return codes.no_index;
  // Sizes are reported in u32: a table too large to describe cannot be handed out.
  constexpr uint64_t kMaxEntries = std::numeric_limits<uint32_t>::max() / sizeof(zen_idx_entry);
  if (entries.size() > kMaxEntries) return codes.too_small;
  const uint32_t n = static_cast<uint32_t>(entries.size());
  const uint32_t size = n * static_cast<uint32_t>(sizeof(zen_idx_entry));
  if (bytes) *bytes = size;
  if (count) *count = n;
  if (!out) return 0;
  if (buf_size < size) return codes.too_small;
  std::memcpy(out, entries.data(), size);
  return 0;
}

}  // namespace zen
