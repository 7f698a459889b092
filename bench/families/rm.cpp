#include "bench/reader.h"
#include "zendra/rm.h"

namespace bench {
namespace {

class Rm final : public Reader {
 public:
  explicit Rm(void* file, const zen_rm_info& info) : file_(file), duration_(static_cast<int64_t>(info.duration)) {
    for (uint32_t t = 0; t < info.track_count; ++t) {
      const auto track = static_cast<int32_t>(t);
      uint32_t cfg = 0;
      srmfd_get_format(file_, track, nullptr, &cfg);
      std::vector<uint8_t> bytes(cfg);
      if (cfg) srmfd_get_format(file_, track, bytes.data(), &cfg);
      if (info.kind[t] == SRMFD_KIND_VIDEO) {
        zen_rm_video_info v{};
        srmfd_get_info_vid(file_, track, &v);
      } else if (info.kind[t] == SRMFD_KIND_AUDIO) {
        zen_rm_audio_info a{};
        srmfd_get_info_aud(file_, track, &a);
      }
      streams_.push_back(srmfds_open(file_, track, nullptr));
    }
  }
  ~Rm() override {
    for (void* s : streams_) srmfds_close(s);
    srmfd_delete(file_);
  }
  int tracks() const override { return static_cast<int>(streams_.size()); }
  int64_t duration() const override { return duration_; }
  int32_t next(int track, FrameBuffer& buf, Frame& f) override {
    void* s = streams_[track];
    if (!s) return -100;
    for (;;) {
      const int32_t rc = read_growing(buf, SRMFDS_ERR_BUF_SMALL, f, [&](uint8_t* p, uint32_t n) {
        uint64_t start = 0, end = 0;
        const int32_t r = srmfds_get_frm(s, p, static_cast<int32_t>(n), &f.size, &start, &end);
        f.pts = static_cast<int64_t>(start);
        f.next_pts = static_cast<int64_t>(end);
        return r;
      });
      if (rc != SRMFDS_ERR_EMPTY) return rc;  // an empty frame: the next one
    }
  }
  int32_t seek(int track, int64_t time) override {
    int64_t actual = 0;
    return streams_[track] ? srmfds_seek(streams_[track], &time, &actual, SRMFDS_SEEK_AT_OR_BEFORE) : -100;
  }

 private:
  void* file_;
  int64_t duration_;
  std::vector<void*> streams_;
};

std::unique_ptr<Reader> open(const zen_host_io* io) {
  zen_rm_info info{};
  int32_t err = 0;
  void* file = srmfd_create(io, nullptr, &info, &err);
  if (!file) return nullptr;
  return std::make_unique<Rm>(file, info);
}

const Registrar kReg{{"rm", {"rm", "rmvb", "ra"}, &open}};

}  // namespace
}  // namespace bench
