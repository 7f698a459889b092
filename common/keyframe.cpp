// Key-frame rules per video codec. Start codes are searched in the bytes as
// given, so a length-prefixed H.264 or HEVC sample is scanned the same way.
#include "common/keyframe.h"

#include <cstring>

#include "zendra/common.h"
#include "zendra/media_types.h"

namespace zen {
namespace {

using Frame = std::span<const uint8_t>;

// The byte at `i`, or -1 when the frame ends before it.
int at(Frame f, size_t i) { return i < f.size() ? f[i] : -1; }

// MPEG-4 part 2: a short (H.263-style) header or a VOP start code whose
// coding type is I.
bool mpeg4(Frame f) {
  for (size_t i = 0; i + 5 <= f.size(); ++i) {
    const uint8_t* b = f.data() + i;
    if (b[0] != 0 || b[1] != 0) continue;
    if ((b[2] & 0xFC) == 0x80) {
      if ((b[3] & 3) != 2) return false;
      if ((b[4] & 0x1C) == 0x1C) continue;
      return (b[4] & 2) == 0;
    }
    if (b[2] == 0x01 && b[3] == 0xB6) return b[4] < 0x40;
  }
  return false;
}

// H.263 and Sorenson H.263 picture headers: the picture type is an intra
// picture.
bool h263(Frame f) {
  for (size_t i = 0; i + 7 <= f.size(); ++i) {
    const uint8_t* b = f.data() + i;
    if (b[0] != 0 || b[1] != 0) continue;
    const Frame rest = f.subspan(i);
    if ((b[2] >> 2) == 0x21) {  // Sorenson
      if (b[3] != 0 || b[4] >= 0x80) {
        const int b8 = at(rest, 8);
        return b8 >= 0 && (b8 & 0x60) == 0;
      }
      return (b[6] & 0x60) == 0;
    }
    if ((b[2] >> 2) == 0x20) {  // H.263
      if ((b[3] & 3) != 2) return false;
      if ((b[4] & 0x1C) != 0x1C) return (b[4] & 2) == 0;
      const int ufep = (b[5] >> 7) + 2 * (b[4] & 3);  // extended picture type
      if (ufep == 1) {
        const int b7 = at(rest, 7);
        return b7 >= 0 && (b7 & 0x1C) == 0;
      }
      return (b[5] & 0x70) == 0;
    }
  }
  return false;
}

// The position of the first start code (00 00 01) at or after `from`, or the
// frame's size when none follows. memchr finds the candidates: the 01 bytes.
size_t find_start_code(Frame f, size_t from) {
  for (size_t i = from + 2; i < f.size();) {
    const auto* hit = static_cast<const uint8_t*>(std::memchr(f.data() + i, 1, f.size() - i));
    if (!hit) break;
    i = static_cast<size_t>(hit - f.data());
    if (f[i - 1] == 0 && f[i - 2] == 0) return i - 2;
    ++i;
  }
  return f.size();
}

// H.264: the first slice decides; an IDR slice is a key frame.
bool h264(Frame f) {
  for (size_t i = find_start_code(f, 0); i + 4 <= f.size(); i = find_start_code(f, i + 1)) {
    const uint8_t* b = f.data() + i;
    const int type = b[3] & 0x1F;
    if (type == 1) return false;
    if (type == 5) return true;
  }
  return false;
}

// HEVC: the first slice decides (parameter sets, SEI and delimiters before
// it are passed over); IDR and CRA pictures are key frames.
bool hevc(Frame f) {
  constexpr int kFirstNonVcl = 32;
  for (size_t i = find_start_code(f, 0); i + 4 <= f.size(); i = find_start_code(f, i + 1)) {
    const uint8_t* b = f.data() + i;
    const int type = (b[3] >> 1) & 0x3F;
    if (type >= kFirstNonVcl) continue;
    return type == 19 || type == 20 || type == 21;
  }
  return false;
}

bool wmv1_div3(Frame f) { return !f.empty() && f[0] < 0x40; }
bool wmv2(Frame f) { return !f.empty() && (f[0] & 0x80) == 0; }
bool vp8(Frame f) { return f.size() >= 6 && f[3] == 0x9D && f[4] == 0x01 && f[5] == 0x2A; }

// VP9 uncompressed header: the frame-type bit sits lower when the profile
// needs its reserved bit.
bool vp9(Frame f) {
  if (f.empty()) return false;
  if ((f[0] & 8) == 0) return (f[0] & 4) == 0;
  return f.size() >= 2 && (f[1] & 0x80) == 0;
}

struct Rule {
  uint32_t media_type;
  bool (*key)(Frame);
};

constexpr Rule kRules[] = {
    {MT_VID_MPEG4, mpeg4}, {MT_VID_H263, h263}, {MT_VID_FLV1, h263},     {MT_VID_H264, h264},
    {MT_VID_WMV1, wmv1_div3}, {MT_VID_DIV3, wmv1_div3}, {MT_VID_MP43, wmv1_div3}, {MT_VID_WMV2, wmv2},
    {MT_VID_VP8, vp8},
    {MT_VID_HEVC, hevc},   {MT_VID_VP9, vp9},
};

}  // namespace

bool is_key_frame(uint32_t media_type, std::span<const uint8_t> frame) {
  for (const Rule& r : kRules)
    if (r.media_type == media_type) return r.key(frame);
  return false;  // WMV3, RealVideo, VC-1 and everything else
}

}  // namespace zen

extern "C" ZEN_API uint32_t scmn_is_vkeyfrm(int32_t media_type, const uint8_t* data, int64_t size) {
  const uint32_t n = static_cast<uint32_t>(size);  // only the low 32 bits count
  if (!data || n == 0) return 0;
  return zen::is_key_frame(static_cast<uint32_t>(media_type), {data, n}) ? 1 : 0;
}
