/*
 * Describes the AVI library to MultiStream: create gives the file handle that describe,
 * open_stream and close work on, while get_frm, seek and close_stream work on a stream handle. The
 * info filled by create also answers tracks, duration and the kind test in describe.
 */
#include "bench/reader.h"
#include "zendra/avi.h"

namespace bench {
namespace {

struct Api {
  using Info = zen_avi_info;
  static constexpr int32_t kTooSmall = SAVIDS_ERR_BUF_SMALL;
  static void* create(const zen_host_io* io, Info& info) {
    int32_t err = 0;
    return savid_create(io, nullptr, &info, &err);
  }
  static int32_t tracks(const Info& info) { return info.stream_count; }
  static int64_t duration(const Info& info) { return info.duration; }
  static void describe(void* file, int32_t t, const Info& info) {
    ask_config<uint32_t>([&](uint8_t* p, uint32_t* n) { return savid_get_format(file, t, p, n); });
    if (info.kind[t] == SAVID_KIND_VIDEO) {
      zen_avi_video_info v{};
      savid_get_info_vid(file, t, &v);
    } else if (info.kind[t] == SAVID_KIND_AUDIO) {
      zen_avi_audio_info a{};
      savid_get_info_aud(file, t, &a);
    }
  }
  static void* open_stream(void* file, int32_t t) { return savids_open(file, t, nullptr); }
  static void close_stream(void* s) { savids_close(s); }
  static void close(void* file) { savid_delete(file); }
  static int32_t get_frm(void* s, uint8_t* p, uint32_t n, Frame& f) {
    // n is narrowed to a signed size, so it must not exceed 2147483647.
    return savids_get_frm(s, p, static_cast<int32_t>(n), &f.size, &f.pts, &f.next_pts);
  }
  // Both conditions count: rc 0 with size 0 is passed over, rc 0 with size 12 is a frame, and a
  // non-zero rc is never passed over, whatever the size.
  static bool passed_over(int32_t rc, const Frame& f) { return rc == 0 && f.size == 0; }  // an empty chunk
  static int32_t seek(void* s, int64_t time) {
    int64_t actual = 0;
    return savids_seek(s, &time, &actual, SAVIDS_SEEK_AT_OR_BEFORE);
  }
};

const Registrar kReg{{"avi", {"avi", "divx"}, &MultiStream<Api>::open}};

}  // namespace
}  // namespace bench
