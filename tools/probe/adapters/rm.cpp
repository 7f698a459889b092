// zendra-probe adapter for the RealMedia reader.
#include <string>

#include "family.h"
#include "zendra/media_types.h"
#include "zendra/rm.h"

namespace probe {
namespace {

// Makes a RealMedia file readable track by track. The constructor collects the reader's info into
// the container and adds one unopened stream slot per track; stream() fills a slot when next_frame
// or seek first asks for it. Frame times pass through unsigned locals before they reach the Frame,
// and the index table is read from the file object itself.
class RmSource final : public Source {
 public:
  RmSource(void* h, const zen_rm_info& info) : h_(h) {
    c_.duration = int64_t(info.duration);
    c_.seekable = info.seekable != 0;
    c_.tags = info.tags;
    c_.params = {num("regions", info.region_count)};
    for (uint32_t i = 0; i < info.track_count; ++i) {
      const int32_t track = static_cast<int32_t>(i);
      Track t;
      t.codec_tag = info.codec_tag[i];
      uint32_t cfg = 0;
      // Only the size of the configuration is wanted, hence the null buffer.
      srmfd_get_format(h_, track, nullptr, &cfg);
      if (info.kind[i] == SRMFD_KIND_VIDEO) {
        zen_rm_video_info v{};
        srmfd_get_info_vid(h_, track, &v);
        t.kind = "video";
        t.media_type = scmn_fcc2mt_vid(static_cast<int32_t>(t.codec_tag));
        t.params = {num("width", v.width), num("height", v.height), num("bit_rate", v.avg_bit_rate)};
      } else if (info.kind[i] == SRMFD_KIND_AUDIO) {
        zen_rm_audio_info a{};
        srmfd_get_info_aud(h_, track, &a);
        t.kind = "audio";
        t.media_type = scmn_fcc2mt_aud(static_cast<int32_t>(t.codec_tag));
        t.params = {num("sample_rate", a.sample_rate), num("channels", a.channels),
                    num("bits_per_sample", a.sample_size), num("block_size", a.block_size)};
      } else {
        t.kind = "text";
      }
      t.params.push_back(num("config_size", cfg));
      c_.tracks.push_back(t);
      streams_.push_back(nullptr);
    }
  }
  ~RmSource() override {
    // Closing comes before deleting, because each stream was opened from h_.
    for (void* s : streams_) srmfds_close(s);
    srmfd_delete(h_);
  }
  const Container& container() const override { return c_; }
  int32_t next_frame(int track, Frame& out) override {
    void* s = stream(track);
    if (!s) return -2;
    uint32_t size = 0;
    // The reader writes unsigned times while Frame holds signed ones, so they are converted after
    // the read.
    uint64_t start = 0, end = 0;
    int32_t rc;
    // Empty frames are passed over: each such call has moved on.
    while ((rc = srmfds_get_frm(s, nullptr, 0, &size, &start, &end)) == SRMFDS_ERR_EMPTY) {
    }
    // Covers the end and real errors; the frame's data and times are then still those from before
    // the call.
    if (rc != 0) return rc;
    out.data.resize(size);
    // The size found by the loop is the room given here, and the size written back sets the final
    // length.
    rc = srmfds_get_frm(s, out.data.data(), static_cast<int32_t>(size), &size, &start, &end);
    out.data.resize(size);
    out.pts = static_cast<int64_t>(start);
    out.next_pts = static_cast<int64_t>(end);
    return rc;
  }
  int32_t seek(int track, int64_t target, int64_t* actual) override {
    void* s = stream(track);
    if (!s) return -2;
    return srmfds_seek(s, &target, actual, SRMFDS_SEEK_AT_OR_BEFORE);
  }
  bool index(int track, std::vector<zen_idx_entry>& out) override {
    int32_t bytes = 0;
    uint32_t count = 0;
    if (srmfd_get_idx_table(h_, track, nullptr, 0, &bytes, &count) != 0) return false;
    out.resize(count);
    // This reader takes the table as plain bytes, so the entry array is passed under a cast; bytes
    // still holds its size from the first call.
    return srmfd_get_idx_table(h_, track, reinterpret_cast<uint8_t*>(out.data()), bytes, &bytes, &count) == 0;
  }

 private:
  void* stream(int track) {
    if (track < 0 || static_cast<size_t>(track) >= streams_.size()) return nullptr;
    // The slot is filled once and reused, which keeps the track's read position between calls.
    if (!streams_[track]) streams_[track] = srmfds_open(h_, track, nullptr);
    return streams_[track];
  }

  void* h_;
  Container c_;
  std::vector<void*> streams_;
};

std::unique_ptr<Source> open_rm(const zen_host_io* io, int32_t* err) {
  zen_rm_info info{};
  void* h = srmfd_create(io, nullptr, &info, err);
  if (!h) return nullptr;
  return std::make_unique<RmSource>(h, info);
}

const Registrar kRm{{"rm", {"rm", "rmvb", "ra"}, &open_rm}};

}  // namespace
}  // namespace probe
