// zendra-probe adapter for the AVI reader.
#include <string>

#include "family.h"
#include "zendra/avi.h"
#include "zendra/media_types.h"

namespace probe {
namespace {

// Reads each track through its own stream handle, opened the first time a frame, a seek or the
// index is asked for. The file handle is used for the descriptions in the constructor and to open
// the streams.
class AviSource final : public Source {
 public:
  AviSource(void* h, const zen_avi_info& info) : h_(h) {
    c_.duration = info.duration;
    c_.seekable = info.seekable != 0;
    c_.tags = info.tags;
    // The container keeps only yes or no; the value as the reader gave it is listed here as a
    // parameter.
    c_.params = {num("regions", info.region_count), num("seekable_flags", info.seekable)};
    for (int32_t i = 0; i < info.stream_count; ++i) {
      Track t;
      t.codec_tag = info.codec_tag[i];
      uint32_t cfg = 0;
      savid_get_format(h_, i, nullptr, &cfg);
      if (info.kind[i] == SAVID_KIND_VIDEO) {
        zen_avi_video_info v{};
        savid_get_info_vid(h_, i, &v);
        t.kind = "video";
        // The reader supplies the media type here, so no mapping from the codec tag is needed as
        // in the ASF adapter.
        t.media_type = v.media_type;
        t.params = {num("width", v.width), num("height", v.height), num("frame_rate", v.frame_rate),
                    num("frames", v.total_frames)};
      } else if (info.kind[i] == SAVID_KIND_AUDIO) {
        zen_avi_audio_info a{};
        savid_get_info_aud(h_, i, &a);
        t.kind = "audio";
        t.media_type = a.media_type;
        t.tag_is_fourcc = false;
        t.params = {num("sample_rate", a.sample_rate), num("channels", a.channels),
                    num("bits_per_sample", a.bits_per_sample)};
      } else {
        // DRM and other streams have no kind of their own in the probe.
        t.kind = "text";
        t.media_type = info.kind[i] == SAVID_KIND_DRM ? MT_DRM_DIVX : MT_SUB_UNKNOWN;
      }
      // Added after the branches because the video and audio ones replace the whole list.
      t.params.push_back(num("config_size", cfg));
      c_.tracks.push_back(t);
      // Keeps streams_ as long as the track list, so stream() can check a track number against it.
      streams_.push_back(nullptr);
    }
  }
  ~AviSource() override {
    // Streams go first, as they were opened from the file handle deleted next.
    for (void* s : streams_) savids_close(s);
    savid_delete(h_);
  }
  const Container& container() const override { return c_; }
  int32_t next_frame(int track, Frame& out) override {
    void* s = stream(track);
    if (!s) return -2;
    // Each pass asks for a size, then fetches the chunk. One of 0 bytes starts another pass, and
    // out.pts and out.next_pts are overwritten, so the caller gets the times of the frame it
    // receives. The loop ends at a chunk with data or at a nonzero code, the end of the stream
    // included.
    for (;;) {
      uint32_t size = 0;
      int32_t rc = savids_get_frm(s, nullptr, 0, &size, nullptr, nullptr);
      if (rc != 0) return rc;
      out.data.resize(size);
      rc = savids_get_frm(s, out.data.data(), static_cast<int32_t>(size), &size, &out.pts, &out.next_pts);
      if (rc != 0) return rc;
      out.data.resize(size);
      // Empty chunks carry no frame (other readers of the format drop them too).
      if (size > 0) return 0;
    }
  }
  int32_t seek(int track, int64_t target, int64_t* actual) override {
    void* s = stream(track);
    if (!s) return -2;
    // Asks for a position at or before the target, and the caller learns through actual where the
    // stream landed.
    return savids_seek(s, &target, actual, SAVIDS_SEEK_AT_OR_BEFORE);
  }
  bool index(int track, std::vector<zen_idx_entry>& out) override {
    void* s = stream(track);
    uint32_t bytes = 0, count = 0;
    // The null test comes first, so the table is never asked of a stream that did not open. Unlike
    // in the ASF adapter the index belongs to the stream, so this call may open it.
    if (!s || savids_get_idx_table(s, nullptr, 0, &bytes, &count) != 0) return false;
    out.resize(count);
    return savids_get_idx_table(s, reinterpret_cast<uint8_t*>(out.data()), bytes, &bytes, &count) == 0;
  }

 private:
  void* stream(int track) {
    // Negative numbers are refused before the cast to an unsigned type, where they would become
    // large values.
    if (track < 0 || static_cast<size_t>(track) >= streams_.size()) return nullptr;
    // The handle is kept for later calls, so successive next_frame() calls go on in the same
    // stream and a seek affects the reads that follow it.
    if (!streams_[track]) streams_[track] = savids_open(h_, track, nullptr);
    return streams_[track];
  }

  void* h_;
  Container c_;
  std::vector<void*> streams_;
};

std::unique_ptr<Source> open_avi(const zen_host_io* io, int32_t* err) {
  zen_avi_info info{};
  void* h = savid_create(io, nullptr, &info, err);
  if (!h) return nullptr;
  // From here the source owns h and deletes it in its destructor; before this point a failed
  // create has left nothing but the error code in err.
  return std::make_unique<AviSource>(h, info);
}

const Registrar kAvi{{"avi", {"avi", "divx"}, &open_avi}};

}  // namespace
}  // namespace probe
