// C entry points of the AVI reader: handle checks and codes only.
#include <cstdlib>
#include <cstring>
#include <new>

#include "avi/model.h"
#include "avi/strategy.h"
#include "common/handle.h"

using zen::avi::File;
using zen::avi::Stream;

namespace {

// Beyond the tag, self must hold the object's own address. savid_create sets it and destroy clears
// it, and a null result covers both kinds of mismatch.
File* file_of(void* handle) {
  File* f = zen::from_handle<File>(handle, ZEN_TAG_AVI_FILE);
  return f && f->self == f ? f : nullptr;
}

// A stream handle also needs its owning File to carry the AVI tag, because the File holds its
// streams and they go when it goes.
Stream* stream_of(void* handle) {
  Stream* s = zen::from_handle<Stream>(handle, ZEN_TAG_AVI_STREAM);
  return s && s->self == s && s->file && s->file->tag == ZEN_TAG_AVI_FILE ? s : nullptr;
}

// An open stream, or the code for why not.
int32_t open_stream(void* handle, Stream*& s) {
  // s is written before the open check, so it is null with SAVIDS_ERR_ARG but set with
  // SAVIDS_ERR_NOT_OPEN. Callers use it only after a result of 0.
  s = stream_of(handle);
  if (!s) return SAVIDS_ERR_ARG;
  return s->open ? 0 : SAVIDS_ERR_NOT_OPEN;
}

// The kind test matters because fill_records fills only the record that matches the stream's kind;
// asking an audio stream for its video record is an argument error. On error, out is not written.
template <class Rec>
int32_t copy_record(const Stream* s, uint32_t kind, const Rec& rec, Rec* out) {
  if (!s || !out || s->kind != kind) return SAVID_ERR_ARG;
  *out = rec;
  return 0;
}

}  // namespace

