// The header checks of the families, over the window at the start of a file.
#include "detect/detect.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "audio/mp3/mp3_reader.h"
#include "zendra/zendra.h"

namespace zen::detect {
namespace {

bool starts_with(Bytes b, std::string_view s) {
  return b.size() >= s.size() && std::memcmp(b.data(), s.data(), s.size()) == 0;
}

// The offset test comes first because subspan needs off to be within the span.
bool same_at(Bytes b, size_t off, std::string_view s) { return off <= b.size() && starts_with(b.subspan(off), s); }

// --- single-stream audio --------------------------------------------------

uint32_t check_amr(const Window& w) {
  return starts_with(w.head, "#!AMR\n") || starts_with(w.head, "#!AMR-WB\n") ? SZFAM_SURE : 0;
}

uint32_t check_flac(const Window& w) { return starts_with(w.body, "fLaC") ? SZFAM_SURE : 0; }

uint32_t check_ape(const Window& w) {
  if (!starts_with(w.body, "MAC ")) return 0;
  // A version outside 1000..9999 lowers the confidence but does not rule the family out, since the
  // signature has matched.
  const uint16_t version = load_le16(w.body, 4);
  return version >= 1000 && version < 10000 ? SZFAM_SURE : SZFAM_POSSIBLE;
}

uint32_t check_qcp(const Window& w) {
  return starts_with(w.head, "RIFF") && same_at(w.head, 8, "QLCM") ? SZFAM_SURE : 0;
}

uint32_t check_dsf(const Window& w) {
  if (!starts_with(w.head, "DSD ")) return 0;
  // The first chunk is 28 bytes long, so the next chunk's name must start at offset 28. If either
  // sign is missing, the signature alone still gives SZFAM_LIKELY.
  return load_le64(w.head, 4) == 28 && same_at(w.head, 28, "fmt ") ? SZFAM_SURE : SZFAM_LIKELY;
}

uint32_t check_dff(const Window& w) {
  // FRM8 is followed by an 8-byte size, which puts the form type at offset 12; the 4-byte size of
  // RIFF puts it at 8.
  return starts_with(w.head, "FRM8") && same_at(w.head, 12, "DSD ") ? SZFAM_SURE : 0;
}

// A run of MPEG audio frame headers, each where the one before it ends, with
// the same version, layer and sample rate.
uint32_t check_mp3(const Window& w) {
  const Bytes b = w.body;
  // Tries each byte offset as the start of a run, because junk may come before the first frame. A
  // lone header later in the window is not enough, and the search moves on.
  for (size_t p = 0; p + 4 <= b.size(); ++p) {
    if (b[p] != 0xFF) continue;
    const auto first = mp3::parse_header(load_be32(b, p));
    if (!first) continue;
    int chained = 1;
    size_t q = p + first->frame_size;
    // Stops at three headers. With 417-byte frames from offset 0 the next headers are looked for
    // at 417 and 834; an 800-byte window reaches only the first of them, so chained ends at 2.
    while (chained < 3 && q + 4 <= b.size()) {
      const auto next = mp3::parse_header(load_be32(b, q));
      if (!next || next->version != first->version || next->layer != first->layer ||
          next->sample_rate != first->sample_rate)
        break;
      ++chained;
      q += next->frame_size;
    }
    const bool ran_out = q + 4 > b.size();  // the window (or the file) ended inside the run
    if (chained >= 3) return p == 0 ? SZFAM_SURE - 5 : SZFAM_LIKELY;
    // In a deep search only a full run of three counts, as chance matches are likelier in a long
    // stretch of junk.
    if (w.deep) continue;
    // A shorter run is accepted if it has two headers, or if it starts the window and the data
    // ended before it could be followed further. It scores higher at offset 0 or after an ID3 tag.
    if (chained == 2 || (ran_out && p == 0)) return w.after_id3 || p == 0 ? SZFAM_LIKELY - 10 : SZFAM_POSSIBLE;
  }
  return 0;
}

// ADTS: 12 sync bits, layer 0, a frame length covering at least the header.
struct Adts {
  uint32_t length;
  uint32_t rate_index;
};
bool adts_at(Bytes b, size_t p, Adts& out) {
  // The mask 0xF6 keeps the last four sync bits and the two layer bits; it ignores the MPEG
  // version bit and the CRC bit, which may take either value.
  if (p + 7 > b.size() || b[p] != 0xFF || (b[p + 1] & 0xF6) != 0xF0) return false;
  out.rate_index = (b[p + 2] >> 2) & 0x0F;
  // The 13-bit frame length spans three bytes and includes the header. For 80 2E 7F it is 0 +
  // (0x2E << 3) + 3 = 371.
  out.length = (uint32_t(b[p + 3] & 0x03) << 11) | (uint32_t(b[p + 4]) << 3) | (b[p + 5] >> 5);
  // A set low bit means there is no CRC, so the header is 7 bytes; otherwise two CRC bytes make it
  // 9.
  const uint32_t header = (b[p + 1] & 0x01) ? 7 : 9;
  // Rate indexes 13 to 15 stand for no table rate. The length test also makes sure that a chain
  // moves forward with every frame.
  return out.rate_index < 13 && out.length >= header;
}

uint32_t check_aac(const Window& w) {
  if (starts_with(w.body, "ADIF")) return SZFAM_SURE;
  const Bytes b = w.body;
  for (size_t p = 0; p + 7 <= b.size(); ++p) {
    Adts first{};
    if (!adts_at(b, p, first)) continue;
    int chained = 1;
    size_t q = p + first.length;
    Adts next{};
    // adts_at checks the window's bounds itself, so q may already lie past the end here. A change
    // of sample rate ends the run.
    while (chained < 3 && adts_at(b, q, next) && next.rate_index == first.rate_index) {
      ++chained;
      q += next.length;
    }
    if (chained >= 3) return p == 0 ? SZFAM_SURE - 5 : SZFAM_LIKELY;
    if (w.deep) continue;
    // Two frames, or a single one at offset 0 whose successor lies beyond the window, are weak
    // evidence and give only SZFAM_POSSIBLE.
    if (chained == 2 || (p == 0 && q + 7 > b.size())) return SZFAM_POSSIBLE;
  }
  return 0;
}

// --- containers -----------------------------------------------------------

// Box types that a QuickTime or ISO file may start with.
constexpr std::array<std::string_view, 12> kMp4Leading{"ftyp", "moov", "mdat", "free", "skip", "wide",
                                                        "pnot", "uuid", "styp", "sidx", "moof", "junk"};

// Reads a box header at p and accepts it when the type is in the leading list and the box fits the
// file. On success, size holds the whole box, header included.
bool mp4_box_at(Bytes b, size_t p, int64_t file_size, uint64_t& size) {
  if (p + 8 > b.size()) return false;
  const Bytes type = b.subspan(p + 4, 4);
  const bool known = std::any_of(kMp4Leading.begin(), kMp4Leading.end(),
                                 [&](std::string_view t) { return std::memcmp(type.data(), t.data(), 4) == 0; });
  if (!known) return false;
  size = load_be32(b, p);
  // A 32-bit size of 1 means the real size is the 64-bit number after the type, and it must cover
  // that 16-byte header.
  if (size == 1) {
    if (p + 16 > b.size()) return false;
    size = load_be64(b, p + 8);
    if (size < 16) return false;
  } else if (size == 0) {
    size = file_size > 0 ? uint64_t(file_size) - p : UINT64_MAX;  // runs to the end of the file
  } else if (size < 8) {
    return false;
  }
  // A negative file_size means unknown, and then any size passes. The min stops the subtraction
  // from wrapping when p is past the end. In a 1000-byte file, a box at 900 may be at most 100
  // bytes.
  return file_size < 0 || size <= uint64_t(file_size) - std::min<uint64_t>(p, uint64_t(file_size));
}

uint32_t check_mp4(const Window& w) {
  uint64_t size = 0;
  if (!mp4_box_at(w.head, 0, w.file_size, size)) return 0;
  if (same_at(w.head, 4, "ftyp") || same_at(w.head, 4, "styp")) return SZFAM_SURE;
  // Older QuickTime files start with another box: the one after it must fit too.
  uint64_t next = 0;
  // The first mp4_box_at call proved that the window holds 8 bytes, so the subtraction cannot
  // wrap. A first box that reaches beyond the window cannot be followed and stays at
  // SZFAM_POSSIBLE.
  if (size <= w.head.size() - 8 && mp4_box_at(w.head, size_t(size), w.file_size, next)) return SZFAM_LIKELY;
  return SZFAM_POSSIBLE;
}

// An EBML variable-length integer at p: its value with the marker bit
// cleared (or kept for IDs), its length; false past the window.
bool ebml_vint(Bytes b, size_t& p, uint64_t& value, bool keep_marker) {
  // A zero first byte has no marker bit within the 8 lengths handled, and __builtin_clz is
  // undefined for 0.
  if (p >= b.size() || b[p] == 0) return false;
  // The leading zeros of the first byte give the length: 0x42 has 25 as a 32-bit number, so len is
  // 2. With 0x82 after it, the value is 0x4282 with the marker kept and 0x282 without.
  const int len = __builtin_clz(uint32_t(b[p])) - 23;  // 1..8
  if (p + len > b.size()) return false;
  value = keep_marker ? b[p] : b[p] & (0xFF >> len);
  for (int i = 1; i < len; ++i) value = (value << 8) | b[p + i];
  // p moves only on success, to the byte after the integer.
  p += len;
  return true;
}

uint32_t check_mkv(const Window& w) {
  if (load_be32(w.head, 0) != 0x1A45DFA3) return 0;
  size_t p = 4;
  uint64_t header_size = 0;
  if (!ebml_vint(w.head, p, header_size, false)) return SZFAM_POSSIBLE;
  // The header may claim more than the window holds, so the walk ends at whichever comes first.
  const size_t end = size_t(std::min<uint64_t>(w.head.size(), p + header_size));
  while (p < end) {
    uint64_t id = 0, size = 0;
    // The order matters: each ebml_vint call advances p, first over the ID, then over the size,
    // leaving p at the element's data.
    if (!ebml_vint(w.head, p, id, true) || !ebml_vint(w.head, p, size, false) || size > end - p) break;
    if (id == 0x4282) {  // DocType
      const std::string_view doc(reinterpret_cast<const char*>(w.head.data() + p), size_t(size));
      // The string may be padded with zero bytes, so it is cut at the first one before the
      // comparison.
      const std::string_view trimmed = doc.substr(0, doc.find('\0'));
      // Another DocType rules the family out, while a header in which none was found falls through
      // to SZFAM_POSSIBLE.
      return trimmed == "matroska" || trimmed == "webm" ? SZFAM_SURE : 0;
    }
    p += size_t(size);
  }
  return SZFAM_POSSIBLE;
}

uint32_t check_avi(const Window& w) {
  return starts_with(w.head, "RIFF") && (same_at(w.head, 8, "AVI ") || same_at(w.head, 8, "AVIX")) ? SZFAM_SURE
                                                                                                    : 0;
}

uint32_t check_flv(const Window& w) {
  // Besides the signature, the version byte must be 1 and the big-endian header size at offset 5
  // must cover the 9-byte header.
  return starts_with(w.head, "FLV") && w.head.size() >= 9 && w.head[3] == 1 && load_be32(w.head, 5) >= 9
             ? SZFAM_SURE
             : 0;
}

uint32_t check_asf(const Window& w) {
  static constexpr uint8_t kHeaderObject[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                                0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
  return w.head.size() >= 16 && std::memcmp(w.head.data(), kHeaderObject, 16) == 0 ? SZFAM_SURE : 0;
}

uint32_t check_rm(const Window& w) {
  return starts_with(w.head, ".RMF") ? SZFAM_SURE : 0;
}

// --- subtitles ------------------------------------------------------------

// Text as the subtitle readers take it: a byte-order mark, or bytes without
// the control codes that binary formats are full of.
struct Text {
  Bytes bytes;
  size_t step = 1;  // 2 for UTF-16: the characters compared are 2 bytes apart
};

bool text_window(Bytes b, Text& out) {
  // UTF-16 returns before the control-code test, since its zero bytes would fail it.
  if (b.size() >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF))) {
    out = {b.subspan(2), 2};
    return true;
  }
  if (b.size() >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) b = b.subspan(3);
  for (uint8_t c : b)
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != 0x0C) return false;
  out = {b, 1};
  return !b.empty();
}

