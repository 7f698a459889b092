// zendra-probe adapter for the Matroska/WebM reader.
#include <string>

#include "family.h"
#include "zendra/media_types.h"
#include "zendra/mkv.h"

namespace probe {
namespace {

// Adapts a Matroska reader whose tracks are read independently of each other. The constructor asks
// the reader for each track's details and adds a description and an empty stream slot together, so
// one track number fits both lists. Streams are opened by stream() when next_frame or seek first
// needs them, and the destructor closes them before the file object.
class MkvSource final : public Source {
 public:
  MkvSource(void* h, const zen_mkv_info& info) : h_(h) {
    c_.duration = info.duration;
    c_.seekable = info.seekable != 0;
    c_.tags = info.tags;
    // The probe prints the track count itself; a second "tracks" would repeat the JSON key.
    c_.params = {num("regions", info.region_count)};
    for (uint32_t i = 0; i < info.track_count; ++i) {
      Track t;
      t.codec_tag = info.codec_tag[i];
      int32_t cfg = 0;
      // The null buffer asks only for the size of the codec configuration, reported below as
      // config_size.
      smkvd_get_format(h_, static_cast<int32_t>(i), nullptr, &cfg);
      if (info.kind[i] == 1) {
        zen_mkv_video_info v{};
        smkvd_get_info_vid(h_, static_cast<int32_t>(i), &v);
        t.kind = "video";
        // The video type is derived from the codec tag, while audio and text take theirs from the
        // reader's track info.
        t.media_type = scmn_fcc2mt_vid(static_cast<int32_t>(t.codec_tag));
        t.params = {num("width", v.width), num("height", v.height), num("frame_rate", v.frame_rate),
                    num("frames", v.frame_count)};
      } else if (info.kind[i] == 2) {
        zen_mkv_audio_info a{};
        smkvd_get_info_aud(h_, static_cast<int32_t>(i), &a);
        t.kind = "audio";
        t.media_type = a.media_type;
        t.tag_is_fourcc = t.codec_tag > 0xFFFFF;
        t.params = {num("sample_rate", a.sample_rate), num("channels", a.channels),
                    num("bits_per_sample", a.bits_per_sample), str("language", a.language)};
      } else {
        zen_mkv_text_info x{};
        smkvd_get_info_txt(h_, static_cast<int32_t>(i), &x);
        t.kind = "text";
        t.media_type = x.media_type;
        t.params = {str("language", x.language)};
      }
      t.params.push_back(num("config_size", cfg));
      c_.tracks.push_back(t);
      // Must stay in step with c_.tracks, since stream() checks track numbers against the size of
      // streams_.
      streams_.push_back(nullptr);
    }
  }
  ~MkvSource() override {
    for (void* s : streams_) smkvds_close(s);
    smkvd_delete(h_);
  }
  const Container& container() const override { return c_; }
  int32_t next_frame(int track, Frame& out) override {
    void* s = stream(track);
    if (!s) return -2;
    int32_t size = 0;
    // First call of two: it yields the size without the data. Only code 0 leads on to the read, so
    // the end and errors leave out.data alone.
    int32_t rc = smkvds_get_frm(s, nullptr, 0, &size, &out.pts, &out.next_pts);
    if (rc != 0) return rc;
    out.data.resize(static_cast<size_t>(size));
    rc = smkvds_get_frm(s, out.data.data(), size, &size, &out.pts, &out.next_pts);
    out.data.resize(static_cast<size_t>(size));
    return rc;
  }
  bool index(int track, std::vector<zen_idx_entry>& out) override {
    uint32_t bytes = 0, count = 0;
    if (smkvd_get_idx_table(h_, track, nullptr, 0, &bytes, &count) != 0) return false;
    // The vector is sized in entries, but the reader is told the room in bytes, as the first call
    // gave it.
    out.resize(count);
    return smkvd_get_idx_table(h_, track, out.data(), static_cast<int32_t>(bytes), &bytes, &count) == 0;
  }
  int32_t seek(int track, int64_t target, int64_t* actual) override {
    void* s = stream(track);
    if (!s) return -2;
    return smkvds_seek(s, &target, actual, SMKVDS_SEEK_AT_OR_BEFORE);
  }

 private:
  void* stream(int track) {
    // With two tracks, 0 and 1 pass; -1 and 2 give null, which next_frame and seek turn into -2.
    if (track < 0 || static_cast<size_t>(track) >= streams_.size()) return nullptr;
    if (!streams_[track]) streams_[track] = smkvds_open(h_, track, nullptr);
    return streams_[track];
  }

  void* h_;
  Container c_;
  std::vector<void*> streams_;
};

std::unique_ptr<Source> open_mkv(const zen_host_io* io, int32_t* err) {
  zen_mkv_info info{};
  const uint8_t options = SMKVD_OPT_BLOCK_TIMES;
  void* h = smkvd_create(io, &options, &info, err);
  if (!h) return nullptr;
  return std::make_unique<MkvSource>(h, info);
}

const Registrar kMkv{{"mkv", {"mkv", "mka", "mks", "webm"}, &open_mkv}};

}  // namespace
}  // namespace probe
