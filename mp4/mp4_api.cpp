// C entry points of the MP4 reader: handle and argument checks, codes, and
// forwarding to the reader's C++ code.
#include <cstring>
#include <vector>

#include "common/handle.h"
#include "common/host_reader.h"
#include "mp4/box_walk.h"
#include "mp4/create.h"
#include "mp4/metadata.h"
#include "mp4/stream.h"

using zen::mp4::File;
using zen::mp4::Stream;
using zen::mp4::Track;

namespace {

// from_handle is told which tag to expect, so file and stream handles are kept apart; callers test
// the result for null.
File* file_of(void* h) { return zen::from_handle<File>(h, ZEN_TAG_MP4_FILE); }
Stream* stream_of(void* h) { return zen::from_handle<Stream>(h, ZEN_TAG_MP4_STREAM); }

// Valid tracks run from 0 to track_count - 1. The sign is tested before the cast, since a negative
// number would turn into a large unsigned one. A bad handle and a bad number both give null, so
// callers cannot tell them apart.
const Track* track_of(void* h, int32_t track) {
  const File* f = file_of(h);
  if (!f || track < 0 || static_cast<uint32_t>(track) >= f->track_count) return nullptr;
  return &f->tracks[track];
}

// Serves the video, audio and text records, which are copied whole; the target is left alone on an
// argument error.
template <class R>
int32_t copy_record(const R* from, R* to) {
  if (!from || !to) return SMP4FD_ERR_ARG;
  *to = *from;
  return SMP4_OK;
}

// Works in two calls: one with a null buf to learn the size, and one with room for that many
// bytes. *size is written and not read, so the caller has to make buf large enough.
int32_t format_of(const Track& t, void* buf, uint32_t* size) {
  if (!size) return SMP4FD_ERR_ARG;
  *size = zen::mp4::format_size(t);
  if (buf) zen::mp4::copy_format(t, buf);
  return SMP4_OK;
}

}  // namespace

