// C entry points of the subtitle readers: handle checks and codes only.
#include <cstring>
#include <string>

#include "common/handle.h"
#include "subtitle/encoding.h"
#include "subtitle/reader.h"
#include "zendra/media_types.h"

using zen::sub::File;
using zen::sub::Format;
using zen::sub::Stream;

namespace zen::sub {
// Defined next to the SSA index builder, which uses it to step from one Dialogue line to the next;
// moveToDialogue below runs the same search over a caller's buffer.
bool move_to_dialogue(TextReader& r);
}

namespace {

// A handle passes only if from_handle accepts it under the file tag and the object's self pointer
// names that same object. Otherwise the result is null, which the entry points turn into an error
// code, a null pointer or no action.
File* file_of(void* handle) {
  File* f = zen::from_handle<File>(handle, ZEN_TAG_SUB_FILE);
  return f && f->self == f ? f : nullptr;
}

// The same two checks under the stream tag. ssubs_open hands out the Stream pointer itself, so
// what a caller passes back is resolved here on each call.
Stream* stream_of(void* handle) {
  Stream* s = zen::from_handle<Stream>(handle, ZEN_TAG_SUB_STREAM);
  return s && s->self == s ? s : nullptr;
}

// Takes a null File so that callers can nest file_of in the call. The index is signed in the C
// interface: with a stream_count of 2, indexes 0 and 1 pass while -1 and 2 give null.
Stream* stream_at(File* f, int32_t index) {
  if (!f || index < 0 || static_cast<uint32_t>(index) >= f->stream_count) return nullptr;
  return stream_of(f->streams[index]);
}

// close_file needs the File alive, so it runs before destroy_object ends it. The handle must not
// be used afterwards.
void destroy(File* f) {
  zen::sub::close_file(*f);
  zen::destroy_object(f);
}

// A format's frame function: the stream must be of that format.
int32_t frame_of(uint32_t media_type, void* stream, uint8_t* buf, int32_t capacity, int32_t* size, uint64_t* start,
                 uint64_t* end) {
  Stream* s = stream_of(stream);
  if (!s) return SSUB_ERR_HANDLE;
  const Format* fmt = zen::sub::find_format(media_type);
  // The type must have a Format and the stream must carry that same type: ssrts_get_frm on an SSA
  // stream ends here, with the caller's outputs untouched.
  if (!fmt || s->format != media_type) return SSUB_ERR_FORMAT;
  return zen::guard(SSUB_ERR_NOMEM, SSUB_ERR_FORMAT,
                    [&] { return zen::sub::next_frame(*s, *fmt, buf, capacity, size, start, end); });
}

// Shared body of the index entry points. The File must already have the requested format, so
// ssrt_parse_build_idx on an SSA file returns SSUB_ERR_FORMAT before build_index runs. Entry
// points without a rate parameter pass a null frame_rate.
int32_t build_of(uint32_t media_type, void* handle, const float* frame_rate) {
  File* f = file_of(handle);
  if (!f) return SSUB_ERR_HANDLE;
  if (f->format != media_type) return SSUB_ERR_FORMAT;
  return zen::guard(SSUB_ERR_NOMEM, SSUB_ERR_FORMAT, [&] { return zen::sub::build_index(*f, frame_rate); });
}

}  // namespace

