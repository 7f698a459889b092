// The block list behind the exported *_mblk_ functions: fixed-size elements
// in chained 4096-byte blocks, with a block index for binary search.
//
// Each family that exports a copy declares it in its C header with
// ZEN_MBLK_DECLARE(prefix) and defines it in one source file:
//   ZEN_MBLK_DEFINE(smp4f_mblk, zen::mblk::kMp4)
// A family whose copy has other operations besides uses ZEN_MBLK_DEFINE_CORE
// and forwards its own to the functions below (first, next, dump ...).
#pragma once

#include <cstdint>

#include "zendra/mblk.h"

namespace zen::mblk {

// How one family's copy differs from the others.
struct MblkPolicy {
  int32_t oom_code;  // what elem_add returns when a block cannot be allocated
};
inline constexpr MblkPolicy kMp4{.oom_code = ZEN_MBLK_ERR_NOMEM};
inline constexpr MblkPolicy kFlv{.oom_code = ZEN_MBLK_ERR_NOMEM};
inline constexpr MblkPolicy kAvi{.oom_code = -1};

inline constexpr uint32_t kMaxElemSize = ZEN_MBLK_BLOCK_SIZE - ZEN_MBLK_HEADER_SIZE;

// Elements one block holds.
inline uint32_t per_block(uint32_t elem_size) { return kMaxElemSize / elem_size; }

int32_t init(zen_mblk* list, uint32_t elem_size);
void release(zen_mblk* list);
int32_t add(zen_mblk* list, const void* elem);
// Builds the block index once, when the list has two blocks or more.
int32_t build_index(zen_mblk* list, zen_mblk_key_fn key);
// Builds it again when blocks were added since (its storage sized for
// twice the blocks); the old index stays when memory runs out.
int32_t rebuild_index(zen_mblk* list, zen_mblk_key_fn key);
void* find(const zen_mblk* list, int64_t target, zen_mblk_cmp_fn cmp);
void* nth(const zen_mblk* list, uint32_t n);
void* data_end(const zen_mblk* list);
// The policy's result for add.
inline int32_t add(zen_mblk* list, const void* elem, const MblkPolicy& p) {
  const int32_t rc = add(list, elem);
  return rc == ZEN_MBLK_ERR_NOMEM ? p.oom_code : rc;
}
inline uint32_t count(const zen_mblk* list) { return list ? list->elem_count : 0; }

// Walking in order: the first element, and the one after elem (NULL at the
// end or for an element not in the list's used storage).
void* first(const zen_mblk* list);
void* next(const zen_mblk* list, const void* elem);
// Serialises the list: u32 block count, then per block u32 element count and
// its elements (host byte order). The size is stored in *bytes; with buf NULL
// or too small nothing is written and false is returned (a size query when
// buf is NULL returns true).
bool dump(const zen_mblk* list, void* buf, uint64_t buf_size, uint64_t* bytes);

}  // namespace zen::mblk

// The operations every copy exports.
#define ZEN_MBLK_DEFINE_CORE(p, policy)                                                                   \
  extern "C" {                                                                                            \
  ZEN_API int32_t p##_ctor(zen_mblk* list, uint32_t elem_size) { return zen::mblk::init(list, elem_size); } \
  ZEN_API void p##_dtor(zen_mblk* list) { zen::mblk::release(list); }                                       \
  ZEN_API int32_t p##_elem_add(zen_mblk* list, const void* elem) { return zen::mblk::add(list, elem, policy); } \
  ZEN_API void* p##_elem_find(const zen_mblk* list, int64_t target, zen_mblk_cmp_fn cmp) {                  \
    return zen::mblk::find(list, target, cmp);                                                            \
  }                                                                                                       \
  ZEN_API void* p##_elem_nth(const zen_mblk* list, uint32_t n) { return zen::mblk::nth(list, n); }           \
  ZEN_API void* p##_data_end(const zen_mblk* list) { return zen::mblk::data_end(list); }                    \
  }

// The block index on request and the element count (MP4, FLV).
#define ZEN_MBLK_DEFINE_META(p)                                                                            \
  extern "C" {                                                                                            \
  ZEN_API int32_t p##_upd_meta(zen_mblk* list, zen_mblk_key_fn key) { return zen::mblk::build_index(list, key); } \
  ZEN_API uint32_t p##_elem_cnt(const zen_mblk* list) { return zen::mblk::count(list); }                     \
  }

#define ZEN_MBLK_DEFINE(p, policy)   \
  ZEN_MBLK_DEFINE_CORE(p, policy) \
  ZEN_MBLK_DEFINE_META(p)
