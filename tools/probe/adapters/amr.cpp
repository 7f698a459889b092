// zendra-probe adapter for the AMR reader.
#include "family.h"
#include "zendra/amr.h"

namespace probe {
namespace {

class AmrSource final : public Source {
 public:
  AmrSource(void* h, const zen_amr_info& info) : h_(h) {
    c_.duration = info.duration;
    c_.seekable = true;  // the reader steps over frames to a target
    Track t;
    t.kind = "audio";
    t.media_type = info.media_type;
    t.codec_tag = info.codec_tag;
    t.params = {num("sample_rate", info.sample_rate), num("channels", info.channels),
                num("bits_per_sample", info.bits_per_sample), num("max_frame_size", info.max_frame_size),
                num("avg_byte_rate", info.avg_byte_rate)};
    c_.tracks.push_back(t);
  }
  ~AmrSource() override { samrfd_delete(h_); }
  const Container& container() const override { return c_; }
  int32_t next_frame(int track, Frame& out) override {
    if (track != 0) return 1;
    uint32_t size = 0;
    int32_t rc = samrfd_get_frm(h_, nullptr, 0, &size, &out.pts, &out.next_pts);
    if (rc != 0) return rc;
    out.data.resize(size);
    rc = samrfd_get_frm(h_, out.data.data(), size, &size, &out.pts, &out.next_pts);
    out.data.resize(size);
    return rc;
  }
  int32_t seek(int, int64_t target, int64_t* actual) override { return samrfd_seek(h_, &target, actual); }

 private:
  void* h_;
  Container c_;
};

std::unique_ptr<Source> open_amr(const zen_host_io* io, int32_t* err) {
  zen_amr_info info{};
  void* h = samrfd_create(io, nullptr, &info, err);
  if (!h) return nullptr;
  return std::make_unique<AmrSource>(h, info);
}

const Registrar kAmr{{"amr", {"amr", "awb", "3ga"}, &open_amr}};

}  // namespace
}  // namespace probe
