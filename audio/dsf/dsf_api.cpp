// C entry points of the DSF reader: handle checks and codes only.
#include "audio/dsf/dsf_reader.h"
#include "common/bits.h"
#include "common/handle.h"

using zen::dsf::Reader;

namespace {

// The tag keeps the two readers' handles apart; callers test the result for null before use.
Reader* reader(void* handle) { return zen::from_handle<Reader>(handle, ZEN_TAG_DSF); }

// The step functions read at the host position.
template <class F>
int32_t at_position(void* handle, F&& step) {
  Reader* r = reader(handle);
  if (!r) return SDSFFD_ERR_HANDLE;
  return zen::guard(SDSFFD_ERR_NOMEM, SDSFFD_ERR_HANDLE, [&] {
    int64_t pos = 0;
    // The position becomes unsigned below, so a negative one has to stop here.
    if (!r->file.tell(pos) || pos < 0) return SDSFFD_ERR_HOST;
    return step(*r, static_cast<uint64_t>(pos));
  });
}

}  // namespace

extern "C" {

// The duration hint is accepted but ignored, as the duration comes from the fmt chunk. info is
// optional here and is cleared first, so a failed create leaves it zeroed.
ZEN_API void* sdsffd_create(const zen_host_io* io, const int64_t* /*duration_hint*/, zen_dsf_info* info,
                            int32_t* err) {
  if (info) *info = zen_dsf_info{};
  Reader* r = zen::make_object<Reader>(ZEN_TAG_DSF);
  if (!r) {
    zen::set_err(err, SDSFFD_ERR_NOMEM);
    return nullptr;
  }
  const int32_t rc = zen::guard(SDSFFD_ERR_NOMEM, SDSFFD_ERR_NOMEM, [&] { return zen::dsf::open(*r, io); });
  if (rc < 0) {
    // A failed open may still hold the host file, hence close before the object is destroyed.
    zen::dsf::close(*r);
    zen::destroy_object(r);
    zen::set_err(err, rc);
    return nullptr;
  }
  if (info) *info = r->info;
  zen::set_err(err, SDSFFD_OK);
  return r;
}

ZEN_API int32_t sdsffd_get_info(void* handle, zen_dsf_info* info) {
  Reader* r = reader(handle);
  if (!r || !info) return SDSFFD_ERR_HANDLE;
  *info = r->info;
  return SDSFFD_OK;
}

ZEN_API int32_t sdsffd_get_frm(void* handle, uint8_t* buf, int32_t buf_size, int32_t* size, int64_t* pts,
                               int64_t* next_pts) {
  // The order of the tests shows in the result: a null buffer is an error even without a handle,
  // while a null handle with a valid buffer reads as the end of the stream.
  if (!buf) return SDSFFD_ERR_HANDLE;
  if (!handle) return SDSFFD_END;
  Reader* r = reader(handle);
  if (!r) return SDSFFD_ERR_HANDLE;
  return zen::guard(SDSFFD_ERR_NOMEM, SDSFFD_ERR_HANDLE,
                    [&] { return zen::dsf::next_piece(*r, buf, buf_size, size, pts, next_pts); });
}

ZEN_API int32_t sdsffd_seek(void* handle, const int64_t* target, int64_t* actual) {
  // As in sdsffd_get_frm, a null handle counts as the end and not as an error.
  if (!handle) return SDSFFD_END;
  Reader* r = reader(handle);
  if (!r || !target) return SDSFFD_ERR_HANDLE;
  return zen::dsf::seek(*r, *target, actual);
}

// Reverses the bits of each byte in place, so 0x01 becomes 0x80, and a second call restores the
// data. It needs no handle; a count of 0 or less leaves the buffer alone.
ZEN_API int32_t sdsffd_msb(uint8_t* buf, int32_t n) {
  if (!buf) return SDSFFD_ERR_NOMEM;
  if (n > 0) zen::reverse_bits(buf, static_cast<size_t>(n));
  return SDSFFD_OK;
}

ZEN_API void sdsffd_delete(void* handle) {
  Reader* r = reader(handle);
  if (!r) return;
  zen::dsf::close(*r);
  zen::destroy_object(r);
}

ZEN_API int32_t sdsffd_check_dsf(void* handle) { return at_position(handle, zen::dsf::read_dsd_chunk); }
ZEN_API int32_t sdsffd_parse_meta_FMT(void* handle) { return at_position(handle, zen::dsf::read_fmt_chunk); }
// On an open reader this sets new bounds for the sound data, which the following sdsffd_get_frm
// and sdsffd_seek calls then use.
ZEN_API int32_t sdsffd_parse_meta_DATA(void* handle) { return at_position(handle, zen::dsf::read_data_chunk); }
// Doesn't go through at_position, because the tag is found by the metadata offset from the DSD
// chunk and not by the file's position. Success is SDSFFD_ID3_READ.
ZEN_API int32_t sdsffd_parse_id3v2(void* handle) {
  Reader* r = reader(handle);
  if (!r) return SDSFFD_ERR_HANDLE;
  return zen::guard(SDSFFD_ERR_NOMEM, SDSFFD_ERR_HANDLE, [&] { return zen::dsf::read_id3v2(*r); });
}

}  // extern "C"

namespace zen::dsf {

// The pointer leads into the reader itself, so it must not be used after sdsffd_delete.
HostHandle* host_file_of(void* handle) {
  Reader* r = reader(handle);
  return r ? &r->file : nullptr;
}

}  // namespace zen::dsf
