#include "bench/reader.h"
#include "zendra/flv.h"

namespace bench {
namespace {

class Flv final : public Reader {
 public:
  explicit Flv(void* file, const zen_flv_info& info) : file_(file), duration_(info.duration) {
    for (uint32_t t = 0; t < info.track_count; ++t) {
      const auto track = static_cast<int32_t>(t);
      uint32_t cfg = 0;
      sflvd_get_format(file_, track, nullptr, &cfg);
      std::vector<uint8_t> bytes(cfg);
      if (cfg) sflvd_get_format(file_, track, bytes.data(), &cfg);
      if (info.kind[t] == SFLV_TAG_VIDEO) {
        zen_flv_video_info v{};
        sflvd_get_info_vid(file_, track, &v);
      } else {
        zen_flv_audio_info a{};
        sflvd_get_info_aud(file_, track, &a);
      }
      streams_.push_back(sflvds_open(file_, track, nullptr));
    }
  }
  ~Flv() override {
    for (void* s : streams_) sflvds_close(s);
    sflvd_delete(file_);
  }
  int tracks() const override { return static_cast<int>(streams_.size()); }
  int64_t duration() const override { return duration_; }
  int32_t next(int track, FrameBuffer& buf, Frame& f) override {
    void* s = streams_[track];
    if (!s) return -100;
    return read_growing(buf, SFLVDS_ERR_BUF_SMALL, f, [&](uint8_t* p, uint32_t n) {
      return sflvds_get_frm(s, p, static_cast<int32_t>(n), &f.size, &f.pts, &f.next_pts);
    });
  }
  int32_t seek(int track, int64_t time) override {
    int64_t actual = 0;
    return streams_[track] ? sflvds_seek(streams_[track], &time, &actual, SFLVDS_SEEK_BEFORE) : -100;
  }

 private:
  void* file_;
  int64_t duration_;
  std::vector<void*> streams_;
};

std::unique_ptr<Reader> open(const zen_host_io* io) {
  zen_flv_info info{};
  int32_t err = 0;
  void* file = sflvd_create(io, nullptr, &info, &err);
  if (!file) return nullptr;
  return std::make_unique<Flv>(file, info);
}

const Registrar kReg{{"flv", {"flv", "f4v"}, &open}};

}  // namespace
}  // namespace bench
