// Fragmented tracks: the walk over movie fragments ('moof' with 'traf',
// 'tfhd', 'tfdt', 'trun', then 'mdat'), frame delivery from the run of the
// current fragment with the encryption prefix of encrypted tracks, and the
// seeks through the fragment random access table and the segment index.
#include <algorithm>
#include <array>
#include <cstring>

#include "common/checked.h"
#include "common/handle.h"
#include "common/nal.h"
#include "common/time.h"
#include "mp4/stream.h"

namespace zen::mp4 {
namespace {

constexpr uint32_t kMaxUnknownBoxes = 8192;
// A run holds fewer samples than this; a count beyond it is malformed.
constexpr uint32_t kMaxRunSamples = 1u << 28;
// The largest box payload the walk reads into memory (trun, senc, sidx).
constexpr int64_t kMaxFragmentBox = 64 << 20;

constexpr uint32_t kMoof = fourcc("moof"), kTraf = fourcc("traf"), kTfhd = fourcc("tfhd"), kTfdt = fourcc("tfdt"),
                   kTrun = fourcc("trun"), kSdtp = fourcc("sdtp"), kMdat = fourcc("mdat"), kMfhd = fourcc("mfhd"),
                   kSenc = fourcc("senc"), kUuid = fourcc("uuid"), kSaiz = fourcc("saiz"), kSaio = fourcc("saio"),
                   kSidx = fourcc("sidx");

constexpr std::array<uint8_t, 16> kUuidPiffSenc = {0xa2, 0x39, 0x4f, 0x52, 0x5a, 0x9b, 0x4f, 0x14,
                                                   0xa2, 0x44, 0x6c, 0x42, 0x7c, 0x64, 0x8d, 0xf4};

int64_t to_100ns(uint64_t v, uint64_t timescale) {
  return static_cast<int64_t>(std::min<uint64_t>(conv_time(v, timescale), INT64_MAX));
}

struct BoxHead {
  uint32_t type = 0;
  int64_t start = 0, end = 0, payload_at = 0;
  uint8_t ext[16]{};
};

// File bytes for the walk: those of the current moof come from the copy in
// memory (read in one host read when the walk enters the moof), the others
// from the handle.
struct WalkSource {
  HostHandle& f;
  const std::vector<uint8_t>& window;
  const int64_t& window_at;
  // The n bytes at pos when the window holds them, else nullptr.
  const uint8_t* held(int64_t pos, uint64_t n) const {
    if (window.empty() || pos < window_at) return nullptr;
    const uint64_t off = static_cast<uint64_t>(pos - window_at);
    return off <= window.size() && n <= window.size() - off ? window.data() + off : nullptr;
  }
  bool read(int64_t pos, void* dst, uint64_t n) {
    if (const uint8_t* p = held(pos, n)) {
      std::memcpy(dst, p, n);
      return true;
    }
    return f.seek(pos) && f.read(dst, n);
  }
};

// The header at pos; false when it cannot be read or the box is shorter than
// its header. A size of 0 runs to the end of the file; the end is clamped
// to `limit`.
bool read_head(WalkSource& src, int64_t pos, int64_t limit, int64_t fsize, BoxHead& h) {
  uint8_t b[8];
  if (pos + 8 > limit || !src.read(pos, b, 8)) return false;
  const uint32_t size32 = load_be32(Bytes(b, 8), 0);
  h.type = load_le32(Bytes(b, 8), 4);
  int64_t size = size32, header = 8;
  if (size32 == 0) {
    size = fsize - pos;
  } else if (size32 == 1) {
    if (!src.read(pos + 8, b, 8)) return false;
    const uint64_t s64 = load_be64(Bytes(b, 8), 0);
    if (s64 > static_cast<uint64_t>(INT64_MAX - pos)) return false;
    size = static_cast<int64_t>(s64);
    header = 16;
  }
  if (h.type == kUuid) {
    if (!src.read(pos + header, h.ext, 16)) return false;
    header += 16;
  }
  if (size < header) return false;
  h.start = pos;
  h.end = std::min(pos + size, limit);
  h.payload_at = pos + header;
  return h.payload_at <= h.end;
}

// The payload of a box (after its header), bounded by the box and a limit:
// in the window, or read into out.
bool read_payload(WalkSource& src, const BoxHead& h, std::vector<uint8_t>& out, Bytes& payload) {
  const int64_t n = h.end - h.payload_at;
  if (n < 0 || n > kMaxFragmentBox) return false;
  if (const uint8_t* p = src.held(h.payload_at, static_cast<uint64_t>(n))) {
    payload = Bytes(p, static_cast<size_t>(n));
    return true;
  }
  out.resize(static_cast<size_t>(n));
  if (!src.f.seek(h.payload_at) || !src.f.read(out.data(), static_cast<uint64_t>(n))) return false;
  payload = Bytes(out.data(), out.size());
  return true;
}

// ---- fragment box parsers ----------------------------------------------------------

bool parse_tfhd(ByteCursor c, Fragment& g) {
  const uint32_t vf = c.u32be();
  g.tfhd_flags = vf & 0xFFFFFF;
  g.track_id = c.u32be();
  if (g.tfhd_flags & 0x01) g.base_offset = c.u64be();
  if (g.tfhd_flags & 0x02) g.description = c.u32be();
  if (g.tfhd_flags & 0x08) g.def_duration = c.u32be();
  if (g.tfhd_flags & 0x10) g.def_size = c.u32be();
  if (g.tfhd_flags & 0x20) g.def_flags = c.u32be();
  return c.ok();
}

bool parse_tfdt(ByteCursor c, Fragment& g) {
  const uint32_t vf = c.u32be();
  const uint64_t t = (vf >> 24) == 1 ? c.u64be() : c.u32be();
  if (!c.ok()) return false;
  g.tfdt = t;
  g.tfdt_seen = true;
  return true;
}

// A run of more samples than the box can describe, or than the rest of the
// file can hold at one byte each, is malformed.
bool parse_trun(ByteCursor c, Fragment& g, int64_t file_left) {
  const uint32_t vf = c.u32be();
  const uint32_t flags = vf & 0xFFFFFF;
  const uint32_t count = c.u32be();
  const int32_t offset = (flags & 0x01) ? static_cast<int32_t>(c.u32be()) : g.data_offset;
  const uint32_t first = (flags & 0x04) ? c.u32be() : 0;
  if (!c.ok() || count >= kMaxRunSamples || static_cast<int64_t>(count) > file_left) return false;
  const uint32_t per = ((flags & 0x100) ? 4u : 0u) + ((flags & 0x200) ? 4u : 0u) + ((flags & 0x400) ? 4u : 0u) +
                       ((flags & 0x800) ? 4u : 0u);
  if (uint64_t{count} * per > c.remaining()) return false;
  std::vector<RunEntry> run;
  if (per) {
    run.resize(count);
    for (RunEntry& e : run) {
      if (flags & 0x100) e.duration = c.u32be();
      if (flags & 0x200) e.size = c.u32be();
      if (flags & 0x400) e.flags = c.u32be();
      if (flags & 0x800) e.cto = c.u32be();
    }
    if (!c.ok()) return false;
  }
  g.run_flags = flags;
  g.run_count = count;
  g.data_offset = offset;
  g.first_flags = first;
  g.run = std::move(run);
  return true;
}

// senc, or the PIFF sample encryption box: per sample an IV and, with flag
// 2, the subsamples. With flag 1 the box states its own scheme, IV size and
// key id. IV sizes other than 0, 8 and 16 are not read.
bool parse_senc(ByteCursor c, Fragment& g, const Track& t) {
  const uint32_t flags = c.u32be() & 0xFFFFFF;
  std::array<uint8_t, 3> scheme = t.enc_scheme;
  uint8_t iv_size = t.iv_size;
  std::array<uint8_t, 16> kid = t.key_id;
  if (flags & 0x1) {
    Bytes s = c.bytes(3);
    iv_size = c.u8();
    Bytes k = c.bytes(16);
    if (!c.ok()) return false;
    std::copy(s.begin(), s.end(), scheme.begin());
    std::copy(k.begin(), k.end(), kid.begin());
  }
  const uint32_t count = c.u32be();
  if (!c.ok() || (iv_size != 0 && iv_size != 8 && iv_size != 16)) return false;
  // Every sample takes its IV, and two bytes more with subsamples.
  const uint64_t least = uint64_t{iv_size} + ((flags & 0x2) ? 2 : 0);
  if (least ? uint64_t{count} * least > c.remaining() : count > c.remaining() + 1) return false;
  std::vector<SampleCrypto> table(count);
  for (SampleCrypto& e : table) {
    Bytes iv = c.bytes(iv_size);
    std::copy(iv.begin(), iv.end(), e.iv.begin());
    if (flags & 0x2) {
      const uint16_t n = c.u16be();
      if (uint64_t{n} * 6 > c.remaining()) return false;
      e.subsamples.resize(n);
      for (auto& [clear, prot] : e.subsamples) {
        clear = c.u16be();
        prot = c.u32be();
      }
    }
    if (!c.ok()) return false;
  }
  g.scheme = scheme;
  g.iv_size = iv_size;
  g.key_id = kid;
  g.crypto = std::move(table);
  return true;
}

// saiz and saio describe where auxiliary information lies; their fields are
// checked against the box and not used further.
bool check_saiz(ByteCursor c) {
  const uint32_t flags = c.u32be() & 0xFFFFFF;
  if (flags & 1) c.skip(8);
  const uint8_t def = c.u8();
  const uint32_t count = c.u32be();
  if (def == 0) c.skip(count);
  return c.ok();
}
bool check_saio(ByteCursor c) {
  const uint32_t vf = c.u32be();
  if (vf & 1) c.skip(8);
  const uint32_t count = c.u32be();
  c.skip(uint64_t{count} * ((vf >> 24) == 1 ? 8 : 4));
  return c.ok();
}

// A segment index met by the stream: entries continue from the previous one.
bool parse_sidx_strm(ByteCursor c, int64_t box_end, Track& t) {
  const uint32_t vf = c.u32be();
  const bool wide = (vf >> 24) != 0;
  c.u32be();  // reference id
  uint64_t timescale = c.u32be();
  if (timescale == 0) timescale = t.timescale;
  wide ? c.u64be() : c.u32be();
  const uint64_t first_offset = wide ? c.u64be() : c.u32be();
  c.skip(2);
  const uint32_t refs = c.u16be();
  if (!c.ok() || uint64_t{refs} * 12 > c.remaining()) return false;
  for (uint32_t i = 0; i < refs; ++i) {
    const uint32_t w0 = c.u32be(), dur = c.u32be(), w2 = c.u32be();
    SidxEntry e;
    e.sap = w2;
    e.size = w0 & 0x7FFFFFFFu;
    e.duration = static_cast<uint32_t>(muldiv(dur, kUnitsPerSecond, static_cast<int64_t>(timescale)));
    if (t.sidx.empty()) {
      e.offset = static_cast<uint64_t>(box_end) + first_offset;
      e.time = 0;
    } else {
      e.offset = t.sidx.back().offset + t.sidx.back().size;
      e.time = t.sidx.back().time + t.sidx.back().duration;
    }
    t.sidx.push_back(e);
  }
  return c.ok();
}

// The trex default sample size of a track of the file.
uint32_t trex_size(const File& f, uint32_t track_id) {
  for (uint32_t i = 0; i < f.trex_count; ++i)
    if (f.trex[i].track_id == track_id) return f.trex[i].size;
  return 0;
}

// ---- the fragment walk ------------------------------------------------------------------

// How the walk picks the track fragment it reads: with a number, only that
// one of the track's fragments in the moof (1-based; writers number a track's
// fragments within each moof from 1 whatever other tracks' come first).
struct WalkRule {
  uint32_t traf_number = 0;  // 0: the first
};

// The state of one fragment walk.
struct Walk {
  Walk(Stream& st, WalkRule r) : s(st), g(st.frag), f(st.data), src{st.data, st.moof, st.moof_at}, rule(r) {}
  Stream& s;
  Fragment& g;
  HostHandle& f;
  WalkSource src;
  WalkRule rule;
  int64_t fsize = 0;
  int64_t moof_end = -1, traf_end = -1;
  uint32_t own_trafs = 0, unknown = 0;
  bool ours = false;  // inside this track's traf
  // Where the data of a track fragment that states no base begins: the moof
  // for the first, the end of the preceding fragment's data for later ones.
  int64_t implicit_base = 0, our_implicit_base = 0;
  bool other_implicit = false;  // inside another track's traf whose data end is needed
  Fragment other;
  std::vector<uint8_t> payload;

