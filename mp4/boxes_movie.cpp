// Movie and track boxes: brands, headers, track records and their
// acceptance, sample tables, and the metadata payloads kept for later.
#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <utility>

#include "common/checked.h"
#include "mp4/boxes.h"
#include "mp4/box_walk.h"
#include "common/wave_format.h"
#include "mp4/metadata.h"

namespace zen::mp4 {

// is built for the configuration.
int32_t on_svmi(const zen_host_io* io, void* h, const smp4fd_box* b, File* file) {
  Track* t = building(file);
  if (!t) return 0;
  HostHandle f(io, h);
  Payload p;
  if (!p.read(f, *file, b->payload)) return -1;
  ByteCursor c = p.cursor();
  // These fields go straight into the track record as they are read, so a box cut short fails with
  // them already changed.
  t->composition = c.u8();
  t->first_view = c.u8();
  t->change_count = c.u32be();
  // The declared count is not trusted for the loop: the cursor's state ends it once the payload
  // runs out, and the check below then refuses the box. Each pass overwrites the previous change,
  // leaving the last one.
  for (uint32_t i = 0; i < t->change_count && c.ok(); ++i) {
    t->last_change_count = c.u32be();
    t->last_change_flag = c.u8();
  }
  if (!c.ok()) return -1;
  if (t->first_view > 1) {
    t->stereo_packing.clear();
    return -1;
  }
  const uint8_t comp = t->composition;
  // The brand flag comes from on_ftyp, so the packing is filled in only when 'ftyp' was walked
  // earlier and listed 'ss01'. Other compositions succeed without touching it.
  if (!file->stereo_brand || !(comp == 0 || comp == 4 || comp == 5 || comp == 6)) return 0;
  const bool side_by_side = comp == 0 || comp == 5;
  const uint8_t pq0 = side_by_side ? 0x81 : 0x82;
  // The second byte depends on both the layout and which view is first: composition 5 with
  // first_view 0 gives 0x81, 0x82, while composition 4 with first_view 1 gives 0x82, 0x01.
  const uint8_t pq1 = side_by_side ? (t->first_view ? 0x81 : 0x82) : (t->first_view ? 0x01 : 0x02);
  t->stereo_packing = {0x00, 0x00, 0x00, 0x01, 0x06, 0x2D, 0x07, pq0, pq1, 0x00, 0x00, 0x00, 0x02, 0x80};
  return 0;
}

namespace {
bool brand_is(const uint8_t* b, const char* s) { return std::memcmp(b, s, 4) == 0; }

}  // namespace

int32_t on_ftyp(const zen_host_io* io, void* h, const smp4fd_box* b, File* file) {
  // An 8-byte header and two 4-byte fields make 16. A smaller box is no error and leaves the brand
  // flags as they were.
  if (b->size < 16) return 0;
  HostHandle f(io, h);
  Payload p;
  if (!p.read(f, *file, b->payload)) return -1;
  ByteCursor c = p.cursor();
  file->stream_kind = SMP4_STREAM_PLAIN;
  Bytes major = c.bytes(4);
  Bytes minor = c.bytes(4);
  if (!c.ok()) return -1;
  // Two letters are enough here. The flag later makes on_sample_entry look for the extra fields of
  // QuickTime sound descriptions.
  if (major[0] == 'q' && major[1] == 't') file->quicktime = true;
  // The second field is tested as a brand as well, and being tested last it wins: 'piff' followed
  // by 'dash' ends as SMP4_STREAM_DASH.
  for (Bytes brand : {major, minor}) {
    if (brand_is(brand.data(), "piff")) {
      file->fragmented = true;
      file->stream_kind = SMP4_STREAM_PIFF;
    }
    if (brand_is(brand.data(), "dash")) {
      file->fragmented = true;
      file->stream_kind = SMP4_STREAM_DASH;
    }
    if (brand_is(brand.data(), "ss01")) file->stereo_brand = true;
  }
  for (uint32_t i = 0; c.has(4); ++i) {
    Bytes brand = c.bytes(4);
    // The first four listed brands are examined whatever they are. From the fifth on, a first byte
    // that strchr does not find in this set ends the list.
    if (i >= 4 && !std::strchr("3Maimq", brand[0])) break;
    if (brand_is(brand.data(), "ss01")) file->stereo_brand = true;
    const bool piff = brand_is(brand.data(), "piff"), dash = brand_is(brand.data(), "dash");
    if (piff || dash) {
      file->fragmented = true;
      // A kind found in the two leading fields takes precedence; the list decides only while the
      // kind is still plain. The first 'piff' or 'dash' also ends the scan, so brands after it are
      // not looked at.
      if (file->stream_kind == SMP4_STREAM_PLAIN) file->stream_kind = piff ? SMP4_STREAM_PIFF : SMP4_STREAM_DASH;
      break;
    }
  }
  return 0;
}

namespace {
// Bounds the look-ahead in on_moov, where each child costs a seek and a read.
constexpr uint32_t kMaxMoovChildren = 4096;
}  // namespace

// The movie's tracks are accepted as the walk leaves each of them, and an
// 'mvex' (which makes empty sample tables acceptable) usually follows them:
// the children's headers are looked over first.
int32_t on_moov(const zen_host_io* io, void* h, const smp4fd_box* b, File* file) {
  file->moov_end = b->end;
  file->moov_seen = true;
  HostHandle f(io, h);
  int64_t pos = b->end - b->payload;
  // A box may claim to end beyond the file, so the scan stops at whichever end comes first.
  const int64_t end = std::min(b->end, file->file_size);
  for (uint32_t i = 0; i < kMaxMoovChildren && pos + 8 <= end; ++i) {
    Payload head;
    // A header that cannot be read only ends the look-ahead; on_mvex still sets the same flag if
    // the walk reaches that box.
    if (!f.seek(pos) || !head.read(f, *file, 8)) break;
    ByteCursor c = head.cursor();
    const uint32_t size = c.u32be();
    if (c.fcc() == fourcc("mvex")) {
      file->mvex_seen = true;
      break;
    }
    if (size < 8) break;  // 64-bit or open-ended sizes: the walk will tell
    pos += size;
  }
  // The look-ahead moved the handle, so it goes back to the first child for the walk to visit the
  // children itself.
  return f.seek(b->end - b->payload) ? 0 : -1;
}

struct TimesHeader {
  uint64_t creation = 0;
  uint32_t word = 0;  // timescale, or track id in 'tkhd'
  uint64_t duration = 0;
};
// Version 1 widens the two times and the duration to 64 bits, while the word stays at 32. That
// takes 16 or 28 bytes, and 'tkhd' adds 4 after its id. The cursor is not checked here, so callers
// must test ok() before using the result.
TimesHeader read_times(ByteCursor& c, uint8_t version, bool tkhd) {
  TimesHeader t;
  const bool wide = version == 1;
  t.creation = wide ? c.u64be() : c.u32be();
  wide ? c.u64be() : c.u32be();
  t.word = c.u32be();
  if (tkhd) c.u32be();
  t.duration = wide ? c.u64be() : c.u32be();
  return t;
}

int32_t on_mvhd(const zen_host_io* io, void* h, const smp4fd_box* b, File* file) {
  HostHandle f(io, h);
  Payload p;
  // The longest form read here takes 28 bytes, so 32 are enough. A shorter payload is read as it
  // is and refused by the cursor check.
  if (!p.read(f, *file, std::min<int64_t>(b->payload, 32))) return -1;
  ByteCursor c = p.cursor();
  const TimesHeader th = read_times(c, b->version, false);
  if (!c.ok()) return -1;
  // The movie timescale is also the divisor for the durations in on_tkhd and on_mehd, so a zero is
  // replaced by 1 before it is stored.
  file->movie_timescale = th.word ? th.word : 1;
  file->movie_duration = to_time(th.duration, file->movie_timescale);
  char date[32];
  conv_date(th.creation, date);
  file->tags.set_text(ZEN_TAG_DATE, ZEN_TEXT_UTF8,
                      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(date), sizeof date), 0, false);
  file->tags.mark();
  file->vndtag.creation_ms = conv_date_1970(th.creation);
  return 0;
}

