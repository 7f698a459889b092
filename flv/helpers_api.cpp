// The FLV family's exported steps and helpers: tag headers, onMetaData,
// track setup, the read buffer, byte order and time, allocation statistics.
#include <cstdlib>
#include <cstring>

#include "common/block_list.h"
#include "common/cursor.h"
#include "common/handle.h"
#include "common/time.h"
#include "flv/amf.h"
#include "flv/codecs.h"
#include "flv/create.h"
#include "flv/tags.h"

using zen::HostReader;

namespace {

// Accepts null data only for an empty buffer. Once this holds, size - pos cannot wrap, which the
// callers below depend on.
bool rb_ok(const zen_flv_rdbuf* rb) { return rb && (rb->data || rb->size == 0) && rb->pos <= rb->size; }

// Takes n bytes from the read buffer; nullptr when fewer remain.
const uint8_t* rb_take(zen_flv_rdbuf* rb, uint32_t n) {
  // Comparing the remainder avoids overflow: with pos 4 and n 4294967295, pos + n would wrap to 3
  // and seem to fit.
  if (!rb_ok(rb) || rb->size - rb->pos < n) return nullptr;
  const uint8_t* p = rb->data + rb->pos;
  rb->pos += n;
  // Byte reads ignore a partly used byte: after reading 3 bits, pos still names that byte, so the
  // next byte read returns it whole.
  rb->bit_pos = 0;
  return p;
}

// Reads n bytes as a big-endian number. A null v skips the value but still moves the position.
int32_t rb_be(zen_flv_rdbuf* rb, uint32_t n, uint32_t* v) {
  const uint8_t* p = rb_take(rb, n);
  if (!p) return -1;
  if (v) *v = zen::load_be(zen::Bytes(p, n), 0, n);
  return 0;
}

void reverse(uint8_t* p, uint32_t n) {
  if (!p) return;
  // j stands one past the byte to swap. For n = 3 only bytes 0 and 2 change places, and lengths 0
  // and 1 do nothing.
  for (uint32_t i = 0, j = n; i + 1 < j; ++i, --j) std::swap(p[i], p[j - 1]);
}

// The allocation statistics table.
struct MemEntry {
  // Null marks a free slot, which is how sflv_malloc_ext finds room.
  void* p;
  uint32_t size;
  uint32_t caller0;
  uint32_t caller1;
  uint32_t tag;
  // Numbers the recorded allocations in order, starting at 1 after the table has been cleared.
  uint32_t seq;
};
// A full table does not stop allocation; further blocks are handed out but not recorded.
constexpr int kMemEntries = 512;
MemEntry g_mem[kMemEntries];
int g_mem_refs = 0;
uint32_t g_mem_seq = 0;

}  // namespace

