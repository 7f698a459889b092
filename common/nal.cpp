/*
 * Turns avcC and hvcC records, and samples of length-prefixed units, into units that each follow a
 * 4-byte start code. Record walkers run once with an empty buffer to measure and again to write if
 * the result fits. Sample conversion likewise relies on a first pass, annexb_size, which validates
 * every length field so that the writing loops need no checks of their own.
 */
#include "common/nal.h"

#include <algorithm>
#include <cstring>

namespace zen::nal {
namespace {

// Counts output bytes and stores them while the whole output fits.
struct Out {
  std::span<uint8_t> buf;
  size_t n = 0;
  void unit(Bytes u) {
    // The first test keeps the subtraction from wrapping. Once a unit does not fit, n passes the
    // buffer's size and no later unit is stored: with 10 bytes, a 3-byte unit brings n to 7, a
    // 5-byte one to 16.
    if (n <= buf.size() && 4 + u.size() <= buf.size() - n) {
      std::memcpy(buf.data() + n, kStartCode, 4);
      if (!u.empty()) std::memcpy(buf.data() + n + 4, u.data(), u.size());
    }
    n += 4 + u.size();
  }
};

// `count` parameter sets, each a u16 length and its bytes. False when the
// record is malformed; `cut` is set when it ended early under cut_keeps.
bool take_sets(ByteCursor& c, uint32_t count, const ConfigRules& rules, bool keep_first_only, Out& out, bool& cut) {
  for (uint32_t i = 0; i < count; ++i) {
    // The assignment yields true, so a tolerated cut returns success and the caller must look at
    // `cut` to stop.
    if (!c.has(2)) return rules.cut_keeps ? (cut = true) : false;
    const uint16_t len = c.u16be();
    if (rules.top_bit_fails && (len & 0x8000)) return false;
    if (!c.has(len)) return rules.cut_keeps ? (cut = true) : false;
    const Bytes set = c.bytes(len);
    // Sets that are not kept are still parsed, since the cursor has to reach what follows them.
    if (!keep_first_only || i == 0) out.unit(set);
  }
  return true;
}

std::optional<size_t> avcc_units(Bytes record, std::span<uint8_t> out_buf, const ConfigRules& rules,
                                 size_t* consumed) {
  ByteCursor c(record);
  Out out{out_buf};
  bool cut = false;
  // The SPS count is the sixth byte; the PPS count comes right after the last SPS.
  if (!c.skip(5)) return std::nullopt;
  for (const uint8_t mask : {rules.sps_count_mask, rules.pps_count_mask}) {
    if (!c.has(1)) {
      if (rules.cut_keeps) break;
      return std::nullopt;
    }
    if (!take_sets(c, c.u8() & mask, rules, rules.first_of_each, out, cut)) return std::nullopt;
    if (cut) break;
  }
  if (consumed) *consumed = c.position();
  return out.n;
}

std::optional<size_t> hvcc_units(Bytes record, std::span<uint8_t> out_buf, const ConfigRules& rules,
                                 size_t* consumed) {
  ByteCursor c(record);
  Out out{out_buf};
  bool cut = false;
  if (rules.hevc_prefix < 1 || !c.skip(rules.hevc_prefix) || !c.has(1)) return std::nullopt;
  const uint32_t arrays = c.u8();
  const size_t first_array = c.position();
  // One pass writes every unit; with hevc_parameter_sets_only, one pass per
  // parameter set type.
  const int passes = rules.hevc_parameter_sets_only ? 3 : 1;
  // In the three-pass mode the output is in the order VPS (32), SPS (33), PPS (34), whatever order
  // the record's arrays have.
  for (int pass = 0; pass < passes; ++pass) {
    c.seek(first_array);
    cut = false;
    for (uint32_t a = 0; a < arrays && !cut; ++a) {
      if (!c.has(3)) {
        if (rules.cut_keeps) break;
        return std::nullopt;
      }
      const uint32_t type = c.u8() & 63u;  // after the completeness flag and a reserved bit
      const uint32_t units = c.u16be();
      const bool keep = !rules.hevc_parameter_sets_only || type == 32u + static_cast<uint32_t>(pass);
      // An unwanted array is walked into a throwaway output, which moves the cursor past it
      // without adding to the size.
      Out skip{{}};
      if (!take_sets(c, units, rules, false, keep ? out : skip, cut)) return std::nullopt;
    }
  }
  if (consumed) *consumed = c.position();
  return out.n;
}

// Measures, then writes only when the whole output fits.
template <class F>
std::optional<size_t> measure_then_write(Bytes record, std::span<uint8_t> out, const ConfigRules& rules,
                                         size_t* consumed, F units) {
  // When the buffer is too small the needed size is still returned with nothing written, so the
  // caller has to compare it with its buffer.
  const auto need = units(record, std::span<uint8_t>{}, rules, consumed);
  if (need && !out.empty() && *need <= out.size()) units(record, out, rules, nullptr);
  return need;
}

}  // namespace

uint32_t avcc_length_size(Bytes record) { return record.size() > 4 ? (record[4] & 3u) + 1 : 0; }
uint32_t hvcc_length_size(Bytes record, uint8_t prefix) {
  // The length size sits in the low two bits of the prefix's last byte: for a prefix of 22 that is
  // byte 21, and 0xFF there gives 4.
  return prefix >= 1 && record.size() >= prefix ? (record[prefix - 1] & 3u) + 1 : 0;
}

std::optional<size_t> avcc_to_annexb(Bytes record, std::span<uint8_t> out, const ConfigRules& rules,
                                     size_t* consumed) {
  return measure_then_write(record, out, rules, consumed, avcc_units);
}

std::optional<size_t> hvcc_to_annexb(Bytes record, std::span<uint8_t> out, const ConfigRules& rules,
                                     size_t* consumed) {
  return measure_then_write(record, out, rules, consumed, hvcc_units);
}

std::optional<size_t> annexb_size(Bytes in, uint32_t length_size, Overrun overrun) {
  if (length_size < 1 || length_size > 4) return std::nullopt;
  size_t pos = 0, out = 0;
  while (pos < in.size()) {
    // Leftover bytes too few for a length field fail under every overrun rule.
    if (in.size() - pos < length_size) return std::nullopt;
    uint64_t len = load_be(in, pos, length_size);
    pos += length_size;
    const size_t left = in.size() - pos;
    if (len > left) {
      if (overrun == Overrun::kMalformed) return std::nullopt;
      // A 10-byte input with a 4-byte length claiming 20 is clamped to the 6 bytes left, giving 10
      // bytes of output.
      len = left;
    }
    // Under kCut a length field with nothing after it fails, even when the length is zero.
    if (overrun == Overrun::kCut && left == 0) return std::nullopt;
    pos += static_cast<size_t>(len);
    out += 4 + static_cast<size_t>(len);
  }
  return out;
}

std::optional<size_t> to_annexb(Bytes in, uint32_t length_size, std::span<uint8_t> out, Overrun overrun) {
  const auto need = annexb_size(in, length_size, overrun);
  // Malformed input and a short buffer give the same result, before any byte is written. The
  // buffers must not overlap, because memcpy is used and shorter length fields make the output
  // grow.
  if (!need || *need > out.size()) return std::nullopt;
  size_t pos = 0, at = 0;
  while (pos < in.size()) {
    size_t len = load_be(in, pos, length_size);
    pos += length_size;
    len = std::min(len, in.size() - pos);
    std::memcpy(out.data() + at, kStartCode, 4);
    if (len) std::memcpy(out.data() + at + 4, in.data() + pos, len);
    at += 4 + len;
    pos += len;
  }
  return at;
}

bool to_annexb_in_place(std::span<uint8_t> data, Overrun overrun) {
  // Checking everything first leaves malformed data untouched. Only 4-byte lengths work here: the
  // start code replaces the field exactly, so no payload moves.
  if (!annexb_size(data, 4, overrun)) return false;
  size_t pos = 0;
  while (pos < data.size()) {
    // The length must be read before the start code overwrites it; the check above ensures that 4
    // bytes remain, so the subtraction cannot wrap.
    const size_t len = std::min<size_t>(load_be32(data, pos), data.size() - pos - 4);
    std::memcpy(data.data() + pos, kStartCode, 4);
    pos += 4 + len;
  }
  return true;
}

}  // namespace zen::nal
