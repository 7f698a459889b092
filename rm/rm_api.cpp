// C entry points of the RealMedia reader: handle and argument checks, the
// host's records, codes.
#include <algorithm>
#include <cstring>

#include "common/handle.h"
#include "rm/header.h"
#include "rm/stream.h"
#include "zendra/mp4.h"

using zen::rm::File;
using zen::rm::Stream;

namespace {

File* file_of(void* h) { return zen::from_handle<File>(h, ZEN_TAG_RM_FILE); }

// Streams live inside their file object; a handle is checked against the
// streams of live files by its tag and its file's tag.
Stream* stream_of(void* h) {
  if (!h) return nullptr;
  auto* s = static_cast<Stream*>(h);
  // The tag is set in create and zeroed by srmfd_delete, and the back pointer must lead to a file
  // that still carries its own tag.
  if (s->tag != ZEN_TAG_RM_STREAM || !s->file || s->file->tag != ZEN_TAG_RM_FILE) return nullptr;
  return s;
}

// A null file gives null, so callers can pass file_of's result straight in. The sign test comes
// before the cast, which would turn -1 into a huge index. The returned address doubles as the
// stream handle, so the vector must not grow once handles are out.
Stream* track_of(File* f, int32_t track) {
  return f && track >= 0 && size_t(track) < f->streams.size() ? &f->streams[size_t(track)] : nullptr;
}

void video_info(const File& f, const Stream& s, zen_rm_video_info* v) {
  *v = zen_rm_video_info{};
  v->track_index = s.track;
  v->codec_tag = s.codec_tag;
  v->width = s.video.width;
  v->height = s.video.height;
  // This is a property of the file: an INDX chunk for another stream counts too, while seek needs
  // records that carry this stream's own number.
  v->seekable = f.index.empty() ? 0 : 1;
  v->avg_bit_rate = s.avg_bit_rate;
}

void audio_info(const File& f, const Stream& s, zen_rm_audio_info* a) {
  *a = zen_rm_audio_info{};
  const zen::rm::AudioHeader& h = s.audio;
  a->track_index = s.track;
  a->codec_tag = s.codec_tag;
  // The same product read_block uses for its block. The cast matters because two 16-bit values
  // would multiply as signed int, and 65535 * 65535 does not fit there.
  a->block_size = uint32_t(h.sub_packet_height) * h.frame_size;
  a->sample_rate = h.sample_rate;
  a->sample_size = h.sample_size;
  a->channels = h.channels;
  a->seekable = f.index.empty() ? 0 : 1;
  // Bytes per minute to bits per second, rounded to nearest by the added 30: 200 gives 1630 / 60 =
  // 27. The sum is 64-bit because eight times a 32-bit rate can overflow.
  a->bit_rate = uint32_t((uint64_t(h.bytes_per_minute) * 8 + 30) / 60);
  a->flavor = h.flavor;
  // For "sipr" this is the figure reorder_block uses as the bits of one unit. Otherwise only a
  // version 5 header gives a value, e.g. a sub-packet of 93 bytes gives 744.
  a->coded_frame_bits = s.codec_tag == zen::fourcc("sipr") ? h.frame_size / 2u
                        : h.version == 5                   ? uint32_t(h.sub_packet_size) * 8
                                                           : 0;
  // Data longer than the record's array is cut, and the size reported is that of the bytes copied.
  a->codec_data_size = uint32_t(std::min<size_t>(h.codec_data.size(), sizeof a->codec_data));
  if (a->codec_data_size) std::memcpy(a->codec_data, h.codec_data.data(), a->codec_data_size);
}

// A null buf is a size query and succeeds. A buffer that is too small is left untouched, with the
// needed size in *size.
int32_t format(const Stream& s, uint8_t* buf, uint32_t* size) {
  const uint32_t n = uint32_t(s.type_data.size());
  // *size carries the capacity in and the needed size out, so it must be read before it is
  // overwritten.
  const uint32_t capacity = *size;
  *size = n;
  if (!buf) return 0;
  if (capacity < n) return SRMFDS_ERR_BUF_SMALL;
  if (n) std::memcpy(buf, s.type_data.data(), n);
  return 0;
}

void fill_info(File& f, zen_rm_info* info) {
  if (!info) return;
  *info = zen_rm_info{};
  // Regions past the limit are dropped, so the order of the calls below decides which survive:
  // PROP, stream headers, data chunks, then index chunks.
  auto region = [&](uint32_t kind, uint64_t offset, uint64_t size) {
    if (info->region_count < SRMFD_MAX_REGIONS)
      info->regions[info->region_count++] = {kind, int64_t(offset), int64_t(size)};
  };
  if (f.prop_found) region(ZEN_REGION_HEADER, f.prop_pos, f.prop_size);
  uint32_t duration = 0;
  // The file's duration is the longest one among its streams; the PROP value is not used.
  for (const Stream& s : f.streams) {
    region(ZEN_REGION_HEADER, s.mdpr_pos, s.mdpr_size);
    duration = std::max(duration, s.duration);
  }
  for (const auto& d : f.data) region(ZEN_REGION_MEDIA, d.pos, d.size);
  for (const auto& x : f.index) region(ZEN_REGION_INDEX, x.pos, x.size);
  info->track_count = uint32_t(f.streams.size());
  info->video_count = f.video_count;
  info->audio_count = f.audio_count;
  for (size_t i = 0; i < f.streams.size(); ++i) {
    info->kind[i] = f.streams[i].kind;
    info->codec_tag[i] = f.streams[i].codec_tag;
  }
  // The scale get_frame and seek use for times: 2,500 ms becomes 25,000,000. Widening first keeps
  // the product from wrapping at 32 bits.
  info->duration = uint64_t(duration) * 10'000;
  info->seekable = f.index.empty() ? 0 : 1;
  info->tags = f.tags.host_pointer();
}

int32_t create(File& f, zen_rm_info* info) {
  void* h = f.io.open(&f.io, ZEN_OPEN_MAIN);
  if (!h) return SRMFD_ERR_OPEN;
  int32_t rc = zen::rm::parse_file(f, h);
  // This handle serves the parse only; open_stream opens another for each stream being read.
  f.io.close(h);
  if (rc != 0) return rc;
  for (size_t i = 0; i < f.streams.size(); ++i) {
    Stream& s = f.streams[i];
    s.file = &f;
    s.track = uint32_t(i);
    s.tag = ZEN_TAG_RM_STREAM;
    // One stream that cannot be set up fails the whole create.
    if ((rc = zen::rm::set_up_stream(f, s)) != 0) return rc;
  }
  // The tag record is filled before fill_info hands out its pointer.
  zen::rm::fill_tags(f);
  fill_info(f, info);
  return 0;
}

}  // namespace

