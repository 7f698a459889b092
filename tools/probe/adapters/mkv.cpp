// zendra-probe adapter for the Matroska/WebM reader: one stream object per
// track, opened when the track is first read.
#include <string>

#include "family.h"
#include "zendra/media_types.h"
#include "zendra/mkv.h"

namespace probe {
namespace {

Container describe(void* h, const zen_mkv_info& info) {
  Container c;
  c.duration = info.duration;
  c.seekable = info.seekable != 0;
  c.tags = info.tags;
  // The probe prints the track count itself; a second "tracks" would repeat the JSON key.
  c.params = {num("regions", info.region_count)};
  for (uint32_t i = 0; i < info.track_count; ++i) {
    Track t;
    t.codec_tag = info.codec_tag[i];
    int32_t cfg = 0;
    smkvd_get_format(h, static_cast<int32_t>(i), nullptr, &cfg);
    if (info.kind[i] == 1) {
      zen_mkv_video_info v{};
      smkvd_get_info_vid(h, static_cast<int32_t>(i), &v);
      t.kind = "video";
      t.media_type = scmn_fcc2mt_vid(static_cast<int32_t>(t.codec_tag));
      t.params = {num("width", v.width), num("height", v.height), num("frame_rate", v.frame_rate),
                  num("frames", v.frame_count)};
    } else if (info.kind[i] == 2) {
      zen_mkv_audio_info a{};
      smkvd_get_info_aud(h, static_cast<int32_t>(i), &a);
      t.kind = "audio";
      t.media_type = a.media_type;
      t.tag_is_fourcc = t.codec_tag > 0xFFFFF;
      t.params = {num("sample_rate", a.sample_rate), num("channels", a.channels),
                  num("bits_per_sample", a.bits_per_sample), str("language", fixed_text(a.language))};
    } else {
      zen_mkv_text_info x{};
      smkvd_get_info_txt(h, static_cast<int32_t>(i), &x);
      t.kind = "text";
      t.media_type = x.media_type;
      t.params = {str("language", fixed_text(x.language))};
    }
    t.params.push_back(num("config_size", cfg));
    c.tracks.push_back(t);
  }
  return c;
}

constexpr MultiTrackCalls kCalls{
    .open_stream = [](void* file, int32_t track) { return smkvds_open(file, track, nullptr); },
    .close_stream = &smkvds_close,
    .destroy = &smkvd_delete,
    .frame_size =
        [](void* s, uint32_t* size, int64_t* pts, int64_t* next) {
          int32_t n = 0;
          const int32_t rc = smkvds_get_frm(s, nullptr, 0, &n, pts, next);
          *size = static_cast<uint32_t>(n);
          return rc;
        },
    .read_frame =
        [](void* s, uint8_t* buf, uint32_t buf_size, uint32_t* size, int64_t* pts, int64_t* next) {
          int32_t n = 0;
          const int32_t rc = smkvds_get_frm(s, buf, static_cast<int32_t>(buf_size), &n, pts, next);
          *size = static_cast<uint32_t>(n);
          return rc;
        },
    .seek = [](void* s, int64_t target, int64_t* actual) {
      return smkvds_seek(s, &target, actual, SMKVDS_SEEK_AT_OR_BEFORE);
    },
    .index =
        [](void* file, int32_t track, std::vector<zen_idx_entry>& out) {
          uint32_t bytes = 0, count = 0;
          if (smkvd_get_idx_table(file, track, nullptr, 0, &bytes, &count) != 0) return false;
          out.resize(count);
          return smkvd_get_idx_table(file, track, out.data(), static_cast<int32_t>(bytes), &bytes, &count) == 0;
        },
};

std::unique_ptr<Source> open_mkv(const zen_host_io* io, int32_t* err) {
  zen_mkv_info info{};
  const uint8_t options = SMKVD_OPT_BLOCK_TIMES;
  void* h = smkvd_create(io, &options, &info, err);
  if (!h) return nullptr;
  return multi_track_source(h, kCalls, describe(h, info));
}

const Registrar kMkv{{"mkv", {"mkv", "mka", "mks", "webm"}, &open_mkv}};

}  // namespace
}  // namespace probe
