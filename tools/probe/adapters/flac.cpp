// zendra-probe adapter for the FLAC reader.
#include "family.h"
#include "zendra/flac.h"
#include "zendra/media_types.h"

namespace probe {
namespace {

class FlacSource final : public Source {
 public:
  FlacSource(void* h, const zen_flac_info& info) : h_(h), max_frame_(info.max_frame_size) {
    c_.duration = info.duration;
    c_.seekable = info.seekable != 0;
    c_.tags = info.tags;
    Track t;
    t.kind = "audio";
    t.media_type = MT_AUD_FLAC;
    t.codec_tag = info.codec_tag;
    t.tag_is_fourcc = false;
    t.params = {num("sample_rate", info.sample_rate),       num("channels", info.channels),
                num("bits_per_sample", info.bits_per_sample), num("min_block_size", info.min_block_size),
                num("max_block_size", info.max_block_size),   num("min_frame_size", info.min_frame_size),
                num("max_frame_size", info.max_frame_size),   num("total_samples", int64_t(info.total_samples)),
                num("avg_byte_rate", info.avg_byte_rate)};
    c_.tracks.push_back(t);
  }
  ~FlacSource() override { sflacfd_delete(h_); }
  const Container& container() const override { return c_; }
  int32_t next_frame(int track, Frame& out) override {
    if (track != 0) return 1;
    for (;;) {
      out.data.resize(max_frame_);
      uint32_t size = 0;
      const int32_t rc = sflacfd_get_frm(h_, out.data.data(), max_frame_, &size, &out.pts, &out.next_pts);
      if (rc == SFLACFD_ERR_FRAME_SIZE) continue;  // skipped by the reader
      out.data.resize(rc == 0 ? size : 0);
      return rc;
    }
  }
  int32_t seek(int, int64_t target, int64_t* actual) override { return sflacfd_seek(h_, &target, actual); }

 private:
  void* h_;
  uint32_t max_frame_;
  Container c_;
};

std::unique_ptr<Source> open_flac(const zen_host_io* io, int32_t* err) {
  zen_flac_info info{};
  void* h = sflacfd_create(io, nullptr, &info, err);
  if (!h) return nullptr;
  return std::make_unique<FlacSource>(h, info);
}

const Registrar kFlac{{"flac", {"flac"}, &open_flac}};

}  // namespace
}  // namespace probe
