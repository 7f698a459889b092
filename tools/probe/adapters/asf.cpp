// zendra-probe adapter for the ASF reader.
#include <string>

#include "family.h"
#include "zendra/asf.h"
#include "zendra/media_types.h"

namespace probe {
namespace {

// One file handle and one stream handle per track. Streams are opened on first use, so listing the
// tracks opens none, and each keeps its own handle from then on.
class AsfSource final : public Source {
 public:
  AsfSource(void* h, const zen_asf_info& info) : h_(h) {
    c_.duration = info.duration;
    c_.seekable = info.seekable != 0;
    c_.tags = info.tags;
    c_.params = {num("regions", info.region_count), num("protected", info.protection ? 1 : 0)};
    for (int32_t i = 0; i < info.stream_count; ++i) {
      Track t;
      t.codec_tag = info.codec_tag[i];
      uint32_t cfg = 0;
      // With no buffer the call only reports the size of the format data, which becomes
      // config_size below.
      swmfd_get_format(h_, i, nullptr, &cfg);
      if (info.kind[i] == SWMFD_KIND_VIDEO) {
        zen_asf_video_info v{};
        swmfd_get_info_vid(h_, i, &v);
        t.kind = "video";
        t.media_type = scmn_fcc2mt_vid(static_cast<int32_t>(t.codec_tag));
        t.params = {num("width", v.width), num("height", v.height), num("frame_rate", v.frame_rate),
                    num("index", v.index_usable)};
      } else if (info.kind[i] == SWMFD_KIND_AUDIO) {
        zen_asf_audio_info a{};
        swmfd_get_info_aud(h_, i, &a);
        t.kind = "audio";
        // An audio tag is a number, not four printable characters, so it is marked as such.
        t.tag_is_fourcc = false;
        t.media_type = scmn_fcc2mt_aud(static_cast<int32_t>(t.codec_tag));
        t.params = {num("sample_rate", a.sample_rate), num("channels", a.channels),
                    num("bits_per_sample", a.bits_per_sample), num("block_align", a.block_align),
                    str("language", a.language)};
      } else {
        t.kind = "text";
      }
      // Has to follow the branches: they assign the whole list and would wipe an entry added
      // earlier.
      t.params.push_back(num("config_size", cfg));
      c_.tracks.push_back(t);
      // One empty slot per track, also for those of other kinds, so that a track number is an
      // index into both lists.
      streams_.push_back(nullptr);
    }
  }
  // The streams were opened from h_, so they are closed before it is deleted.
  ~AsfSource() override {
    for (void* s : streams_) swmfds_close(s);
    swmfd_delete(h_);
  }
  const Container& container() const override { return c_; }
  int32_t next_frame(int track, Frame& out) override {
    void* s = stream(track);
    if (!s) return -2;
    uint32_t size = 0;
    // The first call passes no buffer and yields the size and times; the second fetches the data
    // into a buffer of that size. An end or error code from the first is returned before out.data
    // changes.
    int32_t rc = swmfds_get_frm(s, nullptr, 0, &size, &out.pts, &out.next_pts, nullptr);
    if (rc != 0) return rc;
    out.data.resize(size);
    rc = swmfds_get_frm(s, out.data.data(), static_cast<int32_t>(size), &size, &out.pts, &out.next_pts, nullptr);
    out.data.resize(size);
    return rc;
  }
  int32_t seek(int track, int64_t target, int64_t* actual) override {
    void* s = stream(track);
    if (!s) return -2;
    return swmfds_seek(s, &target, actual, SWMFDS_SEEK_AT_OR_BEFORE);
  }
  bool index(int track, std::vector<zen_idx_entry>& out) override {
    uint32_t bytes = 0, count = 0;
    // Two steps again: the first call gives the byte size and the entry count, the second fills
    // the resized vector. A track without a table gives false.
    if (swmfd_get_idx_table(h_, track, nullptr, 0, &bytes, &count) != 0) return false;
    out.resize(count);
    return swmfd_get_idx_table(h_, track, reinterpret_cast<uint8_t*>(out.data()), bytes, &bytes, &count) == 0;
  }

 private:
  void* stream(int track) {
    // The sign is tested before the cast, which would turn -1 into a huge index.
    if (track < 0 || static_cast<size_t>(track) >= streams_.size()) return nullptr;
    // If the open fails the slot stays null, so the next call for this track tries again.
    if (!streams_[track]) streams_[track] = swmfds_open(h_, track, nullptr);
    return streams_[track];
  }

  void* h_;
  Container c_;
  std::vector<void*> streams_;
};

std::unique_ptr<Source> open_asf(const zen_host_io* io, int32_t* err) {
  zen_asf_info info{};
  void* h = swmfd_create(io, nullptr, &info, err);
  if (!h) return nullptr;
  return std::make_unique<AsfSource>(h, info);
}

const Registrar kAsf{{"asf", {"asf", "wmv", "wma"}, &open_asf}};

}  // namespace
}  // namespace probe
