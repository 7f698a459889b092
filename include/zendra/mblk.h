/*
 * libzendra: block list, a list of fixed-size elements kept in chained
 * 4096-byte blocks, with a block index for binary search.
 *
 * Each block is a 24-byte header {next block, previous block, u32 element
 * count} followed by (4096 - 24) / element size elements (254 of 16 bytes).
 * Elements are added in key order by the caller; after upd_meta has built the
 * block index {block, key of its first element} (only with two blocks or
 * more, and only once), elem_find searches the index for the block and then
 * the block for the element.
 *
 * The list exists under the prefix of each family that exports it
 * (smp4f_mblk_ for MP4): a family's C header declares its copy with
 * ZEN_MBLK_DECLARE(prefix) (or the _CORE and _META halves), and one source
 * file defines it with ZEN_MBLK_DEFINE (common/block_list.h).
 */
#ifndef ZENDRA_MBLK_H
#define ZENDRA_MBLK_H

#include "zendra/zendra.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZEN_MBLK_BLOCK_SIZE 4096u
#define ZEN_MBLK_HEADER_SIZE 24u

#define ZEN_MBLK_OK 0
#define ZEN_MBLK_ERR_ARG (-1)   /* NULL list or element, or an element size of 0 or above 4072 */
#define ZEN_MBLK_ERR_NOMEM (-5) /* a block or the block index could not be allocated */

typedef struct zen_mblk_block zen_mblk_block; /* one 4096-byte block */

typedef struct zen_mblk_index {
  zen_mblk_block* block;
  int64_t first_key; /* key of the block's first element */
} zen_mblk_index;

typedef struct zen_mblk {
  uint32_t block_count;
  uint32_t elem_count;
  uint32_t elem_size;
  uint32_t index_count; /* entries of index; 0 until upd_meta built it */
  zen_mblk_block* first;
  zen_mblk_block* last;
  zen_mblk_index* index;
} zen_mblk;

/* The key of an element, for the block index. */
typedef int64_t (*zen_mblk_key_fn)(const void* elem);
/* The caller's comparison of an element with the target: negative when the
 * element's key is below the target, 0 when equal, positive when above. */
typedef int32_t (*zen_mblk_cmp_fn)(const void* elem, int64_t target);

/* The operations every copy of the list exports. */
#define ZEN_MBLK_DECLARE_CORE(p)                                                                   \
  /* An empty list of elem_size-byte elements; ZEN_MBLK_ERR_ARG for a size of 0 or above 4072. */ \
  ZEN_API int32_t p##_ctor(zen_mblk* list, uint32_t elem_size);                                    \
  /* Frees every block and the index; the list is empty (and its element size kept). */            \
  ZEN_API void p##_dtor(zen_mblk* list);                                                           \
  /* Appends a copy of elem_size bytes; a new block when the last is full. */                      \
  ZEN_API int32_t p##_elem_add(zen_mblk* list, const void* elem);                                  \
  /* The last element whose key is at or below target (by cmp), or NULL when the first element's  \
   * key is above it or the list is empty. */                                                      \
  ZEN_API void* p##_elem_find(const zen_mblk* list, int64_t target, zen_mblk_cmp_fn cmp);          \
  /* Element n (0-based) in order of adding, or NULL. */                                           \
  ZEN_API void* p##_elem_nth(const zen_mblk* list, uint32_t n);                                    \
  /* The end of the used elements of the last block (where the next element goes), or NULL for   \
   * an empty list. */                                                                             \
  ZEN_API void* p##_data_end(const zen_mblk* list);

/* The block index built on request, and the element count (MP4, FLV). */
#define ZEN_MBLK_DECLARE_META(p)                                                                   \
  /* Builds the block index once, when the list has two blocks or more. */                         \
  ZEN_API int32_t p##_upd_meta(zen_mblk* list, zen_mblk_key_fn key);                               \
  ZEN_API uint32_t p##_elem_cnt(const zen_mblk* list);

#define ZEN_MBLK_DECLARE(p) \
  ZEN_MBLK_DECLARE_CORE(p)  \
  ZEN_MBLK_DECLARE_META(p)

ZEN_MBLK_DECLARE(smp4f_mblk)

#ifdef __cplusplus
}
static_assert(sizeof(zen_mblk) == 40);
static_assert(offsetof(zen_mblk, first) == 16);
static_assert(offsetof(zen_mblk, index) == 32);
static_assert(sizeof(zen_mblk_index) == 16);
#endif

#endif /* ZENDRA_MBLK_H */
