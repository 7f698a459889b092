// zendra-probe adapter for the AAC reader (ADTS and ADIF).
#include "family.h"
#include "zendra/aac.h"
#include "zendra/media_types.h"

namespace probe {
namespace {

const char* profile_name(uint32_t object_type) {
  switch (object_type) {
    case 1: return "main";
    case 2: return "lc";
    case 3: return "ssr";
    case 4: return "ltp";
    default: return "unknown";
  }
}

// The calls handed over with the handle. No code in this adapter deletes it after a successful
// create; the delete call goes along in this table.
constexpr SingleTrackCalls kCalls{&saacfd_get_frm, &saacfd_seek, &saacfd_delete};

std::unique_ptr<Source> open_aac(const zen_host_io* io, int32_t* err) {
  zen_aac_info info{};
  void* h = saacfd_create(io, nullptr, &info, err);
  if (!h) return nullptr;
  Container c;
  c.duration = info.duration;
  c.seekable = info.seekable != 0;
  Track t;
  t.kind = "audio";
  t.media_type = MT_AUD_AAC;
  t.codec_tag = info.codec_tag;
  t.tag_is_fourcc = false;
  uint8_t asc[2] = {0, 0};
  uint32_t asc_size = 0;
  // Exactly two bytes must come back, or the profile is reported as unknown. The object type is
  // the top five bits of the first byte: 0x12 >> 3 is 2, which gives "lc".
  const bool has_asc = saacfd_get_fmt(h, asc, sizeof asc, &asc_size) == 0 && asc_size == 2;
  t.params = {str("format", info.format == SAACFD_FORMAT_ADIF ? "adif" : "adts"),
              str("profile", has_asc ? profile_name(asc[0] >> 3) : "unknown"),
              num("sample_rate", info.sample_rate),
              num("channels", info.channels),
              num("bits_per_sample", info.bits_per_sample),
              num("max_frame_size", info.max_frame_size),
              num("avg_byte_rate", info.avg_byte_rate),
              num("vbr", info.vbr)};
  c.tracks.push_back(t);
  return single_track_source(h, kCalls, std::move(c));
}

// An object at namespace scope, so its constructor enters the adapter during static initialization
// and nothing has to call open_aac by name.
const Registrar kAac{{"aac", {"aac", "adts", "adif"}, &open_aac}};

}  // namespace
}  // namespace probe
