// The RIFF walk of an AVI file: main and stream headers, formats, names,
// DivX DRM data, OpenDML super indexes, the movi lists, the idx1 and the
// INFO list; then the stream set-up, the idx1 offset probe, the duration,
// the file regions and the records the host sees.
#include <algorithm>
#include <cstring>
#include <limits>

#include "avi/model.h"
#include "avi/odml.h"
#include "avi/strategy.h"
#include "avi/util.h"
#include "common/checked.h"
#include "common/chunk_walk.h"
#include "zendra/media_types.h"

namespace zen::avi {
namespace {

// 16 MiB. A size field in the file cannot make read_body allocate more than this.
inline constexpr uint64_t kMaxHeaderPayload = 1u << 24;  // strf, strd, strn, indx, INFO

// One chunk as the handlers see it: for a list, its type and the data after it.
struct Item {
  uint32_t id = 0;
  uint64_t payload = 0;
  uint64_t size = 0;   // cut at the parent's end
  bool cut = false;    // the header's size ran past the parent
  ChunkBody* body = nullptr;  // not for lists
  uint64_t end() const { return payload + size; }
};

// Lists nest a few levels deep in real files (RIFF, hdrl, strl, odml; movi,
// rec); deeper ones are passed over, so that a file of nested lists cannot
// exhaust the stack.
inline constexpr int kMaxListDepth = 16;

// State shared by the handlers of one walk. A Step only tells the enclosing list to go on, stop or
// fail; code and end_all carry the reason outward through the nested lists.
struct Walk {
  File& f;
  HostFile& h;
  int depth = 0;         // lists entered
  int32_t code = 0;      // a failing handler's code
  bool end_all = false;  // the whole walk ends normally (second avih, zero chunks, another form)
  // Use this and not a bare kStop to end the whole walk: on_strl turns a bare kStop into kNext and
  // lets it through only when end_all is set.
  Step stop_all() {
    end_all = true;
    return Step::kStop;
  }
  Step fail(int32_t c) {
    code = c;
    return Step::kFail;
  }
};

// Declared early because the list handlers call it and it reaches them again through on_chunk.
Step on_list_items(Walk& w, uint64_t begin, uint64_t end);

// The chunk's whole payload into out; false when it is refused or cannot be read.
bool read_body(Walk& w, const Item& c, std::vector<uint8_t>& out) {
  Payload p;
  HostReader& r = w.h.reader();
  r.seek(c.payload);
  if (read_payload(r, c.size, {.end = c.end(), .max = kMaxHeaderPayload}, p) != WalkResult::kOk) return false;
  // Copied because the Payload is local and the bytes must outlive this call.
  out.assign(p.bytes().begin(), p.bytes().end());
  return true;
}

// The count runs over the whole file, not per list. Going past the limit ends the walk normally,
// keeping what was parsed before.
Step on_zero(Walk& w, const Item&) {
  if (++w.f.zero_chunks > kMaxZeroChunks) return w.stop_all();
  return Step::kNext;
}

Step on_idx1(Walk& w, const Item& c) {
  File& f = w.f;
  // Frames are scanned in open mode 1: the walk passes the idx1 over as
  // it would never have reached it.
  if (f.idx1_seen || f.mode == SAVID_MODE_NO_INDEX) return Step::kNext;
  // Set before the range checks, so that even an unusable idx1 keeps header_parse from guessing
  // another place for one.
  f.idx1_seen = true;
  w.h.seek(static_cast<int64_t>(c.payload));
  if (c.cut || c.size < 4 || !can_read(w.h, static_cast<int64_t>(c.size))) return Step::kNext;  // cut inside its idx1
  f.idx1_pos = static_cast<int64_t>(c.payload);
  f.idx1_size = static_cast<uint32_t>(c.size);
  // The division drops a partial entry at the end.
  f.idx1_count = f.idx1_size / kIdx1Entry;
  return Step::kNext;
}

// A RIFF payload starts with its four-byte form, so a RIFF at offset 0 has its payload at 8 and
// its first chunk at 12. Another form ends the walk normally, so foreign data after the AVI does
// not fail the file.
Step on_riff(Walk& w, const Item& c) {
  uint32_t form = 0;
  w.h.seek(static_cast<int64_t>(c.payload));
  if (c.size < 4 || !w.h.fcc(form) || (form != kAvi && form != kAvix)) return w.stop_all();
  return on_list_items(w, c.payload + 4, c.end());
}

// Only the first INFO list is kept, as raw bytes; fill_tags splits it into entries after the walk.
Step on_info(Walk& w, const Item& c) {
  File& f = w.f;
  if (f.info_seen) return Step::kNext;
  if (!read_body(w, c, f.info_list)) return w.fail(-1);
  f.info_seen = true;
  return Step::kNext;
}

// Needs a stream already made by on_strh and fails the walk without one. An empty strd is skipped
// and leaves room for a later one; has_drm is what add_drm_stream looks for.
Step on_strd(Walk& w, const Item& c) {
  Stream* s = w.f.current();
  if (!s) return w.fail(-1);
  if (s->has_drm || c.size == 0) return Step::kNext;
  if (!read_body(w, c, s->drm_data)) return w.fail(-1);
  s->has_drm = true;
  return Step::kNext;
}

// Besides storing the format, this replaces strh.handler with the codec tag found in it, and later
// code reads the codec from there. A format too short to hold the tag leaves the header's value.
Step on_strf(Walk& w, const Item& c) {
  Stream* s = w.f.current();
  if (!s) return w.fail(-1);
  if (s->has_format) return Step::kNext;
  if (!read_body(w, c, s->format)) return w.fail(-1);
  s->has_format = true;
  const Bytes fmt(s->format);
  if (s->kind == SAVID_KIND_AUDIO && fmt.size() >= 2) {
    const WaveFormat a = audio_format(fmt);
    s->strh.handler = load_le16(fmt, 0);
    // MP3 stored with a rate of 1: one chunk per 1152-sample frame.
    if (s->strh.handler == kWaveMp3 && a.block_align == 1152 && s->strh.rate == 1 && a.sample_rate != 1) {
      // The clock then gets the real length of a frame: at 44100 Hz, 1152 / 44100 s is about 26.1
      // ms per chunk.
      s->strh.scale = 1152;
      s->strh.rate = a.sample_rate;
    }
  } else if (s->kind == SAVID_KIND_VIDEO && fmt.size() >= 20) {
    s->strh.handler = video_format(fmt).compression;
  }
  return Step::kNext;
}

Step on_avih(Walk& w, const Item& c) {
  File& f = w.f;
  if (c.size == 0) return Step::kNext;
  if (f.avih_seen) {
    f.second_avih = true;
    return w.stop_all();
  }
  // body is set here because on_chunk gives this handler plain chunks only, never lists.
  ByteCursor cur = c.body->cursor();
  MainHeader& m = f.avih;
  // The pointers follow the order of the fields in the file: fourteen 32-bit words, 56 bytes. The
  // cursor is tested once after the loop, so a short avih fails the walk before avih_seen is set.
  for (uint32_t* word : {&m.us_per_frame, &m.max_bytes_per_sec, &m.padding, &m.flags, &m.total_frames,
                         &m.initial_frames, &m.streams, &m.suggested_buffer, &m.width, &m.height, &m.reserved[0],
                         &m.reserved[1], &m.reserved[2], &m.reserved[3]})
    *word = cur.u32le();
  if (!cur.ok()) return w.fail(-1);
  f.avih_seen = true;
  return Step::kNext;
}

// Reads the 56 bytes of a stream header in file order; the caller tests the cursor once
// afterwards.
StreamHeader parse_strh(ByteCursor& c) {
  StreamHeader h{};
  h.type = c.fcc();
  h.handler = c.fcc();
  h.flags = c.u32le();
  h.priority = c.u16le();
  h.language = c.u16le();
  h.initial_frames = c.u32le();
  h.scale = c.u32le();
  h.rate = c.u32le();
  h.start = c.u32le();
  h.length = c.u32le();
  h.suggested_buffer = c.u32le();
  h.quality = c.u32le();
  h.sample_size = c.u32le();
  h.left = static_cast<int16_t>(c.u16le());
  h.top = static_cast<int16_t>(c.u16le());
  h.right = static_cast<int16_t>(c.u16le());
  h.bottom = static_cast<int16_t>(c.u16le());
  // An odd size is rounded up to even, 1001 to 1002. UINT32_MAX goes down by one, since adding
  // would wrap to 0.
  if (h.suggested_buffer & 1) h.suggested_buffer = h.suggested_buffer == UINT32_MAX ? h.suggested_buffer - 1 : h.suggested_buffer + 1;
  return h;
}

Step on_strh(Walk& w, const Item& c) {
  File& f = w.f;
  if (f.stream_count >= kMaxStreams || c.size < 56) return w.fail(-1);
  ByteCursor cur = c.body->cursor();
  const StreamHeader strh = parse_strh(cur);
  if (!cur.ok()) return w.fail(-1);
  // number counts every header accepted this far, refused streams too, while index counts only the
  // streams kept. Chunk ids follow number: if the second of three streams is refused, the third
  // has index 1 but number 2, and its chunks start with "02".
  const uint32_t number = f.headers_seen++;
  const bool refuse = (strh.type == kAuds && f.audio_count >= kMaxAudioStreams) ||
                      (strh.type == kVids && f.video_count >= kMaxVideoStreams);
  // A refused stream is ignored with the rest of its stream list.
  if (refuse) return f.in_strl ? Step::kStop : w.fail(-1);
  auto s = std::make_unique<Stream>();
  s->strh = strh;
  s->index = static_cast<uint32_t>(f.stream_count);
  s->number = number;
  s->file = &f;
  if (strh.type == kAuds) {
    s->kind = SAVID_KIND_AUDIO;
    ++f.audio_count;
  } else if (strh.type == kVids) {
    s->kind = SAVID_KIND_VIDEO;
    ++f.video_count;
  }
  f.streams[static_cast<size_t>(f.stream_count++)] = std::move(s);
  return Step::kNext;
}

Step on_movi(Walk& w, const Item& c) {
  File& f = w.f;
  // A list cut by the end of the file (or of its RIFF) runs to that end.
  const int64_t start = static_cast<int64_t>(c.payload);
  const int64_t end = static_cast<int64_t>(c.end());
  // The list is recorded and not entered, so the walk does not visit each frame. The entries stay
  // in file order; the first start serves the idx1 probe and the last end the guess at where an
  // idx1 lies.
  f.movi.push_back({start, end});
  if (f.movi.size() == 1) f.first_movi_start = start;
  f.last_movi_end = end;
  return Step::kNext;
}

// A list's payload already lies past its type, so unlike on_riff nothing is skipped here.
Step on_hdrl(Walk& w, const Item& c) { return on_list_items(w, c.payload, c.end()); }

// Once the stream table is full, further stream lists are passed over, where on_strh would have
// failed the file.
Step on_strl(Walk& w, const Item& c) {
  if (w.f.stream_count >= kMaxStreams) return Step::kNext;
  w.f.in_strl = true;
  const Step s = on_list_items(w, c.payload, c.end());
  w.f.in_strl = false;
  // A bare kStop comes from a refused stream and ends only this list, so the next strl is still
  // read. With end_all set the stop goes on outward.
  return s == Step::kStop && !w.end_all ? Step::kNext : s;
}

Step on_strn(Walk& w, const Item& c) {
  Stream* s = w.f.current();
  if (!s) return w.fail(-1);
  if (s->has_name) return Step::kNext;
  if (!read_body(w, c, s->name)) return w.fail(-1);
  s->has_name = true;
  // The text points into s->name, which must not change while the record is in use. An empty name
  // gives a null pointer with length 0.
  s->name_text = zen_text{ZEN_TEXT_8BIT, static_cast<uint32_t>(s->name.size()), s->name.empty() ? nullptr : s->name.data(), 0};
  return Step::kNext;
}

// A super index that is unreadable or points outside the file is not an error: the stream is left
// without one, and header_parse then turns to the idx1.
Step on_indx(Walk& w, const Item& c) {
  File& f = w.f;
  Stream* s = f.current();
  if (!s) return w.fail(-1);
  // The region starts at the chunk's 8-byte header, while the size is the payload rounded up to
  // even: a 33-byte payload at 2000 gives position 1992 and size 34.
  s->indx_pos = static_cast<int64_t>(c.payload) - 8;
  s->indx_size = static_cast<uint32_t>(std::min<uint64_t>((c.size + 1) & ~uint64_t{1}, UINT32_MAX));
  std::vector<uint8_t> payload;
  // The order matters: front() is reached only after read_super_index succeeded, and so relies on
  // it leaving at least one entry.
  bool keep = read_body(w, c, payload) && read_super_index(Bytes(payload), *s, f.file_size) &&
              s->super.front().offset < static_cast<uint64_t>(f.file_size);
  if (keep && f.mode == SAVID_MODE_FULL_INDEX) keep = odml_present(w.h, s->super.front().offset);
  if (!keep) {
    s->indx_pos = 0;
    s->indx_size = 0;
    s->super.clear();
  }
  return Step::kNext;
}

using Handler = Step (*)(Walk&, const Item&);
// The list flag keeps a plain chunk named like a list type, or a list typed like a chunk, from the
// wrong handler. Chunk handlers may use Item::body, which is null for lists.
struct HandlerRow {
  uint32_t id;
  Handler fn;
  bool list;  // a list type (LIST chunks) rather than a chunk id
};

// RIFF counts as a plain chunk here, because on_chunk unpacks only LIST and on_riff reads the form
// itself.
constexpr HandlerRow kHandlersUnsorted[] = {
    {0, on_zero, false},       {kIdx1, on_idx1, false}, {kRiff, on_riff, false}, {kInfo, on_info, true},
    {kStrd, on_strd, false},   {kStrf, on_strf, false}, {kAvih, on_avih, false}, {kStrh, on_strh, false},
    {kMovi, on_movi, true},    {kHdrl, on_hdrl, true},  {kStrl, on_strl, true},  {kStrn, on_strn, false},
    {kIndx, on_indx, false},
};
// Sorted by the ids' 32-bit values for the binary search.
constexpr auto kHandlers = [] {
  std::array<HandlerRow, std::size(kHandlersUnsorted)> a{};
  for (size_t i = 0; i < a.size(); ++i) a[i] = kHandlersUnsorted[i];
  std::sort(a.begin(), a.end(), [](const HandlerRow& x, const HandlerRow& y) { return x.id < y.id; });
  return a;
}();

// Compares instead of subtracting, since a 32-bit difference can take the wrong sign: 0xFFFFFFFF
// minus 0 would read as -1.
int32_t compare_row(const void* key, const void* elem) {
  const uint32_t k = *static_cast<const uint32_t*>(key);
  const uint32_t id = static_cast<const HandlerRow*>(elem)->id;
  return k < id ? -1 : (k > id ? 1 : 0);
}

Step on_chunk(Walk& w, const Chunk& c, ChunkBody& body) {
  Item it{c.fcc, c.payload, c.payload_size, c.cut, &body};
  if (c.fcc == kList) {
    // The list type stands for the list in the handler table.
    uint32_t type = 0;
    w.h.seek(static_cast<int64_t>(c.payload));
    // A list too short for its type fails the walk.
    if (c.payload_size < 4 || !w.h.fcc(type)) return w.fail(-1);
    // The type is taken off the front and the end stays put: a list payload at 20 of 100 bytes
    // becomes an item at 24 of 96 bytes, ending at 120 as before.
    it = Item{type, c.payload + 4, c.payload_size - 4, c.cut, nullptr};
  }
  const auto* row = static_cast<const HandlerRow*>(
      savid_bsearch(&it.id, kHandlers.data(), static_cast<int32_t>(kHandlers.size()), sizeof(HandlerRow), compare_row));
  // Ids without a handler, padding chunks among them, are passed over.
  if (!row || row->list != (c.fcc == kList)) return Step::kNext;
  return row->fn(w, it);
}

// The chunks in [begin, end): lists are entered by their handlers.
Step on_list_items(Walk& w, uint64_t begin, uint64_t end) {
  // At the limit the list counts as handled, so the walk goes on behind it.
  if (w.depth >= kMaxListDepth) return Step::kNext;
  ++w.depth;
  const WalkResult rc = walk_chunks(w.h.reader(), begin, end, kRiffChunk, {.max_payload = kMaxHeaderPayload},
                                    [&](const Chunk& c, ChunkBody& body) { return on_chunk(w, c, body); });
  --w.depth;
  // A handler's failure is passed on as a failure and its stop as a stop; only trouble in reading
  // the chunks themselves counts as a normal end that keeps what was parsed.
  if (rc == WalkResult::kHandler) return Step::kFail;
  if (rc == WalkResult::kStopped) return Step::kStop;
  if (failed(rc)) return w.stop_all();  // a header that cannot be read ends the walk
  return Step::kNext;
}

// The walk of the whole file: 1 at its normal end, else the code of the
// handler that failed it.
int32_t riff_walk(File& f, HostFile& h) {
  Walk w{f, h};
  const Step s = on_list_items(w, 0, static_cast<uint64_t>(f.file_size));
  // A failure that set no code is reported as -1, never as 0.
  if (s == Step::kFail) return f.second_avih ? 1 : (w.code ? w.code : -1);
  return 1;
}

// The cap is the largest 32-bit multiple of 8.
uint32_t round_up8(uint64_t v) { return static_cast<uint32_t>(std::min<uint64_t>((v + 7) & ~uint64_t{7}, 0xFFFFFFF8u)); }

// Sets up what every stream needs from its headers: clock, duration, frame
// rate, kind and chunk ids.
int32_t setup_streams(File& f) {
  for (int i = 0; i < f.stream_count; ++i) {
    Stream& s = *f.streams[static_cast<size_t>(i)];
    if (!setup_clock(s.clock, s, f.avih)) return SAVID_ERR_NO_STREAM;
    s.duration = s.strh.rate ? saturating_duration(s.strh.scale, s.strh.length, s.strh.rate) : 0;
    s.frame_rate = frame_rate_of(s.strh);
    // Chunk ids begin with the stream's number in two decimal digits: number 3 gives "03dc" and
    // "03db" for video, "03wb" for audio. The number is used and not the index, as the file's own
    // count includes refused streams.
    const char d0 = static_cast<char>('0' + (s.number / 10) % 10), d1 = static_cast<char>('0' + s.number % 10);
    auto id = [&](char a, char b) { return fcc_of(d0, d1, a, b); };
    if (s.strh.type == kVids) {
      s.kind = SAVID_KIND_VIDEO;
      s.ids.ids = {id('d', 'c'), id('d', 'b'), 0, 0};
      s.ids.count = 2;
    } else if (s.strh.type == kAuds) {
      s.kind = SAVID_KIND_AUDIO;
      s.ids.ids = {id('w', 'b'), 0, 0, 0};
      s.ids.count = 1;
    } else {
      s.kind = SAVID_KIND_OTHER;
      // With no ids, no chunk is matched to a stream of another type.
      s.ids.count = 0;
    }
  }
  return 0;
}

// The match is case-sensitive, so each accepted spelling has its own entry.
bool drm_codec(uint32_t tag) {
  static constexpr uint32_t kTags[] = {fourcc("DX50"), fourcc("dx50"), fourcc("DX51"), fourcc("dx51"),
                                       fourcc("DIV3"), fourcc("div3"), fourcc("div4"), fourcc("div5"),
                                       fourcc("div6"), fourcc("divx"), fourcc("DIVX")};
  return std::find(std::begin(kTags), std::end(kTags), tag) != std::end(kTags);
}

// Gives a protected video a companion stream for its DRM chunks. It copies the video's clock,
// duration and ids, so setup_streams must have run. The loop also reaches the stream it appends,
// but the kind test skips it.
int32_t add_drm_stream(File& f) {
  for (int i = 0; i < f.stream_count; ++i) {
    Stream& v = *f.streams[static_cast<size_t>(i)];
    if (v.kind != SAVID_KIND_VIDEO || !v.has_drm || !drm_codec(v.strh.handler)) continue;
    // One DRM stream per file at most: a second protected video fails the file.
    if (f.drm_count > 0 || f.stream_count >= kMaxStreams) return SAVID_ERR_DRM;
    auto d = std::make_unique<Stream>();
    d->strh = v.strh;
    d->strh.type = kDrms;
    d->strh.handler = kDivxLower;
    d->clock = v.clock;
    d->duration = v.duration;
    d->frame_rate = v.frame_rate;
    d->kind = SAVID_KIND_DRM;
    d->index = static_cast<uint32_t>(f.stream_count);
    d->number = v.number;
    d->file = &f;
    // Keeps the two digits of the video's first id, held in its low bytes, so "00dc" gives "00dd".
    d->ids.ids = {fcc_of(static_cast<char>(v.ids.ids[0] & 0xFF), static_cast<char>((v.ids.ids[0] >> 8) & 0xFF), 'd', 'd'), 0, 0, 0};
    d->ids.count = 1;
    // A plain pointer is enough, since the File owns both streams.
    d->protected_video = &v;
    f.streams[static_cast<size_t>(f.stream_count++)] = std::move(d);
    ++f.drm_count;
  }
  return 0;
}

// The walk gathers the raw headers, then the index source is settled, and only then are the
// streams set up. A file without a movi list is refused here, so later code may use movi.front().
int32_t header_parse(File& f, HostFile& h) {
  if (!h.size(f.file_size) || f.file_size < 0) return SAVID_ERR_SIZE;
  if (riff_walk(f, h) != 1) return SAVID_ERR_PARSE;
  if (f.movi.empty()) return SAVID_ERR_PARSE;
  // True only when there is at least one stream and every one has a super index; a single stream
  // without one makes the file depend on the idx1.
  f.all_odml = f.stream_count > 0;
  for (int i = 0; i < f.stream_count; ++i)
    if (f.streams[static_cast<size_t>(i)]->super.empty()) f.all_odml = false;
  if (!f.all_odml && !f.idx1_seen && f.mode != SAVID_MODE_NO_INDEX) {
    // The idx1 is taken to follow the last movi list.
    const int64_t pos = f.last_movi_end + 8;
    // The 8 bytes skipped are the chunk header: after a movi list ending at 5000, the entries
    // would start at 5008. The size runs to the end of the file, as no real size is known yet.
    const int64_t size = f.file_size - pos;
    if (size > 0) {
      f.idx1_pos = pos;
      f.idx1_size = static_cast<uint32_t>(std::min<int64_t>(size, UINT32_MAX));
      f.idx1_count = std::min<uint32_t>(f.idx1_size / kIdx1Entry, (1u << 28) - 1);
    } else {
      // No room is left for an index, so the file is treated as having none.
      f.mode = SAVID_MODE_NO_INDEX;
    }
  }
  if (const int32_t rc = setup_streams(f); rc) return rc;
  return add_drm_stream(f);
}

// Whether the idx1 offsets are file positions or relative to the movi list.
void probe_idx1(File& f, HostFile& h) {
  f.idx1_absolute = false;
  // An idx1 without its header is none, whether or not a frame is found to probe with.
  uint8_t hdr[8];
  // The header lies in the 8 bytes before the entries. If it is not an idx1 with a size, the
  // fields are zeroed, which seekable_of and fill_regions read as no idx1.
  if (!h.seek(f.idx1_pos - 8) || !h.read(hdr, 8) || load_le32(Bytes(hdr, 8), 0) != kIdx1 ||
      load_le32(Bytes(hdr, 8), 4) == 0) {
    f.idx1_pos = 0;
    f.idx1_size = 0;
    f.idx1_count = 0;
    return;
  }
  int64_t first = 0;
  if (!h.seek(f.first_movi_start) || !first_frame_pos(h, f.movi.front().end, first)) return;
  const uint32_t n = std::min(f.idx1_count, kIdx1ProbeEntries);
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t e[16];
    if (!h.seek(f.idx1_pos + int64_t{i} * kIdx1Entry) || !h.read(e, 16)) return;
    const Bytes eb(e, 16);
    // Entries whose id is not a stream chunk say nothing about the offsets and are passed over.
    if (!is_known_fourcc(load_le32(eb, 0))) continue;
    const uint32_t offset = load_le32(eb, 8);
    // With the first frame's header at 2048, an offset of 2048 is a file position, while 4 is not
    // and leaves the offsets relative.
    if (offset != first) return;
    // The chunk there must be the entry's own (whichever stream comes first).
    uint32_t id = 0;
    if (!h.seek(first) || !h.fcc(id)) return;
    if (id == load_le32(eb, 0)) {
      f.idx1_absolute = true;
      return;
    }
  }
}

// Weighs the main header's duration against the longest stream's, both in 100 ns.
int64_t compute_duration(const File& f) {
  // Microseconds times 10 give 100 ns units: 40000 us for 250 frames is 100,000,000, or 10 s. The
  // product of two 32-bit fields times 10 can exceed 64 bits, hence the wider type.
  const unsigned __int128 a128 = static_cast<unsigned __int128>(f.avih.us_per_frame) * f.avih.total_frames * 10;
  const uint64_t a = a128 > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(a128);
  int64_t s_max = 0;
  for (int i = 0; i < f.stream_count; ++i) {
    const Stream& s = *f.streams[static_cast<size_t>(i)];
    if (s.strh.rate == 0) continue;
    // With several streams, one whose length exceeds even the byte size of the idx1 is left out of
    // the maximum.
    if (f.stream_count > 1 && !f.all_odml && s.strh.length > f.idx1_size &&
        (f.idx1_seen || f.mode == SAVID_MODE_SEEK_INDEX))
      continue;
    // One unit is truncated first and then multiplied, in step with the frame clock: scale 1001
    // and rate 30000 give 333666, so 300 frames last 100,099,800 and not 100,100,000.
    const int64_t per = scaled(1, static_cast<float>(s.strh.scale) * 1e7f / static_cast<float>(s.strh.rate));
    s_max = std::max(s_max, static_cast<int64_t>(std::min<__int128>(static_cast<__int128>(per) * s.strh.length,
                                                                    std::numeric_limits<int64_t>::max())));
  }
  const int64_t av = a > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                                                     : static_cast<int64_t>(a);
  // The main header's value is taken only from s_max up to twice s_max. With streams of 10 s, 15 s
  // is kept, while 9 s or 25 s gives 10 s. The subtraction avoids overflow in doubling s_max.
  if (av < s_max || av - s_max > s_max) return s_max;
  return av;
}

void fill_tags(File& f) {
  if (!f.info_seen) return;
  f.tags.mark();
  if (f.info_list.size() <= 8) return;
  ByteCursor c(Bytes(f.info_list));
  while (c.remaining() >= 8) {
    const uint32_t id = c.fcc();
    const uint32_t size = c.u32le();
    // An empty or overrunning entry ends the list, and the tags found before it stay.
    if (size == 0 || size > c.remaining()) break;
    const Bytes value = c.bytes(size);
    // Odd values are followed by a pad byte; the min allows for a last entry without one.
    if (size & 1) c.skip(std::min<size_t>(1, c.remaining()));
    int slot = -1;
    if (id == fourcc("INAM") || id == fourcc("ISBJ")) slot = ZEN_TAG_TITLE;
    else if (id == fourcc("IART")) slot = ZEN_TAG_ARTIST;
    else if (id == fourcc("IGNR")) slot = ZEN_TAG_GENRE;
    else if (id == fourcc("ICRD")) slot = ZEN_TAG_DATE;
    if (slot >= 0) f.tags.set_text(slot, ZEN_TEXT_8BIT, value, 0, false);
  }
}

// Must run after probe_idx1, which may clear idx1_pos. Without an idx1 the answer depends on the
// super indexes, otherwise on the open mode.
uint32_t seekable_of(const File& f) {
  if (f.idx1_pos == 0) return f.all_odml ? 3 : 1;
  switch (f.mode) {
    case SAVID_MODE_FULL_INDEX:
    case SAVID_MODE_SEEK_INDEX: return 3;
    case SAVID_MODE_NO_INDEX: return 1;
    default: return 0;
  }
}

void fill_regions(File& f, zen_avi_info& info) {
  // Regions beyond the table's capacity are dropped, so the order of the calls below decides which
  // are kept: movi lists, then the idx1, then super indexes.
  auto add = [&](uint32_t kind, int64_t offset, int64_t size) {
    if (info.region_count < kMaxRegions) info.regions[info.region_count++] = zen_region{kind, offset, size};
  };
  for (const MoviRange& r : f.movi) add(ZEN_REGION_MEDIA, r.start, r.end - r.start);
  if (f.idx1_pos) add(ZEN_REGION_INDEX, f.idx1_pos, f.idx1_size);
  for (int i = 0; i < f.stream_count; ++i) {
    const Stream& s = *f.streams[static_cast<size_t>(i)];
    if (!s.super.empty()) add(ZEN_REGION_INDEX, s.indx_pos, s.indx_size);
  }
}

// Largest frame the host must be ready for: the stream's suggested buffer
// (never more than the file holds) plus headroom.
uint32_t max_frame(const File& f, uint32_t suggested, uint32_t headroom) {
  // In a file of 5001 bytes, a suggested 10000 is cut to 5001, made even as 5002, and with 2048 of
  // headroom becomes 7050, rounded up to 7056.
  const uint64_t s = std::min<uint64_t>(suggested, static_cast<uint64_t>(f.file_size));
  return round_up8(((s + 1) & ~uint64_t{1}) + headroom);
}

// Copies info.seekable and the stream counts into its results, so those must be final before the
// call.
void fill_records(File& f, zen_avi_info& info) {
  int64_t movi_sum = 0;
  for (const MoviRange& r : f.movi) movi_sum += r.end - r.start;
  for (int i = 0; i < f.stream_count; ++i) {
    Stream& s = *f.streams[static_cast<size_t>(i)];
    info.kind[i] = s.kind;
    info.codec_tag[i] = s.strh.handler;
    const Bytes fmt(s.format);
    switch (s.kind) {
      case SAVID_KIND_AUDIO: {
        const WaveFormat a = audio_format(fmt);
        s.media_type = scmn_fcc2mt_aud(static_cast<int32_t>(s.strh.handler));
        s.aud = zen_avi_audio_info{};
        s.aud.stream_index = s.index;
        s.aud.codec_tag = s.strh.handler;
        s.aud.max_frame_size = max_frame(f, s.strh.suggested_buffer, 4096);
        s.aud.sample_rate = a.sample_rate;
        s.aud.bits_per_sample = a.bits_per_sample;
        s.aud.channels = a.channels;
        s.aud.seekable = info.seekable;
        s.aud.avg_bytes_per_sec = a.avg_bytes_per_sec;
        s.aud.media_type = s.media_type;
        std::memcpy(s.aud.language, "und", 4);
        if (s.has_name) s.aud.name = s.name_text;
        // This changes the clock itself and not just the record: each chunk of AAC then advances
        // time by one frame duration, whatever its bytes.
        if (s.media_type == MT_AUD_AAC) s.clock.counts_frames = 1;
        break;
      }
      case SAVID_KIND_VIDEO: {
        s.media_type = scmn_fcc2mt_vid(static_cast<int32_t>(s.strh.handler));
        s.vid = zen_avi_video_info{};
        s.vid.stream_index = s.index;
        s.vid.codec_tag = s.strh.handler;
        s.vid.max_frame_size = max_frame(f, s.strh.suggested_buffer, 32768);
        const BitmapInfo bmp = video_format(fmt);
        const int32_t bw = bmp.width, bh = bmp.height;
        // A negative height, which marks a top-down bitmap, falls through too; then the stream
        // header's rectangle is used, and last the main header's size.
        if (bw > 0 && bh > 0) {
          s.vid.width = static_cast<uint32_t>(bw);
          s.vid.height = static_cast<uint32_t>(bh);
        } else if (s.strh.bottom != 0 && s.strh.right != 0) {
          s.vid.width = static_cast<uint16_t>(s.strh.right - s.strh.left);
          s.vid.height = static_cast<uint16_t>(s.strh.bottom - s.strh.top);
        } else {
          s.vid.width = f.avih.width;
          s.vid.height = f.avih.height;
        }
        s.vid.total_frames = f.avih.total_frames;
        s.vid.seekable = info.seekable;
        s.vid.frame_rate = s.frame_rate;
        s.vid.media_type = s.media_type;
        // Estimates the video byte rate as what the movi lists hold beyond the audio, so there
        // must be one video and no DRM stream sharing the rest. For 10 s with 5,160,000 movi bytes
        // and audio at 16,000 bytes per second, 5,000,000 bytes remain, or 500,000 per second. If
        // the audio accounts for everything, the rate stays 0.
        if (f.video_count == 1 && f.drm_count == 0 && s.duration > 0) {
          __int128 audio_bytes = 0;
          for (int j = 0; j < f.stream_count; ++j) {
            const Stream& a = *f.streams[static_cast<size_t>(j)];
            if (a.kind == SAVID_KIND_AUDIO)
              audio_bytes += static_cast<__int128>(audio_format(Bytes(a.format)).avg_bytes_per_sec) * a.duration / 10'000'000;
          }
          const __int128 diff = movi_sum - audio_bytes;
          if (diff > 0) {
            const __int128 r = diff * 10'000'000 / s.duration;
            s.vid.avg_bytes_per_sec = r > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(r);
          }
        }
        break;
      }
      // protected_video can be followed because add_drm_stream, which sets it, is what creates
      // streams of this kind.
      case SAVID_KIND_DRM: {
        s.media_type = scmn_fcc2mt_drm(static_cast<int32_t>(kDivxLower));
        s.drm = zen_avi_drm_info{};
        s.drm.stream_index = s.index;
        s.drm.codec_tag = kDivxLower;
        s.drm.max_chunk_size = max_frame(f, s.protected_video->strh.suggested_buffer, 2048);
        s.drm.seekable = info.seekable;
        s.drm.protected_stream = s.protected_video->index;
        s.drm.total_frames = f.avih.total_frames;
        s.drm.media_type = s.media_type;
        break;
      }
      default:
        s.media_type = MT_VID_UNKNOWN;
        break;
    }
  }
}

}  // namespace

