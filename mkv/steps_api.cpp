// C entry points of the reader's steps: the seek head, segment information,
// codec tags, clusters and blocks, and the cluster list.
#include <algorithm>
#include <new>
#include <span>
#include <vector>

#include "common/handle.h"
#include "mkv/blocks.h"
#include "mkv/clusters.h"
#include "mkv/model.h"

using zen::mkv::ClusterCursor;
using zen::mkv::File;
using zen::mkv::Header;
using zen::mkv::HostReader;

namespace {

// The self pointer has to equal the File's own address, so a File whose bytes were copied
// elsewhere gives null even when its tag matches. The entry points below turn that null into their
// error code.
File* file_of(void* handle) {
  File* f = zen::from_handle<File>(handle, ZEN_TAG_MKV_FILE);
  return f && f->self == f ? f : nullptr;
}

// Only read and seek are asked for, because these steps work on a handle the caller has already
// opened and leave open.
bool reader_ok(const zen_host_io* io, void* h) { return io && io->read && io->seek && h; }

// The public position carries no element id, so each entry point supplies the id its parser
// expects. Nothing here compares it with the bytes in the file.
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

// Saturates instead of cutting off high bits: 0x100000005 becomes 0xFFFFFFFF, where a plain cast
// would give 5 and look like a tiny element.
uint32_t clamp32(uint64_t v) { return static_cast<uint32_t>(std::min<uint64_t>(v, UINT32_MAX)); }

// Writes back the six fields a step moves on. The cluster's start, data, size, first_data and
// first_size go in through from_public but are not returned, so the caller's struct keeps its own
// values for them.
void to_public(const ClusterCursor& c, zen_mkv_cluster_cursor& p) {
  p.next = c.next;
  p.group_size = clamp32(c.group_size);
  p.simple_size = clamp32(c.simple_size);
  p.timecode = c.timecode;
  p.position = c.position;
  p.prev_size = c.prev_size;
}

// Folds a step's result into two codes: a negative value becomes -1, and zero or a positive value
// becomes 0. A body that must tell positive results apart has to do so itself, as
// parse_cluster_blockgroup does with rc.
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
  // The caller gives no element start, so data fills both places: data 100 and size 14 make a
  // header with start 100, data 100 and size 14. Its start is therefore not where the element's
  // own header begins.
  return guarded([&] { return zen::mkv::parse_seek(*f, r, header_of(zen::mkv::kIdSeek, {data, data, size})); });
}

ZEN_API int32_t parse_segmentinfo(void* file, const zen_host_io* io, void* h, const zen_mkv_element_pos* pos) {
  File* f = file_of(file);
  if (!f || !pos || !reader_ok(io, h)) return -1;
  HostReader r(io, h, false);
  return guarded([&] { return zen::mkv::parse_segment_info(*f, r, header_of(zen::mkv::kIdInfo, *pos)); });
}

// The position must be that of the whole Tracks element, not of a single entry inside it, since
// the header is built with kIdTracks.
ZEN_API int32_t parse_track(void* file, const zen_host_io* io, void* h, const zen_mkv_element_pos* pos) {
  File* f = file_of(file);
  if (!f || !pos || !reader_ok(io, h)) return -1;
  HostReader r(io, h, false);
  return guarded([&] { return zen::mkv::append_tracks(*f, r, header_of(zen::mkv::kIdTracks, *pos)); });
}

// Fills the File's cue_table, which parse_cues then goes through to build a caller's seek list.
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

