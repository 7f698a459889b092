// The RealMedia chunk walk and the stream headers: .RMF, PROP, MDPR (with
// the RealAudio and RealVideo type-specific data), CONT, DATA and INDX.
#include "rm/header.h"

#include <algorithm>
#include <cstring>

#include "common/chunk_walk.h"

namespace zen::rm {
namespace {

// Compared with a little-endian load, so the file's bytes run 2E 72 61 FD.
constexpr uint32_t kRaMagic = 0xFD61722E;  // ".ra" 0xFD as a fourcc

bool starts_with(const std::vector<uint8_t>& v, const char* s) {
  const size_t n = std::strlen(s);
  return v.size() >= n && std::memcmp(v.data(), s, n) == 0;
}

// Copies n bytes out of the chunk. Callers pass the length prefix as the argument, so it is read
// before the text it measures, and the cursor is left at the next field.
std::vector<uint8_t> take(ByteCursor& c, uint64_t n) {
  const Bytes b = c.bytes(n);
  return {b.begin(), b.end()};
}

bool on_rmf(File& f, const Chunk& ch, ByteCursor c) {
  // The first .RMF chunk wins; a repeat is accepted and ignored. PROP and CONT follow the same
  // rule.
  if (f.rmf_found) return true;
  // A 16-byte chunk stores the version in two bytes, any other size in four. The width must be
  // right or the header count after it is read from the wrong place.
  f.file_version = ch.size == 16 ? c.u16be() : c.u32be();
  f.header_count = c.u32be();
  f.rmf_found = c.ok();
  return c.ok();
}

// The fields are read in file order and checked once at the end: a short chunk may leave some of
// them set, but prop_found stays false and the walk fails.
bool on_prop(File& f, const Chunk& ch, ByteCursor c) {
  if (f.prop_found) return true;
  f.prop_pos = ch.start;
  f.prop_size = ch.size;
  f.prop_max_bit_rate = c.u32be();
  f.prop_avg_bit_rate = c.u32be();
  f.prop_max_packet = c.u32be();
  f.prop_avg_packet = c.u32be();
  f.prop_packets = c.u32be();
  f.prop_duration = c.u32be();
  f.prop_preroll = c.u32be();
  f.prop_index_offset = c.u32be();
  f.prop_data_offset = c.u32be();
  f.prop_streams = c.u16be();
  f.prop_flags = c.u16be();
  f.prop_found = c.ok();
  return c.ok();
}

bool on_mdpr(File& f, const Chunk& ch, ByteCursor c) {
  if (f.streams.size() >= kMaxStreams) return false;  // a 33rd stream fails the walk
  Stream s;
  s.mdpr_pos = ch.start;
  s.mdpr_size = ch.size;
  s.number = c.u16be();
  s.max_bit_rate = c.u32be();
  s.avg_bit_rate = c.u32be();
  s.max_packet = c.u32be();
  s.avg_packet = c.u32be();
  s.start_time = c.u32be();
  s.preroll = c.u32be();
  s.duration = c.u32be();
  s.name = take(c, c.u8());
  s.mime = take(c, c.u8());
  s.type_data = take(c, c.u32be());
  // A stream joins the list only once all its fields were read, so a cut-off MDPR leaves no
  // partial entry.
  if (!c.ok()) return false;
  f.streams.push_back(std::move(s));
  return true;
}

bool on_cont(File& f, ByteCursor c) {
  if (f.cont_found) return true;
  f.title = take(c, c.u16be());
  f.author = take(c, c.u16be());
  f.copyright = take(c, c.u16be());
  f.comment = take(c, c.u16be());
  f.cont_found = c.ok();
  return c.ok();
}

}  // namespace

// Fills the header from the type-specific data. On false, a may already be partly filled, so
// callers must not use it.
bool parse_audio_header(Bytes d, AudioHeader& a) {
  ByteCursor c(d);
  if (load_le32(d, 0) != kRaMagic) return false;
  a.version = load_be16(d, 4);
  if (a.version == 3) {
    // A short header: four strings from 22, the fourcc two bytes after them.
    c.seek(22);
    for (int i = 0; i < 4; ++i) c.skip(c.u8());
    c.skip(2);
    a.fourcc = c.fcc();
    // Nothing is read for the format here: version 3 gets fixed values of 8000 Hz, 16 bits, mono.
    a.sample_rate = 8000;
    a.sample_size = 16;
    a.channels = 1;
    return c.ok();
  }
  const bool v4 = a.version == 4, v5 = a.version == 5;
  if (!v4 && !v5) return false;
  // The second signature is ".ra4" or ".ra5" and must agree with the version number. The minimum
  // sizes cover the fixed offsets read below; for version 5, 78 also covers the codec data length
  // at 74 when no table precedes it.
  if (d.size() < (v4 ? 73u : 78u) || load_be32(d, 8) != (v4 ? 0x2E726134u : 0x2E726135u)) return false;
  a.flavor = load_be16(d, 22);
  a.coded_frame_size = load_be32(d, 24);
  a.bytes_per_minute = load_be32(d, 32);
  a.sub_packet_height = load_be16(d, 40);
  a.frame_size = load_be16(d, 42);
  if (v4) {
    a.sample_rate = load_be16(d, 48);
    a.sample_size = load_be16(d, 52);
    a.channels = load_be16(d, 54);
    a.interleaver = load_le32(d, 57);
    a.fourcc = load_le32(d, 62);
    return true;
  }
  a.sub_packet_size = load_be16(d, 44);
  // The size divides the table length below, so zero is refused first.
  if (a.sub_packet_size == 0) return false;
  a.sample_rate = load_be16(d, 50);
  a.sample_size = load_be16(d, 58);
  a.channels = load_be16(d, 60);
  a.interleaver = load_le32(d, 62);
  a.fourcc = load_le32(d, 66);
  a.interleaved = d[70];
  a.has_table = d[73];
  uint64_t at = 74;
  // A table of two-byte entries pushes the codec data length back. With height 16, frame size 600
  // and sub-packet size 60 there are 160 entries, so the length is at 74 + 320 = 394.
  if (a.has_table) {
    const uint64_t entries = a.frame_size ? uint64_t(a.sub_packet_height) * a.frame_size / a.sub_packet_size : 0;
    a.table_at = 74;
    at += entries * 2;
  }
  if (at + 4 > d.size()) return true;  // no codec data
  const uint32_t len = load_be32(d, size_t(at));
  // The check above guarantees at + 4 <= d.size(), so this subtraction cannot wrap.
  if (len > kMaxCodecData || len > d.size() - at - 4) return false;
  const Bytes cd = d.subspan(size_t(at) + 4, len);
  a.codec_data.assign(cd.begin(), cd.end());
  return true;
}

bool parse_video_header(Bytes d, VideoHeader& v) {
  if (d.size() < 22 || load_le32(d, 0) == fourcc("MLTI")) return false;
  const bool vido = load_le32(d, 0) == fourcc("VIDO");
  if (vido && d.size() < 26) return false;
  v.fourcc = load_le32(d, 8);
  v.width = load_be16(d, 12);
  v.height = load_be16(d, 14);
  v.bit_count = load_be16(d, 16);
  v.frame_rate = load_be16(d, 20);
  // Codec data is whatever follows the fixed part: 34 bytes starting with VIDO leave 8. A tail
  // above 256 bytes is left out without failing the header.
  const size_t fixed = vido ? 26 : 22;
  const size_t n = d.size() - fixed;
  if (n > 0 && n < 257) v.codec_data.assign(d.end() - long(n), d.end());
  return true;
}

// Sorts a stream by its MIME prefix and parses its type data. Streams that are neither audio nor
// video, and audio without type data, return OK untouched. The counts go up before parsing, so
// they include a stream whose header then fails.
int32_t set_up_stream(File& f, Stream& s) {
  if (starts_with(s.mime, "audio") && !s.type_data.empty()) {
    s.kind = SRMFD_KIND_AUDIO;
    ++f.audio_count;
    if (!parse_audio_header(s.type_data, s.audio)) return SRMFD_ERR_FORMAT;
    // Must be set before set_up_interleave, which chooses its method by this tag.
    s.codec_tag = s.audio.fourcc;
    if (s.codec_tag == fourcc("raac") || s.codec_tag == fourcc("racp")) {
      s.frames = FrameKind::kAac;
    } else {
      s.frames = FrameKind::kRealAudio;
      if (!set_up_interleave(s)) return SRMFD_ERR_FORMAT;
    }
  } else if (starts_with(s.mime, "video")) {
    s.kind = SRMFD_KIND_VIDEO;
    ++f.video_count;
    if (!parse_video_header(s.type_data, s.video)) return SRMFD_ERR_FORMAT;
    s.codec_tag = s.video.fourcc;
    s.frames = FrameKind::kVideo;
  }
  return SRMFD_OK;
}

bool reorders(const Stream& s) {
  return s.codec_tag == fourcc("cook") || s.codec_tag == fourcc("atrc") || s.codec_tag == fourcc("sipr");
}

// Builds the table of sub-packet positions for cook and atrc, from the header or by rule. False
// means the stream's geometry is unusable.
bool set_up_interleave(Stream& s) {
  const AudioHeader& a = s.audio;
  if (s.codec_tag == fourcc("sipr")) {
    // sipr gets no table here, only the voice flag, but its dimensions must still be nonzero.
    s.voice = true;
    return a.sub_packet_height > 0 && a.frame_size > 0;
  }
  if (!reorders(s)) return true;  // payloads are handed out as they come
  if (a.sub_packet_height == 0 || a.frame_size == 0) return false;
  // Without a sub-packet size the whole frame is the unit, so there is one entry per row.
  const uint32_t sub = a.sub_packet_size ? a.sub_packet_size : a.frame_size;
  const uint64_t entries = uint64_t(a.sub_packet_height) * a.frame_size / sub;
  // Bounds the table before it is allocated, since the dimensions come from the file.
  if (entries == 0 || entries > kMaxInterleaveEntries) return false;
  const Bytes d = s.type_data;
  if (a.version == 5 && a.has_table) {
    s.interleave.assign(size_t(std::min<uint64_t>(entries, d.size())), 0);
    if (d.size() > 74 + 2 * entries)
      for (size_t i = 0; i < s.interleave.size(); ++i) s.interleave[i] = d[75 + i] + (uint32_t(d[74 + i]) << 5);
    s.interleave.resize(size_t(entries), 0);
    return true;
  }
  if (a.sub_packet_height != 1 && a.interleaved) {
    const uint32_t step = sub ? a.frame_size / sub : 1;
    s.interleave.resize(size_t(entries));
    // Visits even rows, then odd rows, for each sub-packet column b. c is the row, p the parity to
    // start next, v the position. With height 4 and step 2 the table is 0, 4, 2, 6, 1, 5, 3, 7:
    // rows 0, 2, 1, 3 of column 0, then of column 1.
    uint32_t c = 0, p = 1, b = 0, v = 0;
    for (uint32_t& e : s.interleave) {
      c += 2;
      e = v;
      v += 2 * step;
      if (c >= a.sub_packet_height) {
        c = p;
        b += 1 - p;
        p = 1 - p;
        v = b + step * c;
      }
    }
    return true;
  }
  // With one row or no interleaving the order is unchanged, and this identity table is limited to
  // 100 entries; more fails the stream.
  if (entries <= 100) {
    s.interleave.resize(size_t(entries));
    for (uint32_t i = 0; i < entries; ++i) s.interleave[i] = i;
    return true;
  }
  return false;
}

// Checks the signature, then walks the chunks from position 0, so .RMF is visited again as a chunk
// and parsed there.
int32_t parse_file(File& f, void* handle) {
  HostReader r(&f.io, handle, true);
  uint8_t magic[4];
  if (!r.read(magic, 4) || load_le32(Bytes(magic, 4), 0) != fourcc(".RMF")) return SRMFD_ERR_FORMAT;
  f.file_size = r.file_size();
  const uint64_t end = f.file_size;
  uint64_t pos = 0;
  WalkResult rc = WalkResult::kOk;
  for (;;) {
    uint64_t jump = 0;
    rc = walk_chunks(r, pos, end, kRealMediaChunk, {.max_payload = kMaxHeaderChunk},
                     [&](const Chunk& ch, ChunkBody& body) {
                       const uint32_t id = ch.fcc;
                       if (id == fourcc("DATA") || id == fourcc("INDX")) return on_data_or_index(f, ch, r, jump);
                       if (id != fourcc(".RMF") && id != fourcc("PROP") && id != fourcc("MDPR") &&
                           id != fourcc("CONT"))
                         return Step::kNext;
                       ByteCursor c = body.cursor();
                       if (!c.ok()) return Step::kFail;
                       bool ok = true;
                       if (id == fourcc(".RMF")) ok = on_rmf(f, ch, c);
                       else if (id == fourcc("PROP")) ok = on_prop(f, ch, c);
                       else if (id == fourcc("MDPR")) ok = on_mdpr(f, ch, c);
                       else ok = on_cont(f, c);
                       return ok ? Step::kNext : Step::kFail;
                     });
    // A chunk that is only its header continues at its next-header position.
    if (rc == WalkResult::kStopped && jump > pos) {
      pos = jump;
      continue;
    }
    break;
  }
  // A walk that fails late, as in a truncated file, is still accepted when header, streams, data
  // and index were all found. After a walk that did not fail, the index may be missing.
  const bool essentials = f.rmf_found && !f.streams.empty() && !f.data.empty() && !f.index.empty();
  if (rc == WalkResult::kNoMemory) return SRMFD_ERR_NOMEM;
  if (!f.rmf_found || f.data.empty() || f.streams.empty()) return SRMFD_ERR_FORMAT;
  if (failed(rc) && !essentials) return SRMFD_ERR_FORMAT;
  return SRMFD_OK;
}

// Reads the chunk's fixed fields straight from the file, 8 bytes for DATA and 10 for INDX, without
// loading the packets or records behind them.
Step on_data_or_index(File& f, const Chunk& ch, HostReader& r, uint64_t& jump) {
  const bool data = ch.fcc == fourcc("DATA");
  uint8_t h[10];
  r.seek(ch.payload);
  const size_t need = data ? 8 : 10;
  if (ch.payload_size < need || !r.read(h, need)) return Step::kFail;
  const Bytes b(h, need);
  if (data) {
    if (f.data.size() >= kMaxDataChunks) return Step::kFail;
    DataChunk d;
    d.pos = ch.start;
    d.size = ch.size;
    d.packets = load_be32(b, 0);
    d.next = load_be32(b, 4);
    d.first_packet = ch.start + kDataHeader;
    d.end = ch.end;
    f.data.push_back(d);
    // A chunk of header size says nothing about where its contents end, so the walk stops and
    // parse_file resumes it at the next-header position. A next of zero lets the walk carry on
    // normally.
    if (ch.size == kDataHeader && d.next != 0) {
      jump = d.next;
      return Step::kStop;
    }
  } else {
    if (f.index.size() >= kMaxIndexChunks) return Step::kNext;  // further index chunks are not kept
    IndexChunk x;
    x.pos = ch.start;
    x.size = ch.size;
    x.records = load_be32(b, 0);
    x.stream = load_be16(b, 4);
    x.next = load_be32(b, 6);
    x.first_record = ch.start + kIndexHeader;
    f.index.push_back(x);
    if (ch.size == kIndexHeader && x.next != 0) {
      jump = x.next;
      return Step::kStop;
    }
  }
  return Step::kNext;
}

// Clears old tags first, so a file without a CONT chunk ends with none. Empty strings are not
// stored.
void fill_tags(File& f) {
  f.tags.clear();
  f.tags.mark_numbers_absent();
  if (!f.cont_found) return;
  auto put = [&](int slot, const std::vector<uint8_t>& text) {
    if (!text.empty()) f.tags.set_text(slot, 0, text, 0);
  };
  put(ZEN_TAG_TITLE, f.title);
  put(ZEN_TAG_ARTIST, f.author);
  put(ZEN_TAG_GENRE, f.comment);
  f.tags.mark();
}

}  // namespace zen::rm
