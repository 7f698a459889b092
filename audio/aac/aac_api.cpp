// C entry points of the AAC reader: handle checks and codes only.
#include <new>

#include "audio/aac/aac_reader.h"
#include "common/handle.h"

using zen::aac::Reader;

// Parser state a caller owns between saacfd_saacd_ready and saacfd_saacd_flush; it needs no reader
// handle, and the channel count is read from it after a parse.
struct zen_aac_syntax {
  zen::aac::RawBlockParser parser;
};

namespace {

Reader* reader(void* handle) { return zen::from_handle<Reader>(handle, ZEN_TAG_AAC); }

}  // namespace

extern "C" {

ZEN_API void* saacfd_create(const zen_host_io* io, const int64_t* duration_hint, zen_aac_info* info,
                            int32_t* err) {
  // Cleared before anything can fail, so each error return leaves zeros in info rather than stale
  // values.
  if (info) *info = zen_aac_info{};
  Reader* r = zen::make_object<Reader>(ZEN_TAG_AAC);
  if (!r) {
    zen::set_err(err, SAACFD_ERR_NOMEM);
    return nullptr;
  }
  const int32_t rc = zen::guard(SAACFD_ERR_NOMEM, SAACFD_ERR_NO_FRAME,
                                [&] { return zen::aac::open(*r, io, duration_hint); });
  if (rc < 0) {
    // close releases the seek points and the file layer, so it has to run while the Reader still
    // exists.
    zen::aac::close(*r);
    zen::destroy_object(r);
    zen::set_err(err, rc);
    return nullptr;
  }
  if (info) *info = r->info;
  zen::set_err(err, SAACFD_OK);
  return r;
}

ZEN_API int32_t saacfd_get_info(void* handle, zen_aac_info* info) {
  Reader* r = reader(handle);
  if (!r) return SAACFD_ERR_ARG;
  // A full rescan, not a plain getter: it drops the collected seek points and puts reading back at
  // the first frame and time 0.
  const int32_t rc = zen::guard(SAACFD_ERR_NOMEM, SAACFD_ERR_NO_FRAME, [&] { return zen::aac::scan(*r); });
  if (info) *info = r->info;
  return rc;
}

// With a null buf the frame is described but not consumed. A buffer that is too small also leaves
// the frame in place, so the call can be repeated with the reported size.
ZEN_API int32_t saacfd_get_frm(void* handle, uint8_t* buf, uint32_t buf_size, uint32_t* size, int64_t* pts,
                               int64_t* next_pts) {
  Reader* r = reader(handle);
  if (!r) return SAACFD_ERR_ARG;
  return zen::guard(SAACFD_ERR_NOMEM, SAACFD_END,
                    [&] { return zen::aac::next_frame(*r, buf, buf_size, size, pts, next_pts); });
}

// An ADTS target beyond the collected points is estimated when the duration is known: 30 s of 60 s
// in a 1,000,000-byte file lands 500,000 bytes after the first frame, and actual then just repeats
// the target.
ZEN_API int32_t saacfd_seek(void* handle, const int64_t* target, int64_t* actual) {
  Reader* r = reader(handle);
  if (!r || !target) return SAACFD_ERR_ARG;
  return zen::guard(SAACFD_ERR_NOMEM, SAACFD_END, [&] { return zen::aac::seek(*r, *target, actual); });
}

// The pair is taken as given, without checking that the time belongs to the position; later
// timestamps count on from it.
ZEN_API int32_t saacfd_time_seek(void* handle, const int64_t* time, const int64_t* position) {
  Reader* r = reader(handle);
  if (!r || !time || !position) return SAACFD_ERR_ARG;
  return zen::aac::time_seek(*r, *time, *position);
}

ZEN_API int32_t saacfd_get_fmt(void* handle, void* buf, uint32_t buf_size, uint32_t* size) {
  Reader* r = reader(handle);
  // A null buf is accepted only with size 0, as a query for the length. For profile 1, rate index
  // 4 and two channels the bytes are 0x12 0x10.
  if (!r || (!buf && buf_size != 0)) return SAACFD_ERR_ARG;
  return zen::aac::get_fmt(*r, buf, buf_size, size);
}

ZEN_API void saacfd_delete(void* handle) {
  Reader* r = reader(handle);
  if (!r) return;
  zen::aac::close(*r);
  zen::destroy_object(r);
}

ZEN_API int32_t saacfd_frequency_index(uint32_t sample_rate) { return zen::aac::frequency_index(sample_rate); }

ZEN_API int32_t get_aac_frequency_index(uint32_t sample_rate) { return zen::aac::frequency_index(sample_rate); }

ZEN_API int32_t saacfd_seek_frm0(void* handle) {
  Reader* r = reader(handle);
  if (!r) return SAACFD_ERR_ARG;
  return zen::guard(SAACFD_ERR_NOMEM, SAACFD_ERR_NO_FRAME, [&] { return zen::aac::seek_first_frame(*r); });
}

// Stays put when an acceptable ADTS frame already starts at the current position, so repeated
// calls do not advance.
ZEN_API int32_t saacfd_seek_frm(void* handle) {
  Reader* r = reader(handle);
  if (!r) return SAACFD_ERR_ARG;
  return zen::guard(SAACFD_ERR_NOMEM, SAACFD_END, [&] { return zen::aac::find_frame(*r); });
}

ZEN_API int32_t saacfd_add_idx(void* handle, int64_t time, int64_t position) {
  Reader* r = reader(handle);
  if (!r) return SAACFD_ERR_ARG;
  // Points added here last until the next scan, which saacfd_get_info also runs.
  return r->points.add(time, position) ? SAACFD_OK : SAACFD_ERR_NOMEM;
}

ZEN_API int32_t saacfd_saacd_pre(int32_t sample_rate, const zen_aac_input* input, uint32_t* block_bytes,
                                 uint32_t* channels) {
  if (!input) return SAACFD_ERR_ARG;
  zen_aac_syntax* state = saacfd_saacd_ready();
  if (!state) return SAACFD_ERR_NOMEM;
  uint32_t bytes = 0;
  const int32_t rc = saacfd_saacd_vld(state, sample_rate, input, &bytes);
  // The outputs are written only on success, and the channel count must be fetched before the
  // flush frees the state.
  if (rc == 0) {
    zen::put(block_bytes, bytes);
    zen::put(channels, saacfd_saacd_get_ch_num(state));
  }
  saacfd_saacd_flush(state);
  return rc;
}

ZEN_API zen_aac_syntax* saacfd_saacd_ready(void) { return new (std::nothrow) zen_aac_syntax{}; }

ZEN_API int32_t saacfd_saacd_vld(zen_aac_syntax* state, int32_t sample_rate, const zen_aac_input* input,
                                 uint32_t* block_bytes) {
  if (!state || !input) return SAACFD_ERR_ARG;
  return zen::aac::parse_block(state->parser, sample_rate, input->data, input->size, block_bytes);
}

ZEN_API uint32_t saacfd_saacd_get_ch_num(const zen_aac_syntax* state) { return state ? state->parser.channels() : 0; }

ZEN_API void saacfd_saacd_flush(zen_aac_syntax* state) { delete state; }

}  // extern "C"