namespace {

zen::mkv::CueEntry from_public(const zen_mkv_cue_entry& p) {
  zen::mkv::CueEntry e;
  e.data = p.data;
  e.size = p.size;
  e.time = p.time;
  e.positions_data = p.positions_data;
  e.positions_size = p.positions_size;
  e.track = p.track;
  e.cluster_position = p.cluster_position;
  e.block_number = p.block_number;
  e.positions = p.positions;
  return e;
}

void to_public(const zen::mkv::CueEntry& e, zen_mkv_cue_entry& p) {
  p.data = e.data;
  p.size = clamp32(e.size);
  p.time = e.time;
  p.positions_data = e.positions_data;
  p.positions_size = clamp32(e.positions_size);
  p.track = e.track;
  p.cluster_position = e.cluster_position;
  p.block_number = e.block_number;
  p.positions = e.positions;
}

// A CuePoint (or CueTrackPositions) read into the entry from memory.
int32_t cue_element(std::span<const uint8_t> data, uint64_t pos, bool point, zen_mkv_cue_entry* e) {
  if (!e) return -1;
  return guarded([&] {
    // A CuePoint starts from an empty entry, while a CueTrackPositions starts from the caller's,
    // so that values read earlier from the enclosing CuePoint, such as its time, are carried
    // along.
    zen::mkv::CueEntry in = point ? zen::mkv::CueEntry{} : from_public(*e);
    const bool ok = point ? zen::mkv::parse_cue_point(data, pos, in) : zen::mkv::parse_track_positions(data, pos, in);
    // Parsing works on the copy, so a failure leaves the caller's entry as it was.
    if (!ok) return -1;
    to_public(in, *e);
    return 0;
  });
}

// The data of an element given by its position, read through the handle;
// never more than the file holds.
bool element_data(const zen_host_io* io, void* h, const zen_mkv_element_pos& pos, std::vector<uint8_t>& out) {
  HostReader r(io, h, false);
  // The start is checked first, so the subtraction cannot wrap, and no sum of two values from
  // outside is formed. In a file of 1000 bytes, data 900 and size 200 are refused because only 100
  // bytes remain.
  if (pos.data > r.file_size() || pos.size > r.file_size() - pos.data || pos.size > SIZE_MAX) return false;
  try {
    out.resize(static_cast<size_t>(pos.size));
  } catch (const std::bad_alloc&) {
    // Caught here because cue_element_on_handle calls this outside guarded; otherwise the
    // exception would leave through a C entry point.
    return false;
  }
  r.seek(pos.data);
  return r.read(out.data(), out.size());
}

// Appends the entry's cue point to a caller's seek list when it belongs to
// the track and its time and position are known.
void keep_for_track(const zen_mkv_cue_entry& e, uint32_t track, zen_mkv_seek_entry* list, uint32_t capacity,
                    uint32_t* length) {
  // A null list or length means the caller wants no seek list, and the entry alone is filled.
  if (!list || !length || e.track != track || e.cluster_position == zen::mkv::kNoPosition) return;
  // The length is both input and output: the caller sets it before the first call, and repeated
  // calls append to the same list. With capacity 2 and length 2, a further entry is left out and
  // the length stays 2.
  if (*length < capacity) list[(*length)++] = {e.time, e.cluster_position};
}

int32_t cue_element_on_handle(const zen_host_io* io, void* h, const zen_mkv_element_pos* pos, bool point,
                              zen_mkv_cue_entry* e) {
  if (!pos || !e || !reader_ok(io, h)) return -1;
  std::vector<uint8_t> data;
  if (!element_data(io, h, *pos, data)) return -1;
  return cue_element(data, pos->data, point, e);
}

}  // namespace

ZEN_API int32_t parse_cuepoint_ctx_fast(const uint8_t* buf, int32_t size, uint64_t data_pos, zen_mkv_cue_entry* e) {
  // A negative size is refused before the cast to size_t, which would turn -1 into a huge span.
  // Size 0 goes on to the parser as an empty span.
  if (!buf || size < 0) return -1;
  return cue_element({buf, static_cast<size_t>(size)}, data_pos, true, e);
}

// The entry is input as well as output: pass the one filled from the enclosing CuePoint, or a
// cleared one.
ZEN_API int32_t parse_cuetrackpositions_ctx_fast(const uint8_t* buf, int32_t size, uint64_t data_pos,
                                                 zen_mkv_cue_entry* e) {
  if (!buf || size < 0) return -1;
  return cue_element({buf, static_cast<size_t>(size)}, data_pos, false, e);
}