bool is_known_fourcc(uint32_t id) {
  const uint8_t b0 = id & 0xFF, b1 = (id >> 8) & 0xFF, b2 = (id >> 16) & 0xFF, b3 = id >> 24;
  // Two characters '0' give 48 x 10 + 48 = 528, so only "00" to "09" pass; "10" gives 538 and
  // fails. Other pairs can reach the same sums, such as 47 and 58, hence the separate a_digit
  // tests.
  const auto digits = [](uint8_t a, uint8_t b) { return static_cast<uint32_t>(a * 10 + b) - 528u < 10u; };
  static constexpr char kSuffixes[][3] = {"dc", "wb", "db", "dd", "sb", "st", "ch", "pc"};
  if (digits(b0, b1) && a_digit(b0) && a_digit(b1))
    for (const auto& sfx : kSuffixes)
      if (b2 == static_cast<uint8_t>(sfx[0]) && b3 == static_cast<uint8_t>(sfx[1])) return true;
  return b0 == 'i' && b1 == 'x' && digits(b2, b3) && a_digit(b2) && a_digit(b3);
}

// Tests whether the next size bytes exist by reading only the last four: at 1000 with size 64 it
// reads from 1060 and must end at 1064. The position is put back either way. Sizes 0 to 3 pass
// without a read.
bool can_read(HostFile& h, int64_t size) {
  const int64_t p = h.position();
  if (p < 0 || size < 4) return size >= 0 && size < 4 && p >= 0;
  bool ok = h.seek(p + size - 4);
  uint8_t b[4];
  ok = ok && h.read(b, 4) && h.position() == p + size;
  h.seek(p);
  return ok;
}

