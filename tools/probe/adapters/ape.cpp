// zendra-probe adapter for the APE reader. A frame is what get_frm writes:
// the 8-byte record, then the frame's data.
#include "family.h"
#include "zendra/ape.h"
#include "zendra/media_types.h"

namespace probe {
namespace {

// Owns the reader handle from construction on and deletes it in the destructor. The file is a
// single track, so the handle is read directly, with no stream to open.
class ApeSource final : public Source {
 public:
  ApeSource(void* h, const zen_ape_info& info) : h_(h) {
    c_.duration = info.duration;
    c_.seekable = info.seek_table_loaded != 0;
    Track t;
    t.kind = "audio";
    t.media_type = MT_AUD_UNKNOWN;
    t.codec_tag = info.format;
    t.params = {num("sample_rate", info.sample_rate),
                num("channels", info.channels),
                num("bits_per_sample", info.bits_per_sample),
                num("version", info.version),
                num("compression_level", info.compression_level),
                num("blocks_per_frame", info.blocks_per_frame),
                num("total_frames", info.total_frames),
                num("total_blocks", info.total_blocks)};
    c_.tracks.push_back(t);
  }
  ~ApeSource() override { sapefd_delete(h_); }
  const Container& container() const override { return c_; }
  int32_t next_frame(int track, Frame& out) override {
    // Only track 0 exists; another number returns 1 without touching the reader.
    if (track != 0) return 1;
    uint32_t size = 0;
    uint8_t head[SAPEFD_FRAME_HEADER_SIZE];
    // Asks for the size with room for 0 bytes. SHORT is the expected answer and sets size; another
    // code, such as the end of the file, goes straight to the caller. head only provides a valid
    // pointer for the record.
    int32_t rc = sapefd_get_frm(h_, reinterpret_cast<zen_ape_frame*>(head), 0, &size, nullptr, nullptr);
    if (rc != SAPEFD_ERR_SHORT) return rc;
    out.data.resize(size);
    // size goes in as the room and comes back as the length written, record included.
    rc = sapefd_get_frm(h_, reinterpret_cast<zen_ape_frame*>(out.data.data()), size, &size, &out.pts,
                        &out.next_pts);
    // After a failure the frame is left empty, so no half-filled buffer reaches the caller.
    out.data.resize(rc == 0 ? size : 0);
    return rc;
  }
  // The track number is ignored, since there is one position for the whole file.
  int32_t seek(int, int64_t target, int64_t* actual) override { return sapefd_seek(h_, &target, actual); }

 private:
  void* h_;
  Container c_;
};

std::unique_ptr<Source> open_ape(const zen_host_io* io, int32_t* err) {
  zen_ape_info info{};
  void* h = sapefd_create(io, nullptr, &info, err);
  if (!h) return nullptr;
  return std::make_unique<ApeSource>(h, info);
}

const Registrar kApe{{"ape", {"ape", "mac"}, &open_ape}};

}  // namespace
}  // namespace probe