extern "C" {

ZEN_API void* ssub_create(const zen_host_io* io, const float* frame_rate, zen_sub_file_info* info, int32_t* err) {
  // Cleared before the first check, so a failed call leaves a zeroed record and not the caller's
  // old contents.
  if (info) *info = zen_sub_file_info{};
  if (!io) {
    zen::set_err(err, SSUB_ERR_HANDLE);
    return nullptr;
  }
  File* f = zen::make_object<File>(ZEN_TAG_SUB_FILE);
  if (!f) {
    zen::set_err(err, SSUB_ERR_NOMEM);
    return nullptr;
  }
  // Filled locally because info may be null, and copied out only once the File is kept.
  zen_sub_file_info record{};
  const int32_t rc = zen::guard(SSUB_ERR_FORMAT, SSUB_ERR_FORMAT,
                                [&] { return zen::sub::open_file(*f, io, frame_rate, record); });
  // The stream count decides, not rc. A File with at least one stream is returned even if rc is an
  // error, so a caller can receive a handle and an error code together; with no stream the File is
  // destroyed and only the code is left.
  if (f->stream_count == 0) {
    destroy(f);
    zen::set_err(err, rc);
    return nullptr;
  }
  if (info) *info = record;
  zen::set_err(err, rc);
  return f;
}

// A handle that file_of rejects is ignored, with no report to the caller.
ZEN_API void ssub_delete(void* handle) {
  if (File* f = file_of(handle)) destroy(f);
}

// A bad file handle, an index out of range and a null info all give SSUB_ERR_HANDLE, so the code
// does not tell which it was.
ZEN_API int32_t ssub_get_info(void* handle, int32_t stream, zen_sub_stream_info* info) {
  Stream* s = stream_at(file_of(handle), stream);
  if (!s || !info) return SSUB_ERR_HANDLE;
  zen::sub::stream_info(*s, *info);
  return SSUB_OK;
}

ZEN_API int32_t ssub_get_head(void* handle, uint8_t* out, uint32_t* size) {
  File* f = file_of(handle);
  if (!f) return SSUB_ERR_HANDLE;
  // The count is tested first because streams[0] means nothing in a File without streams. The
  // first stream's format stands for the whole file.
  if (f->stream_count == 0 || f->streams[0]->format != MT_SUB_TTML) return SSUB_ERR_FORMAT;
  return sttmls_get_head(handle, out, size);
}

// Passes the file's own format, so the format comparison in build_of holds and the caller need not
// know which builder fits.
ZEN_API int32_t ssub_parse_build_idx(void* handle, const float* frame_rate) {
  File* f = file_of(handle);
  if (!f) return SSUB_ERR_HANDLE;
  return build_of(f->format, handle, frame_rate);
}

// The handle returned is the File's own Stream, not a new object. A failure code from open_stream
// is reduced to null.
ZEN_API void* ssubs_open(void* handle, int32_t stream) {
  Stream* s = stream_at(file_of(handle), stream);
  if (!s) return nullptr;
  return zen::sub::open_stream(*s) == SSUB_OK ? s : nullptr;
}

ZEN_API void ssubs_close(void* stream) {
  if (Stream* s = stream_of(stream)) zen::sub::close_stream(*s);
}

// Uses the stream's own format, so one function serves streams of different formats; the
// per-format functions below refuse a stream of another format.
ZEN_API int32_t ssubs_get_frm(void* stream, uint8_t* buf, int32_t capacity, int32_t* size, uint64_t* start,
                              uint64_t* end) {
  Stream* s = stream_of(stream);
  if (!s) return SSUB_ERR_HANDLE;
  return frame_of(s->format, stream, buf, capacity, size, start, end);
}

ZEN_API int32_t ssubs_seek(void* stream, int64_t* time) {
  Stream* s = stream_of(stream);
  if (!s || !time) return SSUB_ERR_HANDLE;
  return zen::sub::seek(*s, time);
}

ZEN_API int32_t ssubs_get_info(void* stream, zen_sub_stream_info* info) {
  Stream* s = stream_of(stream);
  if (!s || !info) return SSUB_ERR_HANDLE;
  zen::sub::stream_info(*s, *info);
  return SSUB_OK;
}

// Null or empty input counts as UTF-8, in line with findout_enctype, which answers ZEN_TEXT_UTF8
// for it. Testing len before the cast also keeps a negative value from becoming a huge size.
ZEN_API int32_t check_utf8(const uint8_t* data, int32_t len) {
  if (!data || len <= 0) return 1;
  return zen::sub::is_utf8(zen::Bytes(data, static_cast<size_t>(len))) ? 1 : 0;
}

ZEN_API uint32_t findout_enctype(const uint8_t* data, int32_t len) {
  if (!data || len <= 0) return ZEN_TEXT_UTF8;
  return zen::sub::detect_encoding(zen::Bytes(data, static_cast<size_t>(len)));
}

// Index builders and frame functions of each format.
ZEN_API int32_t ssrt_parse_build_idx(void* handle) { return build_of(MT_SUB_SRT, handle, nullptr); }
ZEN_API int32_t ssmi_parse_build_idx(void* handle) { return build_of(MT_SUB_SAMI, handle, nullptr); }
ZEN_API int32_t sssa_parse_build_idx(void* handle) { return build_of(MT_SUB_SSA, handle, nullptr); }
ZEN_API int32_t sttml_parse_build_idx(void* handle) { return build_of(MT_SUB_TTML, handle, nullptr); }
// Takes a rate, unlike the other per-format builders, because MicroDVD marks cues by frame number
// and a time follows only from frames per second.
ZEN_API int32_t smdsub_parse_build_idx(void* handle, const float* frame_rate) {
  return build_of(MT_SUB_MICRODVD, handle, frame_rate);
}
ZEN_API int32_t smpsub_parse_build_idx(void* handle) { return build_of(MT_SUB_MPSUB, handle, nullptr); }
ZEN_API int32_t ssvsub_parse_build_idx(void* handle) { return build_of(MT_SUB_SUBVIEWER, handle, nullptr); }

// Each expansion fixes one media type, which frame_of then demands of the stream.
#define ZEN_SUB_FRAME_FN(name, media_type)                                                                    \
  ZEN_API int32_t name(void* stream, uint8_t* buf, int32_t capacity, int32_t* size, uint64_t* start,         \
                       uint64_t* end) {                                                                       \
    return frame_of(media_type, stream, buf, capacity, size, start, end);                                    \
  }
ZEN_SUB_FRAME_FN(ssrts_get_frm, MT_SUB_SRT)
ZEN_SUB_FRAME_FN(ssmis_get_frm, MT_SUB_SAMI)
ZEN_SUB_FRAME_FN(sssa_get_frm, MT_SUB_SSA)
ZEN_SUB_FRAME_FN(sttmls_get_frm, MT_SUB_TTML)
ZEN_SUB_FRAME_FN(smdsubs_get_frm, MT_SUB_MICRODVD)
ZEN_SUB_FRAME_FN(smpsubs_get_frm, MT_SUB_MPSUB)
ZEN_SUB_FRAME_FN(ssvsubs_get_frm, MT_SUB_SUBVIEWER)
#undef ZEN_SUB_FRAME_FN

ZEN_API int32_t moveToDialogue(zen_sub_text_buf* buf) {
  // A null buffer gives the same result as running out of Dialogue lines, so a caller's loop ends
  // either way.
  if (!buf) return SSUB_END;
  zen::sub::TextReader r(*buf);
  // On success the cursor stands just after the colon of "Dialogue:"; without a match the search
  // has consumed the data to its end.
  return zen::sub::move_to_dialogue(r) ? SSUB_OK : SSUB_END;
}

// The result is a flag, not an error code: 0 covers rejected input as well as a script that did
// not stop. out_len is cleared first, so rejected input reports no bytes.
ZEN_API int32_t ssmi_parse_get_script(const char* src, uint8_t* dst, int32_t len, int32_t* out_len) {
  if (out_len) *out_len = 0;
  if (!src || !dst || len <= 0) return 0;
  std::string out;
  const bool stopped = zen::sub::sami_script(std::string_view(src, static_cast<size_t>(len)), out);
  std::memcpy(dst, out.data(), out.size());  // never longer than the block
  if (out_len) *out_len = static_cast<int32_t>(out.size());
  return stopped ? 1 : 0;
}

// No capacity is passed for dst, so the caller must provide twice len bytes: a block of 100 may
// need 200.
ZEN_API int32_t sttml_parse_get_script(const char* src, uint8_t* dst, int32_t len, int32_t* out_len) {
  if (out_len) *out_len = 0;
  if (!src || !dst || len <= 0) return 0;
  std::string out;
  const bool stopped = zen::sub::ttml_script(std::string_view(src, static_cast<size_t>(len)), out);
  std::memcpy(dst, out.data(), out.size());  // at most twice the block
  if (out_len) *out_len = static_cast<int32_t>(out.size());
  return stopped ? 1 : 0;
}

// Checks the handle but not the format; ssub_get_head makes the TTML test before it comes here.
ZEN_API int32_t sttmls_get_head(void* handle, uint8_t* out, uint32_t* size) {
  File* f = file_of(handle);
  if (!f) return SSUB_ERR_HANDLE;
  return zen::guard(SSUB_ERR_NOMEM, SSUB_ERR_FORMAT, [&] { return zen::sub::ttml_head(*f, out, size); });
}

}  // extern "C"