// The character at position p + i * step, 0 past the window.
uint8_t ch(const Text& t, size_t p, size_t i) {
  const size_t at = p + i * t.step;
  return at < t.bytes.size() ? t.bytes[at] : 0;
}

bool chars_at(const Text& t, size_t p, std::string_view s) {
  // ch gives 0 past the window and the patterns used here contain no zero, so a pattern cut off by
  // the end does not match.
  for (size_t i = 0; i < s.size(); ++i)
    if (ch(t, p, i) != uint8_t(s[i])) return false;
  return true;
}

// The first position that matches one of the subtitle formats' opening
// patterns decides, as the subtitle reader's own detection does.
uint32_t check_subtitle(const Window& w) {
  Text t;
  if (!text_window(w.head, t)) return 0;
  // WebVTT also contains "-->", which the scan below would accept, so it is turned away first.
  for (size_t p = 0; p < 10; ++p)
    if (chars_at(t, p, "WEBVTT")) return 0;
  bool xml = false;
  // Moves by single bytes even for UTF-16: characters then match at even offsets in little-endian
  // text and at odd offsets in big-endian text.
  for (size_t p = 0; p < t.bytes.size(); ++p) {
    const uint8_t c = ch(t, p, 0), n = ch(t, p, 1);
    if (c == '{' && ((n >= '0' && n <= '9') || n == '}')) return SZFAM_POSSIBLE;
    if (chars_at(t, p, "xml")) xml = true;
    if (chars_at(t, p, "-->")) return SZFAM_POSSIBLE;
    // "<tt" counts only once "xml" has been seen at an earlier position.
    if (xml && chars_at(t, p, "<tt")) return SZFAM_POSSIBLE;
    if (c == '<' && (n == 'S' || n == 's')) {
      const uint8_t k = ch(t, p, 2);
      if (k == 'A' || k == 'a' || k == 'Y' || k == 'y') return SZFAM_POSSIBLE;
    }
    if (chars_at(t, p, "FOR") || chars_at(t, p, "[Scr") || chars_at(t, p, "[IN")) return SZFAM_POSSIBLE;
  }
  return 0;
}

