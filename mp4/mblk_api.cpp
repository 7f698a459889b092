// The MP4 family's exported block list.
#include "common/block_list.h"

extern "C" {

ZEN_API int32_t smp4f_mblk_ctor(zen_mblk* list, uint32_t elem_size) { return zen::mblk::init(list, elem_size); }
ZEN_API void smp4f_mblk_dtor(zen_mblk* list) { zen::mblk::release(list); }
ZEN_API int32_t smp4f_mblk_elem_add(zen_mblk* list, const void* elem) { return zen::mblk::add(list, elem); }
ZEN_API int32_t smp4f_mblk_upd_meta(zen_mblk* list, zen_mblk_key_fn key) {
  return zen::mblk::build_index(list, key);
}
ZEN_API void* smp4f_mblk_elem_find(const zen_mblk* list, int64_t target, zen_mblk_cmp_fn cmp) {
  return zen::mblk::find(list, target, cmp);
}
ZEN_API void* smp4f_mblk_elem_nth(const zen_mblk* list, uint32_t n) { return zen::mblk::nth(list, n); }
ZEN_API uint32_t smp4f_mblk_elem_cnt(const zen_mblk* list) { return list ? list->elem_count : 0; }
ZEN_API void* smp4f_mblk_data_end(const zen_mblk* list) { return zen::mblk::data_end(list); }

}  // extern "C"
