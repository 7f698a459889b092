// The block list behind the exported *_mblk_ functions: fixed-size elements
// in chained 4096-byte blocks, with a block index for binary search.
#pragma once

#include <cstdint>

#include "zendra/mblk.h"

namespace zen::mblk {

inline constexpr uint32_t kMaxElemSize = ZEN_MBLK_BLOCK_SIZE - ZEN_MBLK_HEADER_SIZE;

// Elements one block holds.
inline uint32_t per_block(uint32_t elem_size) { return kMaxElemSize / elem_size; }

int32_t init(zen_mblk* list, uint32_t elem_size);
void release(zen_mblk* list);
int32_t add(zen_mblk* list, const void* elem);
int32_t build_index(zen_mblk* list, zen_mblk_key_fn key);
void* find(const zen_mblk* list, int64_t target, zen_mblk_cmp_fn cmp);
void* nth(const zen_mblk* list, uint32_t n);
void* data_end(const zen_mblk* list);

}  // namespace zen::mblk