// guess keeps the first of equal scores, so row order settles ties. Extensions must be lower case
// with single spaces between them, as has_extension compares them with a lowercased name.
constexpr Family kFamilies[] = {
    {ZEN_TAG_MP4_FILE, "mp4", "mp4 m4a m4v m4b 3gp 3g2 mov f4v ismv isma mp4v", check_mp4},
    {ZEN_TAG_MKV_FILE, "mkv", "mkv mka mks mk3d webm", check_mkv},
    {ZEN_TAG_AVI_FILE, "avi", "avi divx", check_avi},
    {ZEN_TAG_FLV_FILE, "flv", "flv", check_flv},
    {ZEN_TAG_ASF_FILE, "asf", "asf wmv wma", check_asf},
    {ZEN_TAG_RM_FILE, "rm", "rm rmvb ra ram", check_rm},
    {ZEN_TAG_AMR, "amr", "amr awb", check_amr},
    {ZEN_TAG_FLAC, "flac", "flac", check_flac},
    {ZEN_TAG_APE, "ape", "ape", check_ape},
    {ZEN_TAG_QCP, "qcp", "qcp", check_qcp},
    {ZEN_TAG_DSF, "dsf", "dsf", check_dsf},
    {ZEN_TAG_DFF, "dff", "dff", check_dff},
    {ZEN_TAG_AAC, "aac", "aac adts adif", check_aac, true},
    {ZEN_TAG_MP3, "mp3", "mp3 mp2 mp1 mpga", check_mp3, true},
    {ZEN_TAG_SUB_FILE, "subtitle", "srt smi sami ssa ass ttml xml dfxp sub mpsub txt", check_subtitle},
};

