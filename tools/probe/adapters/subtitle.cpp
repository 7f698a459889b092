// zendra-probe adapter for the subtitle readers: one text track per stream.
#include <vector>

#include "family.h"
#include "zendra/subtitle.h"

namespace probe {
namespace {

// Lists the streams of a subtitle file as text tracks and reads their cues as frames.
// SubtitleSource holds the file object and, for each track, a Stream with its handle, end flag and
// buffer size. stream() opens the handle on first use; next_frame sets the end flag and seek
// clears it.
std::string language_text(uint32_t code) {
  std::string s;
  for (int i = 0; i < 3; ++i) {
    const char c = static_cast<char>(code >> (8 * i) & 0xFF);
    s.push_back(c >= 'a' && c <= 'z' ? c : '?');
  }
  return s;
}

class SubtitleSource final : public Source {
 public:
  SubtitleSource(void* h, const zen_sub_file_info& info) : h_(h) {
    c_.duration = static_cast<int64_t>(info.duration);
    c_.seekable = true;
    c_.params = {num("encoding", info.encoding)};
    for (uint32_t i = 0; i < info.stream_count; ++i) {
      zen_sub_stream_info si{};
      ssub_get_info(h_, static_cast<int32_t>(i), &si);
      Track t;
      t.kind = "text";
      t.media_type = info.format;
      t.codec_tag = info.format;
      t.tag_is_fourcc = false;
      t.params = {num("max_frame_size", si.max_frame_size), str("language", language_text(si.language))};
      c_.tracks.push_back(t);
      // The extra byte leaves room beyond the largest frame the reader announces.
      streams_.push_back({nullptr, false, static_cast<size_t>(si.max_frame_size) + 1});
    }
  }
  ~SubtitleSource() override {
    for (auto& s : streams_) ssubs_close(s.handle);
    ssub_delete(h_);
  }
  const Container& container() const override { return c_; }

  int32_t next_frame(int track, Frame& out) override {
    Stream* s = stream(track);
    if (!s) return -1;
    // The end may have come together with the last cue, so it is remembered and reported on this
    // later call.
    if (s->ended) return 1;
    out.data.assign(s->capacity, 0);
    int32_t size = 0;
    uint64_t start = 0, end = 0;
    int32_t rc = ssubs_get_frm(s->handle, out.data.data(), static_cast<int32_t>(out.data.size()), &size, &start, &end);
    if (rc == SSUB_ERR_BUF_SMALL && size >= 0) {  // cannot happen with max_frame_size + 1; be a careful host
      out.data.assign(static_cast<size_t>(size) + 1, 0);
      rc = ssubs_get_frm(s->handle, out.data.data(), static_cast<int32_t>(out.data.size()), &size, &start, &end);
    }
    if (rc < 0) return rc;
    if (rc == SSUB_END) {
      s->ended = true;
      if (size <= 0) return 1;  // no cue was left
    }
    // Cuts the zero-filled buffer to the cue's own length.
    out.data.resize(static_cast<size_t>(size));
    out.pts = static_cast<int64_t>(start);
    out.next_pts = static_cast<int64_t>(end);
    return 0;
  }

  int32_t seek(int track, int64_t target, int64_t* actual) override {
    Stream* s = stream(track);
    if (!s) return -1;
    // Cleared before the seek and whatever its result, so the next read asks the reader again.
    s->ended = false;
    const int32_t rc = ssubs_seek(s->handle, &target);
    if (actual) *actual = target;
    return rc;
  }

 private:
  struct Stream {
    void* handle;
    bool ended;
    size_t capacity;
  };
  // Returns null for a bad track number or a failed open. The pointer stays valid because streams_
  // no longer grows after the constructor.
  Stream* stream(int track) {
    if (track < 0 || static_cast<size_t>(track) >= streams_.size()) return nullptr;
    Stream& s = streams_[static_cast<size_t>(track)];
    if (!s.handle) s.handle = ssubs_open(h_, track);
    return s.handle ? &s : nullptr;
  }

  void* h_;
  Container c_;
  std::vector<Stream> streams_;
};

std::unique_ptr<Source> open_subtitle(const zen_host_io* io, int32_t* err) {
  zen_sub_file_info info{};
  void* h = ssub_create(io, nullptr, &info, err);
  if (!h) return nullptr;
  return std::make_unique<SubtitleSource>(h, info);
}

const Registrar kSubtitle{{"subtitle", {"srt", "smi", "sami", "ass", "ssa", "ttml", "dfxp", "sub"}, &open_subtitle}};

}  // namespace
}  // namespace probe
