// C entry points of the QCP reader: handle checks and codes only.
#include "audio/qcp/qcp_reader.h"
#include "common/cursor.h"
#include "common/handle.h"

using zen::qcp::Reader;

namespace {

// Every entry point that takes a handle goes through this check and answers null with
// SQCPFD_ERR_HANDLE, except sqcpfd_delete, which then does nothing.
Reader* reader(void* handle) { return zen::from_handle<Reader>(handle, ZEN_TAG_QCP); }

// The step functions read at the reader's position.
template <class F>
int32_t at_position(void* handle, F&& step) {
  Reader* r = reader(handle);
  if (!r) return SQCPFD_ERR_HANDLE;
  // The position is wherever the last read or seek left the shared HostReader, so calls build on
  // each other: check_header leaves it just past the 12-byte RIFF header, where parse_chunks or a
  // chunk step can start. sqcpfd_get_frm moves it too.
  return zen::guard(SQCPFD_ERR_NOMEM, SQCPFD_ERR_HANDLE, [&] { return step(*r, r->in.pos()); });
}

// The id must be in lower case, because parse_one folds only the file's id before it compares.
// parse_one moves to the chunk's end even when the handler returns an error, so the next step call
// starts at the following chunk.
int32_t chunk_step(void* handle, const char (&id)[5]) {
  return at_position(handle, [&](Reader& r, uint64_t pos) { return zen::qcp::parse_one(r, pos, zen::fourcc(id)); });
}

}  // namespace

extern "C" {

ZEN_API void* sqcpfd_create(const zen_host_io* io, const int64_t* duration_hint, zen_qcp_info* info,
                            int32_t* err) {
  // Cleared first, so a failed create leaves zeros in the caller's struct.
  if (info) *info = zen_qcp_info{};
  Reader* r = zen::make_object<Reader>(ZEN_TAG_QCP);
  if (!r) {
    zen::set_err(err, SQCPFD_ERR_NOMEM);
    return nullptr;
  }
  // open takes 0 as no hint and works the duration out from the packet count, so a null pointer
  // and a hint of 0 have the same effect.
  const int64_t hint = duration_hint ? *duration_hint : 0;
  const int32_t rc = zen::guard(SQCPFD_ERR_NOMEM, SQCPFD_ERR_NOMEM, [&] { return zen::qcp::open(*r, io, hint); });
  if (rc < 0) {
    zen::qcp::close(*r);
    zen::destroy_object(r);
    zen::set_err(err, rc);
    return nullptr;
  }
  if (info) *info = r->info;
  zen::set_err(err, SQCPFD_OK);
  return r;
}

ZEN_API int32_t sqcpfd_get_info(void* handle, zen_qcp_info* info) {
  Reader* r = reader(handle);
  if (!r || !info) return SQCPFD_ERR_HANDLE;
  *info = r->info;
  return SQCPFD_OK;
}

ZEN_API int32_t sqcpfd_get_frm(void* handle, uint8_t* buf, int32_t buf_size, int32_t* size, int64_t* pts,
                               int64_t* end) {
  Reader* r = reader(handle);
  if (!r) return SQCPFD_ERR_HANDLE;
  return zen::guard(SQCPFD_ERR_NOMEM, SQCPFD_ERR_HANDLE,
                    [&] { return zen::qcp::next_packets(*r, buf, buf_size, size, pts, end); });
}

ZEN_API int32_t sqcpfd_seek(void* handle, const int64_t* time, int64_t* actual) {
  Reader* r = reader(handle);
  if (!r || !time) return SQCPFD_ERR_HANDLE;
  return zen::guard(SQCPFD_ERR_NOMEM, SQCPFD_ERR_HANDLE, [&] { return zen::qcp::seek(*r, *time, actual); });
}

ZEN_API void sqcpfd_delete(void* handle) {
  Reader* r = reader(handle);
  if (!r) return;
  zen::qcp::close(*r);
  zen::destroy_object(r);
}

ZEN_API int32_t sqcpfd_check_qcp(void* handle) { return at_position(handle, zen::qcp::check_header); }
ZEN_API int32_t sqcpfd_parse_meta(void* handle) { return at_position(handle, zen::qcp::parse_chunks); }
ZEN_API int32_t sqcpfd_parse_meta_FMT(void* handle) { return chunk_step(handle, "fmt "); }
ZEN_API int32_t sqcpfd_parse_meta_VRAT(void* handle) { return chunk_step(handle, "vrat"); }
ZEN_API int32_t sqcpfd_parse_meta_OFFS(void* handle) { return chunk_step(handle, "offs"); }
ZEN_API int32_t sqcpfd_parse_meta_CNFG(void* handle) { return chunk_step(handle, "cnfg"); }
ZEN_API int32_t sqcpfd_parse_meta_LABL(void* handle) { return chunk_step(handle, "labl"); }
ZEN_API int32_t sqcpfd_parse_meta_TEXT(void* handle) { return chunk_step(handle, "text"); }
ZEN_API int32_t sqcpfd_parse_meta_DATA(void* handle) { return chunk_step(handle, "data"); }
ZEN_API int32_t sqcpfd_make_OFFS(void* handle) {
  // Independent of the current position: build_offsets scans from data_start, so the fmt and data
  // chunks must have been parsed before. It drops the present table first.
  Reader* r = reader(handle);
  if (!r) return SQCPFD_ERR_HANDLE;
  return zen::guard(SQCPFD_ERR_NOMEM, SQCPFD_ERR_HANDLE, [&] { return zen::qcp::build_offsets(*r); });
}

}  // extern "C"