// Searches from the host's current position, first chunk by chunk and then byte by byte; the
// position is not restored. An end of 0 or less sets no bound on the chunk steps.
bool first_frame_pos(HostFile& h, int64_t end, int64_t& pos) {
  const int64_t begin = h.position();
  if (begin < 0) return false;
  int64_t p = begin;
  for (int i = 0; i < kFirstFrameChunks; ++i) {
    if (end > 0 && p >= end) break;
    uint8_t hdr[8];
    if (!h.seek(p) || !h.read(hdr, 8)) break;
    const uint32_t id = load_le32(Bytes(hdr, 8), 0), size = load_le32(Bytes(hdr, 8), 4);
    if (id == kList) {
      uint32_t type = 0;
      if (!h.fcc(type)) break;
      if (type == kRec) {
        // A rec list is entered by stepping over its 8-byte header and 4-byte type; other lists
        // are skipped whole.
        p += 12;
        continue;
      }
    } else if (is_known_fourcc(id)) {
      pos = p;
      return true;
    }
    // Payloads are padded to even: a chunk at 100 with size 5 is followed by one at 114.
    const int64_t next = p + 8 + ((int64_t{size} + 1) & ~int64_t{1});
    if (end > 0 && next >= end) break;
    p = next;
  }
  // Resynchronise byte by byte from where the search began.
  uint8_t b[4];
  if (!h.seek(begin) || !h.read(b, 4)) return false;
  uint32_t id = load_le32(Bytes(b, 4), 0);
  for (int64_t off = 0; off <= kFirstFrameResync; ++off) {
    if (is_known_fourcc(id)) {
      pos = begin + off;
      return true;
    }
    uint8_t c;
    if (!h.read(&c, 1)) return false;
    // Slides a four-byte window: the oldest byte leaves at the bottom and the new one enters at
    // the top. From the bytes "x00dc" the window holds "x00d" and then "00dc", found at offset 1.
    id = (id >> 8) | (uint32_t{c} << 24);
  }
  return false;
}

