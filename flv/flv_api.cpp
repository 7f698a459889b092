// C entry points of the FLV reader: handle and argument checks, codes, and
// forwarding to the reader's C++ code.
#include <cstring>
#include <vector>

#include "common/handle.h"
#include "common/idx_table.h"
#include "flv/create.h"
#include "flv/model.h"
#include "flv/stream.h"

using zen::flv::File;
using zen::flv::Stream;

namespace {

// The tag keeps file and stream handles apart. Callers must test the result for null before using
// it.
File* file_of(void* h) { return zen::from_handle<File>(h, ZEN_TAG_FLV_FILE); }
Stream* stream_of(void* h) { return zen::from_handle<Stream>(h, ZEN_TAG_FLV_STREAM); }

const zen_flv_track* track_of(void* h, int32_t track) {
  const File* f = file_of(h);
  // Valid track numbers run from 0 to track_count - 1; anything else gives nullptr, which callers
  // turn into their own error code.
  if (!f || track < 0 || static_cast<uint32_t>(track) >= f->track_count) return nullptr;
  return &f->tracks[track];
}

// Copies as many bytes as R has from the start of the track's info. The track type is not compared
// with R, so the caller has to ask for the kind that matches the track.
template <class R>
int32_t copy_info(const zen_flv_track* t, R* out) {
  if (!t || !out) return SFLVD_ERR_ARG;
  std::memcpy(out, &t->info, sizeof *out);
  return SFLV_OK;
}

// Works as a two-step query: a null buf returns just the size, then a second call copies. The
// incoming *size is not read as a capacity, so buf must already have room for the whole
// configuration.
int32_t format_of(const zen_flv_track& t, const uint8_t* config, uint8_t* buf, uint32_t* size) {
  if (!size) return SFLVD_ERR_ARG;
  // Pointer and size must both be present or both be empty; a null pointer with a size of 12, for
  // example, is an error.
  if ((config == nullptr) != (t.config_size == 0)) return SFLVD_ERR_CONFIG;
  *size = t.config_size;
  if (buf && t.config_size) std::memcpy(buf, config, t.config_size);
  return SFLV_OK;
}

int32_t deliver_idx(const Stream& s, zen_idx_entry* entries, uint32_t buf_size, uint32_t* bytes, uint32_t* count) {
  if (s.track.tag_type != SFLV_TAG_VIDEO || s.index.elem_count == 0) return SFLVDS_ERR_NO_IDX;
  // Building the table allocates, so it runs under guard to hand a failure back as a code and keep
  // exceptions out of the C callers.
  return zen::guard(SFLVDS_ERR_ARG, SFLVDS_ERR_ARG, [&] {
    const std::vector<zen_idx_entry> table = zen::flv::idx_entries(s);
    return zen::deliver_idx_table(table, entries, buf_size, bytes, count,
                                  {SFLVDS_ERR_BUF_SMALL, SFLVDS_ERR_NO_IDX});
  });
}

}  // namespace

