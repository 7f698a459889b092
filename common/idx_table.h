// The key-frame index-table protocol shared by the container readers:
// a size query with a NULL buffer, a buffer-too-small code, and entries of
// 16 bytes {u32 number, i64 time}.
#pragma once

#include <cstdint>
#include <span>

#include "zendra/zendra.h"

namespace zen {

struct IdxTableCodes {
  int32_t too_small;  // the family's buffer-too-small code
  int32_t no_index;   // the family's no-index code
};

// Reports the table of `entries` through the protocol. A NULL `bytes` or
// `count` is skipped. An empty table is the family's no-index result.
int32_t deliver_idx_table(std::span<const zen_idx_entry> entries, zen_idx_entry* out, uint32_t buf_size,
                          uint32_t* bytes, uint32_t* count, IdxTableCodes codes);

}  // namespace zen
