// Drives the common services over arbitrary bytes: key-frame detection for
// every video code, the MSB-first and LSB-first bit readers under a sequence
// of reads, peeks, skips and alignments taken from the input, and the bit
// writer into a buffer of a size taken from the input. Checks the readers'
// state stays within its buffer and what the writer wrote reads back. Also
// maps the first four bytes as a codec tag and fills a tag record with the
// input as texts and a picture. Then walks the input as chunks of every
// shape (reading each payload through its cursor), converts it as NAL units
// and decoder configuration records, and parses it as an AudioSpecificConfig,
// a WAVE format, a bitmap header and UTF-16 text, checking every result stays
// within its input.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "audio/aac/audio_config.h"
#include "common/bits.h"
#include "common/chunk_walk.h"
#include "common/nal.h"
#include "common/wave_format.h"
#include "tests/support/mem_host.h"
#include "common/keyframe.h"
#include "common/tags.h"
#include "zendra/common.h"
#include "zendra/media_types.h"

namespace {

void check_state(const zen_bit_reader& r) {
  const auto off = reinterpret_cast<uintptr_t>(r.next) - reinterpret_cast<uintptr_t>(r.start);
  if (r.bits < 0 || r.bits > 32 || off > static_cast<uintptr_t>(r.size > 0 ? r.size : 0)) std::abort();
}

void drive_reader(const uint8_t* data, size_t size, const uint8_t* ops, size_t nops, bool lsb) {
  zen_bit_reader r{};
  scmn_bsr_init(&r, data, static_cast<int32_t>(size), lsb ? scmn_bsr_le_flush : nullptr);
  uint8_t bit = 0;
  for (size_t i = 0; i < nops; ++i) {
    const int n = 1 + ops[i] % 32;
    switch ((ops[i] >> 5) & 7) {
      case 0: lsb ? (void)scmn_bsr_le_read(&r, n) : (void)scmn_bsr_read(&r, n); break;
      case 1: lsb ? (void)scmn_bsr_le_read(&r, 1) : (void)scmn_bsr_read1(&r); break;
      case 2: lsb ? (void)scmn_bsr_le_read(&r, 32) : (void)scmn_bsr_peek(&r, static_cast<uint32_t>(n)); break;
      case 3: lsb ? scmn_bsr_le_skip(&r, n) : scmn_bsr_skip(&r, n); break;
      case 4: lsb ? scmn_bsr_le_skip_to_align8(&r) : scmn_bsr_skip_to_align8(&r); break;
      case 5: lsb ? (void)scmn_bsr_le_read(&r, 8) : (void)scmn_bsr_skip_peek(&r, n, 32 - n % 32); break;
      case 6: if (!lsb) (void)scmn_bsr_read1_value(&r, &bit); break;
      default: lsb ? (void)scmn_bsr_le_read(&r, 31) : (void)scmn_bsr_read(&r, 32); break;
    }
    check_state(r);
    if (!lsb && r.bits < 32 && (r.cache << r.bits) != 0) std::abort();  // no stale bits
  }
}

void drive_writer(const uint8_t* ops, size_t nops, size_t out_size) {
  std::vector<uint8_t> out(out_size);
  zen::BitWriter w(out);
  struct Field {
    uint32_t v;
    int n;
  };
  std::vector<Field> written;
  size_t bits = 0;
  for (size_t i = 0; i + 1 < nops; i += 2) {
    const int n = 1 + ops[i] % 32;
    const uint32_t v = (ops[i + 1] * 0x9E3779B9u) & (n == 32 ? 0xFFFFFFFFu : (1u << n) - 1);
    if (w.write(v, n)) {
      written.push_back({v, n});
      bits += static_cast<size_t>(n);
    } else {
      break;
    }
  }
  // Only whole bytes hold exactly what was written.
  zen::BitReader r(std::span<const uint8_t>(out.data(), bits / 8));
  size_t at = 0;
  for (const Field& f : written) {
    if (at + static_cast<size_t>(f.n) > bits / 8 * 8) break;
    if (r.read(f.n) != f.v) std::abort();
    at += static_cast<size_t>(f.n);
  }
}

// The combined mapping is the audio table, then the video table, then the
// subtitle table.
void check_mapping(int32_t tag) {
  const uint32_t aud = scmn_fcc2mt_aud(tag), vid = scmn_fcc2mt_vid(tag), sub = scmn_fcc2mt_sub(tag);
  const uint32_t want = aud != MT_AUD_UNKNOWN ? aud : vid != MT_VID_UNKNOWN ? vid : sub;
  if (scmn_fcc2mt(tag) != want) std::abort();
  const uint32_t drm = scmn_fcc2mt_drm(tag);
  if (drm != MT_DRM_DIVX && drm != MT_DRM_UNKNOWN) std::abort();
}

void fill_tags(const uint8_t* data, size_t size) {
  zen::TagRecord tags;
  const std::span<const uint8_t> all(data, size);
  const size_t half = size / 2;
  tags.set_text(data[0] % ZEN_TAG_TEXT_SLOTS, ZEN_TEXT_UTF8, all.first(half), data[0] % 5, data[0] & 0x80);
  tags.replace_text(data[0] % ZEN_TAG_TEXT_SLOTS, ZEN_TEXT_8BIT, all.subspan(half));
  tags.set_location(ZEN_TEXT_UTF16LE, all);
  for (int i = 0; i <= ZEN_TAG_MAX_PICTURES; ++i) {
    const auto image = all.subspan(static_cast<size_t>(i) % (size + 1));
    tags.add_picture(image, zen::sniff_image_type(image));
  }
  if (tags.picture_count() != ZEN_TAG_MAX_PICTURES) std::abort();
}

}  // namespace

