#include "bench/reader.h"
#include "zendra/mp4.h"

namespace bench {
namespace {

class Mp4 final : public Reader {
 public:
  explicit Mp4(void* file, const smp4_info& info) : file_(file), duration_(info.duration) {
    for (uint32_t t = 0; t < info.track_count; ++t) {
      const auto track = static_cast<int32_t>(t);
      uint32_t cfg = 0;
      smp4fd_get_format(file_, track, nullptr, &cfg);
      std::vector<uint8_t> bytes(cfg);
      if (cfg) smp4fd_get_format(file_, track, bytes.data(), &cfg);
      if (info.kind[t] == SMP4_KIND_VIDEO) {
        smp4_info_vid v{};
        smp4fd_get_info_vid(file_, track, &v);
      } else if (info.kind[t] == SMP4_KIND_AUDIO) {
        smp4_info_aud a{};
        smp4fd_get_info_aud(file_, track, &a);
      } else if (info.kind[t] == SMP4_KIND_TEXT) {
        smp4_info_txt x{};
        smp4fd_get_info_txt(file_, track, &x);
      }
      streams_.push_back(smp4fds_open(file_, track, nullptr));
    }
  }
  ~Mp4() override {
    for (void* s : streams_) smp4fds_close(s);
    smp4fd_delete(file_);
  }
  int tracks() const override { return static_cast<int>(streams_.size()); }
  int64_t duration() const override { return duration_; }
  int32_t next(int track, FrameBuffer& buf, Frame& f) override {
    void* s = streams_[track];
    if (!s) return -100;
    return read_growing(buf, SMP4FDS_ERR_BUF_SMALL, f, [&](uint8_t* p, uint32_t n) {
      return smp4fds_get_frm(s, p, n, &f.size, &f.pts, &f.next_pts);
    });
  }
  int32_t seek(int track, int64_t time) override {
    int64_t actual = 0;
    return streams_[track] ? smp4fds_seek(streams_[track], &time, &actual, SMP4_SEEK_BEFORE) : -100;
  }

 private:
  void* file_;
  int64_t duration_;
  std::vector<void*> streams_;
};

std::unique_ptr<Reader> open(const zen_host_io* io) {
  smp4_info info{};
  int32_t err = 0;
  void* file = smp4fd_create(io, nullptr, &info, &err);
  if (!file) return nullptr;
  return std::make_unique<Mp4>(file, info);
}

const Registrar kReg{{"mp4", {"mp4", "m4a", "mov", "3gp"}, &open}};

}  // namespace
}  // namespace bench