int32_t on_tkhd(const zen_host_io* io, void* h, const smp4fd_box* b, File* file) {
  Track* t = building(file);
  if (!t) return 0;
  HostHandle f(io, h);
  Payload p;
  // Version 1 needs 32 bytes for the times, 16 skipped, 36 of matrix and 8 of dimensions: 92 in
  // all, within the 96 read.
  if (!p.read(f, *file, std::min<int64_t>(b->payload, 96))) return -1;
  ByteCursor c = p.cursor();
  const TimesHeader th = read_times(c, b->version, true);
  c.skip(8 + 2 + 2 + 2 + 2);
  std::array<uint32_t, 9> matrix{};
  for (uint32_t& m : matrix) {
    Bytes w = c.bytes(4);
    if (c.ok()) std::memcpy(&m, w.data(), 4);  // file byte order
  }
  const uint32_t width = c.u32be(), height = c.u32be();
  // Nothing is stored before this point, so a short box leaves the record unchanged.
  if (!c.ok()) return -1;
  t->id = th.word;
  // The movie's timescale is provisional: on_mdhd replaces both it and the duration with the
  // media's own. This relies on 'mvhd' coming before the track and 'mdhd' after this box.
  t->timescale = file->movie_timescale;
  t->duration = to_time(th.duration, file->movie_timescale);
  t->matrix = matrix;
  t->display_width = width;
  t->display_height = height;
  return 0;
}

