// C entry points for the reader's steps: the frame clock, the file probes
// and the chunk-id helpers, as thin skins over the reader's C++ pieces.
#include "avi/model.h"
#include "avi/util.h"
#include "common/handle.h"
#include "zendra/media_types.h"

using zen::avi::FrameClock;

namespace {


// The C struct carries the whole clock state, so each step copies it into a FrameClock, works on
// that and, where the clock moves, copies it back with from_clock. Nothing is kept here between
// calls.
FrameClock to_clock(const zen_avi_frmtime* c) {
  FrameClock f;
  f.bytes_per_sec = c->bytes_per_sec;
  f.frame_duration = c->frame_duration;
  f.counts_frames = c->counts_frames;
  f.current = c->current;
  f.next = c->next;
  return f;
}
void from_clock(zen_avi_frmtime* c, const FrameClock& f) {
  *c = zen_avi_frmtime{f.bytes_per_sec, f.frame_duration, f.counts_frames, f.current, f.next};
}


}  // namespace

extern "C" {

// The stream must be one that stream_open has set up: s->self pointing at the stream itself is
// part of the check. On any failure *clock is left as it was.
ZEN_API int32_t savid_frmtime_ctor(zen_avi_frmtime* clock, void* stream) {
  auto* s = zen::from_handle<zen::avi::Stream>(stream, ZEN_TAG_AVI_STREAM);
  if (!clock || !s || s->self != s || !s->file) return -1;
  FrameClock c;
  if (!zen::avi::setup_clock(c, *s, s->file->avih)) return -1;
  // setup_clock lets audio count frames only when sample_size is 0 and scale is above 1. AAC
  // counts them whatever its header says, for example with a scale of 1.
  if (s->media_type == MT_AUD_AAC) c.counts_frames = 1;
  from_clock(clock, c);
  return 0;
}

ZEN_API void savid_frmtime_cpy_ctor(zen_avi_frmtime* copy, const zen_avi_frmtime* clock) {
  if (copy && clock) *copy = *clock;
}

ZEN_API void savid_frmtime_set(zen_avi_frmtime* clock, const int64_t* t) {
  if (!clock) return;
  clock->current = clock->next = t ? *t : 0;
}

ZEN_API void savid_frmtime_upd(zen_avi_frmtime* clock, int32_t n, int32_t bytes, int64_t* pts, int64_t* end) {
  if (!clock) return;
  FrameClock c = to_clock(clock);
  c.update(n, bytes, pts, end);
  from_clock(clock, c);
}

ZEN_API int64_t savid_frmtime_to_frm(const zen_avi_frmtime* clock, int64_t t) {
  return clock ? to_clock(clock).to_frame(t) : 0;
}

ZEN_API int64_t savid_frmtime_to_time(const zen_avi_frmtime* clock, int64_t frame) {
  return clock ? to_clock(clock).to_time(frame) : 0;
}

ZEN_API int32_t savi_check_file_read(const zen_host_io* io, void* h, int64_t size) {
  if (!io || !h || !io->read || !io->seek || !io->tell) return -1;
  zen::HostFile f(io, h);
  const bool ok = zen::avi::can_read(f, size);
  f.settle();
  return ok ? 0 : -1;
}

// *pos is written as soon as a frame is found, so it can be set even when the read of the 8 header
// bytes then fails and -1 is returned. A null end is passed on as 0.
ZEN_API int32_t savid_first_frame_fpos(const zen_host_io* io, void* h, int64_t* pos, const int64_t* end,
                                       uint8_t* header) {
  if (!io || !h || !pos || !io->read || !io->seek || !io->tell) return -1;
  zen::HostFile f(io, h);
  int64_t at = 0;
  const bool found = zen::avi::first_frame_pos(f, end ? *end : 0, at);
  if (found) *pos = at;
  const bool ok = found && (!header || (f.seek(at) && f.read(header, 8)));
  f.settle();
  return ok ? 0 : -1;
}

// Each byte enters at the top and pushes the older ones down, so after four calls *id is a chunk
// id in the order fcc_of uses: '0', '0', 'd', 'c' gives 0x63643030. A failed read leaves *id
// unchanged, and a scan can go on byte by byte from whatever id it holds.
ZEN_API int32_t strm_read_next_byte(const zen_host_io* io, void* h, uint32_t* id) {
  if (!io || !h || !id || !io->read) return -1;
  uint8_t b = 0;
  if (io->read(h, &b, 1) != 1) return -1;
  *id = (*id >> 8) | (uint32_t{b} << 24);
  return 0;
}

ZEN_API int32_t savid_fcc_belongs_to_strm(uint32_t fourcc, const zen_avi_chunk_ids* ids) {
  if (!ids) return 0;
  // The caller's count is capped at the four slots of the id list.
  for (uint32_t i = 0; i < ids->count && i < 4; ++i)
    if (ids->ids[i] == fourcc) return 1;
  return 0;
}

ZEN_API void savid_fcc_vid_from_drm(zen_avi_chunk_ids* ids, const uint16_t* digits) {
  if (!ids || !digits) return;
  // Only the low byte of each 16-bit digit is used: '0' and '1' give 01db and 01dc. The count of 2
  // keeps the two zero slots out of the match in savid_fcc_belongs_to_strm.
  const char d0 = static_cast<char>(digits[0] & 0xFF), d1 = static_cast<char>(digits[1] & 0xFF);
  *ids = zen_avi_chunk_ids{{zen::avi::fcc_of(d0, d1, 'd', 'b'), zen::avi::fcc_of(d0, d1, 'd', 'c'), 0, 0}, 2};
}

// Ranges are half-open, so a position equal to one range's end can only match another range. The
// first match wins, and the result points into the caller's list.
ZEN_API const zen_avi_movi_range* savid_find_movi(const int64_t* pos, const zen_avi_movi_range* list) {
  if (!pos) return nullptr;
  for (const zen_avi_movi_range* r = list; r; r = r->next)
    if (*pos >= r->start && *pos < r->end) return r;
  return nullptr;
}

}  // extern "C"
