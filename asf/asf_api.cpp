// C entry points of the ASF reader: handle and argument checks, the host's
// records, codes.
#include <algorithm>
#include <cstring>

#include "asf/header.h"
#include "asf/stream.h"
#include "common/handle.h"
#include "common/idx_table.h"

using zen::asf::File;
using zen::asf::Stream;
using zen::asf::StreamRecord;

namespace {

// Turns the host's calls on opaque handles into calls on the header parser and the stream reader.
// swmfd_create parses the header, then finish completes the stream records and fills the host's
// info; swmfds_open adds a stream, and the frame, seek and index calls work on that. A handle is
// first resolved by its tag, then arguments are checked, and for reading calls the stream's open
// flag. File and streams are tied through File::opened: the slot is set once a stream has opened
// and cleared by destroy_stream. Pointers handed out in the info records lead into the File, so
// they end with swmfd_delete.
constexpr uint32_t kTagStream = ZEN_TAG_ASF_STREAM;

File* file_of(void* h) { return zen::from_handle<File>(h, ZEN_TAG_ASF_FILE); }
Stream* stream_of(void* h) { return zen::from_handle<Stream>(h, kTagStream); }

// Null for a null file as well as for an index out of range, so callers can chain it to file_of
// and test one result. parse_header leaves streams exactly stream_count long, which makes this
// bound enough.
const StreamRecord* record(File* f, int32_t i) {
  return f && i >= 0 && i < f->stream_count ? &f->streams[size_t(i)] : nullptr;
}

// Publishes pointers into the vectors of f.protection without copying. The vectors must not change
// afterwards, so this runs once parsing is over. An empty vector gives size 0 and a null pointer.
void fill_protection(File& f) {
  const zen::asf::Protection& p = f.protection;
  zen_asf_protection& r = f.protection_record;
  auto set = [](const std::vector<uint8_t>& v, uint32_t& size, uint8_t*& data) {
    size = uint32_t(v.size());
    data = v.empty() ? nullptr : const_cast<uint8_t*>(v.data());
  };
  r.flags = p.flags;
  set(p.secret, r.secret_size, r.secret);
  set(p.key_id, r.key_id_size, r.key_id);
  set(p.license_url, r.license_url_size, r.license_url);
  set(p.ext_encryption, r.ext_encryption_size, r.ext_encryption);
  set(p.system_id_data, r.system_id_data_size, r.system_id_data);
  r.protected_flag = p.protected_flag ? 1 : 0;
}

// Completes the stream records even when the host passes no info, because later calls read them
// too.
void finish(File& f, zen_asf_info* info) {
  for (StreamRecord& s : f.streams) {
    // Derives the play time of one block in 100 ns units when no frame time was read. A block of
    // 4096 bytes at 8192 bytes per second lasts half a second, 5,000,000 units. A zero byte rate
    // is left alone, as it would be the divisor.
    if (s.kind == SWMFD_KIND_AUDIO && s.avg_time_per_frame == 0 && s.avg_bytes_per_sec != 0)
      s.avg_time_per_frame = int64_t(float(s.block_align) / float(s.avg_bytes_per_sec) * 10'000'000.0f);
  }
  // The regions are those of the file's own index; a file of one audio
  // stream then seeks by proportion, as if indexed.
  const bool indexed = f.index_usable;
  // Must come after the copy into indexed; the other way round, a lone audio stream would make the
  // file report an index region on the strength of this flag.
  if (f.stream_count == 1 && f.streams[0].kind == SWMFD_KIND_AUDIO) f.index_usable = true;
  fill_protection(f);
  if (!info) return;
  info->stream_count = f.stream_count;
  info->video_count = f.video_count;
  info->audio_count = f.audio_count;
  for (int32_t i = 0; i < f.stream_count; ++i) {
    const StreamRecord& s = f.streams[size_t(i)];
    info->kind[i] = s.kind;
    // The two kinds keep their codec tag in different fields; streams of other kinds report 0.
    info->codec_tag[i] = s.kind == SWMFD_KIND_AUDIO ? s.format_tag : s.kind == SWMFD_KIND_VIDEO ? s.compression : 0;
  }
  info->duration = std::max<int64_t>(0, f.data_duration());
  info->seekable = 1;
  info->tags = f.tags.host_pointer();
  // Appends while there is room and drops the rest. The count starts at 0 because swmfd_create
  // cleared the record.
  auto region = [&](uint32_t kind, uint64_t offset, uint64_t size) {
    if (info->region_count < SWMFD_MAX_REGIONS)
      info->regions[info->region_count++] = {kind, int64_t(offset), int64_t(size)};
  };
  region(ZEN_REGION_HEADER, 0, f.data_start);
  // The region starts at the Data Object itself, not at its first packet, and is left out when no
  // packet bytes follow.
  if (f.first_packet >= 51 && f.data_end > f.first_packet) region(ZEN_REGION_MEDIA, f.data_start, f.data_end - f.data_start);
  // Everything behind the Data Object counts as index: with data_end 9000 and a file of 9600 bytes
  // the region is 600 bytes at 9000. An unknown size is held as UINT64_MAX, which would otherwise
  // pass the comparison.
  if (indexed && f.file_size_known && f.host_file_size >= f.data_end)
    region(ZEN_REGION_INDEX, f.data_end, f.host_file_size - f.data_end);
  // A protected bit on any stream is enough, even if no protection object was found; the record's
  // sizes are then 0.
  const bool is_protected = f.protection.flags != 0 || f.protection.protected_flag;
  info->protection = is_protected ? &f.protection_record : nullptr;
}

void video_info(const File& f, const StreamRecord& s, zen_asf_video_info* v) {
  *v = zen_asf_video_info{};
  v->stream_index = s.index;
  v->compression = s.compression;
  v->max_frame_size = s.max_object_size;
  v->width = s.width;
  v->height = s.height;
  v->bit_count = s.bit_count;
  v->index_usable = f.index_usable ? 1 : 0;
  v->bytes_per_second = s.data_bitrate / 8;
  // Rounds to the nearest whole rate: 333,667 units give 29.97, plus 0.5 and cut is 30. A frame
  // time of 0 gives rate 0 rather than a division by zero.
  v->frame_rate = s.avg_time_per_frame > 0 ? uint32_t(1e7f / float(s.avg_time_per_frame) + 0.5f) : 0;
}

// Takes the stream record as non-const because the frame size worked out here is kept in it for
// later calls.
void audio_info(const File& f, StreamRecord& s, zen_asf_audio_info* a) {
  *a = zen_asf_audio_info{};
  // Without a size from the stream's extended properties, allows one block plus 4096 bytes,
  // rounded up to a multiple of 8: a block_align of 2230 gives 6326, rounded to 6328.
  if (s.audio_max_frame == 0)
    s.audio_max_frame = s.max_object_size ? s.max_object_size : (s.block_align + 4096u + 7u) & ~7u;
  a->stream_index = s.index;
  a->format_tag = s.format_tag;
  a->max_frame_size = s.audio_max_frame;
  a->sample_rate = s.sample_rate;
  a->bits_per_sample = s.bits_per_sample;
  a->channels = s.channels;
  a->avg_bytes_per_second = s.avg_bytes_per_sec;
  a->block_align = s.block_align;
  a->duration = std::max<int64_t>(0, f.data_duration());
  a->index_usable = f.index_usable ? 1 : 0;
  // Three letters and their terminating NUL, as language_code lays them out.
  std::memcpy(a->language, s.language, 4);
  if (!s.name.empty()) a->name = {ZEN_TEXT_UTF16LE, uint32_t(s.name.size()), const_cast<uint8_t*>(s.name.data()), 0};
}

// Codec configuration through the size protocol: buf NULL reports the size;
// with buf, *size is the buffer's capacity on entry.
int32_t format(const StreamRecord& s, uint8_t* buf, uint32_t* size) {
  const uint32_t n = uint32_t(s.config.size());
  // The capacity has to be saved before the next line overwrites it with the needed size.
  const uint32_t capacity = *size;
  *size = n;
  if (!buf) return 0;
  // The caller already has the needed size in *size, so it can retry with a larger buffer; nothing
  // has been copied.
  if (capacity < n) return SWMFDS_ERR_BUF_SMALL;
  if (n) std::memcpy(buf, s.config.data(), n);
  return 0;
}

// Clears the file's slot through s->file, so the File must still exist. Once the slot is null, the
// same index can be opened again.
void destroy_stream(Stream* s) {
  if (!s) return;
  zen::asf::close_stream(*s);
  if (s->file) s->file->opened[size_t(s->index)] = nullptr;
  zen::destroy_object(s);
}

}  // namespace

