// Fragment boxes read by the file walk: the fragment duration, where the
// first fragment and the random access box are, track defaults, segment
// indexes and fragment random access tables.
#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <utility>

#include "common/checked.h"
#include "mp4/box_walk.h"
#include "mp4/boxes.h"
#include "common/time.h"

namespace zen::mp4 {

int32_t on_mehd(const zen_host_io* io, void* h, const smp4fd_box* b, File* file) {
  HostHandle f(io, h);
  Payload p;
  if (!p.read_head(f, *file, b, 8)) return -1;
  ByteCursor c = p.cursor();
  const uint64_t d = b->version == 1 ? c.u64be() : c.u32be();
  // A box too short for its field says nothing.
  if (c.ok()) file->fragment_duration = to_time(d, file->movie_timescale);
  return 0;
}

int32_t on_moof(const zen_host_io* io, void* h, const smp4fd_box* b, File* file) {
  if (!file->moof_seen) {
    file->moof_seen = true;
    file->first_moof = b->start;
  }
  return HostHandle(io, h).seek(b->end) ? 0 : -1;
}

int32_t on_mfra(const zen_host_io*, void*, const smp4fd_box* b, File* file) {
  file->mfra = b->start;
  return 0;
}

namespace {
Track* accepted_by_id(File* file, uint32_t id) {
  for (Track& t : accepted(*file))
    if (t.id == id) return &t;
  return nullptr;
}

}  // namespace

int32_t on_trex(const zen_host_io* io, void* h, const smp4fd_box* b, File* file) {
  if (file->trex_count >= kMaxTrex) return 0;
  HostHandle f(io, h);
  Payload p;
  if (!p.read_head(f, *file, b, 20)) return -1;
  ByteCursor c = p.cursor();
  FragDefaults d;
  d.track_id = c.u32be();
  d.description = c.u32be();
  d.duration = c.u32be();
  d.size = c.u32be();
  d.flags = c.u32be();
  // A box too short for the five defaults gives none.
  if (c.ok()) file->trex[file->trex_count++] = d;
  return 0;
}

int32_t on_sidx(const zen_host_io* io, void* h, const smp4fd_box* b, File* file) {
  if (file->track_count == 0) return 0;
  HostHandle f(io, h);
  Payload p;
  if (!p.read(f, *file, b->payload)) return -1;
  ByteCursor c = p.cursor();
  Track* t = accepted_by_id(file, c.u32be());
  if (!c.ok() || !t) return 0;
  uint64_t timescale = c.u32be();
  if (timescale == 0) timescale = t->timescale;
  if (b->version == 0) {
    c.u32be();
  } else {
    c.u64be();
  }
  const uint64_t first_offset = b->version == 0 ? c.u32be() : c.u64be();
  c.skip(2);
  const uint32_t refs = c.u16be();
  // A segment index whose references do not fit in it is passed over.
  if (!c.ok() || uint64_t{refs} * 12 > c.remaining()) return 0;
  std::vector<SidxEntry>& table = t->sidx;
  const bool first_box = !t->sidx_read;
  for (uint32_t i = 0; i < refs; ++i) {
    const uint32_t w0 = c.u32be(), dur = c.u32be(), w2 = c.u32be();
    SidxEntry e;
    e.sap = w2;
    e.size = w0 & 0x7FFFFFFFu;
    e.duration = static_cast<uint32_t>(muldiv(dur, kUnitsPerSecond, static_cast<int64_t>(timescale)));
    if (i == 0) {
      e.offset = static_cast<uint64_t>(b->end) + (first_box ? first_offset : 0);
      e.time = (first_box || table.empty()) ? 0 : table.back().time + table.back().duration;
    } else {
      e.offset = table.back().offset + table.back().size;
      e.time = table.back().time + table.back().duration;
    }
    table.push_back(e);
  }
  t->sidx_read = true;
  t->sidx_ref = t->id;
  return 0;
}

int32_t on_tfra(const zen_host_io* io, void* h, const smp4fd_box* b, File* file) {
  if (file->track_count == 0) return HostHandle(io, h).seek(b->end) ? 0 : -1;
  HostHandle f(io, h);
  Payload p;
  if (!p.read(f, *file, b->payload)) return -1;
  ByteCursor c = p.cursor();
  const uint32_t id = c.u32be();
  Track* t = accepted_by_id(file, id);
  if (!c.ok() || !t || t->tfra_read) return 0;
  const uint32_t lengths = c.u32be();
  const uint32_t count = c.u32be();
  // A table whose entries do not fit in it is passed over.
  if (!c.ok() || count >= (1u << 27)) return 0;
  const bool wide = b->version == 1;
  const size_t per = (wide ? 16u : 8u) + ((lengths >> 4 & 3) + 1) + ((lengths >> 2 & 3) + 1) + ((lengths & 3) + 1);
  if (uint64_t{count} * per > c.remaining()) return 0;
  std::vector<TfraEntry> table(count);
  for (TfraEntry& e : table) {
    e.time = wide ? c.u64be() : c.u32be();
    e.moof = wide ? c.u64be() : c.u32be();
    e.traf = load_be(c.bytes((lengths >> 4 & 3) + 1), 0, (lengths >> 4 & 3) + 1);
    e.trun = load_be(c.bytes((lengths >> 2 & 3) + 1), 0, (lengths >> 2 & 3) + 1);
    e.sample = load_be(c.bytes((lengths & 3) + 1), 0, (lengths & 3) + 1);
  }
  if (!c.ok()) return -1;
  t->tfra = std::move(table);
  t->tfra_track = id;
  t->tfra_lengths = lengths;
  t->tfra_read = true;
  return 0;
}

// mvex: the movie is fragmented whatever its brands say (its samples are in
// the fragments that follow).
int32_t on_mvex(const zen_host_io*, void*, const smp4fd_box*, File* file) {
  file->mvex_seen = true;
  return 0;
}

}  // namespace zen::mp4