int32_t on_mdhd(const zen_host_io* io, void* h, const smp4fd_box* b, File* file) {
  Track* t = building(file);
  if (!t) return 0;
  HostHandle f(io, h);
  Payload p;
  if (!p.read(f, *file, std::min<int64_t>(b->payload, 32))) return -1;
  ByteCursor c = p.cursor();
  const TimesHeader th = read_times(c, b->version, false);
  const uint16_t language = c.u16be();
  if (!c.ok()) return -1;
  // With a zero turned into 1, the track still passes the timescale test in valid().
  t->timescale = th.word ? th.word : 1;
  t->duration = to_time(th.duration, t->timescale);
  t->language = language;
  return 0;
}

namespace {
bool kind_handler(uint32_t h) { return h == kVide || h == kSoun || h == kText || h == kSbtl; }
}  // namespace

int32_t on_hdlr(const zen_host_io* io, void* h, const smp4fd_box* b, File* file) {
  HostHandle f(io, h);
  // The fixed part is 4 bytes skipped, the 4-byte type and 12 more skipped; the name takes what
  // follows, up to 255 bytes.
  if (b->payload < 20) return -1;
  Payload p;
  if (!p.read_head(f, *file, b, 20 + 255)) return -1;
  ByteCursor c = p.cursor();
  c.skip(4);
  const uint32_t type = c.fcc();
  c.skip(12);
  if (!c.ok()) return -1;
  Track* t = building(file);
  if (!can_append(*file, type)) {
    // A type that cannot be appended costs the track only while its kind is unknown. A track
    // already marked kVide ignores such a box; one without a kind is dropped.
    if (t && kind_handler(t->handler)) return 0;
    if (t) {
      // The rest of the track is skipped.
      file->building.reset();
      file->skip_to = file->trak_end;
    }
    return 0;
  }
  if (!t) return 0;
  // A track can hold a second 'hdlr', such as QuickTime's 'alis' data handler. Keeping a video,
  // sound or text kind that is already set stops that box from replacing it.
  if (t->handler != kVide && t->handler != kSoun && t->handler != kText) t->handler = type;
  const int64_t n = std::min<int64_t>(b->payload - 20, 255);
  // Clearing first removes the tail of a longer name left by an earlier 'hdlr'.
  t->name.fill(0);
  Bytes name = c.bytes(static_cast<uint64_t>(std::max<int64_t>(n, 0)));
  if (!c.ok()) return -1;
  std::copy(name.begin(), name.end(), t->name.begin());
  // The name's length is that of its text, whether or not the box stores a NUL.
  t->name_len = static_cast<uint32_t>(strnlen(t->name.data(), static_cast<size_t>(std::max<int64_t>(n, 0))));
  return 0;
}

// ---- tracks and sample tables -----------------------------------------------------

int32_t on_trak(const zen_host_io* io, void* h, const smp4fd_box* b, File* file) {
  // The previous track may still be under construction, and replacing the record below would lose
  // it. With none pending, commit does nothing and returns false.
  commit(*file);
  // At the limit no record is created. As commit has emptied the slot, handlers that need a track
  // find none.
  if (file->track_count >= kMaxTracks) return HostHandle(io, h).seek(b->end) ? 0 : -1;
  file->trak_end = b->end;
  file->building.reset(new (std::nothrow) Track{});
  return file->building ? 0 : -1;
}

bool can_append(const File& f, uint32_t h) {
  if (f.track_count >= kMaxTracks) return false;
  if (h == kVide) return f.video_count < kMaxTracksPerKind;
  if (h == kSoun) return f.audio_count < kMaxTracksPerKind;
  if (h == kText || h == kSbtl) return f.text_count < kMaxTracksPerKind;
  // These name a data handler, not a kind of media. They let the track continue, but valid()
  // refuses it unless something else gives it a kind.
  return h == fourcc("url ") || h == fourcc("alis");
}

