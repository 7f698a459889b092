// zendra-probe adapter for the MP4 reader: one stream object per track,
// opened when the track is first read.
#include <vector>

#include "family.h"
#include "zendra/mp4.h"

namespace probe {
namespace {

// Wraps an MP4 file object and gives each track a stream object of its own. Tracks are described
// up front by describe(), which queries the file object by kind; samples are read later through
// the streams that stream() opens on demand. Once opened, a stream is kept until the destructor,
// so its position carries over from one next_frame or seek to the next.
class Mp4Source final : public Source {
 public:
  // h_ is set before the body runs, which matters because describe() already calls the reader with
  // it.
  Mp4Source(void* h, const smp4_info& info) : h_(h), streams_(info.track_count, nullptr) {
    c_.duration = info.duration;
    c_.seekable = info.seekable != 0;
    c_.tags = info.tags;
    c_.params = {num("stream_kind", info.stream_kind), num("regions", info.region_count)};
    for (uint32_t i = 0; i < info.track_count; ++i) c_.tracks.push_back(describe(static_cast<int32_t>(i), info));
  }
  ~Mp4Source() override {
    // The file object goes last, as the streams were opened from it.
    for (void* s : streams_) smp4fds_close(s);
    smp4fd_delete(h_);
  }
  const Container& container() const override { return c_; }

  int32_t next_frame(int track, Frame& out) override {
    void* s = stream(track);
    if (!s) return -2;
    uint32_t size = 0;
    // Size query; the same frame is then read by the second call. A nonzero code, the end
    // included, returns at once.
    int32_t rc = smp4fds_get_frm(s, nullptr, 0, &size, &out.pts, &out.next_pts);
    if (rc != 0) return rc;
    out.data.resize(size + 1);  // never NULL, even for an empty frame (NULL asks for the size)
    rc = smp4fds_get_frm(s, out.data.data(), size, &size, &out.pts, &out.next_pts);
    // Drops the spare byte again: a 100-byte frame is read into 101 bytes and leaves here with
    // 100.
    out.data.resize(size);
    return rc;
  }
  int32_t seek(int track, int64_t target, int64_t* actual) override {
    void* s = stream(track);
    if (!s) return -2;
    return smp4fds_seek(s, &target, actual, SMP4_SEEK_BEFORE);
  }
  // Two passes: count and byte size first, then the entries. When the second pass fails, the
  // result is false although out has already been resized.
  bool index(int track, std::vector<zen_idx_entry>& out) override {
    int32_t bytes = 0;
    uint32_t count = 0;
    if (smp4fd_get_idx_table(h_, track, nullptr, 0, &bytes, &count) != 0) return false;
    out.resize(count);
    return smp4fd_get_idx_table(h_, track, out.data(), bytes, &bytes, &count) == 0;
  }

 private:
  void* stream(int track) {
    if (track < 0 || static_cast<size_t>(track) >= streams_.size()) return nullptr;
    // Null after a failed open, so a later call gets another try.
    if (!streams_[track]) streams_[track] = smp4fds_open(h_, track, nullptr);
    return streams_[track];
  }

  Track describe(int32_t i, const smp4_info& info) {
    Track t;
    uint32_t cfg = 0;
    smp4fd_get_format(h_, i, nullptr, &cfg);
    t.codec_tag = info.codec_tag[i];
    // Values up to 0xFFFF are taken as numeric format tags, larger ones as fourccs.
    t.tag_is_fourcc = t.codec_tag > 0xFFFF;
    switch (info.kind[i]) {
      case SMP4_KIND_VIDEO: {
        smp4_info_vid v{};
        smp4fd_get_info_vid(h_, i, &v);
        t.kind = "video";
        t.media_type = v.media_type;
        t.params = {num("config", cfg),          num("width", v.width),
                    num("height", v.height),     num("samples", v.sample_count),
                    num("frame_rate", v.frame_rate), num("key_table", v.has_key_table),
                    num("rotation", v.rotation)};
        break;
      }
      case SMP4_KIND_AUDIO: {
        smp4_info_aud a{};
        smp4fd_get_info_aud(h_, i, &a);
        t.kind = "audio";
        t.media_type = a.media_type;
        t.params = {num("config", cfg), num("sample_rate", a.sample_rate), num("channels", a.channels),
                    num("bits_per_sample", a.bits_per_sample), str("language", a.language)};
        break;
      }
      case SMP4_KIND_TEXT: {
        smp4_info_txt x{};
        smp4fd_get_info_txt(h_, i, &x);
        t.kind = "text";
        t.media_type = x.media_type;
        t.params = {num("config", cfg), str("language", x.language)};
        break;
      }
      // Other kinds keep a media type of 0 and get no details but the duration, yet stay in the
      // list so that later tracks keep their numbers.
      default:
        t.kind = "other";
        break;
    }
    // This is the duration of the whole file, repeated for each track.
    t.params.push_back(num("duration", info.duration));
    return t;
  }

  void* h_;
  std::vector<void*> streams_;
  Container c_;
};

std::unique_ptr<Source> open_mp4(const zen_host_io* io, int32_t* err) {
  smp4_info info{};
  void* h = smp4fd_create(io, nullptr, &info, err);
  if (!h) return nullptr;
  return std::make_unique<Mp4Source>(h, info);
}

const Registrar kMp4{{"mp4", {"mp4", "m4a", "m4v", "3gp", "3g2", "mov"}, &open_mp4}};

}  // namespace
}  // namespace probe
