#include "bench/reader.h"
#include "zendra/avi.h"

namespace bench {
namespace {

class Avi final : public Reader {
 public:
  explicit Avi(void* file, const zen_avi_info& info) : file_(file), duration_(info.duration) {
    for (int32_t t = 0; t < info.stream_count; ++t) {
      uint32_t cfg = 0;
      savid_get_format(file_, t, nullptr, &cfg);
      std::vector<uint8_t> bytes(cfg);
      if (cfg) savid_get_format(file_, t, bytes.data(), &cfg);
      if (info.kind[t] == SAVID_KIND_VIDEO) {
        zen_avi_video_info v{};
        savid_get_info_vid(file_, t, &v);
      } else if (info.kind[t] == SAVID_KIND_AUDIO) {
        zen_avi_audio_info a{};
        savid_get_info_aud(file_, t, &a);
      }
      streams_.push_back(savids_open(file_, t, nullptr));
    }
  }
  ~Avi() override {
    for (void* s : streams_) savids_close(s);
    savid_delete(file_);
  }
  int tracks() const override { return static_cast<int>(streams_.size()); }
  int64_t duration() const override { return duration_; }
  int32_t next(int track, FrameBuffer& buf, Frame& f) override {
    void* s = streams_[track];
    if (!s) return -100;
    for (;;) {
      const int32_t rc = read_growing(buf, SAVIDS_ERR_BUF_SMALL, f, [&](uint8_t* p, uint32_t n) {
        return savids_get_frm(s, p, static_cast<int32_t>(n), &f.size, &f.pts, &f.next_pts);
      });
      if (rc != 0 || f.size > 0) return rc;  // an empty chunk carries no frame: the next one
    }
  }
  int32_t seek(int track, int64_t time) override {
    int64_t actual = 0;
    return streams_[track] ? savids_seek(streams_[track], &time, &actual, SAVIDS_SEEK_AT_OR_BEFORE) : -100;
  }

 private:
  void* file_;
  int64_t duration_;
  std::vector<void*> streams_;
};

std::unique_ptr<Reader> open(const zen_host_io* io) {
  zen_avi_info info{};
  int32_t err = 0;
  void* file = savid_create(io, nullptr, &info, &err);
  if (!file) return nullptr;
  return std::make_unique<Avi>(file, info);
}

const Registrar kReg{{"avi", {"avi", "divx"}, &open}};

}  // namespace
}  // namespace bench
