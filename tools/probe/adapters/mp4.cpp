// zendra-probe adapter for the MP4 reader: one stream object per track,
// opened when the track is first read.
#include <vector>

#include "family.h"
#include "zendra/mp4.h"

namespace probe {
namespace {

Track describe_track(void* h, int32_t i, const smp4_info& info) {
  Track t;
  uint32_t cfg = 0;
  smp4fd_get_format(h, i, nullptr, &cfg);
  t.codec_tag = info.codec_tag[i];
  t.tag_is_fourcc = t.codec_tag > 0xFFFF;
  switch (info.kind[i]) {
    case SMP4_KIND_VIDEO: {
      smp4_info_vid v{};
      smp4fd_get_info_vid(h, i, &v);
      t.kind = "video";
      t.media_type = v.media_type;
      t.params = {num("config", cfg),          num("width", v.width),
                  num("height", v.height),     num("samples", v.sample_count),
                  num("frame_rate", v.frame_rate), num("key_table", v.has_key_table),
                  num("rotation", v.rotation)};
      break;
    }
    case SMP4_KIND_AUDIO: {
      smp4_info_aud a{};
      smp4fd_get_info_aud(h, i, &a);
      t.kind = "audio";
      t.media_type = a.media_type;
      t.params = {num("config", cfg), num("sample_rate", a.sample_rate), num("channels", a.channels),
                  num("bits_per_sample", a.bits_per_sample), str("language", fixed_text(a.language))};
      break;
    }
    case SMP4_KIND_TEXT: {
      smp4_info_txt x{};
      smp4fd_get_info_txt(h, i, &x);
      t.kind = "text";
      t.media_type = x.media_type;
      t.params = {num("config", cfg), str("language", fixed_text(x.language))};
      break;
    }
    default:
      t.kind = "other";
      break;
  }
  t.params.push_back(num("duration", info.duration));
  return t;
}

constexpr MultiTrackCalls kCalls{
    .open_stream = [](void* file, int32_t track) { return smp4fds_open(file, track, nullptr); },
    .close_stream = &smp4fds_close,
    .destroy = &smp4fd_delete,
    .frame_size = [](void* s, uint32_t* size, int64_t* pts,
                     int64_t* next) { return smp4fds_get_frm(s, nullptr, 0, size, pts, next); },
    .read_frame = &smp4fds_get_frm,
    .seek = [](void* s, int64_t target, int64_t* actual) {
      return smp4fds_seek(s, &target, actual, SMP4_SEEK_BEFORE);
    },
    .index =
        [](void* file, int32_t track, std::vector<zen_idx_entry>& out) {
          int32_t bytes = 0;
          uint32_t count = 0;
          if (smp4fd_get_idx_table(file, track, nullptr, 0, &bytes, &count) != 0) return false;
          out.resize(count);
          return smp4fd_get_idx_table(file, track, out.data(), bytes, &bytes, &count) == 0;
        },
};

std::unique_ptr<Source> open_mp4(const zen_host_io* io, int32_t* err) {
  smp4_info info{};
  void* h = smp4fd_create(io, nullptr, &info, err);
  if (!h) return nullptr;
  Container c;
  c.duration = info.duration;
  c.seekable = info.seekable != 0;
  c.tags = info.tags;
  c.params = {num("stream_kind", info.stream_kind), num("regions", info.region_count)};
  for (uint32_t i = 0; i < info.track_count; ++i) c.tracks.push_back(describe_track(h, static_cast<int32_t>(i), info));
  return multi_track_source(h, kCalls, std::move(c));
}

const Registrar kMp4{{"mp4", {"mp4", "m4a", "m4v", "3gp", "3g2", "mov"}, &open_mp4}};

}  // namespace
}  // namespace probe
