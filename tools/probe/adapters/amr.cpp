// zendra-probe adapter for the AMR reader.
#include "family.h"
#include "zendra/amr.h"

namespace probe {
namespace {

// Reading, seeking and deleting need no code here, because the file has a single track and one
// handle serves it.
constexpr SingleTrackCalls kCalls{&samrfd_get_frm, &samrfd_seek, &samrfd_delete};

std::unique_ptr<Source> open_amr(const zen_host_io* io, int32_t* err) {
  zen_amr_info info{};
  void* h = samrfd_create(io, nullptr, &info, err);
  if (!h) return nullptr;
  Container c;
  c.duration = info.duration;
  c.seekable = true;  // the reader steps over frames to a target
  Track t;
  t.kind = "audio";
  // Taken from the reader, unlike the constant in the AAC adapter, so the type can differ from
  // file to file.
  t.media_type = info.media_type;
  t.codec_tag = info.codec_tag;
  t.params = {num("sample_rate", info.sample_rate), num("channels", info.channels),
              num("bits_per_sample", info.bits_per_sample), num("max_frame_size", info.max_frame_size),
              num("avg_byte_rate", info.avg_byte_rate)};
  c.tracks.push_back(t);
  // The handle leaves this function here, together with its delete call in kCalls.
  return single_track_source(h, kCalls, std::move(c));
}

const Registrar kAmr{{"amr", {"amr", "awb", "3ga"}, &open_amr}};

}  // namespace
}  // namespace probe
