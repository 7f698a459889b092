// zendra-probe adapter for the MPEG audio reader.
#include "family.h"
#include "zendra/media_types.h"
#include "zendra/mp3.h"

namespace probe {
namespace {

class Mp3Source final : public Source {
 public:
  Mp3Source(void* h, const zen_mp3_info& info) : h_(h) {
    c_.duration = info.duration;
    c_.seekable = true;
    c_.tags = info.tags;
    Track t;
    t.kind = "audio";
    t.media_type = info.layer == 3 ? MT_AUD_MP3 : MT_AUD_MPEG;
    t.codec_tag = info.codec_tag;
    t.tag_is_fourcc = false;
    t.params = {num("layer", info.layer),
                num("sample_rate", info.sample_rate),
                num("channels", info.channels),
                num("samples_per_frame", info.samples_per_frame),
                num("bits_per_sample", info.bits_per_sample),
                num("max_frame_size", info.max_frame_size),
                num("avg_byte_rate", info.avg_byte_rate),
                num("vbr", info.vbr)};
    c_.tracks.push_back(t);
  }
  ~Mp3Source() override { smp123fd_delete(h_); }
  const Container& container() const override { return c_; }
  int32_t next_frame(int track, Frame& out) override {
    if (track != 0) return 1;
    uint32_t size = 0;
    int32_t rc = smp123fd_get_frm(h_, nullptr, 0, &size, &out.pts, &out.next_pts);
    if (rc != 0) return rc;
    out.data.resize(size);
    rc = smp123fd_get_frm(h_, out.data.data(), size, &size, &out.pts, &out.next_pts);
    out.data.resize(size);
    return rc;
  }
  int32_t seek(int, int64_t target, int64_t* actual) override { return smp123fd_seek(h_, &target, actual); }

 private:
  void* h_;
  Container c_;
};

std::unique_ptr<Source> open_mp3(const zen_host_io* io, int32_t* err) {
  zen_mp3_info info{};
  void* h = smp123fd_create(io, nullptr, &info, err);
  if (!h) return nullptr;
  return std::make_unique<Mp3Source>(h, info);
}

const Registrar kMp3{{"mp3", {"mp3", "mp2", "mpga"}, &open_mp3}};

}  // namespace
}  // namespace probe