extern "C" {

// ---- file object ----------------------------------------------------------

ZEN_API void* sflvd_create(const zen_host_io* io, const int64_t* duration, zen_flv_info* info, int32_t* err) {
  // Cleared before the first check, so info holds zeros on the early failures as well.
  if (info) *info = zen_flv_info{};
  if (!io) {
    zen::set_err(err, SFLVD_ERR_IO);
    return nullptr;
  }
  File* f = zen::make_object<File>(ZEN_TAG_FLV_FILE);
  if (!f) {
    zen::set_err(err, SFLVD_ERR_NOMEM);
    return nullptr;
  }
  f->self = f;
  // A null duration is passed as 0, which create treats as no host value and then falls back to
  // the metadata.
  const int32_t rc = zen::guard(SFLVD_ERR_NOMEM, SFLVD_ERR_FORMAT,
                                [&] { return zen::flv::create(*f, io, duration ? *duration : 0, info); });
  if (rc != 0) {
    if (info) *info = zen_flv_info{};
    // create may fail halfway; the File destructor frees the configurations and metadata gathered
    // up to that point.
    zen::destroy_object(f);
    zen::set_err(err, rc);
    return nullptr;
  }
  zen::set_err(err, SFLV_OK);
  return f;
}

ZEN_API void sflvd_delete(void* handle) {
  if (File* f = file_of(handle)) zen::destroy_object(f);
}

ZEN_API int32_t sflvd_get_info(void* handle, zen_flv_info* info) {
  // Answers from the copy kept in the file object, without reading the file again.
  const File* f = file_of(handle);
  if (!f || !info) return SFLVD_ERR_ARG;
  *info = f->info;
  return SFLV_OK;
}

ZEN_API int32_t sflvd_get_info_vid(void* handle, int32_t track, zen_flv_video_info* info) {
  return copy_info(track_of(handle, track), info);
}
ZEN_API int32_t sflvd_get_info_aud(void* handle, int32_t track, zen_flv_audio_info* info) {
  return copy_info(track_of(handle, track), info);
}

ZEN_API int32_t sflvd_get_format(void* handle, int32_t track, uint8_t* buf, uint32_t* size) {
  const zen_flv_track* t = track_of(handle, track);
  if (!t) return SFLVD_ERR_ARG;
  return format_of(*t, t->config, buf, size);
}

ZEN_API int32_t sflvd_get_idx_table(void* handle, int32_t track, zen_idx_entry* entries, uint32_t buf_size,
                                    uint32_t* bytes, uint32_t* count) {
  const zen_flv_track* t = track_of(handle, track);
  if (!t) return SFLVD_ERR_ARG;
  // Tested first so that an audio track does not cost the opening of a stream.
  if (t->tag_type != SFLV_TAG_VIDEO) return SFLVD_ERR_NO_IDX;
  // Starts at 0 because sflvds_open can return nullptr without writing an error; that case then
  // ends as SFLVD_ERR_NO_IDX below.
  int32_t err = 0;
  // The index belongs to stream objects, so a temporary one is opened, asked and closed again,
  // whatever the query returned.
  void* s = sflvds_open(handle, track, &err);
  if (!s) return err == SFLVDS_ERR_NOMEM ? SFLVDS_ERR_NOMEM : SFLVD_ERR_NO_IDX;
  const int32_t rc = sflvds_get_idx_table(s, entries, buf_size, bytes, count);
  sflvds_close(s);
  return rc;
}

// ---- stream objects ---------------------------------------------------------

ZEN_API void* sflvds_open(void* file, int32_t track, int32_t* err) {
  File* f = file_of(file);
  // An unusable file handle or track number returns before *err is written, so callers should set
  // it to a known value beforehand.
  if (!f || track < 0 || static_cast<uint32_t>(track) >= f->track_count) return nullptr;
  Stream* s = zen::make_object<Stream>(ZEN_TAG_FLV_STREAM);
  if (!s) {
    zen::set_err(err, SFLVDS_ERR_NOMEM);
    return nullptr;
  }
  s->self = s;
  const int32_t rc = zen::guard(SFLVDS_ERR_NOMEM, SFLVDS_ERR_IO,
                                [&] { return zen::flv::open_stream(*s, *f, static_cast<uint32_t>(track)); });
  if (rc != 0) {
    // Only the stream is destroyed; the file object stays open for further use.
    zen::destroy_object(s);
    zen::set_err(err, rc);
    return nullptr;
  }
  zen::set_err(err, SFLV_OK);
  return s;
}

ZEN_API void sflvds_close(void* stream) {
  if (Stream* s = stream_of(stream)) zen::destroy_object(s);
}

ZEN_API int32_t sflvds_get_frm(void* stream, uint8_t* buf, int32_t buf_size, uint32_t* size, int64_t* pts,
                               int64_t* next_pts) {
  Stream* s = stream_of(stream);
  // size is the one required output here; buf, pts and next_pts go on to get_frame without a
  // check.
  if (!s || !size) return SFLVDS_ERR_ARG;
  return zen::guard(SFLVDS_ERR_ARG, SFLVDS_ERR_ARG,
                    [&] { return zen::flv::get_frame(*s, buf, buf_size, size, pts, next_pts); });
}

ZEN_API int32_t sflvds_seek(void* stream, const int64_t* target, int64_t* actual, uint32_t mode) {
  Stream* s = stream_of(stream);
  if (!s) return SFLVDS_ERR_ARG;
  return zen::guard(SFLVDS_ERR_ARG, SFLVDS_ERR_ARG, [&] { return zen::flv::seek(*s, target, actual, mode); });
}

ZEN_API int32_t sflvds_get_idx_table(void* stream, zen_idx_entry* entries, uint32_t buf_size, uint32_t* bytes,
                                     uint32_t* count) {
  const Stream* s = stream_of(stream);
  if (!s) return SFLVDS_ERR_ARG;
  return deliver_idx(*s, entries, buf_size, bytes, count);
}

ZEN_API int32_t sflvds_get_format(void* stream, uint8_t* buf, uint32_t* size) {
  const Stream* s = stream_of(stream);
  if (!s) return SFLVD_ERR_ARG;
  // Takes the pointer from the stream itself but the size from its track, so the two must be kept
  // in step. Errors use the SFLVD codes, as format_of is shared with the file call.
  return format_of(s->track, s->config, buf, size);
}

ZEN_API int32_t sflvds_get_info_vid(void* stream, zen_flv_video_info* info) {
  const Stream* s = stream_of(stream);
  // A rejected handle becomes a null track, which copy_info reports as an argument error.
  return copy_info(s ? &s->track : nullptr, info);
}
ZEN_API int32_t sflvds_get_info_aud(void* stream, zen_flv_audio_info* info) {
  const Stream* s = stream_of(stream);
  return copy_info(s ? &s->track : nullptr, info);
}

}  // extern "C"