std::string_view extension_of(std::string_view name) {
  const size_t slash = name.find_last_of("/\\");
  // The directory part goes first, so that a dot in a folder name is not taken for the start of an
  // extension: "a.b/c" gives none.
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  const size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
}

bool has_extension(const Family& f, std::string_view ext) {
  // The limit of 8 matches the buffer below; a longer extension is simply no match.
  if (ext.empty() || ext.size() > 8) return false;
  char lower[8];
  for (size_t i = 0; i < ext.size(); ++i) lower[i] = char(ext[i] >= 'A' && ext[i] <= 'Z' ? ext[i] + 32 : ext[i]);
  const std::string_view want(lower, ext.size());
  std::string_view list = f.extensions;
  while (!list.empty()) {
    const size_t sp = list.find(' ');
    if (list.substr(0, sp) == want) return true;
    if (sp == std::string_view::npos) break;
    list.remove_prefix(sp + 1);
  }
  return false;
}

}  // namespace

std::span<const Family> families() { return kFamilies; }

uint32_t junk_window() { return mp3::kMaxSkip + SZFAM_PREFIX_BYTES; }

uint64_t id3v2_length(Bytes b) {
  // Returns 0 when there is no valid tag. A version byte of 0xFF cannot occur in a real tag
  // header.
  if (b.size() < 10 || !starts_with(b, "ID3") || b[3] == 0xFF || b[4] == 0xFF) return 0;
  uint32_t size = 0;
  for (int i = 6; i < 10; ++i) {
    if (b[i] & 0x80) return 0;
    // Each size byte carries 7 bits, and a set top bit is rejected above. Size bytes 00 00 02 01
    // give 2 * 128 + 1 = 257, so the tag takes 267 bytes with its header, or 277 with a version 4
    // footer.
    size = (size << 7) | b[i];
  }
  const bool footer = b[3] == 4 && (b[5] & 0x10);
  return 10 + uint64_t(size) + (footer ? 10 : 0);
}

zen_family_guess guess(const Window& w, std::string_view name) {
  const std::string_view ext = extension_of(name);
  zen_family_guess best{0, 0};
  for (const Family& f : kFamilies) {
    if (w.deep && !f.searches_junk) continue;
    uint32_t c = f.check(w);
    // The name alone cannot select a family: a check that found nothing is dropped before the
    // bonus is considered.
    if (c == 0) continue;
    // The cap keeps a matching extension just below SZFAM_SURE, so it cannot draw level with a
    // header that settles the matter.
    if (c < SZFAM_SURE && has_extension(f, ext)) c = std::min<uint32_t>(SZFAM_SURE - 1, c + SZFAM_NAME_BONUS);
    if (c > best.confidence) best = {f.family, c};
  }
  return best;
}

}  // namespace zen::detect