extern "C" {

// ---- tags and onMetaData ----------------------------------------------------

ZEN_API int32_t sflvd_tag_read(const zen_host_io* io, void* handle, zen_flv_tag* tag) {
  if (!io || !handle || !tag) return -1;
  zen::HostFile h(io, handle);
  // Reading begins wherever the caller's handle stands, so that position has to be fetched first.
  // sflvd_tag_next needs no such step, as it is given its start.
  if (!h.reader().sync_from_handle()) return -6;
  return zen::flv::read_tag(h, *tag);
}

ZEN_API int32_t sflvd_tag_next(const zen_host_io* io, void* handle, const int64_t* start, uint8_t type,
                               int32_t limit, const int64_t* end, zen_flv_tag* tag) {
  if (!io || !handle || !start || !end || !tag) return -1;
  zen::HostFile h(io, handle);
  return zen::flv::next_tag_of(h, *start, type, limit, *end, *tag);
}

ZEN_API int32_t sflvd_metadata_init(const zen_host_io* io, void* handle, const int64_t* pos, zen_flv_meta* meta,
                                    int64_t* next) {
  if (!io || !handle || !pos || !meta) return -3;
  zen::HostFile h(io, handle);
  // Starts at *pos so that *next gets a defined position even when the read fails.
  int64_t n = *pos;
  const int32_t rc = zen::guard(-5, -3, [&] { return zen::flv::read_metadata(h, *pos, *meta, n); });
  if (next) *next = n;
  return rc;
}

ZEN_API void sflvd_metadata_deinit(zen_flv_meta* meta) {
  // Frees what the structure holds; the structure itself remains the caller's.
  if (meta) zen::flv::free_metadata(*meta);
}

// ---- track setup ---------------------------------------------------------------

ZEN_API int32_t sflvd_sh_init(zen_flv_track* track, const zen_host_io* io, void* handle, void* file, uint32_t index,
                              uint32_t* codec_tag) {
  // Setup takes the first tag position, sizes and metadata from a created file object. The track's
  // tag_type must be set beforehand, as it decides between audio and video setup.
  const auto* f = zen::from_handle<zen::flv::File>(file, ZEN_TAG_FLV_FILE);
  if (!track || !io || !handle || !f) return -3;
  zen::HostFile h(io, handle);
  const int32_t rc = zen::guard(-3, -3, [&] { return zen::flv::setup_track(*f, h, *track, index); });
  if (rc == 0 && codec_tag) *codec_tag = track->codec_tag;
  return rc;
}

ZEN_API void sflvd_sh_upd(zen_flv_track* track, uint32_t size) {
  // Only ever raises the limit: with 5000 stored, a size of 4000 changes nothing and 6000 replaces
  // it.
  if (track && size > track->info.video.max_frame_size) track->info.video.max_frame_size = size;
}

// Walks forward from *start through every tag of `type` to the end of the
// file; *last receives the time of the last one. 0, or -1 when none is found.
ZEN_API int32_t sflvd_crawl_init_find_duration(const zen_host_io* io, void* handle, const int64_t* start,
                                               uint8_t type, int64_t* last) {
  if (!io || !handle || !start) return -1;
  zen::HostFile h(io, handle);
  int64_t size = 0;
  if (!h.size(size)) return -1;
  zen_flv_tag t{};
  int64_t pos = *start;
  bool any = false;
  // The tag limit is passed as 0 here, and the file size serves as the end. *last is overwritten
  // at each match, so it ends with the last tag in file order, not the greatest time.
  while (zen::flv::next_tag_of(h, pos, type, 0, size, t) == 0) {
    any = true;
    if (last) *last = t.time;
    // Continuing at the end of the found tag keeps the same tag from being found again.
    pos = zen::flv::tag_end(t);
  }
  return any ? 0 : -1;
}

// ---- read buffer -----------------------------------------------------------------

ZEN_API int32_t sflvd_rdbuf_init(zen_flv_rdbuf* rb, uint8_t* buffer, uint32_t size, const zen_host_io* io,
                                 void* handle, uint32_t fresh) {
  if (!rb || (!buffer && size)) return -1;
  *rb = zen_flv_rdbuf{buffer, size, 0, 0, 0};
  // With fresh set, the buffer is filled from the handle's current position; otherwise it must
  // already hold the data. Too few bytes in the file is a failure, not a shorter buffer.
  if (fresh && size) {
    if (!io || !handle) return -1;
    HostReader h(io, handle);
    if (!h.sync_from_handle() || !h.read(buffer, size)) return -1;
  }
  return 0;
}
// Nothing to release, as the read buffer only borrows the memory given to sflvd_rdbuf_init.
ZEN_API void sflvd_rdbuf_deinit(zen_flv_rdbuf*) {}
ZEN_API void set_mtag(zen_flv_rdbuf*) {}

ZEN_API int32_t sflvd_rdbuf_read(zen_flv_rdbuf* rb, uint8_t* dst, uint32_t n) {
  const uint8_t* p = rb_take(rb, n);
  if (!p || (!dst && n)) return -1;
  if (n) std::memcpy(dst, p, n);
  return 0;
}
ZEN_API int32_t sflvd_rdbuf_byte(zen_flv_rdbuf* rb, uint8_t* v) {
  uint32_t x = 0;
  if (rb_be(rb, 1, &x) != 0) return -1;
  if (v) *v = static_cast<uint8_t>(x);
  return 0;
}
ZEN_API int32_t sflvd_rdbuf_int16(zen_flv_rdbuf* rb, uint32_t* v) { return rb_be(rb, 2, v); }
ZEN_API int32_t sflvd_rdbuf_int24(zen_flv_rdbuf* rb, uint32_t* v) { return rb_be(rb, 3, v); }
ZEN_API int32_t sflvd_rdbuf_int32(zen_flv_rdbuf* rb, uint32_t* v) { return rb_be(rb, 4, v); }

ZEN_API int32_t sflvd_rdbuf_bits(zen_flv_rdbuf* rb, uint32_t n, uint32_t* v) {
  if (!rb_ok(rb) || n < 1 || n > 32) return -1;
  // Positions are counted in bits with 64-bit integers, because a 32-bit size times 8 can exceed
  // 32 bits.
  const uint64_t at = uint64_t{rb->pos} * 8 + rb->bit_pos, total = uint64_t{rb->size} * 8;
  if (at > total || total - at < n) return -1;
  uint32_t x = 0;
  // Takes the highest bit of a byte first: 3 bits from 0xA5 give 5, leaving pos on the same byte
  // with bit_pos 3.
  for (uint64_t i = at; i < at + n; ++i) x = (x << 1) | ((rb->data[i / 8] >> (7 - i % 8)) & 1u);
  rb->pos = static_cast<uint32_t>((at + n) / 8);
  rb->bit_pos = static_cast<uint32_t>((at + n) % 8);
  if (v) *v = x;
  return 0;
}

ZEN_API int32_t sflvd_rdbuf_ecma_str(zen_flv_rdbuf* rb, uint8_t* dst, uint32_t max, uint32_t* len) {
  if (!rb_ok(rb)) return -1;
  const uint32_t start = rb->pos;
  uint32_t n = 0;
  if (rb_be(rb, 2, &n) != 0) return -1;
  // Going back to the length field lets the caller try again with a larger buffer. *len is not
  // written in this case.
  if (n > max || rb->size - rb->pos < n || (!dst && n)) {
    rb->pos = start;
    return -1;
  }
  // Copies exactly n bytes without a terminating zero, so the caller needs *len to know where the
  // string ends.
  if (n) std::memcpy(dst, rb->data + rb->pos, n);
  rb->pos += n;
  if (len) *len = n;
  return 0;
}

ZEN_API int32_t sflvd_rdbuf_rewind(zen_flv_rdbuf* rb, uint32_t pos) {
  // The position is absolute and may lie ahead as well as behind; pos equal to size is allowed and
  // means the end.
  if (!rb || pos > rb->size) return -1;
  rb->pos = pos;
  rb->bit_pos = 0;
  return 0;
}
ZEN_API uint8_t* sflvd_rdbuf_cur(const zen_flv_rdbuf* rb) { return rb_ok(rb) && rb->data ? rb->data + rb->pos : nullptr; }
// An unusable buffer counts as having nothing left, so sflvd_rdbuf_eob reports its end. A partly
// read byte still counts as remaining.
ZEN_API uint32_t sflvd_rdbuf_remained(const zen_flv_rdbuf* rb) { return rb_ok(rb) ? rb->size - rb->pos : 0; }
ZEN_API int32_t sflvd_rdbuf_eob(const zen_flv_rdbuf* rb) { return sflvd_rdbuf_remained(rb) == 0 ? 1 : 0; }

// ---- byte order and time --------------------------------------------------------------

ZEN_API void sflv_conv(uint8_t* p, uint32_t n) { reverse(p, n > 8 ? 8 : n); }
ZEN_API void sflv_conv_reverse(uint8_t* p, uint32_t n) { reverse(p, n > 8 ? 8 : n); }
ZEN_API void sflv_conv_u16(uint16_t* v) {
  if (v) *v = __builtin_bswap16(*v);
}
ZEN_API void sflv_conv_u24(uint32_t* v) {
  // Swaps the outer two of the low three bytes and keeps the top byte: 0xAA112233 becomes
  // 0xAA332211.
  if (v) *v = (*v & 0xFF000000u) | (*v & 0xFFu) << 16 | (*v & 0xFF00u) | (*v >> 16 & 0xFFu);
}
ZEN_API void sflv_conv_u32(uint32_t* v) {
  if (v) *v = __builtin_bswap32(*v);
}
ZEN_API void sflv_conv_u64(uint64_t* v) {
  if (v) *v = __builtin_bswap64(*v);
}
ZEN_API void sflv_conv_buf_u16(uint8_t* p) { reverse(p, 2); }
ZEN_API void sflv_conv_buf_u32(uint8_t* p) { reverse(p, 4); }
ZEN_API void sflv_conv_buf_u64(uint8_t* p) { reverse(p, 8); }
ZEN_API int64_t sflv_conv_time(int64_t value, int64_t rate) { return zen::units_to_time(value, rate); }

// ---- allocation statistics ------------------------------------------------------------------

ZEN_API int32_t sflv_memstat_init(void) {
  // Calls nest: only the first init clears the table, and only the matching last deinit clears it
  // again.
  if (g_mem_refs++ == 0) {
    std::memset(g_mem, 0, sizeof g_mem);
    g_mem_seq = 0;
  }
  return 0;
}
ZEN_API void sflv_memstat_deinit(void) {
  // The test for a positive count keeps surplus calls from driving it below zero. Clearing the
  // table forgets the blocks but does not free them.
  if (g_mem_refs > 0 && --g_mem_refs == 0) std::memset(g_mem, 0, sizeof g_mem);
}
ZEN_API void* sflv_malloc_ext(uint32_t size, uint32_t caller0, uint32_t caller1, uint32_t tag) {
  // malloc(0) may return null, which would look like a failure, so one byte is requested instead.
  // The table still records the size asked for.
  void* p = std::malloc(size ? size : 1);
  if (p && g_mem_refs > 0) {
    for (MemEntry& e : g_mem) {
      if (!e.p) {
        e = MemEntry{p, size, caller0, caller1, tag, ++g_mem_seq};
        break;
      }
    }
  }
  return p;
}
ZEN_API void sflv_mfree_ext(void* p) {
  if (!p) return;
  // Searched even when statistics are off. The slot is cleared before the block is freed, since
  // malloc may hand out the same address again and an old entry would then match the new block.
  for (MemEntry& e : g_mem) {
    if (e.p == p) {
      e = MemEntry{};
      break;
    }
  }
  std::free(p);
}

}  // extern "C"

// The key-frame index of the stream objects.
ZEN_MBLK_DEFINE(sflvd_mblk, zen::mblk::kFlv)
