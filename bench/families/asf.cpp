#include "bench/reader.h"
#include "zendra/asf.h"

namespace bench {
namespace {

class Asf final : public Reader {
 public:
  explicit Asf(void* file, const zen_asf_info& info) : file_(file), duration_(info.duration) {
    for (int32_t t = 0; t < info.stream_count; ++t) {
      uint32_t cfg = 0;
      swmfd_get_format(file_, t, nullptr, &cfg);
      std::vector<uint8_t> bytes(cfg);
      if (cfg) swmfd_get_format(file_, t, bytes.data(), &cfg);
      if (info.kind[t] == SWMFD_KIND_VIDEO) {
        zen_asf_video_info v{};
        swmfd_get_info_vid(file_, t, &v);
      } else if (info.kind[t] == SWMFD_KIND_AUDIO) {
        zen_asf_audio_info a{};
        swmfd_get_info_aud(file_, t, &a);
      }
      streams_.push_back(swmfds_open(file_, t, nullptr));
    }
  }
  ~Asf() override {
    for (void* s : streams_) swmfds_close(s);
    swmfd_delete(file_);
  }
  int tracks() const override { return static_cast<int>(streams_.size()); }
  int64_t duration() const override { return duration_; }
  int32_t next(int track, FrameBuffer& buf, Frame& f) override {
    void* s = streams_[track];
    if (!s) return -100;
    return read_growing(buf, SWMFDS_ERR_BUF_SMALL, f, [&](uint8_t* p, uint32_t n) {
      return swmfds_get_frm(s, p, static_cast<int32_t>(n), &f.size, &f.pts, &f.next_pts, nullptr);
    });
  }
  int32_t seek(int track, int64_t time) override {
    int64_t actual = 0;
    return streams_[track] ? swmfds_seek(streams_[track], &time, &actual, SWMFDS_SEEK_AT_OR_BEFORE) : -100;
  }

 private:
  void* file_;
  int64_t duration_;
  std::vector<void*> streams_;
};

std::unique_ptr<Reader> open(const zen_host_io* io) {
  zen_asf_info info{};
  int32_t err = 0;
  void* file = swmfd_create(io, nullptr, &info, &err);
  if (!file) return nullptr;
  return std::make_unique<Asf>(file, info);
}

const Registrar kReg{{"asf", {"asf", "wmv", "wma"}, &open}};

}  // namespace
}  // namespace bench