extern "C" {

// Only open, close and read are required here; query and path are tested where they are used. A
// failed call leaves info zeroed.
ZEN_API void* swmfd_create(const zen_host_io* io, const void*, zen_asf_info* info, int32_t* err) {
  if (info) *info = zen_asf_info{};
  if (!io || !io->open || !io->close || !io->read) {
    zen::set_err(err, SWMFD_ERR_PARSE);
    return nullptr;
  }
  File* f = zen::make_object<File>(ZEN_TAG_ASF_FILE);
  if (!f) {
    zen::set_err(err, SWMFD_ERR_NOMEM);
    return nullptr;
  }
  f->self = f;
  // The open callback gets the address of this copy as its argument, not that of the host's own
  // record.
  f->io = *io;
  const int32_t rc = zen::guard(SWMFD_ERR_NOMEM, SWMFD_ERR_PARSE, [&] {
    const int32_t r = zen::asf::parse_header(*f);
    if (r == 0) finish(*f, info);
    return r;
  });
  if (rc != 0) {
    // finish may have stored pointers into the File, which is destroyed on the next line.
    if (info) *info = zen_asf_info{};
    zen::destroy_object(f);
    zen::set_err(err, rc);
    return nullptr;
  }
  zen::set_err(err, SWMFD_OK);
  return f;
}

ZEN_API void swmfd_delete(void* h) {
  File* f = file_of(h);
  if (!f) return;
  // Streams go first, since destroy_stream writes to the File they belong to.
  for (Stream* s : f->opened) destroy_stream(s);
  zen::destroy_object(f);
}

ZEN_API int32_t swmfd_get_info_vid(void* h, int32_t i, zen_asf_video_info* v) {
  File* f = file_of(h);
  const StreamRecord* s = record(f, i);
  if (!s || !v || s->kind != SWMFD_KIND_VIDEO) return SWMFDS_ERR_ARG;
  video_info(*f, *s, v);
  return 0;
}

ZEN_API int32_t swmfd_get_info_aud(void* h, int32_t i, zen_asf_audio_info* a) {
  File* f = file_of(h);
  const StreamRecord* s = record(f, i);
  if (!s || !a || s->kind != SWMFD_KIND_AUDIO) return SWMFDS_ERR_ARG;
  audio_info(*f, f->streams[size_t(i)], a);
  return 0;
}

ZEN_API int32_t swmfd_get_format(void* h, int32_t i, uint8_t* buf, uint32_t* size) {
  const StreamRecord* s = record(file_of(h), i);
  if (!s || !size) return SWMFDS_ERR_ARG;
  return format(*s, buf, size);
}

ZEN_API int32_t swmfd_get_idx_table(void* h, int32_t i, uint8_t* buf, uint32_t buf_size, uint32_t* bytes,
                                    uint32_t* count) {
  File* f = file_of(h);
  const StreamRecord* rec = record(f, i);
  if (!rec) return SWMFDS_ERR_ARG;
  if (rec->kind != SWMFD_KIND_VIDEO) return SWMFDS_ERR_NO_KEY;
  // An open stream is used as it is. Otherwise a temporary one serves this call alone and never
  // enters opened, so the index stays free for swmfds_open.
  if (Stream* open = f->opened[size_t(i)]) return zen::asf::idx_table(*open, buf, buf_size, bytes, count);
  return zen::guard(SWMFDS_ERR_NOMEM, SWMFDS_ERR_NOMEM, [&] {
    Stream s{};
    // A stack object does not come from make_object, so its tag is set by hand.
    s.tag = kTagStream;
    const int32_t rc = zen::asf::open_stream(s, *f, i);
    if (rc != 0) return rc;
    const int32_t r = zen::asf::idx_table(s, buf, buf_size, bytes, count);
    zen::asf::close_stream(s);
    return r;
  });
}

ZEN_API void* swmfds_open(void* h, int32_t i, int32_t* err) {
  File* f = file_of(h);
  if (!f) return nullptr;
  // One open stream per index: a second open fails with the argument error until the first is
  // closed.
  if (!record(f, i) || f->opened[size_t(i)]) {
    zen::set_err(err, SWMFDS_ERR_ARG);
    return nullptr;
  }
  Stream* s = zen::make_object<Stream>(kTagStream);
  if (!s) {
    zen::set_err(err, SWMFDS_ERR_NOMEM);
    return nullptr;
  }
  s->self = s;
  const int32_t rc = zen::guard(SWMFDS_ERR_NOMEM, SWMFDS_ERR_NOMEM, [&] { return zen::asf::open_stream(*s, *f, i); });
  if (rc != 0) {
    // open_stream may have stopped halfway, so what it holds is released before the object goes.
    // The slot in opened was not yet set and needs no clearing.
    zen::asf::close_stream(*s);
    zen::destroy_object(s);
    zen::set_err(err, rc);
    return nullptr;
  }
  f->opened[size_t(i)] = s;
  zen::set_err(err, 0);
  return s;
}

ZEN_API void swmfds_close(void* h) { destroy_stream(stream_of(h)); }

ZEN_API int32_t swmfds_get_frm(void* h, uint8_t* buf, int32_t buf_size, uint32_t* size, int64_t* pts, int64_t* end,
                               zen_asf_fragments* frags) {
  Stream* s = stream_of(h);
  if (!s) return SWMFDS_ERR_ARG;
  if (!s->open) return SWMFDS_ERR_NOT_OPEN;
  return zen::guard(SWMFDS_ERR_NOMEM, SWMFDS_ERR_NOMEM,
                    [&] { return zen::asf::next_frame(*s, buf, buf_size, size, pts, end, frags); });
}

ZEN_API int32_t swmfds_seek(void* h, int64_t* time, int64_t* actual, uint32_t mode) {
  Stream* s = stream_of(h);
  if (!s || !actual) return SWMFDS_ERR_ARG;
  if (!s->open) return SWMFDS_ERR_NOT_OPEN;
  return zen::guard(SWMFDS_ERR_NOMEM, SWMFDS_ERR_NOMEM, [&] { return zen::asf::seek(*s, time, actual, mode); });
}

ZEN_API int32_t swmfds_time_seek(void* h, const uint64_t* time, int64_t* actual, const int64_t* position) {
  Stream* s = stream_of(h);
  if (!s || !actual) return SWMFDS_ERR_ARG;
  if (!s->open) return SWMFDS_ERR_NOT_OPEN;
  return zen::asf::time_seek(*s, time, actual, position);
}

ZEN_API int32_t swmfds_get_info_vid(void* h, zen_asf_video_info* v) {
  Stream* s = stream_of(h);
  // No test of the open flag here or in the audio call: both read the parsed record, not stream
  // data.
  if (!s || !v || s->rec->kind != SWMFD_KIND_VIDEO) return SWMFDS_ERR_ARG;
  video_info(*s->file, *s->rec, v);
  return 0;
}

ZEN_API int32_t swmfds_get_info_aud(void* h, zen_asf_audio_info* a) {
  Stream* s = stream_of(h);
  if (!s || !a || s->rec->kind != SWMFD_KIND_AUDIO) return SWMFDS_ERR_ARG;
  audio_info(*s->file, *s->rec, a);
  return 0;
}

ZEN_API int32_t swmfds_get_format(void* h, uint8_t* buf, uint32_t* size) {
  Stream* s = stream_of(h);
  if (!s || !size) return SWMFDS_ERR_ARG;
  if (!s->open) return SWMFDS_ERR_NOT_OPEN;
  return format(*s->rec, buf, size);
}

ZEN_API int32_t swmfds_get_idx_table(void* h, uint8_t* buf, uint32_t buf_size, uint32_t* bytes, uint32_t* count) {
  Stream* s = stream_of(h);
  if (!s) return SWMFDS_ERR_ARG;
  if (!s->open) return SWMFDS_ERR_NOT_OPEN;
  return zen::guard(SWMFDS_ERR_NOMEM, SWMFDS_ERR_NOMEM,
                    [&] { return zen::asf::idx_table(*s, buf, buf_size, bytes, count); });
}

ZEN_API int32_t swmfd_index_search_timestamp(void* h, int64_t time) {
  Stream* s = stream_of(h);
  // There is no separate error code: a bad handle gives -1.
  return s ? zen::asf::index_search(*s, time) : -1;
}

ZEN_API int32_t swmfd_crawl_get_ts(void* h, int64_t position, int64_t* time) {
  Stream* s = stream_of(h);
  if (!s || !time) return SWMFDS_ERR_ARG;
  if (!s->open) return SWMFDS_ERR_NOT_OPEN;
  return zen::asf::crawl_get_ts(*s, position, time);
}

ZEN_API int32_t swmfd_seek_crawl(void* h, int64_t* time, int64_t* actual) {
  Stream* s = stream_of(h);
  // time is checked as well because it is dereferenced right here.
  if (!s || !time || !actual) return SWMFDS_ERR_ARG;
  if (!s->open) return SWMFDS_ERR_NOT_OPEN;
  return zen::asf::seek_crawl(*s, *time, actual, false, true);
}

ZEN_API int32_t swmfd_seek_crawl_next(void* h, int64_t* time, int64_t* actual) {
  Stream* s = stream_of(h);
  if (!s || !time || !actual) return SWMFDS_ERR_ARG;
  if (!s->open) return SWMFDS_ERR_NOT_OPEN;
  // Differs from swmfd_seek_crawl in the flags alone: the fourth argument is true, and the fifth
  // is left at its default.
  return zen::asf::seek_crawl(*s, *time, actual, true);
}

}  // extern "C"