  bool in_moof() const { return moof_end >= 0; }
  bool in_traf() const { return traf_end >= 0; }
  // The box's payload through the bounded cursor.
  template <class Fn>
  bool parse(const BoxHead& h, Fn&& fn) {
    Bytes b;
    if (!read_payload(src, h, payload, b)) return false;
    return fn(ByteCursor(b.data(), b.size()));
  }
};

// A handler gives where the walk goes on (the box's end unless it enters the
// box or skips more), or -1 to end the walk with a read failure.
using FragmentHandler = int64_t (*)(Walk& w, const BoxHead& h);

// The largest moof read into memory in one piece; a larger one is walked
// box by box from the handle.
constexpr int64_t kMaxMoofInMemory = 1 << 20;

int64_t on_moof(Walk& w, const BoxHead& h) {
  // The moof's payload and the header of the box after it (the mdat, as a
  // rule), when the file holds them.
  const int64_t n = std::min(h.end + 8, w.fsize) - h.payload_at;
  if (n > 0 && n <= kMaxMoofInMemory && !w.src.held(h.payload_at, static_cast<uint64_t>(n))) {
    w.s.moof.resize(static_cast<size_t>(n));
    w.s.moof_at = h.payload_at;
    if (!w.f.seek(h.payload_at) || !w.f.read(w.s.moof.data(), static_cast<uint64_t>(n))) w.s.moof.clear();
  }
  w.g.moof_start = h.start;
  w.g.moof_end = h.end;
  w.moof_end = h.end;
  w.own_trafs = 0;
  w.implicit_base = h.start;
  return h.payload_at;
}

int64_t on_traf(Walk& w, const BoxHead& h) {
  if (!w.in_moof()) return h.end;
  w.traf_end = h.end;
  w.ours = false;
  return h.payload_at;
}

int64_t on_mfhd(Walk& w, const BoxHead& h) {
  if (!w.in_moof()) return h.end;
  const bool ok = w.parse(h, [&](ByteCursor c) {
    c.u32be();
    w.g.sequence = c.u32be();
    return c.ok();
  });
  return ok ? h.end : -1;
}

// The track fragment header decides whose fragment this is: the stream's
// own (the first one, or the numbered one), another track's that is passed
// over, or another track's whose data end a later fragment's data follows.
int64_t on_tfhd(Walk& w, const BoxHead& h) {
  if (!w.in_traf()) return h.end;
  Fragment probe = w.g;
  if (!w.parse(h, [&](ByteCursor c) { return parse_tfhd(c, probe); })) return -1;
  const bool own = probe.track_id == w.s.track.id;
  if (own) ++w.own_trafs;
  if (own && !w.g.tfhd_seen && (w.rule.traf_number == 0 || w.rule.traf_number == w.own_trafs)) {
    w.g = std::move(probe);
    w.g.tfhd_seen = true;
    w.ours = true;
    w.our_implicit_base = w.implicit_base;
    return h.end;
  }
  if (!w.g.tfhd_seen && !(probe.tfhd_flags & 0x020001)) {
    w.other = std::move(probe);
    w.other.run_count = 0;
    w.other.run.clear();
    w.other_implicit = true;
    return h.end;
  }
  return w.traf_end;  // another track's fragment
}

int64_t on_tfdt(Walk& w, const BoxHead& h) {
  if (!w.ours) return h.end;
  return w.parse(h, [&](ByteCursor c) { return parse_tfdt(c, w.g); }) ? h.end : -1;
}

int64_t on_trun(Walk& w, const BoxHead& h) {
  if (w.other_implicit) {
    // Another track's run: only where its data ends.
    Fragment& o = w.other;
    if (w.parse(h, [&](ByteCursor c) { return parse_trun(c, o, w.fsize); })) {
      uint64_t bytes = 0;
      for (uint32_t k = 0; k < o.run_count; ++k)
        bytes += (o.run_flags & 0x200) && k < o.run.size() ? o.run[k].size
                 : (o.tfhd_flags & 0x10)                    ? o.def_size
                                                            : trex_size(*w.s.file, o.track_id);
      w.implicit_base = sat_add(sat_add(w.implicit_base, o.data_offset),
                                static_cast<int64_t>(std::min<uint64_t>(bytes, INT64_MAX)));
    }
    return w.traf_end;
  }
  if (!w.ours) return h.end;
  // A malformed run leaves the fragment without samples.
  if (!w.parse(h, [&](ByteCursor c) { return parse_trun(c, w.g, w.fsize); })) {
    w.g.run_count = 0;
    w.g.run.clear();
  }
  return h.end;
}

// senc, and the PIFF sample encryption box: a malformed (or unsupported)
// table gives the fragment's samples no IVs or subsamples.
int64_t on_senc(Walk& w, const BoxHead& h) {
  if (!w.ours) return h.end;
  if (!w.parse(h, [&](ByteCursor c) { return parse_senc(c, w.g, w.s.track); })) w.g.crypto.clear();
  return h.end;
}
int64_t on_uuid(Walk& w, const BoxHead& h) {
  return std::memcmp(h.ext, kUuidPiffSenc.data(), 16) == 0 ? on_senc(w, h) : h.end;
}

// saiz and saio: checked against the box, not used.
int64_t on_saiz(Walk& w, const BoxHead& h) {
  if (w.ours) w.parse(h, check_saiz);
  return h.end;
}
int64_t on_saio(Walk& w, const BoxHead& h) {
  if (w.ours) w.parse(h, check_saio);
  return h.end;
}

int64_t on_sdtp(Walk&, const BoxHead& h) { return h.end; }

int64_t on_mdat(Walk& w, const BoxHead& h) {
  if (w.g.tfhd_seen) {
    w.g.mdat_seen = true;
    w.g.mdat_pos = h.payload_at;
    w.g.mdat_end = h.end;
  }
  return h.end;
}

int64_t on_sidx(Walk& w, const BoxHead& h) {
  if (!w.in_moof()) w.parse(h, [&](ByteCursor c) { return parse_sidx_strm(c, h.end, w.s.track); });
  return h.end;
}

struct FragmentRow {
  uint32_t fourcc;
  FragmentHandler fn;
};

constexpr auto make_fragment_table() {
  std::array<FragmentRow, 13> t{{{kSenc, on_senc}, {kMfhd, on_mfhd}, {kTfhd, on_tfhd}, {kUuid, on_uuid},
                                 {kTraf, on_traf}, {kMoof, on_moof}, {kTrun, on_trun}, {kSaio, on_saio},
                                 {kSdtp, on_sdtp}, {kMdat, on_mdat}, {kTfdt, on_tfdt}, {kSidx, on_sidx},
                                 {kSaiz, on_saiz}}};
  std::sort(t.begin(), t.end(), [](const FragmentRow& a, const FragmentRow& b) { return a.fourcc < b.fourcc; });
  return t;
}
// The boxes of movie fragments, sorted for the search.
constexpr auto kFragmentTable = make_fragment_table();

FragmentHandler fragment_handler(uint32_t type) {
  const auto it = std::lower_bound(kFragmentTable.begin(), kFragmentTable.end(), type,
                                   [](const FragmentRow& r, uint32_t t) { return r.fourcc < t; });
  return it != kFragmentTable.end() && it->fourcc == type ? it->fn : nullptr;
}

// Walks from the handle's position until the stream's track fragment and an
// 'mdat' after it have been read. 0 found, 1 end of file or a read failure,
// -2 no fragment of the track before the end.
int32_t walk_fragment(Stream& s, WalkRule rule) {
  Fragment& g = s.frag;
  Walk w(s, rule);
  int64_t pos = 0;
  s.data_pos = -1;  // the walk moves the handle
  if (!w.f.size(w.fsize) || !w.f.tell(pos)) return 1;
  g.mdat_seen = g.tfhd_seen = false;
  g.base_offset = 0;
  g.tfhd_flags = 0;
  g.description = g.def_duration = g.def_size = g.def_flags = 0;
  g.track_id = UINT32_MAX;
  g.tfdt_seen = false;
  g.tfdt = 0;
  g.run_count = 0;
  g.run.clear();
  g.left = g.index = 0;
  while (pos + 8 <= w.fsize) {
    if (g.mdat_seen && g.tfhd_seen) break;
    if (w.in_traf() && pos >= w.traf_end) w.traf_end = -1, w.ours = false, w.other_implicit = false;
    if (w.in_moof() && pos >= w.moof_end) w.moof_end = -1;
    const int64_t limit = w.in_traf() ? w.traf_end : w.in_moof() ? w.moof_end : w.fsize;
    BoxHead h;
    if (!read_head(w.src, pos, limit, w.fsize, h)) {
      // A box that does not fit in its parent ends the parent.
      if (limit < w.fsize) {
        pos = limit;
        continue;
      }
      return 1;
    }
    int64_t next = h.end;
    if (const FragmentHandler fn = fragment_handler(h.type)) {
      next = fn(w, h);
      if (next < 0) return 1;
    } else if (++w.unknown > kMaxUnknownBoxes) {
      return 1;
    }
    if (next <= pos) return 1;  // the walk only goes forward
    pos = next;
  }
  if (!g.tfhd_seen || !g.mdat_seen) return -2;
  // Samples start at the base data offset when the fragment states one, at
  // the moof when it says so, else where the preceding fragment's data ended
  // (the moof for the first), plus the run's data offset.
  int64_t base = w.our_implicit_base;
  if ((g.tfhd_flags & 0x01) && g.base_offset <= static_cast<uint64_t>(INT64_MAX))
    base = static_cast<int64_t>(g.base_offset);
  else if (g.tfhd_flags & 0x020000)
    base = g.moof_start;
  g.left = g.run_count;
  g.index = 0;
  g.next_pos = sat_add(base, g.data_offset);
  if (g.next_pos < 0 || !w.f.seek(g.next_pos)) return -2;
  s.data_pos = g.next_pos;
  return 0;
}

uint32_t sample_duration(const Stream& s, uint32_t i) {
  const Fragment& g = s.frag;
  if ((g.run_flags & 0x100) && i < g.run.size()) return g.run[i].duration;
  if (g.tfhd_flags & 0x08) return g.def_duration;
  return s.track.frag.duration;
}
uint32_t sample_size(const Stream& s, uint32_t i) {
  const Fragment& g = s.frag;
  if ((g.run_flags & 0x200) && i < g.run.size()) return g.run[i].size;
  if (g.tfhd_flags & 0x10) return g.def_size;
  return s.track.frag.size;
}

// Moves on past the current sample.
void advance(Stream& s) {
  Fragment& g = s.frag;
  g.decode_time += g.duration;
  g.next_pos = sat_add(g.next_pos, g.size);
  --g.left;
  ++g.index;
  g.need_sample = true;
}

// Loads the next sample, walking on to the next fragment when the run is
// used up. 0, or 1 at the end of the track's fragments.
int32_t next_sample(Stream& s) {
  Fragment& g = s.frag;
  while (g.left == 0) {
    const int64_t from = g.mdat_end;
    if (from <= g.moof_start || !s.data.seek(from)) return SMP4_END;
    if (walk_fragment(s, {}) != 0) return SMP4_END;
  }
  get_sample(s);
  g.need_sample = false;
  return 0;
}

// The frame of an encrypted track starts with the scheme bytes, IV size, IV
// and key id; AVC and HEVC frames then carry the subsample layout (clear
// counts grown by the start codes) and the NAL unit sizes.
size_t write_prefix(const Stream& s, uint8_t* out) {
  const Fragment& g = s.frag;
  const SampleCrypto* e = g.index < g.crypto.size() ? &g.crypto[g.index] : nullptr;
  size_t n = 0;
  std::memcpy(out, g.scheme.data(), 3);
  out[3] = g.iv_size;
  n = 4;
  if (e) std::memcpy(out + n, e->iv.data(), g.iv_size);
  else std::memset(out + n, 0, g.iv_size);
  n += g.iv_size;
  std::memcpy(out + n, g.key_id.data(), 16);
  return n + 16;
}

uint32_t subsample_count(const Stream& s) {
  const Fragment& g = s.frag;
  return g.index < g.crypto.size() ? static_cast<uint32_t>(g.crypto[g.index].subsamples.size()) : 0;
}

// The subsample table in host order, each clear count grown by (4 - NAL
// length size) for every NAL unit it covers; nal_sizes are the stored NAL
// payload sizes in order (host order, as the frame carries them).
void write_subsamples(const Stream& s, const uint8_t* nal_sizes, size_t nal_count, uint8_t* out) {
  const Fragment& g = s.frag;
  const uint32_t n = subsample_count(s);
  std::memcpy(out, &n, 4);
  out += 4;
  const uint32_t grow = 4 - s.track.nal_length_size;
  size_t unit = 0;
  for (uint32_t k = 0; k < n; ++k) {
    const auto [clear, prot] = g.crypto[g.index].subsamples[k];
    uint64_t covered = 0;
    uint32_t units = 0;
    while (unit < nal_count && covered < clear) {
      uint32_t nal_size = 0;
      std::memcpy(&nal_size, nal_sizes + 4 * unit, 4);
      covered += uint64_t{nal_size} + s.track.nal_length_size;
      ++unit;
      ++units;
    }
    const uint64_t grown = uint64_t{clear} + uint64_t{grow} * units;
    const uint16_t c16 = static_cast<uint16_t>(std::min<uint64_t>(grown, UINT16_MAX));
    std::memcpy(out, &c16, 2);
    std::memcpy(out + 2, &prot, 4);
    out += 6;
  }
}

bool sample_fits(const Stream& s) {
  const Fragment& g = s.frag;
  return g.size <= kMaxSampleBytes && g.next_pos >= 0 &&
         range_within(static_cast<uint64_t>(g.next_pos), g.size, static_cast<uint64_t>(s.file_size));
}

// The size of the k-th sample of the run after the current one; UINT32_MAX
// past the run.
uint32_t next_run_size(const Stream& s, uint32_t k) {
  const Fragment& g = s.frag;
  const uint64_t i = uint64_t{g.index} + 1 + k;
  return i < g.run_count ? sample_size(s, static_cast<uint32_t>(i)) : UINT32_MAX;
}

// The current sample's bytes from memory, read with the samples after it in
// the run (they follow it in the file); nullptr when it is read on its own.
// `alone`: read it into memory even when no sample follows.
const uint8_t* run_sample_in_memory(Stream& s, bool alone) {
  const Fragment& g = s.frag;
  if (g.size > kReadAheadSample) return nullptr;
  if (const uint8_t* p = s.ahead.find(g.next_pos, g.size)) return p;
  const uint32_t more = g.left > 0 ? g.left - 1 : 0;
  if (more == 0 && !alone) return nullptr;
  return held_sample(s, g.next_pos, g.size, more, s.file_size, next_run_size);
}

// A length-prefixed sample in memory into buf (after the encryption prefix
// and subsample table of an encrypted track, whose frame also carries the
// NAL unit count and sizes ahead of the start-code data). The same results
// as the unit-by-unit reader; nothing is written when buf is too small.
int32_t nal_sample_from_memory(Stream& s, Bytes in, uint8_t* buf, uint32_t buf_size, uint32_t prefix, uint32_t subs,
                               uint32_t* size) {
  const uint32_t length_size = s.track.nal_length_size;
  if (!s.track.encrypted) {
    uint32_t out = 0;
    const int32_t rc = annexb_from_memory(in, length_size, buf, buf_size, &out);
    put(size, out);
    if (buf && rc != SMP4FDS_ERR_BUF_SMALL) advance(s);
    return rc;
  }
  const auto measured = nal::annexb_size(in, length_size, nal::Overrun::kCut);
  if (!measured) {
    put(size, 0);
    if (buf) advance(s);
    return SMP4FDS_ERR_MALFORMED;
  }
  // The payload size of the unit whose length field is at r, cut at the end.
  auto unit_at = [&](size_t r) {
    return static_cast<uint32_t>(std::min<size_t>(load_be(in, r, length_size), in.size() - r - length_size));
  };
  uint64_t units = 0;
  for (size_t r = 0; r < in.size(); ++units) r += length_size + unit_at(r);
  const uint64_t table = units ? 4 + 4 * units : 0;
  const uint64_t need = uint64_t{prefix} + subs + table + *measured;
  put(size, static_cast<uint32_t>(std::min<uint64_t>(need, UINT32_MAX)));
  if (!buf) return 0;
  if (need > buf_size) return SMP4FDS_ERR_BUF_SMALL;
  uint8_t* data = buf + prefix + subs;
  if (table) {
    const auto n = static_cast<uint32_t>(units);
    std::memcpy(data, &n, 4);
    uint8_t* at = data + 4;
    for (size_t r = 0; r < in.size(); at += 4) {
      const uint32_t len = unit_at(r);
      std::memcpy(at, &len, 4);
      r += length_size + len;
    }
  }
  nal::to_annexb(in, length_size, std::span<uint8_t>(data + table, static_cast<size_t>(*measured)),
                 nal::Overrun::kCut);
  write_prefix(s, buf);
  write_subsamples(s, data + 4, static_cast<size_t>(units), buf + prefix);
  advance(s);
  return 0;
}

}  // namespace

// ---- the public steps ------------------------------------------------------------------------

int32_t h264_frm_read_piff(HostHandle& f, uint8_t* buf, uint32_t sample_size, uint32_t buf_size,
                           uint32_t nal_length_size, uint32_t* out_size, uint32_t* nal_count) {
  // Without a count to report, the sample is rewritten as any other.
  if (!nal_count) return h264_frm_read(f, buf, sample_size, buf_size, nal_length_size, out_size);
  // First the NAL unit sizes (the stored lengths, cut at the sample's end).
  int64_t p0 = 0;
  if (!f.tell(p0)) return -1;
  std::vector<uint32_t> sizes;
  uint32_t measured = 0;
  {
    uint64_t remaining = sample_size;
    while (remaining > 0) {
      if (nal_length_size < 1 || nal_length_size > 4 || remaining <= nal_length_size) {
        f.seek(p0 + sample_size);
        *out_size = 0;
        return SMP4FDS_ERR_MALFORMED;
      }
      uint8_t lb[4];
      if (!f.read(lb, nal_length_size)) {
        f.seek(p0 + sample_size);
        *out_size = 0;
        return SMP4FDS_ERR_IO;
      }
      remaining -= nal_length_size;
      const uint64_t n = std::min<uint64_t>(load_be(Bytes(lb, 4), 0, nal_length_size), remaining);
      if (!f.skip(static_cast<int64_t>(n))) {
        f.seek(p0 + sample_size);
        *out_size = 0;
        return SMP4FDS_ERR_IO;
      }
      remaining -= n;
      sizes.push_back(static_cast<uint32_t>(n));
    }
  }
  if (!f.seek(p0)) return SMP4FDS_ERR_IO;
  if (nal_count) *nal_count = static_cast<uint32_t>(sizes.size());
  const uint64_t table = nal_count && !sizes.empty() ? 4 + 4 * uint64_t{sizes.size()} : 0;
  if (!buf) {
    const int32_t rc = h264_frm_read(f, nullptr, sample_size, 0, nal_length_size, &measured);
    *out_size = rc == 0 ? measured : 0;
    return rc;
  }
  if (table > buf_size) return SMP4FDS_ERR_BUF_SMALL;
  if (table) {
    const uint32_t n = static_cast<uint32_t>(sizes.size());
    std::memcpy(buf, &n, 4);
    std::memcpy(buf + 4, sizes.data(), 4 * size_t{n});
  }
  const int32_t rc = h264_frm_read(f, buf + table, sample_size, buf_size - static_cast<uint32_t>(table),
                                   nal_length_size, &measured);
  *out_size = rc == 0 ? static_cast<uint32_t>(measured + table) : 0;
  return rc;
}

int32_t get_sample(Stream& s) {
  Fragment& g = s.frag;
  if (g.left == 0) {
    s.data.seek(g.mdat_end);
    s.data_pos = -1;
    return -1;
  }
  g.duration = sample_duration(s, g.index);
  g.size = sample_size(s, g.index);
  return 0;
}

int32_t start_piff(Stream& s) {
  Fragment& g = s.frag;
  g = Fragment{};
  if (!s.data.seek(s.track.first_moof)) return -1;
  s.data_pos = s.track.first_moof;
  const int32_t rc = walk_fragment(s, {});
  g.decode_time = 0;
  g.need_sample = true;
  return rc == 0 ? 0 : -1;
}

int32_t get_moof(Stream& s) { return walk_fragment(s, {}); }

int32_t get_frm_piff(Stream& s, uint8_t* buf, uint32_t buf_size, uint32_t* size, int64_t* pts, int64_t* next_pts) {
  Fragment& g = s.frag;
  const Track& t = s.track;
  if (g.need_sample && next_sample(s) != 0) return SMP4_END;
  const uint64_t ts = t.timescale;
  if (pts && next_pts) {
    *pts = to_100ns(g.decode_time, ts);
    *next_pts = to_100ns(g.decode_time + g.duration, ts);
  }
  if (!sample_fits(s)) {
    put(size, 0);
    if (buf) advance(s);
    return SMP4FDS_ERR_MALFORMED;
  }
  const bool encrypted = t.encrypted != 0;
  const uint32_t nal = t.nal_length_size;
  const uint32_t prefix = encrypted ? 20u + g.iv_size : 0u;
  const uint32_t subs = encrypted && nal ? 4u + 6u * subsample_count(s) : 0u;
  // Small samples come from memory: with the samples after them in the run,
  // read in one host read; length-prefixed ones also alone, so that their
  // units are measured and converted without a host call each.
  if (nal || (buf && uint64_t{prefix} + g.size <= buf_size)) {
    if (const uint8_t* p = run_sample_in_memory(s, nal != 0)) {
      if (nal) return nal_sample_from_memory(s, Bytes(p, g.size), buf, buf_size, prefix, subs, size);
      put(size, prefix + g.size);
      std::memcpy(buf + prefix, p, g.size);
      if (encrypted) write_prefix(s, buf);
      advance(s);
      return 0;
    }
  }
  // The handle stands after the previous sample read whole, as a rule.
  if (s.data_pos != g.next_pos && !s.data.seek(g.next_pos)) {
    s.data_pos = -1;
    put(size, 0);
    if (buf) advance(s);
    return SMP4FDS_ERR_IO;
  }
  s.data_pos = -1;  // until a read ends where the sample does
  const int64_t sample_end = sat_add(g.next_pos, g.size);
  if (!nal) {
    const uint64_t need = uint64_t{prefix} + g.size;
    put(size, static_cast<uint32_t>(std::min<uint64_t>(need, UINT32_MAX)));
    if (!buf) return 0;
    if (need > buf_size) return SMP4FDS_ERR_BUF_SMALL;
    if (!s.data.read(buf + prefix, g.size)) {
      put(size, 0);
      advance(s);
      return SMP4FDS_ERR_IO;
    }
    s.data_pos = sample_end;
    if (encrypted) write_prefix(s, buf);
    advance(s);
    return 0;
  }
  // Into a buffer that holds the largest form the sample can take: one host
  // read, the units converted in the buffer.
  uint32_t units = 0, measured = 0;
  if (!encrypted && buf && buf_size >= annexb_bound(g.size, nal) &&
      read_in_place(s, g.next_pos, buf, g.size, nal, &measured)) {
    s.data_pos = sample_end;
    put(size, measured);
    advance(s);
    return 0;
  }
  // Otherwise length-prefixed samples are measured first, so a small buffer
  // is refused before anything is written and the same sample is offered again.
  int32_t rc = h264_frm_read_piff(s.data, nullptr, g.size, 0, nal, &measured, encrypted ? &units : nullptr);
  if (rc != 0) {
    put(size, 0);
    if (buf) advance(s);
    return rc;
  }
  const uint64_t table = encrypted && units ? 4 + 4 * uint64_t{units} : 0;
  const uint64_t need = uint64_t{prefix} + subs + table + measured;
  put(size, static_cast<uint32_t>(std::min<uint64_t>(need, UINT32_MAX)));
  if (!buf) return 0;
  if (need > buf_size) return SMP4FDS_ERR_BUF_SMALL;
  uint32_t out = 0;
  uint8_t* data = buf + prefix + subs;
  rc = h264_frm_read_piff(s.data, data, g.size, buf_size - prefix - subs, nal, &out, encrypted ? &units : nullptr);
  if (rc != 0) {
    put(size, 0);
    advance(s);
    return rc;
  }
  if (encrypted) {
    write_prefix(s, buf);
    write_subsamples(s, data + 4, units, buf + prefix);
  }
  advance(s);
  return 0;
}

int32_t get_moof_for_seek(Stream& s, const std::vector<TfraEntry>& table, uint32_t table_track, size_t i) {
  Fragment& g = s.frag;
  const TfraEntry& e = table[i];
  const bool own = table_track == s.track.id;
  if (e.moof > static_cast<uint64_t>(INT64_MAX) || !s.data.seek(static_cast<int64_t>(e.moof))) return 1;
  const int32_t rc = walk_fragment(s, {own ? e.traf : 0});
  if (rc != 0) return own ? -3 : 1;
  // Only a fragment that starts at the entry's moof is the one it names.
  if (own && g.moof_start != static_cast<int64_t>(e.moof)) return -3;
  // The fragment's decode time, or the entry's time when it states none.
  g.decode_time = g.tfdt_seen ? g.tfdt : e.time;
  if (own) {
    const uint32_t first = e.sample > 0 ? e.sample - 1 : 0;
    if (first >= g.run_count) return -3;
    for (uint32_t k = 0; k < first; ++k) {
      g.decode_time += sample_duration(s, k);
      g.next_pos = sat_add(g.next_pos, sample_size(s, k));
    }
    g.index = first;
    g.left = g.run_count - first;
  }
  s.data_pos = -1;
  if (!s.data.seek(g.next_pos)) return -6;
  s.data_pos = g.next_pos;
  g.need_sample = true;
  return 0;
}

int32_t seek_tfra(Stream& s, int64_t* target) {
  const Track& t = s.track;
  const int64_t want = *target;
  if (t.tfra.empty() || want >= t.duration) return -1;
  uint64_t ts = t.timescale;
  if (t.tfra_track != t.id) {
    for (const OtherTrack& o : t.others)
      if (o.id == t.tfra_track && o.timescale) ts = o.timescale;
  }
  const auto& table = t.tfra;
  size_t i = 0;
  while (i < table.size() && to_100ns(table[i].time, ts) < want) ++i;
  size_t pick = 0;
  if (i < table.size() && to_100ns(table[i].time, ts) == want) {
    pick = i;
  } else if (i == table.size()) {
    if (s.seek_kind == 1) return -1;
    pick = table.size() - 1;
  } else if (s.seek_kind == 1) {
    pick = i;
  } else if (s.seek_kind == 3) {
    pick = i > 0 && want - to_100ns(table[i - 1].time, ts) < to_100ns(table[i].time, ts) - want ? i - 1 : i;
  } else {
    pick = i > 0 ? i - 1 : 0;
  }
  if (get_moof_for_seek(s, table, t.tfra_track, pick) != 0) return -1;
  if (t.is_audio()) {
    // Audio goes on to the sample that holds the target.
    Fragment& g = s.frag;
    while (next_sample(s) == 0) {
      if (to_100ns(g.decode_time + g.duration, t.timescale) > want) break;
      advance(s);
    }
  }
  return 0;
}

int32_t seek_sidx(Stream& s, int64_t* target) {
  Track& t = s.track;
  const int64_t want = *target;
  if (t.sidx.empty()) return -1;
  int64_t fsize = 0;
  if (!s.data.size(fsize)) return -3;
  // The last entry at or before the target and the first after it.
  size_t after = t.sidx.size();
  for (size_t i = 0; i < t.sidx.size(); ++i) {
    if (t.sidx[i].offset > static_cast<uint64_t>(fsize)) return -1;
    if (static_cast<int64_t>(t.sidx[i].time) > want) {
      after = i;
      break;
    }
  }
  const SidxEntry* before = after > 0 ? &t.sidx[after - 1] : &t.sidx[0];
  const SidxEntry* later = after < t.sidx.size() ? &t.sidx[after] : nullptr;
  // A target in the last indexed subsegment lands in it.
  if (!later && (s.seek_kind == 1 || want >= t.duration)) return -2;
  const SidxEntry* pick = before;
  if (s.seek_kind == 1) {
    pick = static_cast<int64_t>(before->time) == want || !later ? before : later;
  } else if (s.seek_kind == 3 && later) {
    pick = want - static_cast<int64_t>(before->time) < static_cast<int64_t>(later->time) - want ? before : later;
  }
  if (pick->offset > static_cast<uint64_t>(INT64_MAX) || !s.data.seek(static_cast<int64_t>(pick->offset))) return -3;
  if (walk_fragment(s, {}) != 0) return -3;
  Fragment& g = s.frag;
  g.decode_time = g.tfdt;
  g.need_sample = true;
  if (t.is_audio()) {
    while (next_sample(s) == 0) {
      if (to_100ns(g.decode_time, t.timescale) >= want) break;
      advance(s);
    }
  }
  return 0;
}

int32_t seek_piff(Stream& s, int64_t* target, int64_t* actual, int32_t mode) {
  if (!actual || mode < 0 || mode > 3) return SMP4FDS_ERR_HANDLE;
  const Track& t = s.track;
  Fragment& g = s.frag;
  if (target && *target == 0) {
    *actual = 0;
    return start_piff(s) == 0 ? 0 : SMP4FDS_ERR_HANDLE;
  }
  const int64_t now = to_100ns(g.decode_time, t.timescale);
  const int64_t dur = to_100ns(g.duration, t.timescale);
  int64_t want = 0;
  switch (mode) {
    case SMP4_SEEK_BEFORE:
      if (!target) return SMP4FDS_ERR_HANDLE;
      want = std::min(*target, t.duration);
      s.seek_kind = 2;
      break;
    case SMP4_SEEK_AFTER:
      s.seek_kind = 1;
      want = target ? *target : now;
      break;
    case SMP4_SEEK_START:
      // Back by one frame and a millisecond from the fragment cursor.
      s.seek_kind = 2;
      want = now >= dur + 10'000 ? now - 10'000 - dur : 0;
      break;
    default:
      if (!target) return SMP4FDS_ERR_HANDLE;
      if (!t.has_sync) return SMP4FDS_ERR_NO_IDX;
      want = std::min(*target, t.duration);
      s.seek_kind = 3;
      break;
  }
  if (want <= 0) {
    *actual = 0;
    return start_piff(s) == 0 ? 0 : SMP4FDS_ERR_HANDLE;
  }
  const int32_t rc = !t.tfra.empty() ? seek_tfra(s, &want) : seek_sidx(s, &want);
  if (rc < 0) {
    // The stream is then at its end until the next successful seek.
    g.left = 0;
    g.mdat_end = 0;
    g.need_sample = true;
    return SMP4FDS_ERR_MALFORMED;
  }
  g.need_sample = true;
  *actual = to_100ns(g.decode_time, t.timescale);
  return 0;
}

int64_t fragments_duration(Stream& s) {
  uint64_t total = 0;
  if (start_piff(s) != 0) return 0;
  Fragment& g = s.frag;
  for (;;) {
    uint64_t end = g.tfdt;
    for (uint32_t k = 0; k < g.run_count; ++k) end += sample_duration(s, k);
    total = std::max(total, end);
    const int64_t from = g.mdat_end;
    if (from <= g.moof_start || !s.data.seek(from) || walk_fragment(s, {}) != 0) break;
  }
  return to_100ns(total, s.track.timescale);
}

Stream* open_piff(const File& f, int32_t track, int32_t* err) {
  static constexpr StreamKind kFragmented{smp4fds_get_frm_piff, smp4fds_seek_piff,
                                          [](Stream& s) { return start_piff(s) == 0; }};
  return open_stream(f, track, err, kFragmented);
}

int32_t parse_fragment_box(Stream& s, const smp4fd_box& b, Bytes payload) {
  Fragment& g = s.frag;
  // The walk has read version and flags of full boxes; the parsers take them
  // first.
  std::vector<uint8_t> full(4 + payload.size());
  const uint32_t vf = uint32_t{b.version} << 24 | (b.flags & 0xFFFFFF);
  for (int i = 0; i < 4; ++i) full[i] = static_cast<uint8_t>(vf >> (24 - 8 * i));
  std::copy(payload.begin(), payload.end(), full.begin() + 4);
  const ByteCursor c(full.data(), full.size());
  int64_t fsize = 0;
  s.data.size(fsize);
  switch (b.type) {
    case kMoof:
      g.moof_start = b.start;
      g.moof_end = b.end;
      return 0;
    case kMfhd: {
      ByteCursor m(payload);
      g.sequence = m.u32be();
      return m.ok() ? 0 : -1;
    }
    case kTfhd:
      if (!parse_tfhd(c, g)) return -1;
      g.tfhd_seen = true;
      return 0;
    case kTfdt:
      return parse_tfdt(c, g) ? 0 : -1;
    case kTrun:
      return parse_trun(c, g, fsize) ? 0 : -5;
    case kSdtp:
      return payload.size() >= g.run_count ? 0 : -1;
    case kMdat:
      if (g.tfhd_seen) {
        g.mdat_seen = true;
        g.mdat_pos = b.start + b.header_len;
        g.mdat_end = b.end;
      }
      return 0;
    case kSidx:
      return parse_sidx_strm(c, b.end, s.track) ? 0 : -1;
    case kSenc:
      return parse_senc(c, g, s.track) ? 0 : -5;
    case kUuid:
      // Only the PIFF sample encryption box; it carries its own version and flags.
      if (std::memcmp(b.ext_type, kUuidPiffSenc.data(), 16) != 0) return 0;
      return parse_senc(ByteCursor(payload), g, s.track) ? 0 : -5;
    case kSaiz:
      return check_saiz(c) ? 0 : -1;
    case kSaio:
      return check_saio(c) ? 0 : -1;
    default:
      return 0;
  }
}

bool movie_part_duration(Stream& s, int64_t& end) {
  int64_t total = 0;
  Entry e;
  if (!s.stts.seek(0)) return false;
  while (s.stts.next(e) == 0) total = sat_add(total, to_100ns(e.a * e.b, s.track.timescale));
  end = total;
  return s.stts.seek(0);
}

bool enter_fragments(Stream& s) {
  const int64_t movie_time = s.cur.time;
  if (start_piff(s) != 0) return false;
  Fragment& g = s.frag;
  g.decode_time = g.tfdt_seen ? g.tfdt : static_cast<uint64_t>(std::max<int64_t>(
                                               muldiv(movie_time, static_cast<int64_t>(s.track.timescale),
                                                      kUnitsPerSecond), 0));
  s.get_frm = smp4fds_get_frm_piff;
  return true;
}

}  // namespace zen::mp4