ZEN_API int32_t parse_cuepoint_ctx(const zen_host_io* io, void* h, const zen_mkv_element_pos* pos,
                                   zen_mkv_cue_entry* e) {
  return cue_element_on_handle(io, h, pos, true, e);
}

ZEN_API int32_t parse_cuetrackpositions_ctx(const zen_host_io* io, void* h, const zen_mkv_element_pos* pos,
                                            zen_mkv_cue_entry* e) {
  return cue_element_on_handle(io, h, pos, false, e);
}

ZEN_API int32_t parse_cuepoint(const zen_host_io* io, void* h, const zen_mkv_element_pos* pos, uint32_t track,
                               zen_mkv_cue_entry* e, zen_mkv_seek_entry* list, uint32_t capacity, uint32_t* length) {
  const int32_t rc = cue_element_on_handle(io, h, pos, true, e);
  // Only a result of 0 shows that e is not null and has been filled, so the entry is not touched
  // before that test.
  if (rc == 0) keep_for_track(*e, track, list, capacity, length);
  return rc;
}

ZEN_API int32_t parse_cuetrackpositions(const zen_host_io* io, void* h, const zen_mkv_element_pos* pos,
                                        uint32_t track, zen_mkv_cue_entry* e, zen_mkv_seek_entry* list,
                                        uint32_t capacity, uint32_t* length) {
  const int32_t rc = cue_element_on_handle(io, h, pos, false, e);
  if (rc == 0) keep_for_track(*e, track, list, capacity, length);
  return rc;
}

ZEN_API int32_t parse_cues(void* file, const zen_host_io* io, void* h, const zen_mkv_element_pos* pos, uint32_t track,
                           zen_mkv_seek_entry* list, uint32_t capacity, uint32_t* length) {
  const int32_t rc = parse_cues_ctx_fast(file, io, h, pos);
  if (rc != 0) return rc;
  // Cannot be null here, as the call above returns 0 only after the same check has passed.
  File* f = file_of(file);
  for (const zen::mkv::CueEntry& c : f->cue_table) {
    zen_mkv_cue_entry e{};
    to_public(c, e);
    // The length is not reset before the loop, so matching cues are added after the entries it
    // already counts.
    keep_for_track(e, track, list, capacity, length);
  }
  return 0;
}

ZEN_API int32_t get_seek_from_cues(void* file, uint32_t track, zen_mkv_seek_entry* list, uint32_t capacity,
                                   uint32_t* length) {
  File* f = file_of(file);
  if (!f || !length) return -1;
  return guarded([&] {
    const std::vector<zen::mkv::SeekEntry> all = zen::mkv::seek_list_of(*f, track);
    *length = static_cast<uint32_t>(std::min<size_t>(all.size(), UINT32_MAX));
    // The length is set before this test, so a first call with a null list and capacity 0 learns
    // the count. With 12 entries it returns -1 and length 12, and a second call with room for 12
    // succeeds. Unlike parse_cues, this copies the whole list or nothing; an empty result succeeds
    // even without a list.
    if (all.size() > capacity || (!list && !all.empty())) return -1;
    std::copy(all.begin(), all.end(), list);
    return 0;
  });
}

// Adds to tag_entries without clearing it, so reading the same element twice lists its tags twice.
// The tag record is not touched by this step; fill_tag_record copies the entries there.
ZEN_API int32_t parse_tags(void* file, const zen_host_io* io, void* h, const zen_mkv_element_pos* pos) {
  File* f = file_of(file);
  if (!f || !pos || !reader_ok(io, h)) return -1;
  HostReader r(io, h, false);
  return guarded([&] { return zen::mkv::parse_tags(*f, r, header_of(zen::mkv::kIdTags, *pos)); });
}

// Appends this one Tag's simple tags to tag_entries and notes the position of its Targets in
// tag_targets, where a later Targets replaces an earlier one.
ZEN_API int32_t parse_tag(void* file, const zen_host_io* io, void* h, const zen_mkv_element_pos* pos) {
  File* f = file_of(file);
  if (!f || !pos || !reader_ok(io, h)) return -1;
  HostReader r(io, h, false);
  return guarded([&] { return zen::mkv::parse_tag(*f, r, header_of(zen::mkv::kIdTag, *pos)); });
}

