// C entry points of the Matroska reader: handle checks and codes only.
#include <new>

#include "common/handle.h"
#include "mkv/model.h"

using zen::mkv::File;
using zen::mkv::Stream;

namespace {

// Accepts a handle only if the tag matches and self points back at the object. smkvd_create sets
// self and destroy clears it, so a byte copy of a File at another address is refused.
File* file_of(void* handle) {
  File* f = zen::from_handle<File>(handle, ZEN_TAG_MKV_FILE);
  return f && f->self == f ? f : nullptr;
}

// Takes a null File as well, so callers can pass the result of file_of straight in. The sign test
// comes before the cast, since -1 as unsigned would be a huge index.
bool track_ok(const File* f, int32_t track) { return f && track >= 0 && static_cast<uint32_t>(track) < f->track_count; }

// A stream handle: the tag sits after the track index.
Stream* stream_of(void* handle) {
  if (!handle) return nullptr;
  auto* s = static_cast<Stream*>(handle);
  // Both tags must match, the stream's own and that of the file it belongs to. Whether the stream
  // is open is not tested here, which lets smkvds_close use this check too.
  return s->tag == ZEN_TAG_MKV_STREAM && s->file && s->file->tag == ZEN_TAG_MKV_FILE ? s : nullptr;
}

// An open stream, or the code for why not.
int32_t open_stream(void* handle, Stream*& s) {
  s = stream_of(handle);
  if (!s) return SMKVDS_ERR_ARG;
  // A recognised stream that is closed gives NOT_OPEN, as distinct from the ARG code for a handle
  // that is no stream at all.
  return s->open && s->self == s ? 0 : SMKVDS_ERR_NOT_OPEN;
}

// Also runs after a failed create, so it has to cope with a partly filled File. Streams are closed
// first, while the File and its track count still exist; tags and self are cleared before the
// memory goes.
void destroy(File* f) {
  zen::mkv::close_streams(*f);
  for (Stream& s : f->streams) s.tag = 0;
  f->self = nullptr;
  zen::destroy_object(f);
}

// EBML primitives on a host handle: unbuffered, so the handle ends right
// after the field.
template <class F>
int32_t on_handle(const zen_host_io* io, void* h, F&& fn) {
  if (!io || !io->read || !h) return -1;
  zen::mkv::HostReader r(io, h, false);
  // The reader keeps its own position, so it must take over the handle's current one before fn
  // reads anything.
  if (!r.sync_from_handle()) return -1;
  return fn(r) ? 0 : -1;
}

}  // namespace

namespace zen::mkv {
void close_streams(File& f) {
  // Every track's stream is passed on, opened or not, so stream_close must accept one that is not
  // open.
  for (uint32_t i = 0; i < f.track_count; ++i) stream_close(f.streams[i]);
}
}  // namespace zen::mkv

