// zendra-probe adapter for the FLAC reader.
#include "family.h"
#include "zendra/flac.h"
#include "zendra/media_types.h"

namespace probe {
namespace {

// A frame larger than STREAMINFO's maximum is passed over by the reader.
constexpr SingleTrackCalls kCalls{&sflacfd_get_frm, &sflacfd_seek, &sflacfd_delete, SFLACFD_ERR_FRAME_SIZE};

// Describes the stream from the reader's info, then hands the reader to the shared single-track
// source, which does the reading and seeking through kCalls. When the reader cannot be created,
// nothing has to be released here.
std::unique_ptr<Source> open_flac(const zen_host_io* io, int32_t* err) {
  zen_flac_info info{};
  void* h = sflacfd_create(io, nullptr, &info, err);
  if (!h) return nullptr;
  Container c;
  c.duration = info.duration;
  c.seekable = info.seekable != 0;
  c.tags = info.tags;
  Track t;
  t.kind = "audio";
  t.media_type = MT_AUD_FLAC;
  t.codec_tag = info.codec_tag;
  // The tag is shown as a number, so the default of true has to be overridden.
  t.tag_is_fourcc = false;
  t.params = {num("sample_rate", info.sample_rate),       num("channels", info.channels),
              num("bits_per_sample", info.bits_per_sample), num("min_block_size", info.min_block_size),
              num("max_block_size", info.max_block_size),   num("min_frame_size", info.min_frame_size),
              num("max_frame_size", info.max_frame_size),   num("total_samples", int64_t(info.total_samples)),
              num("avg_byte_rate", info.avg_byte_rate)};
  c.tracks.push_back(t);
  // From here the source owns h and deletes it through the destroy call in kCalls.
  return single_track_source(h, kCalls, std::move(c));
}

const Registrar kFlac{{"flac", {"flac"}, &open_flac}};

}  // namespace
}  // namespace probe