bool valid(const File& f, const Track& t) {
  uint32_t kind_count = 0;
  if (t.handler == kVide)
    kind_count = f.video_count;
  else if (t.handler == kSoun)
    kind_count = f.audio_count;
  else if (t.handler == kText || t.handler == kSbtl)
    kind_count = f.text_count;
  else
    return false;
  if (kind_count >= kMaxTracksPerKind || f.track_count >= kMaxTracks) return false;
  // Only on_table sets the width, along with the entry size of the offset table, so this also
  // refuses a track that had neither 'stco' nor 'co64'.
  if ((t.chunk_offset_width != 4 && t.chunk_offset_width != 8) || t.stco.entry_size != t.chunk_offset_width)
    return false;
  if (!t.stsc.found || !t.stco.found || !t.stts.found || !t.stsz.found) return false;
  if (t.timescale < 1) return false;
  // on_stss records the declared count before it checks the entries. A count with no entries
  // therefore means that the table failed to load.
  if (t.sync_declared > 0 && t.sync.empty()) return false;
  // In a fragmented movie the samples are described in the fragments, so empty tables are accepted
  // there. The tables must still have been found.
  if (!f.fragmented && !f.mvex_seen &&
      (t.stsz.count == 0 || t.stsc.count == 0 || t.stts.count == 0 || t.stco.count == 0))
    return false;
  return true;
}

namespace {

// The object type from the descriptor is more specific than the sample entry's name: a sound track
// tagged 'mp4a' with type 0x40 becomes kWaveAac. Types not listed, and tracks without a
// descriptor, keep their tag.
uint32_t adjusted_codec_tag(const Track& t) {
  if (!t.dcr) return t.codec_tag;
  const uint32_t ot = t.dcr->object_type;
  if (t.handler == kVide) {
    if (ot == 0x20) return fourcc("m4s2");
    if (ot == 0x21) return fourcc("avc1");
  } else if (t.handler == kSoun) {
    if (ot == 0x40 || ot == 0x66 || ot == 0x67 || ot == 0x68) return kWaveAac;
    if (ot == 0x69 || ot == 0x6B) return kWaveMp3;
    if (ot == 0xE1) return fourcc("sqcp");
  }
  return t.codec_tag;
}

}  // namespace

bool commit(File& f) {
  // Moving the record out empties the slot whatever the outcome, and a refused track is freed on
  // return.
  std::unique_ptr<Track> t = std::move(f.building);
  if (!t || !valid(f, *t)) return false;
  if (t->is_video())
    ++f.video_count;
  else if (t->is_audio())
    ++f.audio_count;
  else
    ++f.text_count;
  t->codec_tag = adjusted_codec_tag(*t);
  // valid() has already checked that there is room, so the count before the increment is both the
  // track's index and its slot in the array.
  t->index = f.track_count;
  f.tracks[f.track_count++] = std::move(*t);
  return true;
}
int32_t on_stbl(const zen_host_io*, void*, const smp4fd_box* b, File* file) {
  if (Track* t = building(file)) {
    t->stbl_pos = b->start;
    t->stbl_size = b->size;
  }
  return 0;
}

int32_t on_stsd(const zen_host_io* io, void* h, const smp4fd_box* b, File* file) {
  HostHandle f(io, h);
  Payload p;
  if (!p.read_head(f, *file, b, 4)) return -1;
  ByteCursor c = p.cursor();
  const uint32_t count = c.u32be();
  if (!c.ok()) return seek_end(f, b) ? 0 : -1;
  if (Track* t = building(file)) {
    // The cap limits the memory reserved for a large declared count, and on_sample_entry passes
    // over entries beyond it. Clearing the list makes a repeated 'stsd' start afresh.
    t->entry_cap = std::min(count, kMaxSampleEntries);
    t->entries.clear();
    t->entries.reserve(t->entry_cap);
  }
  return 0;
}

// The table's entries stay in the file; the count is bounded by what the box
// can hold.
namespace {
void describe_table(TableDesc& d, uint32_t count, int64_t first, const smp4fd_box* b) {
  // The entry size is the divisor, so it must be set before the call. With 4-byte entries, a
  // declared 1000 in a box with 400 bytes left becomes 100.
  const int64_t room = std::max<int64_t>(b->end - first, 0) / d.entry_size;
  d.count = static_cast<uint32_t>(std::min<int64_t>(count, room));
  d.pos = first;
  d.found = true;
}

}  // namespace