extern "C" {

// ---- box walk ---------------------------------------------------------------

ZEN_API const smp4fd_handler* smp4fd_handlers(void) { return zen::mp4::handler_table().data(); }
ZEN_API uint32_t smp4fd_handlers_cnt(void) { return static_cast<uint32_t>(zen::mp4::handler_table().size()); }
ZEN_API const uint32_t* smp4fd_handlers_containr_fcc(void) { return zen::mp4::container_list().data(); }
ZEN_API uint32_t smp4fd_handlers_containr_fcc_cnt(void) {
  return static_cast<uint32_t>(zen::mp4::container_list().size());
}

// Argument errors return 0 before anything is read. A null container list is accepted when its
// count is 0.
ZEN_API int32_t smp4fd_parse(const smp4fd_handler* table, uint32_t count, const uint32_t* containers,
                             uint32_t container_count, const zen_host_io* io, void* handle, smp4f_file* file) {
  if (!table || !io || !file || (!containers && container_count)) return 0;
  return zen::guard(1, 1, [&] {
    return zen::mp4::walk({table, count}, {containers, container_count}, io, handle, *file);
  });
}

ZEN_API int32_t smp4fd_sh_can_append(const smp4f_file* file, uint32_t handler_type) {
  return file && zen::mp4::can_append(*file, handler_type) ? 1 : 0;
}
ZEN_API int32_t smp4fd_sh_valid(const smp4f_file* file) {
  // building is tested before it is dereferenced, so a file with nothing in progress is reported
  // as not valid.
  return file && file->building && zen::mp4::valid(*file, *file->building) ? 1 : 0;
}
ZEN_API int32_t smp4fd_sh_commit(smp4f_file* file) { return file && zen::mp4::commit(*file) ? 1 : 0; }
// Combines the check and the commit above, and reports 0 or -1 where those report 1 or 0.
// smp4fd_sh_valid also turns away a null file, so the dereference for commit is covered.
ZEN_API int32_t smp4fd_sh_append(smp4f_file* file) {
  if (!smp4fd_sh_valid(file)) return -1;
  return zen::mp4::commit(*file) ? 0 : -1;
}
ZEN_API void smp4fd_sh_deinit(smp4f_file* file) {
  if (file) file->building.reset();
}

// ---- file object ---------------------------------------------------------------

ZEN_API void* smp4fd_create(const zen_host_io* io, const void* /*unused*/, smp4_info* info, int32_t* err) {
  // The record is cleared first, so each failure below leaves the caller with defaults.
  if (info) *info = smp4_info{};
  if (!io) {
    zen::set_err(err, SMP4FD_ERR_OPEN);
    return nullptr;
  }
  File* f = zen::make_object<File>(ZEN_TAG_MP4_FILE);
  if (!f) {
    zen::set_err(err, SMP4FD_ERR_NOMEM);
    return nullptr;
  }
  f->self = f;
  const int32_t rc = zen::guard(SMP4FD_ERR_NOMEM, SMP4FD_ERR_WALK, [&] { return zen::mp4::create(*f, io, info); });
  if (rc != 0) {
    // create may have filled part of info before it failed, so it is cleared again. The object is
    // destroyed here because the caller gets no handle to delete it with.
    if (info) *info = smp4_info{};
    zen::destroy_object(f);
    zen::set_err(err, rc);
    return nullptr;
  }
  zen::set_err(err, SMP4_OK);
  return f;
}

ZEN_API void smp4fd_delete(void* handle) {
  if (File* f = file_of(handle)) zen::destroy_object(f);
}

ZEN_API int32_t smp4fd_get_info_vid(void* handle, int32_t track, smp4_info_vid* info) {
  const Track* t = track_of(handle, track);
  return t ? copy_record(&t->vid, info) : SMP4FD_ERR_ARG;
}
ZEN_API int32_t smp4fd_get_info_aud(void* handle, int32_t track, smp4_info_aud* info) {
  const Track* t = track_of(handle, track);
  return t ? copy_record(&t->aud, info) : SMP4FD_ERR_ARG;
}
ZEN_API int32_t smp4fd_get_info_txt(void* handle, int32_t track, smp4_info_txt* info) {
  const Track* t = track_of(handle, track);
  return t ? copy_record(&t->txt, info) : SMP4FD_ERR_ARG;
}
ZEN_API int32_t smp4fd_get_format(void* handle, int32_t track, void* buf, uint32_t* size) {
  const Track* t = track_of(handle, track);
  return t ? format_of(*t, buf, size) : SMP4FD_ERR_ARG;
}

ZEN_API int32_t smp4fd_get_idx_table(void* handle, int32_t track, zen_idx_entry* entries, int32_t buf_size,
                                     int32_t* bytes, uint32_t* count) {
  File* f = file_of(handle);
  // track_of succeeds only with a valid file, so f needs no test of its own before it is
  // dereferenced.
  if (!track_of(handle, track) || !bytes) return SMP4FD_ERR_ARG;
  return zen::mp4::file_index_table(*f, track, entries, buf_size, bytes, count);
}

// ---- streams ----------------------------------------------------------------------

ZEN_API void* smp4fds_open(void* file, int32_t track, int32_t* err) {
  File* f = file_of(file);
  // A bad file handle returns null without writing err, which then keeps the value the caller gave
  // it.
  if (!f) return nullptr;
  if (!f->open) {
    zen::set_err(err, SMP4FDS_ERR_OPEN);
    return nullptr;
  }
  // Goes through the function pointer stored in the file, so the file decides which opener runs;
  // smp4fds_open_mp4 and smp4fds_open_piff name theirs directly.
  return f->open(f, track, err);
}

ZEN_API void* smp4fds_open_mp4(void* file, int32_t track, int32_t* err) {
  const File* f = file_of(file);
  if (!f) return nullptr;
  return zen::mp4::open_mp4(*f, track, err);
}

// The result of stream_of is passed on untested, which leaves a null stream for zen::mp4::close to
// deal with.
ZEN_API void smp4fds_close(void* stream) { zen::mp4::close(stream_of(stream)); }

// Calls the reader stored in the stream, without a guard of its own; the _mp4 and _piff entries
// below take the same parameters and do wrap their work in one.
ZEN_API int32_t smp4fds_get_frm(void* stream, uint8_t* buf, uint32_t buf_size, uint32_t* size, int64_t* pts,
                                int64_t* next_pts) {
  Stream* s = stream_of(stream);
  if (!s || !s->get_frm) return SMP4FDS_ERR_HANDLE;
  return s->get_frm(s, buf, buf_size, size, pts, next_pts);
}

ZEN_API int32_t smp4fds_get_frm_mp4(void* stream, uint8_t* buf, uint32_t buf_size, uint32_t* size, int64_t* pts,
                                    int64_t* next_pts) {
  Stream* s = stream_of(stream);
  if (!s) return SMP4FDS_ERR_HANDLE;
  return zen::guard(SMP4FDS_ERR_HANDLE, SMP4FDS_ERR_HANDLE,
                    [&] { return zen::mp4::get_frm_mp4(*s, buf, buf_size, size, pts, next_pts); });
}

ZEN_API int32_t smp4fds_seek(void* stream, int64_t* target, int64_t* actual, int32_t mode) {
  Stream* s = stream_of(stream);
  if (!s || !s->seek) return SMP4FDS_ERR_HANDLE;
  return s->seek(s, target, actual, mode);
}

ZEN_API int32_t smp4fds_seek_mp4(void* stream, int64_t* target, int64_t* actual, int32_t mode) {
  Stream* s = stream_of(stream);
  if (!s) return SMP4FDS_ERR_HANDLE;
  return zen::guard(SMP4FDS_ERR_HANDLE, SMP4FDS_ERR_HANDLE,
                    [&] { return zen::mp4::seek_mp4(*s, target, actual, mode); });
}

// The stream carries its own track record, so this and the following queries need no file handle
// and no track number.
ZEN_API int32_t smp4fds_get_format(void* stream, void* buf, uint32_t* size) {
  Stream* s = stream_of(stream);
  return s ? format_of(s->track, buf, size) : SMP4FDS_ERR_HANDLE;
}
ZEN_API int32_t smp4fds_get_info_vid(void* stream, smp4_info_vid* info) {
  Stream* s = stream_of(stream);
  return s ? copy_record(&s->track.vid, info) : SMP4FDS_ERR_HANDLE;
}
ZEN_API int32_t smp4fds_get_info_aud(void* stream, smp4_info_aud* info) {
  Stream* s = stream_of(stream);
  return s ? copy_record(&s->track.aud, info) : SMP4FDS_ERR_HANDLE;
}
ZEN_API int32_t smp4fds_get_info_txt(void* stream, smp4_info_txt* info) {
  Stream* s = stream_of(stream);
  return s ? copy_record(&s->track.txt, info) : SMP4FDS_ERR_HANDLE;
}
ZEN_API int32_t smp4fds_get_idx_table(void* stream, zen_idx_entry* entries, int32_t buf_size, int32_t* bytes,
                                      uint32_t* count) {
  Stream* s = stream_of(stream);
  if (!s || !bytes) return SMP4FDS_ERR_HANDLE;
  return zen::guard(SMP4FDS_ERR_HANDLE, SMP4FDS_ERR_HANDLE,
                    [&] { return zen::mp4::index_table(*s, entries, buf_size, bytes, count); });
}

// ---- building blocks of the stream side ------------------------------------------------

#define ZEN_MP4_STREAM_CHECK(s) \
  if (!(s) || (s)->tag != ZEN_TAG_MP4_STREAM) return SMP4FDS_ERR_HANDLE

// ZEN_MP4_STREAM_CHECK contains a return, so it leaves the function that uses it. It has to come
// before the first use of s and fits only functions that return a code. It compares the tag
// directly, as s arrives as a typed pointer and not as an opaque handle.
ZEN_API int32_t smp4fds_init(smp4f_stream* s) {
  ZEN_MP4_STREAM_CHECK(s);
  return zen::guard(SMP4FDS_ERR_NOMEM, -1, [&] { return zen::mp4::init(*s); });
}
// Returns nothing, so the check is written out here in place of the macro.
ZEN_API void smp4fds_deinit(smp4f_stream* s) {
  if (s && s->tag == ZEN_TAG_MP4_STREAM) zen::mp4::deinit(*s);
}
ZEN_API int32_t smp4fds_start(smp4f_stream* s) {
  ZEN_MP4_STREAM_CHECK(s);
  return zen::mp4::start(*s);
}
ZEN_API int32_t smp4fds_sample_offset(smp4f_stream* s) {
  ZEN_MP4_STREAM_CHECK(s);
  return zen::mp4::sample_offset(*s);
}
ZEN_API int32_t smp4fds_sample_next(smp4f_stream* s) {
  ZEN_MP4_STREAM_CHECK(s);
  return zen::mp4::sample_next(*s);
}
ZEN_API int32_t smp4fds_sample_data(smp4f_stream* s, uint8_t* buf, uint32_t buf_size, uint32_t* size,
                                    int64_t* pts, int64_t* next_pts) {
  ZEN_MP4_STREAM_CHECK(s);
  return zen::mp4::sample_data(*s, buf, buf_size, size, pts, next_pts);
}
ZEN_API int32_t smp4fds_sample_key_data(smp4f_stream* s, uint8_t* out, uint32_t nal_length_size) {
  ZEN_MP4_STREAM_CHECK(s);
  if (!out) return -1;
  return zen::mp4::sample_key_data(*s, out, nal_length_size);
}
ZEN_API int32_t smp4fd_h264_frm_read(const zen_host_io* io, void* handle, uint8_t* buf, uint32_t sample_size,
                                     uint32_t buf_size, uint32_t nal_length_size, uint32_t* out_size) {
  if (!io || !out_size) return -1;
  zen::HostHandle f(io, handle);
  return zen::mp4::h264_frm_read(f, buf, sample_size, buf_size, nal_length_size, out_size);
}
ZEN_API int32_t smp4fds_seek_core(smp4f_stream* s, uint32_t sample) {
  ZEN_MP4_STREAM_CHECK(s);
  return zen::mp4::seek_core(*s, sample);
}
ZEN_API int32_t smp4fds_seek_keyfrm(smp4f_stream* s, int32_t mode) {
  ZEN_MP4_STREAM_CHECK(s);
  return zen::mp4::seek_keyfrm(*s, mode);
}
ZEN_API int32_t smp4fds_stts_gettime(smp4f_stream* s, uint32_t sample, int64_t* time) {
  ZEN_MP4_STREAM_CHECK(s);
  if (!time) return -1;
  // Turns the bool into the 0 or -1 of the C interface. time is dereferenced for the call, so null
  // has to be turned away first.
  return zen::mp4::sample_time(*s, sample, *time) ? 0 : -1;
}
ZEN_API int32_t smp4fds_seek_stss(smp4f_stream* s, int64_t* target, const uint32_t* sync, uint32_t count) {
  ZEN_MP4_STREAM_CHECK(s);
  // sync may be null only with a count of 0, which passes on an empty list.
  if (!sync && count) return -1;
  return zen::mp4::seek_stss(*s, target, {sync, count});
}
// The unnamed parameters keep the signature equal to smp4fds_seek_stss and the tfra, sidx and trun
// variants, so one function pointer type fits them all.
ZEN_API int32_t smp4fds_seek_nostss(smp4f_stream* s, int64_t* target, const uint32_t*, uint32_t) {
  ZEN_MP4_STREAM_CHECK(s);
  return zen::mp4::seek_nostss(*s, target);
}

// ---- fragmented tracks --------------------------------------------------------------------

ZEN_API void* smp4fds_open_piff(void* file, int32_t track, int32_t* err) {
  const File* f = file_of(file);
  if (!f) return nullptr;
  return zen::mp4::open_piff(*f, track, err);
}
ZEN_API int32_t smp4fds_start_piff(smp4f_stream* s) {
  ZEN_MP4_STREAM_CHECK(s);
  return zen::guard(-1, -1, [&] { return zen::mp4::start_piff(*s); });
}
ZEN_API int32_t smp4fds_get_frm_piff(void* stream, uint8_t* buf, uint32_t buf_size, uint32_t* size, int64_t* pts,
                                     int64_t* next_pts) {
  Stream* s = stream_of(stream);
  if (!s) return SMP4FDS_ERR_HANDLE;
  return zen::guard(SMP4FDS_ERR_HANDLE, SMP4FDS_ERR_HANDLE,
                    [&] { return zen::mp4::get_frm_piff(*s, buf, buf_size, size, pts, next_pts); });
}
ZEN_API int32_t smp4fds_seek_piff(void* stream, int64_t* target, int64_t* actual, int32_t mode) {
  Stream* s = stream_of(stream);
  if (!s) return SMP4FDS_ERR_HANDLE;
  return zen::guard(SMP4FDS_ERR_HANDLE, SMP4FDS_ERR_HANDLE,
                    [&] { return zen::mp4::seek_piff(*s, target, actual, mode); });
}
ZEN_API int32_t smp4fds_get_moof(smp4f_stream* s) {
  ZEN_MP4_STREAM_CHECK(s);
  return zen::guard(1, 1, [&] { return zen::mp4::get_moof(*s); });
}
ZEN_API int32_t smp4fds_get_moof_for_seek(smp4f_stream* s, int32_t entry) {
  ZEN_MP4_STREAM_CHECK(s);
  // The sign test comes before the cast, as a negative entry would otherwise become a huge index.
  // With three entries in tfra, 0 to 2 are accepted, while -1 and 3 give -3; an empty table
  // accepts none.
  if (entry < 0 || static_cast<size_t>(entry) >= s->track.tfra.size()) return -3;
  return zen::guard(1, 1, [&] {
    return zen::mp4::get_moof_for_seek(*s, s->track.tfra, s->track.tfra_track, static_cast<size_t>(entry));
  });
}
ZEN_API int32_t smp4fds_get_sample(smp4f_stream* s) {
  ZEN_MP4_STREAM_CHECK(s);
  return zen::mp4::get_sample(*s);
}
ZEN_API int32_t smp4fd_h264_frm_read_piff(const zen_host_io* io, void* handle, uint8_t* buf, uint32_t sample_size,
                                          uint32_t buf_size, uint32_t nal_length_size, uint32_t* out_size,
                                          uint32_t* nal_count) {
  if (!io || !out_size) return -1;
  zen::HostHandle f(io, handle);
  return zen::guard(-1, -1, [&] {
    return zen::mp4::h264_frm_read_piff(f, buf, sample_size, buf_size, nal_length_size, out_size, nal_count);
  });
}
ZEN_API int32_t smp4fds_seek_tfra(smp4f_stream* s, int64_t* target, const uint32_t*, uint32_t) {
  ZEN_MP4_STREAM_CHECK(s);
  if (!target) return -1;
  return zen::guard(-1, -1, [&] { return zen::mp4::seek_tfra(*s, target); });
}
ZEN_API int32_t smp4fds_seek_sidx(smp4f_stream* s, int64_t* target, const uint32_t*, uint32_t) {
  ZEN_MP4_STREAM_CHECK(s);
  if (!target) return -1;
  // The fallback code is -3 here where smp4fds_seek_tfra uses -1, so a null target, which gives
  // -1, stays apart from a failure caught by guard.
  return zen::guard(-3, -3, [&] { return zen::mp4::seek_sidx(*s, target); });
}
// Has the signature of the other seek functions but answers -1 for every valid stream, without
// touching the target.
ZEN_API int32_t smp4fds_seek_trun(smp4f_stream* s, int64_t*, const uint32_t*, uint32_t) {
  ZEN_MP4_STREAM_CHECK(s);
  return -1;
}

// ---- metadata ---------------------------------------------------------------------------

ZEN_API int32_t smp4fd_get_tags(void* handle) {
  File* f = file_of(handle);
  if (!f) return SMP4FD_ERR_ARG;
  // With a valid handle the answer is 0 whatever the tags hold, because both fallback codes are 0
  // too; the result itself is in the file's tag record.
  return zen::guard(0, 0, [&] {
    zen::mp4::get_tags(*f);
    return 0;
  });
}
ZEN_API void smp4fd_get_vndtags(void* handle, const uint8_t* bytes, uint32_t size) {
  File* f = file_of(handle);
  if (f && bytes) zen::mp4::get_vndtags(*f, {bytes, size});
}
ZEN_API int32_t isMetadata(uint32_t fourcc) { return zen::mp4::is_metadata(fourcc) ? 1 : 0; }
// Reports the length of the kept payload and copies it if buf is given, so a first call with null
// tells how much room buf needs. An empty payload gives size 0 and leaves buf alone.
ZEN_API int32_t smp4fd_get_udta(void* handle, void* buf, int32_t* size) {
  File* f = file_of(handle);
  if (!f || !size) return SMP4FD_ERR_ARG;
  *size = static_cast<int32_t>(f->udta.size());
  if (buf && !f->udta.empty()) std::memcpy(buf, f->udta.data(), f->udta.size());
  return SMP4_OK;
}
ZEN_API int32_t smp4fd_get_info_vndtag(void* handle, smp4_vndtag* record) {
  File* f = file_of(handle);
  if (!f || !record) return SMP4FD_ERR_ARG;
  // Fields are copied one by one, so a field added to smp4_vndtag has to be added here as well to
  // reach the caller.
  const smp4_vndtag& v = f->vndtag;
  // Everything but the reserved bytes, which stay as the caller had them.
  record->swtr = v.swtr;
  record->saut = v.saut;
  record->scid = v.scid;
  record->spherical = v.spherical;
  record->saut_a = v.saut_a;
  record->saut_b = v.saut_b;
  record->srfr = v.srfr;
  record->sclk = v.sclk;
  record->creation_ms = v.creation_ms;
  return SMP4_OK;
}
ZEN_API int32_t smp4fd_parse_id3v2(void* handle, const uint8_t* bytes, uint32_t size) {
  File* f = file_of(handle);
  if (!f || !bytes) return SMP4FD_ERR_ARG;
  // Hands on the -2 for a rejected tag version; the other outcomes, a payload under 6 bytes
  // included, give 0.
  return zen::guard(0, 0, [&] { return zen::mp4::parse_id3v2(*f, {bytes, size}); });
}

// ---- fragment box parsers: the payload at the handle's position ---------------------------

namespace {
int32_t parse_at(const zen_host_io* io, void* handle, const smp4fd_box* box, smp4f_stream* s, uint32_t type) {
  if (!s || s->tag != ZEN_TAG_MP4_STREAM) return SMP4FDS_ERR_HANDLE;
  // The box must be of the type its parser is for. The sign test keeps a negative payload size
  // from becoming a huge unsigned one in the cast below.
  if (!io || !box || box->type != type || box->payload < 0) return -1;
  return zen::guard(-5, -1, [&]() -> int32_t {
    std::vector<uint8_t> payload;
    // For mdat and moof the payload is not loaded, and parse_fragment_box gets an empty vector
    // beside the box. The constants are the type codes with their first character in the low byte.
    if (type != 0x7461646Du /* mdat */ && type != 0x666F6F6Du /* moof */) {
      zen::HostReader r(io, handle);
      zen::Payload p;
      // The reader has to take over the handle's position before it reads, or the payload would
      // come from the wrong place. The limit passed for a payload is 64 MiB (64 << 20 = 67,108,864
      // bytes).
      if (!r.sync_from_handle() ||
          zen::read_payload(r, static_cast<uint64_t>(box->payload), {.max = 64u << 20}, p) != zen::WalkResult::kOk)
        return -1;
      // p ends with this block, so the bytes are copied into the vector that outlives it.
      payload.assign(p.bytes().begin(), p.bytes().end());
    }
    return zen::mp4::parse_fragment_box(*s, *box, payload);
  });
}
}  // namespace

// Each use defines one exported parser that accepts a single box type; parser_trun given an sdtp
// box returns -1 before reading.
#define ZEN_MP4_FRAGMENT_PARSER(name, fcc)                                                         \
  ZEN_API int32_t name(const zen_host_io* io, void* handle, const smp4fd_box* box, smp4f_stream* s) { \
    return parse_at(io, handle, box, s, zen::fourcc(fcc));                                          \
  }
ZEN_MP4_FRAGMENT_PARSER(parser_moof_strm, "moof")
ZEN_MP4_FRAGMENT_PARSER(parser_mfhd, "mfhd")
ZEN_MP4_FRAGMENT_PARSER(parser_tfhd, "tfhd")
ZEN_MP4_FRAGMENT_PARSER(parser_tfdt, "tfdt")
ZEN_MP4_FRAGMENT_PARSER(parser_trun, "trun")
ZEN_MP4_FRAGMENT_PARSER(parser_sdtp, "sdtp")
ZEN_MP4_FRAGMENT_PARSER(parser_mdat_strm, "mdat")
ZEN_MP4_FRAGMENT_PARSER(parser_sidx_strm, "sidx")
ZEN_MP4_FRAGMENT_PARSER(parser_uuid_strm, "uuid")
ZEN_MP4_FRAGMENT_PARSER(parser_senc, "senc")
ZEN_MP4_FRAGMENT_PARSER(parser_saiz, "saiz")
ZEN_MP4_FRAGMENT_PARSER(parser_saio, "saio")
#undef ZEN_MP4_FRAGMENT_PARSER

}  // extern "C"
