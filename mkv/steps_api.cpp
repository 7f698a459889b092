// C entry points of the reader's steps: the seek head, segment information,
// codec tags, clusters and blocks, and the cluster list.
#include <algorithm>

#include "common/handle.h"
#include "mkv/blocks.h"
#include "mkv/clusters.h"
#include "mkv/model.h"

using zen::mkv::ClusterCursor;
using zen::mkv::File;
using zen::mkv::Header;
using zen::mkv::HostReader;

namespace {

File* file_of(void* handle) {
  File* f = zen::from_handle<File>(handle, ZEN_TAG_MKV_FILE);
  return f && f->self == f ? f : nullptr;
}

bool reader_ok(const zen_host_io* io, void* h) { return io && io->read && io->seek && h; }

Header header_of(uint32_t id, const zen_mkv_element_pos& p) {
  Header h;
  h.id = id;
  h.start = p.start;
  h.data = p.data;
  h.size = p.size;
  return h;
}

ClusterCursor from_public(const zen_mkv_cluster_cursor& p) {
  ClusterCursor c;
  c.start = p.start;
  c.data = p.data;
  c.size = p.size;
  c.first_data = p.first_data;
  c.first_size = p.first_size;
  c.next = p.next;
  c.group_size = p.group_size;
  c.simple_size = p.simple_size;
  c.timecode = p.timecode;
  c.position = p.position;
  c.prev_size = p.prev_size;
  return c;
}

uint32_t clamp32(uint64_t v) { return static_cast<uint32_t>(std::min<uint64_t>(v, UINT32_MAX)); }

void to_public(const ClusterCursor& c, zen_mkv_cluster_cursor& p) {
  p.next = c.next;
  p.group_size = clamp32(c.group_size);
  p.simple_size = clamp32(c.simple_size);
  p.timecode = c.timecode;
  p.position = c.position;
  p.prev_size = c.prev_size;
}

template <class F>
int32_t guarded(F&& body) {
  return zen::guard(-1, -1, [&] { return body() < 0 ? -1 : 0; });
}

}  // namespace

