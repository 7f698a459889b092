/*
 * Describes the Matroska library to MultiStream: create opens the file with one option set,
 * describe queries each track by its kind, and open_stream gives the handle that get_frm and seek
 * use. Sizes are signed in this library, so they are converted on the way out.
 */
#include "bench/reader.h"
#include "zendra/mkv.h"

namespace bench {
namespace {

struct Api {
  using Info = zen_mkv_info;
  static constexpr int32_t kTooSmall = SMKVDS_ERR_BUF_SMALL;
  static void* create(const zen_host_io* io, Info& info) {
    int32_t err = 0;
    // The option goes in by address, so it needs a variable that lives through the call.
    const uint8_t options = SMKVD_OPT_BLOCK_TIMES;
    return smkvd_create(io, &options, &info, &err);
  }
  static int32_t tracks(const Info& info) { return static_cast<int32_t>(info.track_count); }
  static int64_t duration(const Info& info) { return info.duration; }
  static void describe(void* file, int32_t t, const Info& info) {
    ask_config<int32_t>([&](uint8_t* p, int32_t* n) { return smkvd_get_format(file, t, p, n); });
    if (info.kind[t] == 1) {
      zen_mkv_video_info v{};
      smkvd_get_info_vid(file, t, &v);
    } else if (info.kind[t] == 2) {
      zen_mkv_audio_info a{};
      // Every kind other than 1 and 2 falls to the text query below.
      smkvd_get_info_aud(file, t, &a);
    } else {
      zen_mkv_text_info x{};
      smkvd_get_info_txt(file, t, &x);
    }
  }
  static void* open_stream(void* file, int32_t t) { return smkvds_open(file, t, nullptr); }
  static void close_stream(void* s) { smkvds_close(s); }
  static void close(void* file) { smkvd_delete(file); }
  static int32_t get_frm(void* s, uint8_t* p, uint32_t n, Frame& f) {
    int32_t size = 0;
    const int32_t rc = smkvds_get_frm(s, p, static_cast<int32_t>(n), &size, &f.pts, &f.next_pts);
    // A negative size becomes 0; cast directly, -1 would turn into 4294967295 and look like a huge
    // frame.
    f.size = size > 0 ? static_cast<uint32_t>(size) : 0;
    return rc;
  }
  static bool passed_over(int32_t, const Frame&) { return false; }
  static int32_t seek(void* s, int64_t time) {
    int64_t actual = 0;
    return smkvds_seek(s, &time, &actual, SMKVDS_SEEK_AT_OR_BEFORE);
  }
};

const Registrar kReg{{"mkv", {"mkv", "webm", "mka"}, &MultiStream<Api>::open}};

}  // namespace
}  // namespace bench
