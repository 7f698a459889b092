// C entry points of the AMR reader: handle checks and codes only.
#include "audio/amr/amr_reader.h"
#include "common/handle.h"

using zen::amr::Reader;

namespace {

// A null result stands for a handle that is not an AMR reader, and callers test for it before they
// touch the object.
Reader* reader(void* handle) { return zen::from_handle<Reader>(handle, ZEN_TAG_AMR); }

int32_t nothing_to_do(void* handle) { return reader(handle) ? SAMRFD_OK : SAMRFD_ERR_HANDLE; }

}  // namespace

extern "C" {

ZEN_API void* samrfd_create(const zen_host_io* io, const int64_t* /*duration_hint*/, zen_amr_info* info,
                            int32_t* err) {
  if (info) *info = zen_amr_info{};
  Reader* r = zen::make_object<Reader>(ZEN_TAG_AMR);
  if (!r) {
    zen::set_err(err, SAMRFD_ERR_NOMEM);
    return nullptr;
  }
  const int32_t rc = zen::guard(SAMRFD_ERR_NOMEM, SAMRFD_ERR_NOMEM, [&] { return zen::amr::open(*r, io); });
  // open can fail after it has created the file layer, so the reader is closed before it is
  // destroyed. info was zeroed on entry and is filled only after success, so a failing call leaves
  // it zeroed.
  if (rc < 0) {
    zen::amr::close(*r);
    zen::destroy_object(r);
    zen::set_err(err, rc);
    return nullptr;
  }
  if (info) *info = r->info;
  zen::set_err(err, SAMRFD_OK);
  return r;
}

ZEN_API int32_t samrfd_get_frm(void* handle, uint8_t* buf, uint32_t buf_size, uint32_t* size, int64_t* pts,
                               int64_t* next_pts) {
  Reader* r = reader(handle);
  if (!r) return SAMRFD_ERR_HANDLE;
  return zen::amr::next_frame(*r, buf, buf_size, size, pts, next_pts);
}

ZEN_API int32_t samrfd_seek(void* handle, const int64_t* target, int64_t* actual) {
  Reader* r = reader(handle);
  if (!r) return SAMRFD_ERR_HANDLE;
  // A null target counts as 0, which rewinds to the first frame unless the reader already stands
  // there.
  return zen::amr::seek(*r, target ? *target : 0, actual);
}

ZEN_API int32_t samrfd_get_fmt(void* handle, void*, void*) { return nothing_to_do(handle); }

ZEN_API void samrfd_delete(void* handle) {
  Reader* r = reader(handle);
  if (!r) return;
  zen::amr::close(*r);
  zen::destroy_object(r);
}

}  // extern "C"