extern "C" {

ZEN_API int32_t smkvd_header_parse(void* file) {
  File* f = file_of(file);
  if (!f) return -1;
  return guarded([&] { return zen::mkv::header_parse(*f); });
}

ZEN_API int32_t parse_seekhead(void* file, const zen_host_io* io, void* h, const zen_mkv_element_pos* pos) {
  File* f = file_of(file);
  if (!f || !pos || !reader_ok(io, h)) return -1;
  HostReader r(io, h, false);
  return guarded([&] { return zen::mkv::parse_seek_head(*f, r, header_of(zen::mkv::kIdSeekHead, *pos)); });
}

ZEN_API int32_t parse_seekhead_seek(void* file, const zen_host_io* io, void* h, uint64_t data, uint64_t size) {
  File* f = file_of(file);
  if (!f || !reader_ok(io, h)) return -1;
  HostReader r(io, h, false);
  return guarded([&] { return zen::mkv::parse_seek(*f, r, header_of(zen::mkv::kIdSeek, {data, data, size})); });
}

ZEN_API int32_t parse_segmentinfo(void* file, const zen_host_io* io, void* h, const zen_mkv_element_pos* pos) {
  File* f = file_of(file);
  if (!f || !pos || !reader_ok(io, h)) return -1;
  HostReader r(io, h, false);
  return guarded([&] { return zen::mkv::parse_segment_info(*f, r, header_of(zen::mkv::kIdInfo, *pos)); });
}

ZEN_API int32_t parse_track(void* file, const zen_host_io* io, void* h, const zen_mkv_element_pos* pos) {
  File* f = file_of(file);
  if (!f || !pos || !reader_ok(io, h)) return -1;
  HostReader r(io, h, false);
  return guarded([&] { return zen::mkv::append_tracks(*f, r, header_of(zen::mkv::kIdTracks, *pos)); });
}

ZEN_API int32_t parse_cues_ctx_fast(void* file, const zen_host_io* io, void* h, const zen_mkv_element_pos* pos) {
  File* f = file_of(file);
  if (!f || !pos || !reader_ok(io, h)) return -1;
  HostReader r(io, h, false);
  return guarded([&] { return zen::mkv::parse_cues(*f, r, header_of(zen::mkv::kIdCues, *pos)); });
}

// The cue table comes out the same whether the element is taken into
// memory first or read piece by piece; one reading serves both names.
ZEN_API int32_t parse_cues_ctx(void* file, const zen_host_io* io, void* h, const zen_mkv_element_pos* pos) {
  return parse_cues_ctx_fast(file, io, h, pos);
}

ZEN_API int32_t parse_tags(void* file, const zen_host_io* io, void* h, const zen_mkv_element_pos* pos) {
  File* f = file_of(file);
  if (!f || !pos || !reader_ok(io, h)) return -1;
  HostReader r(io, h, false);
  return guarded([&] { return zen::mkv::parse_tags(*f, r, header_of(zen::mkv::kIdTags, *pos)); });
}

ZEN_API int32_t parse_tag(void* file, const zen_host_io* io, void* h, const zen_mkv_element_pos* pos) {
  File* f = file_of(file);
  if (!f || !pos || !reader_ok(io, h)) return -1;
  HostReader r(io, h, false);
  return guarded([&] { return zen::mkv::parse_tag(*f, r, header_of(zen::mkv::kIdTag, *pos)); });
}

ZEN_API int32_t parse_chapters(void* file, const zen_host_io* io, void* h, const zen_mkv_element_pos* pos) {
  if (!file_of(file) || !pos || !reader_ok(io, h)) return -1;
  HostReader r(io, h, false);
  return guarded([&] { return zen::mkv::pass_over_children(r, header_of(zen::mkv::kIdChapters, *pos)); });
}

ZEN_API int32_t parse_attachments(void* file, const zen_host_io* io, void* h, const zen_mkv_element_pos* pos) {
  return parse_chapters(file, io, h, pos);
}

ZEN_API int32_t parse_tag_targets(void* file, const zen_host_io* io, void* h, const zen_mkv_element_pos* pos) {
  return parse_chapters(file, io, h, pos);
}

ZEN_API int32_t smkvd_media_info(void* file, int32_t track, zen_mkv_info* info, int32_t index) {
  File* f = file_of(file);
  if (!f || track < 0 || static_cast<uint32_t>(track) >= f->track_count) return SMKVD_ERR_ARG;
  const uint32_t tag = zen::mkv::refresh_codec_tag(*f, static_cast<uint32_t>(track));
  if (info && index >= 0 && index < SMKVD_MAX_TRACKS) info->codec_tag[index] = tag;
  return 0;
}

ZEN_API int32_t parse_cluster(const zen_host_io* io, void* h, zen_mkv_cluster_cursor* cursor) {
  if (!cursor || !reader_ok(io, h)) return -1;
  HostReader r(io, h, false);
  ClusterCursor c = from_public(*cursor);
  return guarded([&] {
    if (zen::mkv::parse_cluster(r, c, UINT64_MAX) < 0) return -1;
    // Without a block the cursor stays where it was.
    if (c.group_size == 0 && c.simple_size == 0) c.next = cursor->next;
    to_public(c, *cursor);
    return 0;
  });
}

ZEN_API int32_t parse_cluster_blockgroup(const zen_host_io* io, void* h, zen_mkv_block_ref* block,
                                         zen_mkv_cluster_cursor* cursor, uint8_t whole_group) {
  if (!block || !cursor || !reader_ok(io, h)) return -1;
  HostReader r(io, h, false);
  ClusterCursor c = from_public(*cursor);
  return guarded([&] {
    zen::mkv::BlockRef ref;
    const int32_t rc = zen::mkv::block_at_cursor(r, c, ref, whole_group != 0, UINT64_MAX);
    if (rc < 0) return -1;
    *block = zen_mkv_block_ref{};
    to_public(c, *cursor);
    if (rc != 0) return 0;  // a BlockGroup without a Block
    block->duration = ref.duration;
    block->data = ref.data;
    block->size = clamp32(ref.size);
    zen::mkv::BlockRef head;
    if (!zen::mkv::read_block_start(r, ref, head)) return -1;
    block->track = head.track;
    block->rel_timecode = head.rel_timecode;
    return 0;
  });
}

ZEN_API int32_t smkvds_make_cluster_list(void* stream) {
  if (!stream) return SMKVDS_ERR_ARG;
  auto* s = static_cast<zen::mkv::Stream*>(stream);
  if (s->tag != ZEN_TAG_MKV_STREAM || !s->file) return SMKVDS_ERR_ARG;
  if (!s->open) return SMKVDS_ERR_NOT_OPEN;
  return zen::guard(-2, -1, [&] { return zen::mkv::make_cluster_list(*s); });
}

ZEN_API const zen_mkv_cluster_node* smkvds_find_cluster_list(const zen_mkv_cluster_node* head, int64_t time_ns) {
  return zen::mkv::find_cluster(head, time_ns);
}

}  // extern "C"