// The end is exclusive, so a position equal to a list's end is not in it; -1 means no list holds
// it.
int File::find_movi(int64_t pos) const {
  for (size_t i = 0; i < movi.size(); ++i)
    if (pos >= movi[i].start && pos < movi[i].end) return static_cast<int>(i);
  return -1;
}

Stream::Stream() = default;
Stream::~Stream() = default;

// Fills the File through a HostFile that lives only for this call. A failure returns at once and
// leaves the partly filled File to the caller, who destroys it.
int32_t create(File& f, const zen_host_io* io, uint32_t mode, zen_avi_info* out) {
  // The callback table is copied, so the caller's struct need not outlive the call.
  f.io = *io;
  f.mode = mode;
  HostFile h;
  if (!h.open(&f.io, ZEN_OPEN_MAIN)) return SAVID_ERR_OPEN;
  if (const int32_t rc = header_parse(f, h); rc) return rc;
  if (f.stream_count == 0 || f.movi.empty()) return SAVID_ERR_NO_STREAM;
  if (!f.all_odml && f.idx1_pos > 0 && f.idx1_size > 0 && f.mode == SAVID_MODE_FULL_INDEX) probe_idx1(f, h);
  if (f.video_count > 0) {
    uint32_t smallest = 0;
    for (int i = 0; i < f.stream_count; ++i) {
      const Stream& s = *f.streams[static_cast<size_t>(i)];
      if (s.kind == SAVID_KIND_VIDEO && s.strh.length && (!smallest || s.strh.length < smallest)) smallest = s.strh.length;
    }
    // Done before the duration and the records, which both use total_frames. A main header of 250
    // frames with a video of 248 gives 248; zero lengths are ignored.
    if (smallest && smallest < f.avih.total_frames) f.avih.total_frames = smallest;
  }
  zen_avi_info& info = f.info;
  info = zen_avi_info{};
  info.stream_count = f.stream_count;
  info.video_count = f.video_count;
  info.audio_count = f.audio_count;
  info.drm_count = f.drm_count;
  info.duration = compute_duration(f);
  info.seekable = seekable_of(f);
  fill_regions(f, info);
  fill_records(f, info);
  fill_tags(f);
  // The tags belong to the File, so this pointer, also in copies of info, is valid only while the
  // File lives.
  info.tags = f.tags.host_pointer();
  if (out) *out = info;
  return 0;
}

// Streams are closed while their File still exists, and the fields the handle checks compare are
// cleared before the File goes, taking its streams with it. Only counted slots are visited, so a
// File from a failed parse is accepted.
void destroy(File* f) {
  if (!f) return;
  for (int i = 0; i < f->stream_count; ++i) {
    Stream& s = *f->streams[static_cast<size_t>(i)];
    stream_close(s);
    s.tag = 0;
    s.self = nullptr;
  }
  f->self = nullptr;
  f->tag = 0;
  delete f;
}

}  // namespace zen::avi