extern "C" {

// Clears info first, so a failed call leaves it zeroed. On success the caller owns the returned
// handle and gives it back through savid_delete; a null open_mode means mode 0.
ZEN_API void* savid_create(const zen_host_io* io, const uint32_t* open_mode, zen_avi_info* info, int32_t* err) {
  if (info) *info = zen_avi_info{};
  // All six callbacks are required before anything is allocated, so later code can call them
  // without testing each one.
  if (!io || !io->open || !io->close || !io->read || !io->seek || !io->tell || !io->get_size) {
    zen::set_err(err, SAVID_ERR_OPEN);
    return nullptr;
  }
  File* f = zen::make_object<File>(ZEN_TAG_AVI_FILE);
  if (!f) {
    zen::set_err(err, SAVID_ERR_NOMEM);
    return nullptr;
  }
  // file_of refuses a File whose self is unset, so this must be done before the handle is handed
  // out.
  f->self = f;
  const int32_t rc = zen::guard(SAVID_ERR_NOMEM, SAVID_ERR_PARSE,
                                [&] { return zen::avi::create(*f, io, open_mode ? *open_mode : 0, info); });
  if (rc < 0) {
    if (info) *info = zen_avi_info{};
    // destroy copes with a File that stopped anywhere in the parse, since it visits only the
    // streams counted so far.
    zen::avi::destroy(f);
    zen::set_err(err, rc);
    return nullptr;
  }
  zen::set_err(err, SAVID_OK);
  return f;
}

// This also frees the File's streams, so handles from savids_open must not be used afterwards. A
// handle that file_of refuses is ignored.
ZEN_API void savid_delete(void* handle) {
  if (File* f = file_of(handle)) zen::avi::destroy(f);
}

// The duration is refreshed before the copy, so the caller gets the present value and not the one
// from creation. A null out still refreshes and returns 0.
ZEN_API int32_t savid_get_info(void* handle, zen_avi_info* out) {
  File* f = file_of(handle);
  if (!f) return SAVID_ERR_ARG;
  zen::avi::refresh_duration(*f);
  if (out) *out = f->info;
  return 0;
}

// Works without opening the stream, because fill_records stored the record when the File was
// created.
ZEN_API int32_t savid_get_info_vid(void* handle, int32_t stream, zen_avi_video_info* info) {
  File* f = file_of(handle);
  const Stream* s = f ? f->stream(stream) : nullptr;
  return s ? copy_record(s, SAVID_KIND_VIDEO, s->vid, info) : SAVID_ERR_ARG;
}

ZEN_API int32_t savid_get_info_aud(void* handle, int32_t stream, zen_avi_audio_info* info) {
  File* f = file_of(handle);
  const Stream* s = f ? f->stream(stream) : nullptr;
  return s ? copy_record(s, SAVID_KIND_AUDIO, s->aud, info) : SAVID_ERR_ARG;
}

ZEN_API int32_t savid_get_info_drm(void* handle, int32_t stream, zen_avi_drm_info* info) {
  File* f = file_of(handle);
  const Stream* s = f ? f->stream(stream) : nullptr;
  return s ? copy_record(s, SAVID_KIND_DRM, s->drm, info) : SAVID_ERR_ARG;
}

ZEN_API int32_t savid_get_format(void* handle, int32_t stream, uint8_t* buf, uint32_t* size) {
  File* f = file_of(handle);
  const Stream* s = f ? f->stream(stream) : nullptr;
  if (!s || !size) return SAVID_ERR_ARG;
  return zen::avi::get_format(*s, buf, size);
}

ZEN_API int32_t savid_get_strd(void* handle, uint8_t* buf, uint32_t* size) {
  File* f = file_of(handle);
  if (!f || !size) return SAVID_ERR_ARG;
  return zen::avi::get_strd(*f, buf, size);
}

ZEN_API int32_t savid_dump(void* handle, uint8_t* buf, uint32_t* size, int32_t buf_size) {
  File* f = file_of(handle);
  if (!f || !size) return SAVID_ERR_ARG;
  return zen::avi::file_dump(*f, buf, size, buf_size);
}

// Opens the stream just for this call, reads the table and closes it again. For a stream that is
// already open, savids_get_idx_table does the same work on its own handle.
ZEN_API int32_t savid_get_idx_table(void* handle, int32_t stream, uint8_t* entries, uint32_t buf_size, uint32_t* bytes,
                                    uint32_t* count) {
  File* f = file_of(handle);
  Stream* s = f ? f->stream(stream) : nullptr;
  if (!s) return SAVID_ERR_ARG;
  if (s->kind != SAVID_KIND_VIDEO) return SAVID_IDX_ERR_NO_INDEX;
  // An open stream is refused, since the close below would end it under the handle that is using
  // it.
  if (s->open) return SAVID_IDX_ERR_LIST;
  return zen::guard(SAVID_IDX_ERR_NOMEM, SAVID_IDX_ERR_LIST, [&] {
    if (zen::avi::stream_open(*s) != 0) return SAVID_IDX_ERR_LIST;
    // The result is kept so that the stream is closed whether or not the table could be built.
    const int32_t rc = zen::avi::idx_table(*s, entries, buf_size, bytes, count);
    zen::avi::stream_close(*s);
    return rc;
  });
}

// Borrows a closed stream as savid_get_idx_table does; interval is checked before the stream is
// opened.
ZEN_API int32_t savid_get_keyfrm_avg_interval(void* handle, int32_t stream, int64_t* interval) {
  File* f = file_of(handle);
  Stream* s = f ? f->stream(stream) : nullptr;
  if (!s || !interval) return SAVID_ERR_ARG;
  if (s->kind != SAVID_KIND_VIDEO) return SAVID_IDX_ERR_NO_INDEX;
  if (s->open) return SAVID_IDX_ERR_LIST;
  return zen::guard(SAVID_IDX_ERR_NOMEM, SAVID_IDX_ERR_LIST, [&] {
    if (zen::avi::stream_open(*s) != 0) return SAVID_IDX_ERR_LIST;
    const int32_t rc = zen::avi::keyframe_interval(*s, interval);
    zen::avi::stream_close(*s);
    return rc;
  });
}

// The handle returned is the File's own Stream, not a new object, so one index gives the same
// handle each time.
ZEN_API void* savids_open(void* handle, int32_t stream, int32_t* err) {
  File* f = file_of(handle);
  Stream* s = f ? f->stream(stream) : nullptr;
  if (!s) return nullptr;
  const int32_t rc = zen::guard(SAVIDS_ERR_NOT_OPEN, SAVIDS_ERR_NOT_OPEN, [&] { return zen::avi::stream_open(*s); });
  if (rc != 0) {
    // Only a stream that is not open is cleaned up, dropping what a half-finished open left. One
    // still marked open keeps its strategy and host file for the handle in use.
    if (!s->open) {
      s->strategy.reset();
      s->host.close();
    }
    zen::set_err(err, rc);
    return nullptr;
  }
  zen::set_err(err, 0);
  return s;
}

// Closes without freeing: the Stream stays in its File, and the same index can be opened again.
ZEN_API void savids_close(void* handle) {
  if (Stream* s = stream_of(handle)) zen::avi::stream_close(*s);
}

ZEN_API int32_t savids_get_frm(void* handle, uint8_t* buf, int32_t buf_size, uint32_t* size, int64_t* pts,
                               int64_t* end) {
  Stream* s = nullptr;
  if (const int32_t rc = open_stream(handle, s)) return rc;
  return zen::guard(SAVIDS_ERR_READ, SAVIDS_ERR_READ,
                    [&] { return zen::avi::get_frame(*s, buf, buf_size, size, pts, end); });
}

ZEN_API int32_t savids_seek(void* handle, int64_t* time, int64_t* actual, int32_t mode) {
  Stream* s = nullptr;
  if (const int32_t rc = open_stream(handle, s)) return rc;
  if (!actual) return SAVIDS_ERR_ARG;
  return zen::guard(SAVIDS_ERR_READ, SAVIDS_ERR_READ, [&] { return zen::avi::seek(*s, time, actual, mode); });
}

ZEN_API int32_t savids_get_format(void* handle, uint8_t* buf, uint32_t* size) {
  Stream* s = nullptr;
  if (const int32_t rc = open_stream(handle, s)) return rc;
  if (!size) return SAVIDS_ERR_ARG;
  return zen::avi::get_format(*s, buf, size);
}

// Handle failures come back as SAVIDS codes, but a null info or a stream of another kind gives
// copy_record's SAVID_ERR_ARG.
ZEN_API int32_t savids_get_info_vid(void* handle, zen_avi_video_info* info) {
  Stream* s = nullptr;
  if (const int32_t rc = open_stream(handle, s)) return rc;
  return copy_record(s, SAVID_KIND_VIDEO, s->vid, info);
}

ZEN_API int32_t savids_get_info_aud(void* handle, zen_avi_audio_info* info) {
  Stream* s = nullptr;
  if (const int32_t rc = open_stream(handle, s)) return rc;
  return copy_record(s, SAVID_KIND_AUDIO, s->aud, info);
}

ZEN_API int32_t savids_get_info_drm(void* handle, zen_avi_drm_info* info) {
  Stream* s = nullptr;
  if (const int32_t rc = open_stream(handle, s)) return rc;
  return copy_record(s, SAVID_KIND_DRM, s->drm, info);
}

ZEN_API int32_t savids_get_idx_table(void* handle, uint8_t* entries, uint32_t buf_size, uint32_t* bytes,
                                     uint32_t* count) {
  Stream* s = nullptr;
  // The stream codes are translated so that callers see the same family as from
  // savid_get_idx_table: a bad handle becomes SAVID_ERR_ARG, a closed stream SAVID_IDX_ERR_LIST.
  if (const int32_t rc = open_stream(handle, s)) return rc == SAVIDS_ERR_ARG ? SAVID_ERR_ARG : SAVID_IDX_ERR_LIST;
  return zen::guard(SAVID_IDX_ERR_NOMEM, SAVID_IDX_ERR_LIST,
                    [&] { return zen::avi::idx_table(*s, entries, buf_size, bytes, count); });
}

ZEN_API int32_t savids_get_keyfrm_avg_interval(void* handle, int64_t* interval) {
  Stream* s = nullptr;
  if (const int32_t rc = open_stream(handle, s)) return rc == SAVIDS_ERR_ARG ? SAVID_ERR_ARG : SAVID_IDX_ERR_LIST;
  if (!interval) return SAVID_ERR_ARG;
  return zen::guard(SAVID_IDX_ERR_NOMEM, SAVID_IDX_ERR_LIST, [&] { return zen::avi::keyframe_interval(*s, interval); });
}

ZEN_API int32_t savids_dump(void* handle, uint8_t* buf, uint32_t* size, int32_t buf_size) {
  Stream* s = nullptr;
  if (const int32_t rc = open_stream(handle, s)) return rc;
  if (!size) return SAVIDS_ERR_ARG;
  return zen::guard(SAVIDS_ERR_READ, SAVIDS_ERR_READ, [&] { return zen::avi::stream_dump(*s, buf, size, buf_size); });
}

ZEN_API int32_t savi_is_known_fourcc(uint32_t fourcc) { return zen::avi::is_known_fourcc(fourcc) ? 1 : 0; }

// Returns the index of the first match, or -1 when there is none, including for a null array or n
// of 0 or less.
ZEN_API int32_t savid_array_find(uint32_t value, const uint32_t* array, int32_t n) {
  if (!array) return -1;
  for (int32_t i = 0; i < n; ++i)
    if (array[i] == value) return i;
  return -1;
}

// The array must be sorted ascending in the order compare defines, with compare negative when key
// comes before elem. With n = 13 the first probe is element 6; a negative result then leaves 0 to
// 5 and probes element 2. Among equal elements, whichever is probed first is returned.
ZEN_API void* savid_bsearch(const void* key, const void* base, int32_t n, int32_t size,
                            int32_t (*compare)(const void* key, const void* elem)) {
  if (!key || !base || !compare || n <= 0 || size <= 0) return nullptr;
  int32_t lo = 0, hi = n - 1;
  const auto* b = static_cast<const uint8_t*>(base);
  while (lo <= hi) {
    // Written this way because lo + hi could overflow int32_t for large arrays.
    const int32_t mid = lo + (hi - lo) / 2;
    // The offset is computed in size_t, since index times element size can exceed 32 bits.
    const void* e = b + static_cast<size_t>(mid) * static_cast<size_t>(size);
    const int32_t c = compare(key, e);
    if (c == 0) return const_cast<void*>(e);
    if (c < 0) hi = mid - 1;
    else lo = mid + 1;
  }
  return nullptr;
}

ZEN_API void savid_print_fourcc(uint32_t) {}

}  // extern "C"
