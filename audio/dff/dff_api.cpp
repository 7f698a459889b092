// C entry points of the DFF reader: handle checks and codes only.
#include "audio/dff/dff_reader.h"
#include "common/handle.h"

using zen::dff::Reader;

namespace {

// The entry points that take a handle get their object here and test the result for null before
// they touch it.
Reader* reader(void* handle) { return zen::from_handle<Reader>(handle, ZEN_TAG_DFF); }

// The step functions read at the host position.
template <class F>
int32_t at_position(void* handle, F&& step) {
  Reader* r = reader(handle);
  if (!r) return SDFFFD_ERR_HANDLE;
  return zen::guard(SDFFFD_ERR_NOMEM, SDFFFD_ERR_HANDLE, [&] {
    int64_t pos = 0;
    // A negative position is refused before the cast, which would turn it into a huge unsigned
    // offset.
    if (!r->file.tell(pos) || pos < 0) return SDFFFD_ERR_HOST;
    return step(*r, static_cast<uint64_t>(pos));
  });
}

// The array type takes exactly four characters and the terminator, so a three-letter id must carry
// its trailing space ("DSD ") to compile. parse_one leaves the file at the end of the chunk, and
// the next step call starts from there.
int32_t chunk_step(void* handle, const char (&id)[5]) {
  return at_position(handle, [&](Reader& r, uint64_t pos) { return zen::dff::parse_one(r, pos, zen::fourcc(id)); });
}

}  // namespace

extern "C" {

ZEN_API void* sdfffd_create(const zen_host_io* io, int64_t* duration_hint, zen_dff_info* info, int32_t* err) {
  // The result struct is required. It is cleared before anything else can fail, so a failure after
  // this test leaves the caller a zeroed info.
  if (!info) {
    zen::set_err(err, SDFFFD_ERR_NOMEM);
    return nullptr;
  }
  *info = zen_dff_info{};
  Reader* r = zen::make_object<Reader>(ZEN_TAG_DFF);
  if (!r) {
    zen::set_err(err, SDFFFD_ERR_NOMEM);
    return nullptr;
  }
  // duration_hint goes both ways: a nonzero value on entry replaces the computed duration, and on
  // success it receives the one in use.
  const int32_t rc =
      zen::guard(SDFFFD_ERR_NOMEM, SDFFFD_ERR_NOMEM, [&] { return zen::dff::open(*r, io, duration_hint); });
  if (rc < 0) {
    // open can fail with the host file already open, so close runs before the object is destroyed.
    zen::dff::close(*r);
    zen::destroy_object(r);
    zen::set_err(err, rc);
    return nullptr;
  }
  *info = r->info;
  // From here the caller owns the object and releases it through sdfffd_delete.
  zen::set_err(err, SDFFFD_OK);
  return r;
}

ZEN_API int32_t sdfffd_get_info(void* handle, zen_dff_info* info) {
  Reader* r = reader(handle);
  if (!r || !info) return SDFFFD_ERR_HANDLE;
  *info = r->info;
  return SDFFFD_OK;
}

ZEN_API int32_t sdfffd_get_frm(void* handle, uint8_t* buf, uint32_t buf_size, int32_t* size, int64_t* pts,
                               int64_t* next_pts) {
  Reader* r = reader(handle);
  if (!r) return SDFFFD_ERR_HANDLE;
  // No position is passed in: next_block takes it from the host file, so whatever moved the file
  // last decides which block comes next.
  return zen::guard(SDFFFD_ERR_NOMEM, SDFFFD_ERR_HANDLE,
                    [&] { return zen::dff::next_block(*r, buf, buf_size, size, pts, next_pts); });
}

ZEN_API int32_t sdfffd_seek(void* handle, const int64_t* target, int64_t* actual) {
  Reader* r = reader(handle);
  // The target is required, while a null `actual` only means that the reached time isn't reported.
  if (!r || !target) return SDFFFD_ERR_HANDLE;
  return zen::dff::seek(*r, *target, actual);
}

ZEN_API void sdfffd_delete(void* handle) {
  Reader* r = reader(handle);
  if (!r) return;
  zen::dff::close(*r);
  zen::destroy_object(r);
}

ZEN_API int32_t sdfffd_check_dff(void* handle) { return at_position(handle, zen::dff::check_header); }
// The walk stops at frm8_end, which check_header sets; create has already run it once, and
// sdfffd_check_dff sets it anew.
ZEN_API int32_t sdfffd_parse_chunk(void* handle) { return at_position(handle, zen::dff::walk); }
ZEN_API int32_t sdfffd_parse_chunk_FVER(void* handle) { return chunk_step(handle, "FVER"); }
ZEN_API int32_t sdfffd_parse_chunk_PROP(void* handle) { return chunk_step(handle, "PROP"); }
// A reader from create already knows its sound data, so on it the DSD and DST steps keep the old
// bounds and only move the file past the chunk.
ZEN_API int32_t sdfffd_parse_chunk_DSD(void* handle) { return chunk_step(handle, "DSD "); }
ZEN_API int32_t sdfffd_parse_chunk_DST(void* handle) { return chunk_step(handle, "DST "); }
ZEN_API int32_t sdfffd_parse_chunk_DSTI(void* handle) { return chunk_step(handle, "DSTI"); }
ZEN_API int32_t sdfffd_parse_chunk_DIIN(void* handle) { return chunk_step(handle, "DIIN"); }
ZEN_API int32_t sdfffd_parse_chunk_COMT(void* handle) { return chunk_step(handle, "COMT"); }
ZEN_API int32_t sdfffd_parse_chunk_MANF(void* handle) { return chunk_step(handle, "MANF"); }

}  // extern "C"