extern "C" {

ZEN_API void* srmfd_create(const zen_host_io* io, const void*, zen_rm_info* info, int32_t* err) {
  // Cleared before any check, so a refused call also leaves an empty record.
  if (info) *info = zen_rm_info{};
  if (!io || !io->open || !io->close || !io->read) {
    zen::set_err(err, SRMFD_ERR_OPEN);
    return nullptr;
  }
  File* f = zen::make_object<File>(ZEN_TAG_RM_FILE);
  if (!f) {
    zen::set_err(err, SRMFD_ERR_NOMEM);
    return nullptr;
  }
  f->self = f;
  // The callbacks are copied, and later opens and reads go through this copy, not the caller's
  // struct.
  f->io = *io;
  const int32_t rc = zen::guard(SRMFD_ERR_NOMEM, SRMFD_ERR_FORMAT, [&] { return create(*f, info); });
  if (rc != 0) {
    if (info) *info = zen_rm_info{};
    zen::destroy_object(f);
    zen::set_err(err, rc);
    return nullptr;
  }
  zen::set_err(err, SRMFD_OK);
  return f;
}

// Open streams are closed first because close_stream calls back through the file's io, which must
// still exist. Every stream handle of the file ends here too.
ZEN_API void srmfd_delete(void* h) {
  File* f = file_of(h);
  if (!f) return;
  for (Stream& s : f->streams) {
    if (s.open) zen::rm::close_stream(s);
    s.tag = 0;
  }
  zen::destroy_object(f);
}

ZEN_API int32_t srmfd_get_format(void* h, int32_t track, uint8_t* buf, uint32_t* size) {
  const Stream* s = track_of(file_of(h), track);
  if (!s || !size) return SRMFDS_ERR_ARG;
  return format(*s, buf, size);
}

ZEN_API int32_t srmfd_get_info_vid(void* h, int32_t track, zen_rm_video_info* v) {
  File* f = file_of(h);
  const Stream* s = track_of(f, track);
  if (!s || !v) return SRMFDS_ERR_ARG;
  video_info(*f, *s, v);
  return 0;
}

ZEN_API int32_t srmfd_get_info_aud(void* h, int32_t track, zen_rm_audio_info* a) {
  File* f = file_of(h);
  const Stream* s = track_of(f, track);
  if (!s || !a) return SRMFDS_ERR_ARG;
  audio_info(*f, *s, a);
  return 0;
}

// Refills the file's own tag record and returns only a status.
ZEN_API int32_t srmfd_get_tags(void* h) {
  File* f = file_of(h);
  if (!f) return SRMFDS_ERR_ARG;
  zen::rm::fill_tags(*f);
  return 0;
}

ZEN_API void* srmfds_open(void* h, int32_t track, int32_t* err) {
  Stream* s = track_of(file_of(h), track);
  if (!s) return nullptr;
  // A stream has a single read position and host handle, so it can be open only once at a time.
  if (s->open) {
    zen::set_err(err, SRMFDS_ERR_SHORT);
    return nullptr;
  }
  const int32_t rc = zen::guard(SRMFDS_ERR_SHORT, SRMFDS_ERR_SHORT, [&] { return zen::rm::open_stream(*s); });
  zen::set_err(err, rc);
  return rc == 0 ? s : nullptr;
}

// Closing twice does nothing. The Stream itself belongs to the file and can be opened again.
ZEN_API void srmfds_close(void* h) {
  Stream* s = stream_of(h);
  if (s && s->open) zen::rm::close_stream(*s);
}

// With a null buf, or one that is too small, a non-empty frame stays pending and the next call
// returns the same one. The times are written only when both start and end are given.
ZEN_API int32_t srmfds_get_frm_rmff(void* h, uint8_t* buf, int32_t capacity, uint32_t* size, uint64_t* start,
                                    uint64_t* end) {
  Stream* s = stream_of(h);
  if (!s || !size) return SRMFDS_ERR_ARG;
  if (!s->open) return SRMFDS_ERR_NOT_OPEN;
  return zen::guard(SRMFDS_ERR_BAD, SRMFDS_ERR_BAD,
                    [&] { return zen::rm::get_frame(*s, buf, capacity, size, start, end); });
}

ZEN_API int32_t srmfds_get_frm(void* h, uint8_t* buf, int32_t capacity, uint32_t* size, uint64_t* start,
                               uint64_t* end) {
  return srmfds_get_frm_rmff(h, buf, capacity, size, start, end);
}

// A null time lets the forward and backward modes step from the current index record; the other
// modes need a time.
ZEN_API int32_t srmfds_seek(void* h, int64_t* time, int64_t* actual, int32_t mode) {
  Stream* s = stream_of(h);
  if (!s || !actual) return SRMFDS_ERR_ARG;
  if (!s->open) return SRMFDS_ERR_NOT_OPEN;
  return zen::guard(SRMFDS_ERR_BAD, SRMFDS_ERR_BAD, [&] { return zen::rm::seek(*s, time, actual, mode); });
}

ZEN_API int32_t srmfds_get_format(void* h, uint8_t* buf, uint32_t* size) {
  Stream* s = stream_of(h);
  if (!s || !size) return SRMFDS_ERR_ARG;
  if (!s->open) return SRMFDS_ERR_NOT_OPEN;
  return format(*s, buf, size);
}

ZEN_API int32_t srmfds_get_info_vid(void* h, zen_rm_video_info* v) {
  Stream* s = stream_of(h);
  if (!s || !v) return SRMFDS_ERR_ARG;
  if (!s->open) return SRMFDS_ERR_NOT_OPEN;
  video_info(*s->file, *s, v);
  return 0;
}

ZEN_API int32_t srmfds_get_info_aud(void* h, zen_rm_audio_info* a) {
  Stream* s = stream_of(h);
  if (!s || !a) return SRMFDS_ERR_ARG;
  if (!s->open) return SRMFDS_ERR_NOT_OPEN;
  audio_info(*s->file, *s, a);
  return 0;
}

ZEN_API int32_t srmfds_get_idx_table(void* h, uint8_t* buf, int32_t capacity, int32_t* size, uint32_t* count) {
  Stream* s = stream_of(h);
  if (!s) return SRMFDS_ERR_ARG;
  if (!s->open) return SRMFDS_ERR_NOT_OPEN;
  return zen::guard(SRMFDS_ERR_BAD, SRMFDS_ERR_BAD,
                    [&] { return zen::rm::idx_table(*s, buf, capacity, size, count); });
}

// Works on a closed stream by opening it just for this call, since the index records are read
// through the stream's reader.
ZEN_API int32_t srmfd_get_idx_table(void* h, int32_t track, uint8_t* buf, int32_t capacity, int32_t* size,
                                    uint32_t* count) {
  Stream* s = track_of(file_of(h), track);
  if (!s) return SRMFDS_ERR_ARG;
  if (s->kind != SRMFD_KIND_VIDEO) return SRMFDS_ERR_BAD;
  // A stream already open is refused, as the close below would take it away from its user.
  if (s->open || zen::rm::open_stream(*s) != 0) return SRMFDS_ERR_SHORT;
  const int32_t rc = zen::guard(SRMFDS_ERR_BAD, SRMFDS_ERR_BAD,
                                [&] { return zen::rm::idx_table(*s, buf, capacity, size, count); });
  zen::rm::close_stream(*s);
  return rc;
}

// Takes an open stream's handle, not the file's. With records at 0, 2000 and 4000 ms, a time of
// 25,000,000 (2500 ms) gives 1. A result of -1 means a bad handle or no matching record.
ZEN_API int32_t srmfd_get_searchidx(void* h, int64_t time) {
  Stream* s = stream_of(h);
  if (!s || !s->open) return -1;
  return zen::guard(-1, -1, [&] { return zen::rm::search_index(*s, time); });
}

ZEN_API void srmfd_conv_u16(void* p) { smp4f_conv_u16(p); }
ZEN_API void srmfd_conv_u32(void* p) { smp4f_conv_u32(p); }

// The elements must be in ascending order under compare, which gets the key first and returns
// negative when the key sorts before the element. Among equal elements, whichever is probed first
// is returned.
ZEN_API void* srmf_bsearch(const void* base, uint32_t count, uint32_t elem_size, const void* key,
                           int32_t (*compare)(const void*, const void*, void*), void* ctx) {
  if (!base || !compare || elem_size == 0) return nullptr;
  uint32_t lo = 0, hi = count;
  while (lo < hi) {
    // The search range is [lo, hi), and this form of the midpoint cannot overflow. With 5 elements
    // the first probe is 2; a larger key moves lo to 3 and probes 4.
    const uint32_t mid = lo + (hi - lo) / 2;
    const void* elem = static_cast<const uint8_t*>(base) + size_t(mid) * elem_size;
    const int32_t c = compare(key, elem, ctx);
    if (c == 0) return const_cast<void*>(elem);
    if (c < 0) hi = mid;
    else lo = mid + 1;
  }
  return nullptr;
}

ZEN_API uint32_t srmfd_handlers_cnt(void) { return 6; }
ZEN_API uint32_t srmfd_handlers_type_cnt(void) { return 7; }

}  // extern "C"
