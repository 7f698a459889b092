// zendra-probe adapter for the QCP reader: one packet per frame (the buffer
// is sized by the too-small answer).
#include "family.h"
#include "zendra/media_types.h"
#include "zendra/qcp.h"

namespace probe {
namespace {

// Reads QCP packets as the frames of one audio track. open_qcp creates the reader and the object
// deletes it. Since packets may differ in size, next_frame makes two calls, and it keeps no end
// flag: the reader's own codes for the end and for errors are passed on.
class QcpSource final : public Source {
 public:
  QcpSource(void* h, const zen_qcp_info& info) : h_(h) {
    c_.duration = info.duration;
    c_.seekable = info.offsets_present != 0;
    Track t;
    t.kind = "audio";
    t.media_type = info.codec == 0x63727665u ? MT_AUD_EVRC : MT_AUD_QCELP;
    t.codec_tag = info.codec;
    t.params = {num("sampling_rate", info.sampling_rate), num("sample_size", info.sample_size),
                num("avg_bits_per_second", info.avg_bits_per_second), num("packet_size", info.packet_size),
                num("packet_count", info.packet_count)};
    c_.tracks.push_back(t);
  }
  ~QcpSource() override { sqcpfd_delete(h_); }
  const Container& container() const override { return c_; }
  int32_t next_frame(int track, Frame& out) override {
    if (track != 0) return 1;
    uint8_t one = 0;
    int32_t size = 0;
    // A size of 0 makes the reader refuse and report the size it needs; the single byte just
    // supplies a valid address.
    int32_t rc = sqcpfd_get_frm(h_, &one, 0, &size, &out.pts, &out.next_pts);
    // Any other answer, such as the end, means there is no packet to fetch.
    if (rc != SQCPFD_ERR_BUF_SMALL) return rc;
    out.data.resize(size_t(size));
    rc = sqcpfd_get_frm(h_, out.data.data(), size, &size, &out.pts, &out.next_pts);
    // After a failed read the frame is left empty, not filled with partial data.
    out.data.resize(rc == 0 ? size_t(size) : 0);
    return rc;
  }
  int32_t seek(int, int64_t target, int64_t* actual) override { return sqcpfd_seek(h_, &target, actual); }

 private:
  void* h_;
  Container c_;
};

std::unique_ptr<Source> open_qcp(const zen_host_io* io, int32_t* err) {
  zen_qcp_info info{};
  void* h = sqcpfd_create(io, nullptr, &info, err);
  if (!h) return nullptr;
  return std::make_unique<QcpSource>(h, info);
}

const Registrar kQcp{{"qcp", {"qcp"}, &open_qcp}};

}  // namespace
}  // namespace probe
