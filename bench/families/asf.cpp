/*
 * Describes the ASF library to MultiStream through the static functions of Api. A file handle
 * comes from create, and open_stream derives a stream handle from it by track index; frames and
 * seeks then go through the stream handle, so the two kinds of handle must not be mixed.
 */
#include "bench/reader.h"
#include "zendra/asf.h"

namespace bench {
namespace {

struct Api {
  using Info = zen_asf_info;
  static constexpr int32_t kTooSmall = SWMFDS_ERR_BUF_SMALL;
  static void* create(const zen_host_io* io, Info& info) {
    // err stays local: failure reaches the caller through the returned pointer alone.
    int32_t err = 0;
    return swmfd_create(io, nullptr, &info, &err);
  }
  static int32_t tracks(const Info& info) { return info.stream_count; }
  static int64_t duration(const Info& info) { return info.duration; }
  static void describe(void* file, int32_t t, const Info& info) {
    ask_config<uint32_t>([&](uint8_t* p, uint32_t* n) { return swmfd_get_format(file, t, p, n); });
    // A stream of neither kind gets the format query and nothing more.
    if (info.kind[t] == SWMFD_KIND_VIDEO) {
      zen_asf_video_info v{};
      swmfd_get_info_vid(file, t, &v);
    } else if (info.kind[t] == SWMFD_KIND_AUDIO) {
      zen_asf_audio_info a{};
      swmfd_get_info_aud(file, t, &a);
    }
  }
  static void* open_stream(void* file, int32_t t) { return swmfds_open(file, t, nullptr); }
  static void close_stream(void* s) { swmfds_close(s); }
  static void close(void* file) { swmfd_delete(file); }
  static int32_t get_frm(void* s, uint8_t* p, uint32_t n, Frame& f) {
    return swmfds_get_frm(s, p, static_cast<int32_t>(n), &f.size, &f.pts, &f.next_pts, nullptr);
  }
  static bool passed_over(int32_t, const Frame&) { return false; }
  static int32_t seek(void* s, int64_t time) {
    int64_t actual = 0;
    // The library gets the address of this function's own copy of time, so the caller's target
    // cannot change.
    return swmfds_seek(s, &time, &actual, SWMFDS_SEEK_AT_OR_BEFORE);
  }
};

const Registrar kReg{{"asf", {"asf", "wmv", "wma"}, &MultiStream<Api>::open}};

}  // namespace
}  // namespace bench
