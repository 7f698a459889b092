// The key-point list under this family's prefix: the shared block list,
// with the walking, index rebuild and dump operations the reader adds.
#include "common/block_list.h"
#include "zendra/avi.h"

ZEN_MBLK_DEFINE_CORE(savid_mblk, zen::mblk::kAvi)

extern "C" {

ZEN_API int32_t savid_mblk_update(zen_mblk* list, zen_mblk_key_fn key) { return zen::mblk::rebuild_index(list, key); }
ZEN_API void* savid_mblk_elem_first(const zen_mblk* list) { return zen::mblk::first(list); }
ZEN_API void* savid_mblk_elem_next(const zen_mblk* list, const void* elem) { return zen::mblk::next(list, elem); }
ZEN_API void* savid_mblk_data(const zen_mblk* list) { return zen::mblk::first(list); }

ZEN_API int32_t savid_mblk_dump(const zen_mblk* list, uint8_t* buf, uint32_t buf_size, uint32_t* bytes) {
  uint64_t need = 0;
  const bool ok = zen::mblk::dump(list, buf, buf_size, &need);
  if (bytes) *bytes = need > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(need);
  if (!list) return SAVID_ERR_ARG;
  return ok || !buf ? 0 : SAVID_ERR_BUF_SMALL;
}

}  // extern "C"
