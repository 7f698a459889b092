// C entry points of the FLAC reader: handle checks and codes only.
#include <cstring>

#include "audio/flac/flac_meta.h"
#include "audio/flac/flac_reader.h"
#include "common/handle.h"

using zen::flac::Reader;

namespace {

Reader* reader(void* handle) { return zen::from_handle<Reader>(handle, ZEN_TAG_FLAC); }

}  // namespace

extern "C" {

ZEN_API void* sflacfd_create(const zen_host_io* io, const int64_t* duration_hint, zen_flac_info* info,
                             int32_t* err) {
  // Cleared before any work, so a failed create leaves zeros in the caller's info and not old
  // values.
  if (info) *info = zen_flac_info{};
  Reader* r = zen::make_object<Reader>(ZEN_TAG_FLAC);
  if (!r) {
    zen::set_err(err, SFLACFD_ERR_NOMEM);
    return nullptr;
  }
  const int64_t hint = duration_hint ? *duration_hint : 0;
  const int32_t rc =
      zen::guard(SFLACFD_ERR_NOMEM, SFLACFD_ERR_NOMEM, [&] { return zen::flac::open(*r, io, hint); });
  // A failed open can leave the layer partly set up, so close has to run before destroy_object
  // frees the object that holds it.
  if (rc < 0) {
    zen::flac::close(*r);
    zen::destroy_object(r);
    zen::set_err(err, rc);
    return nullptr;
  }
  // Copied only once open has succeeded; the copy includes the tags pointer that open took from
  // the reader's tag record.
  if (info) *info = r->info;
  zen::set_err(err, SFLACFD_OK);
  return r;
}

ZEN_API int32_t sflacfd_get_info(void* handle, zen_flac_info* info) {
  Reader* r = reader(handle);
  if (!r) return SFLACFD_ERR_HANDLE;
  if (info) *info = r->info;
  return SFLACFD_OK;
}

ZEN_API int32_t sflacfd_get_fmt(void* handle, void* buf, uint32_t* size) {
  Reader* r = reader(handle);
  if (!r) return SFLACFD_ERR_HANDLE;
  // Without a STREAMINFO block there is no config: the size is 0 and the call still succeeds. No
  // buffer size is passed in, so a non-null buf must have room for SFLACFD_CONFIG_SIZE bytes; a
  // null buf asks for the size alone.
  zen::put(size, r->config ? SFLACFD_CONFIG_SIZE : 0u);
  if (buf && r->config) std::memcpy(buf, r->config.get(), SFLACFD_CONFIG_SIZE);
  return SFLACFD_OK;
}

ZEN_API int32_t sflacfd_get_frm(void* handle, uint8_t* buf, uint32_t buf_size, uint32_t* size, int64_t* pts,
                                int64_t* next_pts) {
  Reader* r = reader(handle);
  if (!r) return SFLACFD_ERR_HANDLE;
  return zen::flac::next_frame(*r, buf, buf_size, size, pts, next_pts);
}

ZEN_API int32_t sflacfd_seek(void* handle, const int64_t* target, int64_t* actual) {
  Reader* r = reader(handle);
  if (!r) return SFLACFD_ERR_HANDLE;
  // A null target means the start of the stream.
  return zen::flac::seek(*r, target ? *target : 0, actual);
}

ZEN_API void sflacfd_delete(void* handle) {
  Reader* r = reader(handle);
  // A handle that reader() turns down is ignored, as there is no code to return.
  if (!r) return;
  zen::flac::close(*r);
  zen::destroy_object(r);
}

// Works on a bare layer, not a handle, and moves it: on success it stands just past the marker,
// where the metadata blocks begin.
ZEN_API int32_t sflacfd_check_flac(zen_fal* fal) {
  if (!fal) return SFLACFD_ERR_NOT_FLAC;
  return zen::flac::check_flac(*fal);
}

ZEN_API int32_t sflacfd_parse_meta(void* handle) {
  Reader* r = reader(handle);
  if (!r) return SFLACFD_ERR_HANDLE;
  return zen::guard(SFLACFD_ERR_NOMEM, SFLACFD_ERR_NOMEM, [&] { return zen::flac::parse_meta(*r); });
}

ZEN_API int32_t sflacfd_find_frm(void* handle, uint32_t* frame_size, uint64_t* frame_number) {
  Reader* r = reader(handle);
  if (!r) return SFLACFD_ERR_HANDLE;
  // Leaves the layer at the start of the frame found, so a sflacfd_get_frm call that follows
  // returns this same frame.
  return zen::flac::find_frame(*r, frame_size, frame_number);
}

ZEN_API int32_t sflacfd_find_frm2(void* handle, uint32_t* frame_size, uint64_t* frame_number) {
  Reader* r = reader(handle);
  if (!r) return SFLACFD_ERR_HANDLE;
  return zen::flac::find_piece(*r, frame_size, frame_number);
}

ZEN_API int32_t sflacfd_find_prev_frm(void* handle, uint64_t* frame_number) {
  Reader* r = reader(handle);
  if (!r) return SFLACFD_ERR_HANDLE;
  return zen::flac::find_prev_frame(*r, frame_number);
}

ZEN_API int32_t parse_vorbis_comment(zen_fal* fal, uint32_t block_length, zen_tags* tags) {
  if (!fal || !tags) return SFLACFD_ERR_COMMENT;
  return zen::guard(SFLACFD_ERR_COMMENT, SFLACFD_ERR_COMMENT,
                    [&] { return zen::flac::parse_vorbis_comment_into(*fal, block_length, *tags); });
}

}  // extern "C"
