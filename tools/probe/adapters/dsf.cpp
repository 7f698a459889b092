// zendra-probe adapter for the DSF reader: one interleaving block (4096
// bytes per channel) per frame, as stored.
#include "family.h"
#include "zendra/dsf.h"
#include "zendra/media_types.h"

namespace probe {
namespace {

// Serves the blocks of an open DSF reader as frames of a single audio track. The object owns the
// reader handle from construction to destruction, and the container description is filled once,
// from the info that open_dsf received. Reading stops at done_, which the reader's end code sets;
// a seek that fails leaves it as it was.
class DsfSource final : public Source {
 public:
  DsfSource(void* h, const zen_dsf_info& info) : h_(h), block_(int32_t(SDSFFD_BLOCK_PER_CHANNEL * info.channels)) {
    c_.duration = info.duration;
    c_.seekable = true;
    c_.tags = info.tags;
    Track t;
    t.kind = "audio";
    t.media_type = MT_AUD_DSD;
    t.codec_tag = info.codec_tag;
    t.params = {num("sampling_frequency", info.sampling_frequency), num("channels", info.channels),
                num("bits_per_sample", info.bits_per_sample), num("sample_count", int64_t(info.sample_count)),
                num("data_size", int64_t(info.data_size))};
    c_.tracks.push_back(t);
  }
  ~DsfSource() override { sdsffd_delete(h_); }
  const Container& container() const override { return c_; }
  int32_t next_frame(int track, Frame& out) override {
    // A track other than 0 reports the end, not an error.
    if (track != 0 || done_) return 1;
    // Room for one block of all channels: at 4096 bytes per channel, stereo asks for 8192.
    out.data.resize(size_t(block_));
    int32_t size = 0;
    const int32_t rc = sdsffd_get_frm(h_, out.data.data(), block_, &size, &out.pts, &out.next_pts);
    if (rc < 0) return rc;
    out.data.resize(size_t(size));
    if (rc == SDSFFD_END) done_ = true;  // the last piece comes with the end
    // Bytes that come with the end code still count as a frame; the following call then returns 1.
    return size > 0 ? 0 : 1;
  }
  int32_t seek(int, int64_t target, int64_t* actual) override {
    const int32_t rc = sdsffd_seek(h_, &target, actual);
    if (rc == 0) done_ = false;
    return rc;
  }

 private:
  void* h_;
  int32_t block_;
  bool done_ = false;
  Container c_;
};

std::unique_ptr<Source> open_dsf(const zen_host_io* io, int32_t* err) {
  zen_dsf_info info{};
  void* h = sdsffd_create(io, nullptr, &info, err);
  if (!h) return nullptr;
  return std::make_unique<DsfSource>(h, info);
}

const Registrar kDsf{{"dsf", {"dsf"}, &open_dsf}};

}  // namespace
}  // namespace probe