namespace {

void drive_chunks(const std::vector<uint8_t>& bytes) {
  zen::test::MemHost host(bytes);
  void* h = host.io()->open(host.io(), 0);
  if (!h) return;
  for (const auto& row : zen::kChunkShapes) {
    zen::HostReader r(host.io(), h, true);
    uint32_t chunks = 0;
    walk_chunks(r, 0, bytes.size(), row.shape, {.max_payload = 4096}, [&](const zen::Chunk& c, zen::ChunkBody& body) {
      if (c.end > bytes.size() || c.payload + c.payload_size > c.end || c.end <= c.start) std::abort();
      const zen::ByteCursor p = body.cursor();
      if (p.ok() && p.size() != c.payload_size) std::abort();
      if (++chunks > bytes.size()) std::abort();  // every chunk moves the walk on
      return zen::Step::kNext;
    });
  }
  host.io()->close(h);
}

void drive_formats(const std::vector<uint8_t>& bytes) {
  const zen::Bytes in(bytes);
  for (uint32_t ls = 1; ls <= 4; ++ls) {
    for (const auto rule : {zen::nal::Overrun::kMalformed, zen::nal::Overrun::kCut}) {
      const auto need = zen::nal::annexb_size(in, ls, rule);
      if (!need) continue;
      std::vector<uint8_t> out(*need);
      if (zen::nal::to_annexb(in, ls, out, rule) != need) std::abort();
    }
  }
  std::vector<uint8_t> copy = bytes;
  if (zen::nal::to_annexb_in_place(copy) != zen::nal::annexb_size(in, 4).has_value()) std::abort();
  for (const zen::nal::ConfigRules rules : {zen::nal::ConfigRules{}, zen::nal::ConfigRules{.cut_keeps = true}}) {
    for (auto* conv : {&zen::nal::avcc_to_annexb, &zen::nal::hvcc_to_annexb}) {
      size_t consumed = 0;
      const auto need = conv(in, {}, rules, &consumed);
      if (!need) continue;
      if (consumed > in.size()) std::abort();
      std::vector<uint8_t> out(*need);
      if (conv(in, out, rules, nullptr) != need) std::abort();
    }
  }
  if (const auto asc = zen::aac::parse_audio_specific_config(in); asc && asc->bits > 8 * in.size()) std::abort();
  zen::ByteCursor wc(in);
  if (const auto w = zen::parse_wave_format(wc); w && w->extra.size() > w->extra_size) std::abort();
  zen::ByteCursor bc(in);
  if (const auto b = zen::parse_bitmap_info(bc); b && b->extra.size() + 40 > in.size()) std::abort();
  uint8_t text[64];
  for (const auto order : {zen::ByteOrder::kLittle, zen::ByteOrder::kBig}) {
    const zen::Utf16Result u = zen::utf16_to_utf8(in, order, text, false);
    if (u.written > sizeof text || u.written > u.needed || u.consumed != in.size()) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) {
    for (uint32_t mt = 100; mt <= 125; ++mt) scmn_is_vkeyfrm(static_cast<int32_t>(mt), data, 0);
    drive_reader(nullptr, 0, nullptr, 0, false);
    return 0;
  }
  // The frame for key-frame detection starts after the selector byte.
  const uint32_t mt = 100 + data[0] % 24;
  const uint32_t k = scmn_is_vkeyfrm(static_cast<int32_t>(mt), data + 1, static_cast<int64_t>(size - 1));
  if (k > 1 || (k != 0) != zen::is_key_frame(mt, {data + 1, size - 1})) std::abort();

  // The readers run over a prefix of the input; the last bytes are the ops.
  const size_t nops = size < 64 ? size / 2 : 32;
  const size_t body = size - nops;
  const uint8_t* ops = data + body;
  std::vector<uint8_t> exact(data, data + body);  // exactly sized, for the sanitizer
  drive_reader(exact.empty() ? nullptr : exact.data(), exact.size(), ops, nops, false);
  drive_reader(exact.empty() ? nullptr : exact.data(), exact.size(), ops, nops, true);

  zen::BitReader br(exact);
  for (size_t i = 0; i < nops; ++i) {
    const size_t before = br.bits_left();
    br.read(1 + ops[i] % 32);
    if (br.bits_left() > before) std::abort();
    if (i % 5 == 4) br.align();
  }
  drive_writer(ops, nops, data[0] % 16);

  if (size >= 4) {
    int32_t tag;
    std::memcpy(&tag, data, sizeof tag);
    check_mapping(tag);
  }
  check_mapping(data[0]);
  fill_tags(data, size);
  const std::vector<uint8_t> all(data, data + size);
  drive_chunks(all);
  drive_formats(all);
  return 0;
}
