// zendra-probe adapter for the DFF reader: one block per frame, in the
// delivered layout (channels after each other, bits reversed).
#include "family.h"
#include "zendra/dff.h"
#include "zendra/media_types.h"

namespace probe {
namespace {

// Presents an open DFF reader as a Source with one audio track. open_dff creates the reader, the
// constructor turns its info into the container description, and the destructor deletes it.
// next_frame and seek share done_: the end sets it, and a successful seek clears it, so reading
// can go on after the end.
class DffSource final : public Source {
 public:
  DffSource(void* h, const zen_dff_info& info) : h_(h), block_(SDFFFD_BLOCK_PER_CHANNEL * info.channels) {
    c_.duration = info.duration;
    c_.seekable = info.seekable != 0;
    c_.tags = info.tags;
    Track t;
    t.kind = "audio";
    t.media_type = MT_AUD_DSD;
    t.codec_tag = info.codec_tag;
    t.params = {num("sample_rate", info.sample_rate), num("channels", info.channels),
                num("format_version", info.format_version), str("compression", fourcc_text(info.compression)),
                num("loudspeakers", info.loudspeakers), num("comments", info.comments)};
    c_.tracks.push_back(t);
  }
  ~DffSource() override { sdfffd_delete(h_); }
  const Container& container() const override { return c_; }
  int32_t next_frame(int track, Frame& out) override {
    if (track != 0 || done_) return 1;
    // The buffer gets the full block size first and is cut to the delivered size below, so a short
    // block carries no stale tail.
    out.data.resize(block_);
    int32_t size = 0;
    const int32_t rc = sdfffd_get_frm(h_, out.data.data(), block_, &size, &out.pts, &out.next_pts);
    if (rc < 0) return rc;
    out.data.resize(size_t(size));
    if (rc == SDFFFD_END) done_ = true;  // a short last block comes with the end
    return size > 0 ? 0 : 1;
  }
  int32_t seek(int, int64_t target, int64_t* actual) override {
    const int32_t rc = sdfffd_seek(h_, &target, actual);
    if (rc == 0) done_ = false;
    return rc;
  }

 private:
  // Takes the low byte first and puts a dot for what is not printable ASCII: 0x20545344 gives "DST
  // " and 0 gives "....".
  static std::string fourcc_text(uint32_t v) {
    std::string s;
    for (int i = 0; i < 4; ++i) {
      const char ch = char(v >> (8 * i));
      s += (ch >= 0x20 && ch < 0x7F) ? ch : '.';
    }
    return s;
  }
  void* h_;
  uint32_t block_;
  bool done_ = false;
  Container c_;
};

std::unique_ptr<Source> open_dff(const zen_host_io* io, int32_t* err) {
  zen_dff_info info{};
  void* h = sdfffd_create(io, nullptr, &info, err);
  if (!h) return nullptr;
  return std::make_unique<DffSource>(h, info);
}

const Registrar kDff{{"dff", {"dff"}, &open_dff}};

}  // namespace
}  // namespace probe
