// zendra-probe adapter for the MPEG audio reader.
#include "family.h"
#include "zendra/media_types.h"
#include "zendra/mp3.h"

namespace probe {
namespace {

// Connects the MPEG audio reader to the shared single-track source through a table of three calls.
// passed_over is not given and so stays 0, meaning that no code stands for a skipped frame.
// open_mp3 creates the reader, describes its one track and passes both on; the source then owns
// the reader.
constexpr SingleTrackCalls kCalls{&smp123fd_get_frm, &smp123fd_seek, &smp123fd_delete};

std::unique_ptr<Source> open_mp3(const zen_host_io* io, int32_t* err) {
  zen_mp3_info info{};
  void* h = smp123fd_create(io, nullptr, &info, err);
  if (!h) return nullptr;
  Container c;
  c.duration = info.duration;
  c.seekable = true;
  c.tags = info.tags;
  Track t;
  t.kind = "audio";
  // Layer 3 has its own media type; layers 1 and 2 share the general MPEG one.
  t.media_type = info.layer == 3 ? MT_AUD_MP3 : MT_AUD_MPEG;
  t.codec_tag = info.codec_tag;
  t.tag_is_fourcc = false;
  t.params = {num("layer", info.layer),
              num("sample_rate", info.sample_rate),
              num("channels", info.channels),
              num("samples_per_frame", info.samples_per_frame),
              num("bits_per_sample", info.bits_per_sample),
              num("max_frame_size", info.max_frame_size),
              num("avg_byte_rate", info.avg_byte_rate),
              num("vbr", info.vbr)};
  c.tracks.push_back(t);
  return single_track_source(h, kCalls, std::move(c));
}

const Registrar kMp3{{"mp3", {"mp3", "mp2", "mpga"}, &open_mp3}};

}  // namespace
}  // namespace probe
