// zendra-probe adapter for the FLV reader: one stream object per track,
// opened when the track is first read.
#include <vector>

#include "family.h"
#include "zendra/flv.h"
#include "zendra/media_types.h"

namespace probe {
namespace {

// Shows an FLV file as a Source with one or more tracks, each read through its own stream object.
// The constructor describes every track from the reader's info; next_frame and seek go through
// stream(), which opens the track's stream on first use and keeps it. The index table comes from
// the file object, so it needs no stream.
class FlvSource final : public Source {
 public:
  FlvSource(void* h, const zen_flv_info& info) : h_(h), streams_(info.track_count, nullptr) {
    c_.duration = info.duration;
    c_.seekable = info.seekable != 0;
    c_.params = {num("regions", info.region_count)};
    for (uint32_t i = 0; i < info.track_count; ++i) c_.tracks.push_back(describe(static_cast<int32_t>(i), info));
  }
  ~FlvSource() override {
    // Streams were opened from h_, so they are closed before it is deleted.
    for (void* s : streams_) sflvds_close(s);
    sflvd_delete(h_);
  }
  const Container& container() const override { return c_; }

  int32_t next_frame(int track, Frame& out) override {
    void* s = stream(track);
    if (!s) return -2;
    uint32_t size = 0;
    // With a null buffer the call gives only the size. An end or error code goes back unchanged,
    // and out.data keeps its former content.
    int32_t rc = sflvds_get_frm(s, nullptr, 0, &size, &out.pts, &out.next_pts);
    if (rc != 0) return rc;
    out.data.resize(size);
    rc = sflvds_get_frm(s, out.data.data(), static_cast<int32_t>(size), &size, &out.pts, &out.next_pts);
    out.data.resize(size);
    return rc;
  }
  int32_t seek(int track, int64_t target, int64_t* actual) override {
    void* s = stream(track);
    if (!s) return -2;
    return sflvds_seek(s, &target, actual, SFLVDS_SEEK_BEFORE);
  }
  // Asks for the table's size first, then fills the entries. False covers a failed size query as
  // well as a failed read.
  bool index(int track, std::vector<zen_idx_entry>& out) override {
    uint32_t bytes = 0, count = 0;
    if (sflvd_get_idx_table(h_, track, nullptr, 0, &bytes, &count) != 0) return false;
    out.resize(count);
    return sflvd_get_idx_table(h_, track, out.data(), bytes, &bytes, &count) == 0;
  }

 private:
  void* stream(int track) {
    if (track < 0 || static_cast<size_t>(track) >= streams_.size()) return nullptr;
    // A failed open leaves the slot null, so the next call for this track tries again.
    if (!streams_[track]) streams_[track] = sflvds_open(h_, track, nullptr);
    return streams_[track];
  }

  Track describe(int32_t i, const zen_flv_info& info) {
    Track t;
    uint32_t cfg = 0;
    sflvd_get_format(h_, i, nullptr, &cfg);
    t.codec_tag = info.codec_tag[i];
    // A 16-bit format tag such as 0x0055 stays numeric; a value with bits above the low 16, such
    // as 0x31435641, is taken as a fourcc.
    t.tag_is_fourcc = t.codec_tag > 0xFFFF;
    if (info.kind[i] == SFLV_TAG_VIDEO) {
      zen_flv_video_info v{};
      sflvd_get_info_vid(h_, i, &v);
      t.kind = "video";
      t.media_type = scmn_fcc2mt_vid(static_cast<int32_t>(v.codec_tag));
      t.params = {num("config", cfg), num("width", v.width), num("height", v.height),
                  num("frames", v.frame_count), num("frame_rate", v.frame_rate)};
    } else {
      zen_flv_audio_info a{};
      sflvd_get_info_aud(h_, i, &a);
      t.kind = "audio";
      t.media_type = scmn_fcc2mt_aud(static_cast<int32_t>(a.codec_tag));
      t.params = {num("config", cfg), num("sample_rate", a.sample_rate), num("channels", a.channels),
                  num("bits_per_sample", a.bits_per_sample), num("bit_rate", a.bit_rate)};
    }
    t.params.push_back(num("duration", info.duration));
    return t;
  }

  void* h_;
  std::vector<void*> streams_;
  Container c_;
};

std::unique_ptr<Source> open_flv(const zen_host_io* io, int32_t* err) {
  zen_flv_info info{};
  const int64_t duration = 0;
  void* h = sflvd_create(io, &duration, &info, err);
  if (!h) return nullptr;
  return std::make_unique<FlvSource>(h, info);
}

const Registrar kFlv{{"flv", {"flv", "f4v"}, &open_flv}};

}  // namespace
}  // namespace probe
