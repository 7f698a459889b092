#include "audio/aac/raw_syntax.h"

namespace zen::aac {
namespace {

// Syntax element ids of a raw data block.
enum ElementId : uint32_t {
  kSce = 0,  // single channel
  kCpe = 1,  // channel pair
  kCce = 2,  // coupling channel
  kLfe = 3,  // low-frequency effects channel
  kDse = 4,  // data stream
  kPce = 5,  // program config
  kFil = 6,  // fill
  kEnd = 7,
};

// Codebook numbers with a meaning of their own.
constexpr uint32_t kZeroBook = 0;
constexpr uint32_t kReservedBook = 12;
constexpr uint32_t kNoiseBook = 13;
constexpr uint32_t kIntensityBook2 = 14;
constexpr uint32_t kIntensityBook = 15;
constexpr uint32_t kEscapeBook = 11;
constexpr uint32_t kEscapeValue = 16;
constexpr uint32_t kMaxEscapePrefix = 8;

// Extension payload types of a fill element.
constexpr uint32_t kExtDynamicRange = 11;
constexpr uint32_t kExtSbrData = 13;
constexpr uint32_t kExtSbrDataCrc = 14;

// Lowest rate of each sampling frequency index as decoders map rates.
constexpr int32_t kRateFloors[11] = {92017, 75132, 55426, 46009, 37566, 27713, 23004, 18783, 13856, 11502, 9391};

bool carries_spectrum(uint32_t book) {
  return book != kZeroBook && book != kNoiseBook && book != kIntensityBook && book != kIntensityBook2;
}

}  // namespace

uint32_t decoder_sf_index(int32_t sample_rate) {
  for (uint32_t i = 0; i < 11; ++i)
    if (sample_rate >= kRateFloors[i]) return i;
  return 11;
}

ProgramConfig read_program_config(zen::BitReader& r) {
  ProgramConfig p;
  p.instance_tag = r.read(4);
  p.object_type = r.read(2);
  p.sf_index = r.read(4);
  p.front = r.read(4);
  p.side = r.read(4);
  p.back = r.read(4);
  p.lfe = r.read(2);
  p.assoc_data = r.read(3);
  p.valid_cc = r.read(4);
  if (r.read_bit()) r.skip(4);  // mono mixdown element number
  if (r.read_bit()) r.skip(4);  // stereo mixdown element number
  if (r.read_bit()) r.skip(3);  // matrix mixdown index, pseudo surround
  for (uint32_t n : {p.front, p.side, p.back})
    for (uint32_t i = 0; i < n; ++i) {
      p.channels += r.read_bit() ? 2 : 1;  // element is a pair
      r.skip(4);                      // tag select
    }
  p.channels += p.lfe;
  r.skip(4 * uint64_t{p.lfe});
  r.skip(4 * uint64_t{p.assoc_data});
  r.skip(5 * uint64_t{p.valid_cc});  // independently switched flag, tag select
  r.align();
  const uint32_t comment_bytes = r.read(8);
  r.skip(8 * uint64_t{comment_bytes});
  return p;
}

int RawBlockParser::decode(const Codebook& book) {
  // No codeword is longer than 19 bits: walk the tree over the peeked bits,
  // then consume the codeword's length.
  constexpr int kLongest = 19;
  const uint32_t bits = r_->peek(kLongest);
  uint32_t node = 0;
  for (int used = 1; used <= kLongest; ++used) {
    const int16_t next = book.tree[node].child[(bits >> (kLongest - used)) & 1];
    if (next < 0) {
      r_->skip(static_cast<size_t>(used));
      return -next - 1;
    }
    if (next == 0 || static_cast<size_t>(next) >= book.tree.size()) break;
    node = static_cast<uint32_t>(next);
  }
  fail(kSyntaxInconsistent);
  return 0;
}

void RawBlockParser::read_ics_info(IcsInfo& info) {
  r_->skip(1);  // reserved bit
  info.window_sequence = r_->read(2);
  r_->skip(1);  // window shape
  info.group_len = {};
  if (info.window_sequence == kEightShort) {
    info.max_sfb = r_->read(4);
    const uint32_t grouping = r_->read(7);
    info.num_groups = 1;
    info.group_len[0] = 1;
    for (int bit = 6; bit >= 0; --bit) {
      if (grouping & (1u << bit))
        ++info.group_len[info.num_groups - 1];  // the window joins the group before it
      else
        info.group_len[info.num_groups++] = 1;
    }
    if (info.max_sfb > kShortBands[sf_index_].bands()) fail(kSyntaxInconsistent);
  } else {
    info.max_sfb = r_->read(6);
    info.num_groups = 1;
    info.group_len[0] = 1;
    if (r_->read_bit()) fail(kSyntaxUnsupported);  // predictor data
    if (info.max_sfb > kLongBands[sf_index_].bands()) fail(kSyntaxInconsistent);
  }
}

void RawBlockParser::read_section_data(Channel& ch) {
  const IcsInfo& info = ch.info;
  const unsigned len_bits = info.window_sequence == kEightShort ? 3 : 5;
  const uint32_t len_escape = (1u << len_bits) - 1;
  for (uint32_t g = 0; g < info.num_groups && !failed(); ++g) {
    ch.band_book[g] = {};
    uint32_t k = 0;
    // A section may be empty; bound their number so that a stream of
    // empty sections cannot keep the parse going.
    for (uint32_t sections = 0; k < info.max_sfb && !failed(); ++sections) {
      if (sections >= kMaxBands) return fail(kSyntaxInconsistent);
      const uint32_t book = r_->read(4);
      if (book == kReservedBook) return fail(kSyntaxInconsistent);
      uint32_t len = 0, inc = 0;
      while ((inc = r_->read(len_bits)) == len_escape && !r_->failed()) len += len_escape;
      len += inc;
      if (k + len > info.max_sfb) return fail(kSyntaxInconsistent);
      for (uint32_t sfb = k; sfb < k + len; ++sfb) ch.band_book[g][sfb] = static_cast<uint8_t>(book);
      k += len;
    }
  }
}

void RawBlockParser::read_scale_factors(const Channel& ch) {
  bool first_noise = true;
  for (uint32_t g = 0; g < ch.info.num_groups; ++g)
    for (uint32_t sfb = 0; sfb < ch.info.max_sfb && !failed(); ++sfb) {
      const uint32_t book = ch.band_book[g][sfb];
      if (book == kZeroBook) continue;
      if (book == kNoiseBook && first_noise) {
        first_noise = false;
        r_->skip(9);  // the first noise energy is sent as a 9-bit value
        continue;
      }
      decode(kScaleFactorCodebook);
    }
}

void RawBlockParser::read_pulse_data(const IcsInfo& info) {
  if (info.window_sequence == kEightShort) return fail(kSyntaxInconsistent);
  const uint32_t pulses = r_->read(2) + 1;
  const uint32_t start_band = r_->read(6);
  if (start_band >= kLongBands[sf_index_].bands()) return fail(kSyntaxInconsistent);
  r_->skip(pulses * 9);  // offset (5) and amplitude (4) of each pulse
}

void RawBlockParser::read_tns_data(const IcsInfo& info) {
  const bool short_windows = info.window_sequence == kEightShort;
  const uint32_t windows = short_windows ? 8 : 1;
  const unsigned filt_bits = short_windows ? 1 : 2;
  const unsigned length_bits = short_windows ? 4 : 6;
  const unsigned order_bits = short_windows ? 3 : 5;
  for (uint32_t w = 0; w < windows && !failed(); ++w) {
    const uint32_t filters = r_->read(filt_bits);
    if (filters == 0) continue;
    const uint32_t coef_res = r_->read_bit();
    for (uint32_t f = 0; f < filters; ++f) {
      r_->skip(length_bits);
      const uint32_t order = r_->read(order_bits);
      if (order == 0) continue;
      r_->skip(1);  // direction
      const uint32_t compress = r_->read_bit();
      r_->skip(uint64_t{order} * (coef_res + 3 - compress));
    }
  }
}

void RawBlockParser::read_gain_control(const IcsInfo& info) {
  // Windows per band and the location-code width of each window, by window sequence.
  struct Layout {
    uint32_t windows;
    unsigned first_loc_bits, other_loc_bits;
  };
  static constexpr Layout kLayouts[4] = {
      {1, 5, 5},  // only long
      {2, 4, 2},  // long start
      {8, 2, 2},  // eight short
      {2, 4, 5},  // long stop
  };
  const Layout& l = kLayouts[info.window_sequence & 3];
  const uint32_t max_band = r_->read(2);
  for (uint32_t band = 1; band <= max_band; ++band)
    for (uint32_t w = 0; w < l.windows && !failed(); ++w) {
      const uint32_t adjustments = r_->read(3);
      const unsigned loc_bits = w == 0 ? l.first_loc_bits : l.other_loc_bits;
      r_->skip(uint64_t{adjustments} * (4 + loc_bits));  // level code, location code
    }
}

void RawBlockParser::read_spectral_data(const Channel& ch) {
  const bool short_windows = ch.info.window_sequence == kEightShort;
  const std::array<uint8_t, 64> widths = (short_windows ? kShortBands : kLongBands)[sf_index_].widths();
  for (uint32_t g = 0; g < ch.info.num_groups; ++g)
    for (uint32_t sfb = 0; sfb < ch.info.max_sfb && !failed(); ++sfb) {
      const uint32_t number = ch.band_book[g][sfb];
      if (!carries_spectrum(number)) continue;
      const Codebook& book = kSpectralBooks[number];
      const uint32_t codewords = uint32_t{widths[sfb]} * ch.info.group_len[g] / book.dim;
      const uint32_t modulus = book.is_signed ? 2 * book.lav + 1 : book.lav + 1;
      for (uint32_t n = 0; n < codewords && !failed(); ++n) {
        uint32_t index = static_cast<uint32_t>(decode(book));
        if (book.is_signed) continue;  // signs are part of the codeword
        // Unpack the values (last one in the lowest digit) for their sign bits and escapes.
        uint32_t values[4];
        for (int i = book.dim - 1; i >= 0; --i) {
          values[i] = index % modulus;
          index /= modulus;
        }
        uint32_t signs = 0;
        for (uint32_t i = 0; i < book.dim; ++i) signs += values[i] != 0;
        r_->skip(signs);
        if (number != kEscapeBook) continue;
        for (uint32_t i = 0; i < book.dim; ++i) {
          if (values[i] != kEscapeValue) continue;
          uint32_t prefix = 0;
          while (r_->read_bit() == 1 && !r_->failed())
            if (++prefix > kMaxEscapePrefix) return fail(kSyntaxInconsistent);
          r_->skip(prefix + 4);
        }
      }
    }
}

void RawBlockParser::read_channel_stream(Channel& ch, bool common_window) {
  r_->skip(8);  // global gain
  if (!common_window) read_ics_info(ch.info);
  if (failed()) return;
  read_section_data(ch);
  if (failed()) return;
  read_scale_factors(ch);
  if (r_->read_bit()) read_pulse_data(ch.info);
  if (r_->read_bit()) read_tns_data(ch.info);
  if (r_->read_bit()) read_gain_control(ch.info);
  if (failed()) return;
  read_spectral_data(ch);
}

void RawBlockParser::read_single_channel() {
  r_->skip(4);  // element instance tag
  read_channel_stream(ch_[0], false);
}

void RawBlockParser::read_channel_pair() {
  r_->skip(4);  // element instance tag
  const bool common_window = r_->read_bit();
  if (common_window) {
    read_ics_info(ch_[0].info);
    if (failed()) return;
    ch_[1].info = ch_[0].info;
    const uint32_t ms_mask = r_->read(2);
    if (ms_mask == 3) return fail(kSyntaxUnsupported);
    if (ms_mask == 1) r_->skip(uint64_t{ch_[0].info.num_groups} * ch_[0].info.max_sfb);
  }
  read_channel_stream(ch_[0], common_window);
  if (failed()) return;
  read_channel_stream(ch_[1], common_window);
}

void RawBlockParser::read_coupling_channel() {
  r_->skip(4);  // element instance tag
  const bool independently_switched = r_->read_bit();
  const uint32_t coupled = r_->read(3) + 1;
  uint32_t gain_lists = 0;
  for (uint32_t c = 0; c < coupled; ++c) {
    ++gain_lists;
    const bool target_is_pair = r_->read_bit();
    r_->skip(4);  // target tag
    if (target_is_pair) {
      const bool left = r_->read_bit(), right = r_->read_bit();
      if (left && right) ++gain_lists;
    }
  }
  r_->skip(4);  // domain, gain element sign, gain element scale
  Channel& ch = ch_[0];
  read_channel_stream(ch, false);
  for (uint32_t c = 1; c < gain_lists && !failed(); ++c) {
    const bool common_gain = independently_switched || r_->read_bit();
    if (common_gain) {
      decode(kScaleFactorCodebook);
      continue;
    }
    for (uint32_t g = 0; g < ch.info.num_groups; ++g)
      for (uint32_t sfb = 0; sfb < ch.info.max_sfb && !failed(); ++sfb)
        if (ch.band_book[g][sfb] != kZeroBook) decode(kScaleFactorCodebook);
  }
}

void RawBlockParser::read_data_stream() {
  r_->skip(4);  // element instance tag
  const bool byte_align = r_->read_bit();
  uint32_t count = r_->read(8);
  if (count == 255) count += r_->read(8);
  if (byte_align) r_->align();
  r_->skip(8 * uint64_t{count});
}

uint32_t RawBlockParser::read_dynamic_range() {
  uint32_t bytes = 1;
  uint32_t bands = 1;
  if (r_->read_bit()) {  // program config tag present
    r_->skip(8);
    ++bytes;
  }
  if (r_->read_bit()) {  // excluded channels present: 7 mask bits and a continuation bit per byte
    do {
      r_->skip(7);
      ++bytes;
    } while (r_->read_bit() && !r_->failed());
  }
  if (r_->read_bit()) {  // bands present
    bands += r_->read(4);
    r_->skip(4);  // interpolation scheme
    ++bytes;
    r_->skip(8 * uint64_t{bands});  // band tops
    bytes += bands;
  }
  if (r_->read_bit()) {  // program reference level present
    r_->skip(8);
    ++bytes;
  }
  r_->skip(8 * uint64_t{bands});  // sign and control of each band
  bytes += bands;
  return bytes;
}

void RawBlockParser::read_fill(uint32_t previous_element, uint32_t previous_channel) {
  int32_t count = static_cast<int32_t>(r_->read(4));
  if (count == 15) count += static_cast<int32_t>(r_->read(8)) - 1;
  while (count > 0 && !failed()) {
    const uint32_t type = r_->read(4);
    if (type == kExtDynamicRange) {
      count -= static_cast<int32_t>(read_dynamic_range());
      continue;
    }
    if (type == kExtSbrData || type == kExtSbrDataCrc) {
      // Spectral band replication data belongs to the channel element just before it.
      const bool follows_channel = previous_element == kSce || previous_element == kCpe;
      if (!follows_channel || previous_channel > kMaxChannels - 1) return fail(kSyntaxInconsistent);
    }
    // Fill data and every other payload: the rest of the count, type nibble included.
    r_->skip(8 * uint64_t(count) - 4);
    count = 0;
  }
}

int32_t RawBlockParser::parse(uint32_t sf_index, std::span<const uint8_t> data, uint32_t* bytes) {
  zen::BitReader reader(data);
  r_ = &reader;
  sf_index_ = sf_index < 12 ? sf_index : 11;
  err_ = 0;
  channels_ = 0;
  uint32_t channel_elements = 0;
  uint32_t previous = kEnd, previous_channel = 0;
  for (;;) {
    const uint32_t id = reader.read(3);
    if (reader.failed()) break;
    if (id == kEnd) break;
    const uint32_t first_channel = channels_;
    switch (id) {
      case kSce:
      case kLfe:
        if (channels_ > kMaxChannels - 1 || channel_elements >= kMaxChannelElements) fail(kSyntaxUnsupported);
        if (failed()) break;
        read_single_channel();
        channels_ += 1;
        ++channel_elements;
        break;
      case kCpe:
        if (channels_ > kMaxChannels - 2 || channel_elements >= kMaxChannelElements) fail(kSyntaxUnsupported);
        if (failed()) break;
        read_channel_pair();
        channels_ += 2;
        ++channel_elements;
        break;
      case kCce:
        read_coupling_channel();
        break;
      case kDse:
        read_data_stream();
        break;
      case kPce:
        read_program_config(reader);
        break;
      case kFil:
        read_fill(previous, previous_channel);
        break;
    }
    if (failed()) break;
    previous = id;
    previous_channel = first_channel;
  }
  r_ = nullptr;
  if (reader.failed()) return kSyntaxOverrun;
  if (err_ != 0) return err_;
  if (channel_elements == 0) return kSyntaxInconsistent;
  *bytes = static_cast<uint32_t>((reader.bit_position() + 7) / 8);
  return kSyntaxOk;
}

}  // namespace zen::aac
