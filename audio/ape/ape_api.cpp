// C entry points of the APE reader and its text helpers: handle checks and
// codes only.
#include "audio/ape/ape_reader.h"
#include "audio/ape/ape_text.h"
#include "audio/dsf/dsf_reader.h"
#include "common/handle.h"

using zen::ape::Reader;

namespace {

Reader* reader(void* handle) { return zen::from_handle<Reader>(handle, ZEN_TAG_APE); }

// Shared path of the handle calls: an unknown handle gives SAPEFD_ERR_HANDLE without running body,
// and otherwise body's code is the result. The guard around it keeps the step's exceptions from
// crossing the C boundary.
template <class F>
int32_t with_reader(void* handle, F&& body) {
  Reader* r = reader(handle);
  if (!r) return SAPEFD_ERR_HANDLE;
  return zen::guard(SAPEFD_ERR_NOMEM, SAPEFD_ERR_HANDLE, [&] { return body(*r); });
}

}  // namespace

extern "C" {

ZEN_API void* sapefd_create(const zen_host_io* io, const int64_t* duration_hint, zen_ape_info* info,
                            int32_t* err) {
  if (info) *info = zen_ape_info{};
  Reader* r = zen::make_object<Reader>(ZEN_TAG_APE);
  if (!r) {
    zen::set_err(err, SAPEFD_ERR_NOMEM);
    return nullptr;
  }
  // A missing hint becomes 0, which open takes as no hint; any other value replaces the duration
  // computed from the block count.
  const int64_t hint = duration_hint ? *duration_hint : 0;
  const int32_t rc = zen::guard(SAPEFD_ERR_NOMEM, SAPEFD_ERR_NOMEM, [&] { return zen::ape::open(*r, io, hint); });
  // A failed open may leave the file open and the tables partly filled, so close runs before the
  // object is destroyed. The caller then has no handle to delete.
  if (rc < 0) {
    zen::ape::close(*r);
    zen::destroy_object(r);
    zen::set_err(err, rc);
    return nullptr;
  }
  // The copy carries a pointer to the reader's own seek table, not a table of its own, so it must
  // not be used after sapefd_delete.
  if (info) *info = r->info;
  zen::set_err(err, SAPEFD_OK);
  return r;
}

ZEN_API int32_t sapefd_get_info(void* handle, zen_ape_info* info) {
  return with_reader(handle, [&](Reader& r) {
    if (!info) return SAPEFD_ERR_HANDLE;
    *info = r.info;
    return SAPEFD_OK;
  });
}

ZEN_API int32_t sapefd_get_frm(void* handle, zen_ape_frame* buf, uint32_t buf_size, uint32_t* size, int64_t* pts,
                               int64_t* end) {
  return with_reader(handle, [&](Reader& r) { return zen::ape::next_frame(r, buf, buf_size, size, pts, end); });
}

ZEN_API int32_t sapefd_seek(void* handle, const int64_t* time, int64_t* actual) {
  return with_reader(handle, [&](Reader& r) {
    // The target is required here: a null time is refused and does not mean the start.
    if (!time) return SAPEFD_ERR_HANDLE;
    return zen::ape::seek(r, *time, actual);
  });
}

ZEN_API void sapefd_delete(void* handle) {
  Reader* r = reader(handle);
  if (!r) return;
  zen::ape::close(*r);
  zen::destroy_object(r);
}

ZEN_API int32_t sapefd_check_ape(void* handle) {
  return with_reader(handle, [](Reader& r) { return zen::ape::check_signature(r); });
}
// The header steps work on a live handle: they overwrite fields of its info and continue from the
// current host position. The caller must therefore keep to the file's order, signature first, then
// this call.
ZEN_API int32_t sapefd_parse_meta_DATA(void* handle) {
  return with_reader(handle, [](Reader& r) { return zen::ape::parse_data(r); });
}
ZEN_API int32_t sapefd_parse_meta_DESCRIPTION(void* handle, uint32_t descriptor_bytes) {
  return with_reader(handle, [&](Reader& r) { return zen::ape::parse_descriptor(r, descriptor_bytes); });
}
ZEN_API int32_t sapefd_parse_meta_HEADER(void* handle, uint32_t header_bytes) {
  return with_reader(handle, [&](Reader& r) { return zen::ape::parse_header(r, header_bytes); });
}
ZEN_API int32_t sapefd_parse_meta_HEADER_old(void* handle) {
  return with_reader(handle, [](Reader& r) { return zen::ape::parse_old_header(r); });
}
ZEN_API int32_t sapefd_parse_meta_WAVHEADER(void* handle, int32_t n) {
  return with_reader(handle, [&](Reader& r) { return zen::ape::skip_wav_header(r, n); });
}
ZEN_API int32_t sapefd_parse_apetag(void* handle) {
  return with_reader(handle, [](Reader& r) { return zen::ape::parse_apetag(r); });
}
ZEN_API int32_t sapefd_parse_id3v1(void* handle) {
  return with_reader(handle, [](Reader& r) { return zen::ape::parse_id3v1(r); });
}

// Works on plain memory and needs no handle. *item_size is written only on success, so after an
// error it keeps the caller's value.
ZEN_API int32_t LoadField(const uint8_t* item, uint32_t bytes_left, uint32_t* item_size) {
  if (!item) return SAPEFD_ERR_HANDLE;
  uint32_t total = 0;
  const int32_t rc = zen::ape::load_field(zen::Bytes(item, bytes_left), total);
  if (rc == SAPEFD_OK && item_size) *item_size = total;
  return rc;
}

// object may be an APE or a DSF handle, since only its host file is needed. The text is read from
// that file and not from memory passed in.
ZEN_API int32_t get_str_len(void* object, int32_t max, uint32_t encoding) {
  zen::HostHandle* file = zen::ape::text_object_file(object);
  if (!file) return SAPEFD_ERR_HANDLE;
  return zen::guard(SAPEFD_ERR_NOMEM, SAPEFD_ERR_HANDLE,
                    [&] { return zen::ape::string_length(*file, max, encoding); });
}

ZEN_API int32_t parse_enc_txt(void* object, uint32_t size, zen_text* out) {
  zen::HostHandle* file = zen::ape::text_object_file(object);
  if (!file || !out) return SAPEFD_ERR_HANDLE;
  return zen::guard(SAPEFD_ERR_NOMEM, SAPEFD_ERR_HANDLE,
                    [&] { return zen::ape::read_encoded_text(*file, size, *out); });
}

}  // extern "C"

namespace zen::ape {

// The APE test comes first and must give null for a foreign handle so that the DSF lookup gets its
// turn. Callers treat a null result as a bad handle.
HostHandle* text_object_file(void* object) {
  if (Reader* r = reader(object)) return &r->file;
  return dsf::host_file_of(object);
}

}  // namespace zen::ape
