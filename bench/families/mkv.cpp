#include "bench/reader.h"
#include "zendra/mkv.h"

namespace bench {
namespace {

class Mkv final : public Reader {
 public:
  explicit Mkv(void* file, const zen_mkv_info& info) : file_(file), duration_(info.duration) {
    for (uint32_t t = 0; t < info.track_count; ++t) {
      const auto track = static_cast<int32_t>(t);
      int32_t cfg = 0;
      smkvd_get_format(file_, track, nullptr, &cfg);
      std::vector<uint8_t> bytes(cfg > 0 ? cfg : 0);
      if (cfg > 0) smkvd_get_format(file_, track, bytes.data(), &cfg);
      if (info.kind[t] == 1) {
        zen_mkv_video_info v{};
        smkvd_get_info_vid(file_, track, &v);
      } else if (info.kind[t] == 2) {
        zen_mkv_audio_info a{};
        smkvd_get_info_aud(file_, track, &a);
      } else {
        zen_mkv_text_info x{};
        smkvd_get_info_txt(file_, track, &x);
      }
      streams_.push_back(smkvds_open(file_, track, nullptr));
    }
  }
  ~Mkv() override {
    for (void* s : streams_) smkvds_close(s);
    smkvd_delete(file_);
  }
  int tracks() const override { return static_cast<int>(streams_.size()); }
  int64_t duration() const override { return duration_; }
  int32_t next(int track, FrameBuffer& buf, Frame& f) override {
    void* s = streams_[track];
    if (!s) return -100;
    return read_growing(buf, SMKVDS_ERR_BUF_SMALL, f, [&](uint8_t* p, uint32_t n) {
      int32_t size = 0;
      const int32_t rc = smkvds_get_frm(s, p, static_cast<int32_t>(n), &size, &f.pts, &f.next_pts);
      f.size = size > 0 ? static_cast<uint32_t>(size) : 0;
      return rc;
    });
  }
  int32_t seek(int track, int64_t time) override {
    int64_t actual = 0;
    return streams_[track] ? smkvds_seek(streams_[track], &time, &actual, SMKVDS_SEEK_AT_OR_BEFORE) : -100;
  }

 private:
  void* file_;
  int64_t duration_;
  std::vector<void*> streams_;
};

std::unique_ptr<Reader> open(const zen_host_io* io) {
  zen_mkv_info info{};
  int32_t err = 0;
  const uint8_t options = SMKVD_OPT_BLOCK_TIMES;
  void* file = smkvd_create(io, &options, &info, &err);
  if (!file) return nullptr;
  return std::make_unique<Mkv>(file, info);
}

const Registrar kReg{{"mkv", {"mkv", "webm", "mka"}, &open}};

}  // namespace
}  // namespace bench