extern "C" {

ZEN_API void* smkvd_create(const zen_host_io* io, const uint8_t* options, zen_mkv_info* info, int32_t* err) {
  // Cleared before any check, so the caller sees zeros even when opening fails early.
  if (info) *info = zen_mkv_info{};
  if (!zen::mkv::host_can_open(io)) {
    zen::set_err(err, SMKVD_ERR_OPEN);
    return nullptr;
  }
  File* f = nullptr;
  // Allocation failure becomes a null pointer here, because no exception may cross the C boundary.
  try {
    f = zen::make_object<File>(ZEN_TAG_MKV_FILE);
  } catch (const std::bad_alloc&) {
    f = nullptr;
  }
  if (!f) {
    zen::set_err(err, SMKVD_ERR_NOMEM);
    return nullptr;
  }
  // Needed before the handle is given out: file_of refuses a File whose self is not its own
  // address.
  f->self = f;
  const int32_t rc = zen::guard(SMKVD_ERR_NOMEM, SMKVD_ERR_PARSE,
                                [&] { return zen::mkv::create(*f, io, options ? *options : 0, info); });
  if (rc < 0) {
    // create may have filled part of info before failing, so it is cleared a second time.
    if (info) *info = zen_mkv_info{};
    destroy(f);
    zen::set_err(err, rc);
    return nullptr;
  }
  zen::set_err(err, SMKVD_OK);
  return f;
}

ZEN_API void smkvd_delete(void* handle) {
  File* f = file_of(handle);
  if (f) destroy(f);
}

ZEN_API int32_t smkvd_get_format(void* handle, int32_t track, uint8_t* buf, int32_t* size) {
  File* f = file_of(handle);
  // Only size is required at this point; buf goes on to get_format unchecked.
  if (!track_ok(f, track) || !size) return SMKVD_ERR_ARG;
  return zen::guard(SMKVD_ERR_CAPACITY, SMKVD_ERR_CAPACITY, [&] { return zen::mkv::get_format(*f, track, buf, size); });
}

ZEN_API int32_t smkvd_get_info_vid(void* handle, int32_t track, zen_mkv_video_info* info) {
  File* f = file_of(handle);
  // The track index is validated but not the track's type, and the call then reports 0 whatever
  // kind of track it is.
  if (!track_ok(f, track) || !info) return SMKVD_ERR_ARG;
  zen::mkv::video_info(*f, track, *info);
  return 0;
}

ZEN_API int32_t smkvd_get_info_aud(void* handle, int32_t track, zen_mkv_audio_info* info) {
  File* f = file_of(handle);
  if (!track_ok(f, track) || !info) return SMKVD_ERR_ARG;
  zen::mkv::audio_info(*f, track, *info);
  return 0;
}

ZEN_API int32_t smkvd_get_info_txt(void* handle, int32_t track, zen_mkv_text_info* info) {
  File* f = file_of(handle);
  if (!track_ok(f, track) || !info) return SMKVD_ERR_ARG;
  zen::mkv::text_info(*f, track, *info);
  return 0;
}

ZEN_API void* smkvds_open(void* handle, int32_t track, int32_t* err) {
  File* f = file_of(handle);
  if (!track_ok(f, track)) return nullptr;
  Stream* s = nullptr;
  const int32_t rc = zen::guard(SMKVDS_ERR_NO_DATA, SMKVDS_ERR_NO_DATA, [&] { return zen::mkv::stream_open(*f, track, s); });
  zen::set_err(err, rc);
  // The stream is handed out only for a code of exactly 0, even if stream_open has already set s.
  return rc == 0 ? s : nullptr;
}

ZEN_API void smkvds_close(void* handle) {
  Stream* s = stream_of(handle);
  // Closes the stream without freeing it. Going through stream_of rather than open_stream means an
  // already closed stream reaches stream_close again.
  if (s) zen::mkv::stream_close(*s);
}

ZEN_API int32_t smkvds_get_frm(void* handle, uint8_t* buf, int32_t capacity, int32_t* size, int64_t* start,
                               int64_t* end) {
  Stream* s = nullptr;
  const int32_t rc = open_stream(handle, s);
  if (rc != 0) return rc;
  // Checked after the handle, so a closed stream reports NOT_OPEN even when size is null too.
  if (!size) return SMKVDS_ERR_ARG;
  return zen::guard(SMKVDS_ERR_SHORT, SMKVDS_ERR_READ,
                    [&] { return zen::mkv::get_frame(*s, buf, capacity, size, start, end); });
}

ZEN_API int32_t smkvds_seek(void* handle, int64_t* time, int64_t* actual, int32_t mode) {
  Stream* s = nullptr;
  const int32_t rc = open_stream(handle, s);
  if (rc != 0) return rc;
  return zen::guard(SMKVDS_ERR_NO_SEEK, SMKVDS_ERR_NO_SEEK, [&] { return zen::mkv::seek(*s, time, actual, mode); });
}

ZEN_API int32_t smkvds_seek_crawl(void* handle, int64_t* time, int64_t* actual, int32_t mode) {
  Stream* s = nullptr;
  const int32_t rc = open_stream(handle, s);
  if (rc != 0) return rc;
  return zen::guard(SMKVDS_ERR_NO_SEEK, SMKVDS_ERR_NO_SEEK,
                    [&] { return zen::mkv::seek_crawl(*s, time, actual, mode); });
}

ZEN_API int32_t smkvds_get_idx_table(void* handle, zen_idx_entry* buf, int32_t capacity, uint32_t* size,
                                     uint32_t* count) {
  Stream* s = nullptr;
  const int32_t rc = open_stream(handle, s);
  if (rc != 0) return rc;
  return zen::guard(SMKVDS_ERR_NO_INDEX, SMKVDS_ERR_NO_INDEX,
                    [&] { return zen::mkv::stream_idx_table(*s, buf, capacity, size, count); });
}

ZEN_API int32_t smkvd_get_idx_table(void* handle, int32_t track, zen_idx_entry* buf, int32_t capacity,
                                    uint32_t* size, uint32_t* count) {
  File* f = file_of(handle);
  // Works from the file and a track index, with no open stream needed, yet reports with the same
  // SMKVDS codes as smkvds_get_idx_table.
  if (!track_ok(f, track)) return SMKVDS_ERR_ARG;
  return zen::guard(SMKVDS_ERR_NO_INDEX, SMKVDS_ERR_NO_INDEX,
                    [&] { return zen::mkv::file_idx_table(*f, track, buf, capacity, size, count); });
}

ZEN_API int32_t smkvd_get_searchidx(void* handle, int64_t time) {
  File* f = file_of(handle);
  return f ? zen::mkv::search_index(*f, time) : -1;
}

ZEN_API int32_t smkvd_get_searchidx2(void* handle, int64_t time, const zen_mkv_seek_list* list, int32_t mode) {
  File* f = file_of(handle);
  // An empty list may have null entries; a null pointer with a nonzero length is refused before
  // the span is built.
  if (!f || !list || (list->length && !list->entries)) return -1;
  return zen::mkv::search_index2(*f, time, {list->entries, list->length}, mode);
}

ZEN_API int32_t smkvds_get_format(void* handle, uint8_t* buf, int32_t* size) {
  Stream* s = nullptr;
  const int32_t rc = open_stream(handle, s);
  if (rc != 0) return rc;
  // Going back through the file entry point repeats the file and track checks, including the self
  // test that stream_of leaves out. Errors from there are SMKVD codes, while those above are
  // SMKVDS codes.
  return smkvd_get_format(s->file, static_cast<int32_t>(s->track_index), buf, size);
}

ZEN_API int32_t smkvds_get_info_vid(void* handle, zen_mkv_video_info* info) {
  Stream* s = nullptr;
  const int32_t rc = open_stream(handle, s);
  return rc != 0 ? rc : smkvd_get_info_vid(s->file, static_cast<int32_t>(s->track_index), info);
}

ZEN_API int32_t smkvds_get_info_aud(void* handle, zen_mkv_audio_info* info) {
  Stream* s = nullptr;
  const int32_t rc = open_stream(handle, s);
  return rc != 0 ? rc : smkvd_get_info_aud(s->file, static_cast<int32_t>(s->track_index), info);
}

ZEN_API int32_t smkvds_get_info_txt(void* handle, zen_mkv_text_info* info) {
  Stream* s = nullptr;
  const int32_t rc = open_stream(handle, s);
  return rc != 0 ? rc : smkvd_get_info_txt(s->file, static_cast<int32_t>(s->track_index), info);
}

ZEN_API int32_t smkvd_ebml_get_id_len64(const zen_host_io* io, void* h, uint32_t* id, uint64_t* size) {
  return on_handle(io, h, [&](zen::mkv::HostReader& r) {
    zen::mkv::Header hd;
    if (!zen::mkv::read_header(r, hd)) return false;
    // Outputs are written only once both ID and size have been read. An unknown size is not
    // flagged: a size byte of 0xFF simply comes back as 127.
    zen::put(id, hd.id);
    zen::put(size, hd.size);
    return true;
  });
}

ZEN_API int32_t smkvd_ebml_get_id_len32(const zen_host_io* io, void* h, uint32_t* id, uint32_t* size) {
  return on_handle(io, h, [&](zen::mkv::HostReader& r) {
    uint32_t i = 0;
    uint64_t s = 0;
    // Limiting the size to 4 bytes keeps it within 28 bits, so it fits the 32-bit output. A first
    // size byte of 0x08 announces 5 bytes and fails.
    if (!zen::mkv::read_id(r, i) || !zen::mkv::read_vint(r, 4, s)) return false;
    zen::put(id, i);
    zen::put(size, s);
    return true;
  });
}

ZEN_API int32_t smkvd_ebml_get_len64(const zen_host_io* io, void* h, uint64_t* value) {
  return on_handle(io, h, [&](zen::mkv::HostReader& r) {
    uint64_t v = 0;
    if (!zen::mkv::read_vint(r, 8, v)) return false;
    zen::put(value, v);
    return true;
  });
}

ZEN_API int32_t smkvd_ebml_get_len32(const zen_host_io* io, void* h, uint32_t* value) {
  return on_handle(io, h, [&](zen::mkv::HostReader& r) {
    uint64_t v = 0;
    if (!zen::mkv::read_vint(r, 4, v)) return false;
    zen::put(value, v);
    return true;
  });
}

ZEN_API int32_t smkvd_ebml_get_len32_rel(const zen_host_io* io, void* h, uint32_t* value, uint32_t* length) {
  return on_handle(io, h, [&](zen::mkv::HostReader& r) {
    uint64_t v = 0;
    int len = 0;
    // len counts the bytes the number took, first byte included: 0x41 0x00 gives value 256 and
    // length 2.
    if (!zen::mkv::read_vint(r, 4, v, &len)) return false;
    zen::put(value, v);
    zen::put(length, len);
    return true;
  });
}

ZEN_API int32_t smkvd_ebml_get_id_len64_buff(const uint8_t* buf, int32_t available, uint32_t* id, uint64_t* size) {
  // A negative count must be stopped before the cast to size_t, where it would turn into a huge
  // span.
  if (!buf || available <= 0) return -1;
  uint32_t i = 0;
  uint64_t s = 0;
  const int32_t n = zen::mkv::header_from_buffer({buf, static_cast<size_t>(available)}, i, s);
  if (n < 0) return -1;
  zen::put(id, i);
  zen::put(size, s);
  // The result is the header's length, which is the offset of the data: 1A 45 DF A3 93 gives a
  // 4-byte ID, size 19 and a return of 5.
  return n;
}

ZEN_API uint32_t smkvd_get_clz(uint8_t byte) { return zen::mkv::clz8(byte); }

ZEN_API uint64_t smkvd_b2v_u64(const uint8_t* p, int32_t length) {
  // b2v_u64 has no upper limit of its own, so a length of 10 is cut to the first 8 bytes;
  // otherwise the leading bytes would be shifted out.
  return zen::mkv::b2v_u64(p, length > 8 ? 8 : length);
}

ZEN_API uint32_t smkvd_b2v_u32(const uint8_t* p, int32_t length) {
  // The cast keeps the low 32 bits, so for lengths of 5 to 8 the last four bytes count: 01 02 03
  // 04 05 06 gives 0x03040506.
  return static_cast<uint32_t>(zen::mkv::b2v_u64(p, length > 8 ? 8 : length));
}

}  // extern "C"
