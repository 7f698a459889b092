/*
 * Describes the RealMedia library to MultiStream: create gives a file handle and the info that
 * tracks, duration and describe read, and open_stream gives the per-track handle for frames and
 * seeks. The library's times are unsigned, so duration and get_frm convert them to the signed
 * times used by Frame.
 */
#include "bench/reader.h"
#include "zendra/rm.h"

namespace bench {
namespace {

struct Api {
  using Info = zen_rm_info;
  static constexpr int32_t kTooSmall = SRMFDS_ERR_BUF_SMALL;
  static void* create(const zen_host_io* io, Info& info) {
    int32_t err = 0;
    return srmfd_create(io, nullptr, &info, &err);
  }
  static int32_t tracks(const Info& info) { return static_cast<int32_t>(info.track_count); }
  static int64_t duration(const Info& info) { return static_cast<int64_t>(info.duration); }
  static void describe(void* file, int32_t t, const Info& info) {
    ask_config<uint32_t>([&](uint8_t* p, uint32_t* n) { return srmfd_get_format(file, t, p, n); });
    if (info.kind[t] == SRMFD_KIND_VIDEO) {
      zen_rm_video_info v{};
      srmfd_get_info_vid(file, t, &v);
    } else if (info.kind[t] == SRMFD_KIND_AUDIO) {
      zen_rm_audio_info a{};
      srmfd_get_info_aud(file, t, &a);
    }
  }
  static void* open_stream(void* file, int32_t t) { return srmfds_open(file, t, nullptr); }
  static void close_stream(void* s) { srmfds_close(s); }
  static void close(void* file) { srmfd_delete(file); }
  static int32_t get_frm(void* s, uint8_t* p, uint32_t n, Frame& f) {
    // Unsigned locals match the library's pointers. They start at zero, so f gets defined times
    // even if the call fails without writing them.
    uint64_t start = 0, end = 0;
    const int32_t rc = srmfds_get_frm(s, p, static_cast<int32_t>(n), &f.size, &start, &end);
    f.pts = static_cast<int64_t>(start);
    f.next_pts = static_cast<int64_t>(end);
    return rc;
  }
  // Decided by the return code alone; the frame's size plays no part.
  static bool passed_over(int32_t rc, const Frame&) { return rc == SRMFDS_ERR_EMPTY; }
  static int32_t seek(void* s, int64_t time) {
    // The second output of the seek call, dropped on return.
    int64_t actual = 0;
    return srmfds_seek(s, &time, &actual, SRMFDS_SEEK_AT_OR_BEFORE);
  }
};

const Registrar kReg{{"rm", {"rm", "rmvb", "ra"}, &MultiStream<Api>::open}};

}  // namespace
}  // namespace bench