// Stores nothing: the children are stepped over one by one, and the result tells whether that walk
// succeeded. The File serves only as a handle check.
ZEN_API int32_t parse_chapters(void* file, const zen_host_io* io, void* h, const zen_mkv_element_pos* pos) {
  if (!file_of(file) || !pos || !reader_ok(io, h)) return -1;
  HostReader r(io, h, false);
  return guarded([&] { return zen::mkv::pass_over_children(r, header_of(zen::mkv::kIdChapters, *pos)); });
}

// The header built there carries the Chapters id, which does no harm because pass_over_children
// uses just the data position and the end.
ZEN_API int32_t parse_attachments(void* file, const zen_host_io* io, void* h, const zen_mkv_element_pos* pos) {
  return parse_chapters(file, io, h, pos);
}

// Unlike parse_tag, this leaves the File's tag_targets unchanged.
ZEN_API int32_t parse_tag_targets(void* file, const zen_host_io* io, void* h, const zen_mkv_element_pos* pos) {
  return parse_chapters(file, io, h, pos);
}

ZEN_API int32_t smkvd_media_info(void* file, int32_t track, zen_mkv_info* info, int32_t index) {
  File* f = file_of(file);
  // The sign is tested before the cast, since -1 would otherwise become a large unsigned index.
  if (!f || track < 0 || static_cast<uint32_t>(track) >= f->track_count) return SMKVD_ERR_ARG;
  const uint32_t tag = zen::mkv::refresh_codec_tag(*f, static_cast<uint32_t>(track));
  // The index is a slot in the caller's array and need not equal the track. With a null info or an
  // index out of range the tag is still refreshed and 0 returned; just the copy is left out.
  if (info && index >= 0 && index < SMKVD_MAX_TRACKS) info->codec_tag[index] = tag;
  return 0;
}

ZEN_API int32_t parse_cluster(const zen_host_io* io, void* h, zen_mkv_cluster_cursor* cursor) {
  if (!cursor || !reader_ok(io, h)) return -1;
  // A new Source for each call, with no read-ahead, so what carries over between calls is the
  // cursor alone.
  zen::mkv::Source r(io, h, 0);
  ClusterCursor c = from_public(*cursor);
  return guarded([&] {
    // There is no File here to give the segment's end, which stream_open passes in this place, so
    // the limit is left open.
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
  zen::mkv::Source r(io, h, 0);
  ClusterCursor c = from_public(*cursor);
  return guarded([&] {
    zen::mkv::BlockRef ref;
    const int32_t rc = zen::mkv::block_at_cursor(r, c, ref, whole_group != 0, UINT64_MAX);
    if (rc < 0) return -1;
    *block = zen_mkv_block_ref{};
    // The cursor is handed back before the block's own header is read. When that read fails, the
    // call returns -1 but the cursor has moved on, so the caller can continue with the next
    // element, as locate does in the stream's read path.
    to_public(c, *cursor);
    if (rc != 0) return 0;  // a BlockGroup without a Block
    block->duration = ref.duration;
    block->data = ref.data;
    block->size = clamp32(ref.size);
    // The data position and size were taken from ref beforehand, so they describe the block as
    // found; head supplies just the track and the relative timecode.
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
  // The tag comes first, because the other fields mean something only once the pointer is known to
  // be a Stream.
  if (s->tag != ZEN_TAG_MKV_STREAM || !s->file) return SMKVDS_ERR_ARG;
  if (!s->open) return SMKVDS_ERR_NOT_OPEN;
  // The list's own result is passed on here without the folding that guarded does. Closing the
  // stream clears its clusters, so the list has to be made again after reopening.
  return zen::guard(-2, -1, [&] { return zen::mkv::make_cluster_list(*s); });
}

ZEN_API const zen_mkv_cluster_node* smkvds_find_cluster_list(const zen_mkv_cluster_node* head, int64_t time_ns) {
  return zen::mkv::find_cluster(head, time_ns);
}

}  // extern "C"
