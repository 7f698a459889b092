/*
 * Describes the FLV library to MultiStream: create opens the file and fills the info that tracks,
 * duration and describe read. Each stream handle comes from the file handle and a track index, and
 * serves get_frm and seek until close_stream.
 */
#include "bench/reader.h"
#include "zendra/flv.h"

namespace bench {
namespace {

struct Api {
  using Info = zen_flv_info;
  static constexpr int32_t kTooSmall = SFLVDS_ERR_BUF_SMALL;
  static void* create(const zen_host_io* io, Info& info) {
    int32_t err = 0;
    return sflvd_create(io, nullptr, &info, &err);
  }
  static int32_t tracks(const Info& info) { return static_cast<int32_t>(info.track_count); }
  static int64_t duration(const Info& info) { return info.duration; }
  static void describe(void* file, int32_t t, const Info& info) {
    ask_config<uint32_t>([&](uint8_t* p, uint32_t* n) { return sflvd_get_format(file, t, p, n); });
    // There is no third case: whatever is not tagged as video is asked for audio information.
    if (info.kind[t] == SFLV_TAG_VIDEO) {
      zen_flv_video_info v{};
      sflvd_get_info_vid(file, t, &v);
    } else {
      zen_flv_audio_info a{};
      sflvd_get_info_aud(file, t, &a);
    }
  }
  static void* open_stream(void* file, int32_t t) { return sflvds_open(file, t, nullptr); }
  static void close_stream(void* s) { sflvds_close(s); }
  static void close(void* file) { sflvd_delete(file); }
  static int32_t get_frm(void* s, uint8_t* p, uint32_t n, Frame& f) {
    // Size and both times are written straight into f; the return code goes back unchanged for the
    // caller to compare with kTooSmall.
    return sflvds_get_frm(s, p, static_cast<int32_t>(n), &f.size, &f.pts, &f.next_pts);
  }
  static bool passed_over(int32_t, const Frame&) { return false; }
  static int32_t seek(void* s, int64_t time) {
    int64_t actual = 0;
    return sflvds_seek(s, &time, &actual, SFLVDS_SEEK_BEFORE);
  }
};

const Registrar kReg{{"flv", {"flv", "f4v"}, &MultiStream<Api>::open}};

}  // namespace
}  // namespace bench
