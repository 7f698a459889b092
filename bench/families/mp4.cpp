/*
 * Describes the MP4 library to MultiStream: create fills the info from which tracks, duration and
 * describe answer, and open_stream turns the file handle and a track index into a stream handle.
 * Reading and seeking need that stream handle; describe and close need the file handle.
 */
#include "bench/reader.h"
#include "zendra/mp4.h"

namespace bench {
namespace {

struct Api {
  using Info = smp4_info;
  static constexpr int32_t kTooSmall = SMP4FDS_ERR_BUF_SMALL;
  static void* create(const zen_host_io* io, Info& info) {
    int32_t err = 0;
    return smp4fd_create(io, nullptr, &info, &err);
  }
  static int32_t tracks(const Info& info) { return static_cast<int32_t>(info.track_count); }
  static int64_t duration(const Info& info) { return info.duration; }
  static void describe(void* file, int32_t t, const Info& info) {
    ask_config<uint32_t>([&](uint8_t* p, uint32_t* n) { return smp4fd_get_format(file, t, p, n); });
    // Three kinds have their own information call; a track of another kind gets the format query
    // alone.
    if (info.kind[t] == SMP4_KIND_VIDEO) {
      smp4_info_vid v{};
      smp4fd_get_info_vid(file, t, &v);
    } else if (info.kind[t] == SMP4_KIND_AUDIO) {
      smp4_info_aud a{};
      smp4fd_get_info_aud(file, t, &a);
    } else if (info.kind[t] == SMP4_KIND_TEXT) {
      smp4_info_txt x{};
      smp4fd_get_info_txt(file, t, &x);
    }
  }
  static void* open_stream(void* file, int32_t t) { return smp4fds_open(file, t, nullptr); }
  static void close_stream(void* s) { smp4fds_close(s); }
  static void close(void* file) { smp4fd_delete(file); }
  static int32_t get_frm(void* s, uint8_t* p, uint32_t n, Frame& f) {
    // The frame call takes n as it is, and fills size and times directly in f.
    return smp4fds_get_frm(s, p, n, &f.size, &f.pts, &f.next_pts);
  }
  static bool passed_over(int32_t, const Frame&) { return false; }
  static int32_t seek(void* s, int64_t time) {
    // Needed as an output argument; its value is dropped and the return code alone goes back.
    int64_t actual = 0;
    return smp4fds_seek(s, &time, &actual, SMP4_SEEK_BEFORE);
  }
};

const Registrar kReg{{"mp4", {"mp4", "m4a", "mov", "3gp"}, &MultiStream<Api>::open}};

}  // namespace
}  // namespace bench
