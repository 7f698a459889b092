/*
 * Keeps fixed-size elements in a doubly linked chain of heap blocks and looks them up by position
 * or by key. add copies elements in at the tail and opens a new block once the last one is full,
 * which lets nth compute an element's block by division. find relies on elements having been added
 * in ascending key order, since nothing here sorts them. build_index and rebuild_index store the
 * blocks' first keys in an array so that find can bisect over blocks before it bisects inside one.
 * release frees both the chain and that array.
 */
#include "common/block_list.h"

#include <cstring>
#include <new>

// One 4096-byte block: a 24-byte header, then the elements.
struct zen_mblk_block {
  zen_mblk_block* next;
  zen_mblk_block* prev;
  uint32_t count;
  uint32_t reserved;
  // Elements lie back to back from the start of data; whatever the division in per_block leaves
  // over at the end stays unused. With 16-byte elements a block holds 4072 / 16 = 254 of them.
  uint8_t data[zen::mblk::kMaxElemSize];
};
static_assert(sizeof(zen_mblk_block) == ZEN_MBLK_BLOCK_SIZE);
static_assert(offsetof(zen_mblk_block, data) == ZEN_MBLK_HEADER_SIZE);

namespace zen::mblk {
namespace {

// A list whose init failed has elem_size 0 and is turned away here, which also keeps per_block
// from dividing by zero.
bool usable(const zen_mblk* list) {
  return list && list->elem_size > 0 && list->elem_size <= kMaxElemSize;
}

uint8_t* elem_at(const zen_mblk* list, zen_mblk_block* b, uint32_t i) {
  return b->data + static_cast<size_t>(i) * list->elem_size;
}

// The last element of block b at or below target, or nullptr.
void* find_in_block(const zen_mblk* list, zen_mblk_block* b, int64_t target, zen_mblk_cmp_fn cmp) {
  uint32_t lo = 0, hi = b->count;  // the answer is below hi
  // Elements before lo are at or below target and those from hi on are above it. For keys 10, 20,
  // 30 and target 25, lo goes to 2, then hi to 2, and the element at index 1 (20) is returned.
  // Among equal keys the last one wins.
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (cmp(elem_at(list, b, mid), target) <= 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo == 0 ? nullptr : elem_at(list, b, lo - 1);
}

bool starts_at_or_below(const zen_mblk* list, zen_mblk_block* b, int64_t target, zen_mblk_cmp_fn cmp) {
  return b->count > 0 && cmp(elem_at(list, b, 0), target) <= 0;
}

}  // namespace

int32_t init(zen_mblk* list, uint32_t elem_size) {
  if (!list) return ZEN_MBLK_ERR_ARG;
  *list = zen_mblk{};
  if (elem_size == 0 || elem_size > kMaxElemSize) return ZEN_MBLK_ERR_ARG;
  list->elem_size = elem_size;
  return ZEN_MBLK_OK;
}

void release(zen_mblk* list) {
  if (!list) return;
  for (zen_mblk_block* b = list->first; b;) {
    // The link has to be read before the block that holds it is deleted.
    zen_mblk_block* next = b->next;
    delete b;
    b = next;
  }
  delete[] list->index;
  const uint32_t elem_size = list->elem_size;
  *list = zen_mblk{};
  // The element size survives, so the emptied list accepts add again without another init.
  list->elem_size = elem_size;
}

int32_t add(zen_mblk* list, const void* elem) {
  if (!usable(list) || !elem) return ZEN_MBLK_ERR_ARG;
  if (list->elem_count == UINT32_MAX) return ZEN_MBLK_ERR_NOMEM;
  zen_mblk_block* b = list->last;
  if (!b || b->count == per_block(list->elem_size)) {
    b = new (std::nothrow) zen_mblk_block;
    // Nothing has been linked or counted yet, so a failed allocation leaves the list as it was.
    if (!b) return ZEN_MBLK_ERR_NOMEM;
    b->next = nullptr;
    b->prev = list->last;
    b->count = 0;
    b->reserved = 0;
    if (list->last)
      list->last->next = b;
    else
      list->first = b;
    list->last = b;
    ++list->block_count;
  }
  std::memcpy(elem_at(list, b, b->count), elem, list->elem_size);
  ++b->count;
  ++list->elem_count;
  return ZEN_MBLK_OK;
}

int32_t build_index(zen_mblk* list, zen_mblk_key_fn key) {
  if (!usable(list) || !key) return ZEN_MBLK_ERR_ARG;
  // An index that exists is kept even if blocks were added since; find covers those by walking on
  // from the last indexed block.
  if (list->index || list->block_count < 2) return ZEN_MBLK_OK;  // built once, and only when it helps
  auto* index = new (std::nothrow) zen_mblk_index[list->block_count];
  if (!index) return ZEN_MBLK_ERR_NOMEM;
  uint32_t n = 0;
  for (zen_mblk_block* b = list->first; b && n < list->block_count; b = b->next)
    index[n++] = {b, key(elem_at(list, b, 0))};
  list->index = index;
  list->index_count = n;
  return ZEN_MBLK_OK;
}

int32_t rebuild_index(zen_mblk* list, zen_mblk_key_fn key) {
  if (!usable(list) || !key) return ZEN_MBLK_ERR_ARG;
  if (list->block_count < 2 || (list->index && list->index_count == list->block_count)) return ZEN_MBLK_OK;
  auto* index = new (std::nothrow) zen_mblk_index[size_t{list->block_count} * 2];
  if (!index) return ZEN_MBLK_ERR_NOMEM;
  // The old array goes only after the new one has been allocated, so find can go on using it when
  // memory runs out.
  delete[] list->index;
  uint32_t n = 0;
  for (zen_mblk_block* b = list->first; b && n < list->block_count; b = b->next)
    index[n++] = {b, key(elem_at(list, b, 0))};
  list->index = index;
  list->index_count = n;
  return ZEN_MBLK_OK;
}

void* find(const zen_mblk* list, int64_t target, zen_mblk_cmp_fn cmp) {
  if (!usable(list) || !cmp || !list->first) return nullptr;
  zen_mblk_block* b = nullptr;
  if (list->index && list->index_count > 0) {
    // The last indexed block whose first key is at or below the target.
    uint32_t lo = 0, hi = list->index_count;
    while (lo < hi) {
      const uint32_t mid = lo + (hi - lo) / 2;
      if (list->index[mid].first_key <= target)
        lo = mid + 1;
      else
        hi = mid;
    }
    // The target lies below the first key of the whole list, so no element qualifies.
    if (lo == 0) return nullptr;
    // The keys stored in the index must order elements the same way cmp does, or this picks a
    // block that find_in_block then searches in vain.
    b = list->index[lo - 1].block;
  } else {
    if (!starts_at_or_below(list, list->first, target, cmp)) return nullptr;
    b = list->first;
  }
  // Blocks added after the index was built, or a list without an index.
  while (b->next && starts_at_or_below(list, b->next, target, cmp)) b = b->next;
  return find_in_block(list, b, target, cmp);
}

void* nth(const zen_mblk* list, uint32_t n) {
  if (!usable(list) || n >= list->elem_count) return nullptr;
  const uint32_t per = per_block(list->elem_size);
  zen_mblk_block* b = list->first;
  // For 16-byte elements, n = 600 skips 600 / 254 = 2 blocks and takes element 600 % 254 = 92 of
  // the third.
  for (uint32_t skip = n / per; skip > 0 && b; --skip) b = b->next;
  if (!b || n % per >= b->count) return nullptr;
  return elem_at(list, b, n % per);
}

void* data_end(const zen_mblk* list) {
  if (!usable(list) || !list->last) return nullptr;
  // One past the last element added, so it must not be read as an element. When the last block is
  // full, the next add goes to a new block and not to this address.
  return elem_at(list, list->last, list->last->count);
}

void* first(const zen_mblk* list) { return nth(list, 0); }

void* next(const zen_mblk* list, const void* elem) {
  if (!usable(list) || !elem) return nullptr;
  const auto* e = static_cast<const uint8_t*>(elem);
  // An element doesn't know its block, so the chain is searched for the address range that holds
  // it; a full walk with next therefore costs more the further it gets.
  for (zen_mblk_block* b = list->first; b; b = b->next) {
    const uint8_t* begin = b->data;
    const uint8_t* end = elem_at(list, b, b->count);
    if (e < begin || e >= end) continue;
    // A pointer into the middle of an element is rejected.
    if (static_cast<size_t>(e - begin) % list->elem_size != 0) return nullptr;
    if (e + list->elem_size < end) return const_cast<uint8_t*>(e + list->elem_size);
    return b->next && b->next->count ? b->next->data : nullptr;
  }
  return nullptr;
}

bool dump(const zen_mblk* list, void* buf, uint64_t buf_size, uint64_t* bytes) {
  // The leading 4 bytes are the block count, written even for an unusable list, which dumps as a
  // single zero. Two blocks of 254 and 10 elements of 16 bytes need 4 + (4 + 4064) + (4 + 160) =
  // 4236 bytes.
  uint64_t need = 4;
  if (usable(list))
    for (zen_mblk_block* b = list->first; b; b = b->next) need += 4 + uint64_t{b->count} * list->elem_size;
  if (bytes) *bytes = need;
  if (!buf) return true;
  if (buf_size < need) return false;
  auto* out = static_cast<uint8_t*>(buf);
  const uint32_t blocks = usable(list) ? list->block_count : 0;
  std::memcpy(out, &blocks, 4);
  out += 4;
  if (!usable(list)) return true;
  for (zen_mblk_block* b = list->first; b; b = b->next) {
    std::memcpy(out, &b->count, 4);
    out += 4;
    const size_t n = size_t{b->count} * list->elem_size;
    if (n) std::memcpy(out, b->data, n);
    out += n;
  }
  return true;
}

}  // namespace zen::mblk
