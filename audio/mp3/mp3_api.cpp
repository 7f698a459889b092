// C entry points of the MPEG audio reader: handle checks and codes only.
#include "audio/mp3/mp3_reader.h"
#include "common/handle.h"

using zen::mp3::Reader;

namespace {

Reader* reader(void* handle) { return zen::from_handle<Reader>(handle, ZEN_TAG_MP3); }

// Shared path of the calls that return a code: body runs only when the handle resolves to a
// reader, and inside guard, which gets the out-of-memory code for both of its code arguments.
template <class F>
int32_t run(void* handle, F&& body) {
  Reader* r = reader(handle);
  if (!r) return SMP123FD_ERR_HANDLE;
  return zen::guard(SMP123FD_ERR_NOMEM, SMP123FD_ERR_NOMEM, [&] { return body(*r); });
}

}  // namespace

extern "C" {

ZEN_API void* smp123fd_create(const zen_host_io* io, const int64_t* duration_hint, zen_mp3_info* info,
                              int32_t* err) {
  // Cleared before anything can fail, so the caller sees an empty record whenever no handle is
  // returned.
  if (info) *info = zen_mp3_info{};
  Reader* r = zen::make_object<Reader>(ZEN_TAG_MP3);
  if (!r) {
    zen::set_err(err, SMP123FD_ERR_NOMEM);
    return nullptr;
  }
  const int32_t rc = zen::guard(SMP123FD_ERR_NOMEM, SMP123FD_ERR_NOMEM,
                                [&] { return zen::mp3::open(*r, io, duration_hint); });
  if (rc != SMP123FD_OK) {
    // open may have stopped halfway, so close has to cope with a partly set up reader, and it must
    // run before the object is destroyed.
    zen::mp3::close(*r);
    zen::destroy_object(r);
    zen::set_err(err, rc);
    return nullptr;
  }
  if (info) *info = r->info;
  zen::set_err(err, SMP123FD_OK);
  return r;
}

ZEN_API int32_t smp123fd_get_frm(void* handle, uint8_t* buf, uint32_t buf_size, uint32_t* size, int64_t* pts,
                                 int64_t* next_pts) {
  return run(handle, [&](Reader& r) { return zen::mp3::next_frame(r, buf, buf_size, size, pts, next_pts); });
}

ZEN_API int32_t smp123fd_seek(void* handle, const int64_t* target, int64_t* actual) {
  // A null target gives the same code as a bad handle; actual is passed on unchecked.
  return run(handle, [&](Reader& r) { return target ? zen::mp3::seek(r, *target, actual) : SMP123FD_ERR_HANDLE; });
}

ZEN_API void smp123fd_delete(void* handle) {
  Reader* r = reader(handle);
  if (!r) return;
  zen::mp3::close(*r);
  zen::destroy_object(r);
}

ZEN_API int32_t smp123fd_get_info(void* handle, zen_mp3_info* info) {
  return run(handle, [&](Reader& r) {
    // The scan runs on each call, even with a null info, and the record is copied after it to hold
    // what the scan left in the reader.
    const int32_t rc = zen::mp3::scan(r);
    if (rc == SMP123FD_OK && info) *info = r.info;
    return rc;
  });
}

ZEN_API int32_t smp123fd_seek_frm(void* handle, zen_mp3_frame* frame) {
  return run(handle, [&](Reader& r) {
    // The search fills a local frame, so the caller's frame changes only on success; a null frame
    // still runs the search.
    zen_mp3_frame f{};
    const int32_t rc = zen::mp3::find_frame(r, f);
    if (rc == SMP123FD_OK && frame) *frame = f;
    return rc;
  });
}

ZEN_API int32_t smp123fd_add_idx(void* handle, const int64_t* time, const int64_t* position) {
  return run(handle, [&](Reader& r) {
    if (!time || !position) return SMP123FD_ERR_HANDLE;
    return zen::mp3::add_point(r, *time, *position);
  });
}

ZEN_API int32_t smp123fd_parse_id3v1(void* handle) {
  return run(handle, [&](Reader& r) { return zen::mp3::parse_id3v1(r); });
}

ZEN_API int32_t smp123fd_parse_id3v2(void* handle) {
  return run(handle, [&](Reader& r) { return zen::mp3::parse_id3v2(r); });
}

}  // extern "C"