int32_t on_table(const zen_host_io* io, void* h, const smp4fd_box* b, File* file) {
  Track* t = building(file);
  if (!t) return 0;
  HostHandle f(io, h);
  const bool stsz = b->type == fourcc("stsz");
  Payload p;
  if (!p.read_head(f, *file, b, stsz ? 8 : 4)) return -1;
  ByteCursor c = p.cursor();
  const uint32_t def = stsz ? c.u32be() : 0;
  const uint32_t count = c.u32be();
  // A box too short for its counts describes no table.
  if (!c.ok()) return 0;
  const int64_t first = b->end - b->payload + (stsz ? 8 : 4);
  if (stsz) {
    t->default_size = def;
    t->stsz.entry_size = 4;
    // With one size for all samples the box stores no entries, so the count is taken as declared;
    // bounding it by the remaining room would reduce it to nothing.
    if (def) {
      t->stsz.count = count;
      t->stsz.pos = first;
      t->stsz.found = true;
    } else {
      describe_table(t->stsz, count, first, b);
    }
    return 0;
  }
  if (b->type == fourcc("stts")) {
    describe_table(t->stts, count, first, b);
  } else if (b->type == fourcc("stsc")) {
    describe_table(t->stsc, count, first, b);
  } else {
    const bool wide = b->type == fourcc("co64");
    t->chunk_offset_width = wide ? 8 : 4;
    // The entry size has to be in place before describe_table divides by it, and valid() later
    // compares it with the width.
    t->stco.entry_size = t->chunk_offset_width;
    t->stco.kind = wide ? TableKind::kCo64 : TableKind::kStco;
    describe_table(t->stco, count, first, b);
  }
  return 0;
}

int32_t on_stss(const zen_host_io* io, void* h, const smp4fd_box* b, File* file) {
  Track* t = building(file);
  if (!t) return 0;
  // A second table is an error. The mark is set before reading, so a first table that failed
  // counts as well.
  if (t->stss_seen) return -1;
  t->stss_seen = true;
  HostHandle f(io, h);
  Payload p;
  if (!p.read_head(f, *file, b, 4)) return -1;
  ByteCursor head = p.cursor();
  const uint32_t count = head.u32be();
  if (!head.ok()) return -1;
  t->sync_declared = count;
  if (count == 0) return 0;
  // The product is taken in 64 bits: a count of 0x40000000 would wrap to 0 in 32 bits and pass.
  // Checking here also precedes the allocation for the entries.
  if (uint64_t{count} * 4 > static_cast<uint64_t>(std::max<int64_t>(b->payload - 4, 0))) return -1;
  Payload entries;
  // The first read left the handle just after the count, which is where the entries start.
  if (!entries.read(f, *file, int64_t{count} * 4)) return -1;
  ByteCursor c = entries.cursor();
  t->sync.resize(count);
  // The file numbers samples from 1 and the record from 0, so sample 1 is stored as 0.
  for (uint32_t& s : t->sync) s = c.u32be() - 1;
  t->has_sync = true;
  return 0;
}

int32_t on_mdat(const zen_host_io*, void*, const smp4fd_box* b, File* file) {
  file->mdat_seen = true;
  // With several 'mdat' boxes, the last one visited determines the start and size.
  file->media_start = b->start;
  file->media_size = b->size;
  return 0;
}

namespace {
// ---- metadata payloads, kept for the metadata reader --------------------------------

bool has_metadata_child(Bytes payload) {
  ByteCursor c(payload);
  while (c.remaining() >= 8) {
    const uint32_t size = c.u32be();
    const uint32_t type = c.fcc();
    // Only the direct children are examined. The type is tested before the size, so a match counts
    // even if that child's size is unusable.
    if (is_metadata(type)) return true;
    if (size < 8 || !c.skip(size - 8)) break;
  }
  return false;
}

bool read_kept(HostHandle& f, const File& file, const smp4fd_box* b, std::vector<uint8_t>& out) {
  // An empty or oversized payload is refused before any memory is used, and out is written only on
  // success.
  if (b->payload < 1 || static_cast<uint64_t>(b->payload) > kMaxKeptPayload) return false;
  Payload p;
  if (!p.read(f, file, b->payload)) return false;
  out.assign(p.bytes().begin(), p.bytes().end());
  return true;
}

}  // namespace

int32_t on_udta(const zen_host_io* io, void* h, const smp4fd_box* b, File* file) {
  HostHandle f(io, h);
  std::vector<uint8_t> payload;
  if (!read_kept(f, *file, b, payload)) return 0;
  // The first readable payload is kept whatever it holds; a later one replaces it only if it has a
  // metadata child.
  if (!file->udta_kept || has_metadata_child(payload)) {
    file->udta = std::move(payload);
    file->udta_kept = true;
  }
  return 0;
}

int32_t on_meta(const zen_host_io* io, void* h, const smp4fd_box* b, File* file) {
  if (file->meta_kept) return 0;
  HostHandle f(io, h);
  // The first readable payload stays for good. A failed read leaves the flag false, so a later
  // 'meta' can still supply it.
  file->meta_kept = read_kept(f, *file, b, file->meta);
  return 0;
}

}  // namespace zen::mp4
