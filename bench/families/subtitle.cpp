/*
 * Reads subtitle files through a Reader of its own instead of a shared template. open creates the
 * file handle and Subtitle takes it over, opening every stream at once. next then reads one track
 * into that track's own buffer, and ended_ remembers which tracks are finished until a seek clears
 * the mark.
 */
#include "bench/reader.h"
#include "zendra/subtitle.h"

namespace bench {
namespace {

class Subtitle final : public Reader {
 public:
  explicit Subtitle(void* file, const zen_sub_file_info& info)
      : file_(file), duration_(static_cast<int64_t>(info.duration)) {
    // A stream that fails to open is still stored, as null, so that one index fits streams_,
    // buffers_ and ended_ alike.
    for (uint32_t t = 0; t < info.stream_count; ++t) {
      zen_sub_stream_info si{};
      ssub_get_info(file_, static_cast<int32_t>(t), &si);
      streams_.push_back(ssubs_open(file_, static_cast<int32_t>(t)));
      // A frame call clears the whole buffer it is given: a host hands it
      // one of the size the stream information names, not its video buffer.
      buffers_.emplace_back(size_t{si.max_frame_size} + 1);
    }
    ended_.assign(streams_.size(), false);
  }
  ~Subtitle() override {
    // Streams were opened from file_, so they are closed before it is deleted.
    for (void* s : streams_) ssubs_close(s);
    ssub_delete(file_);
  }
  int tracks() const override { return static_cast<int>(streams_.size()); }
  int64_t duration() const override { return duration_; }
  // The shared buffer argument is ignored. track is not checked and must be below tracks(); a null
  // stream gives -100, a finished one 1.
  int32_t next(int track, FrameBuffer&, Frame& f) override {
    void* s = streams_[track];
    FrameBuffer& buf = buffers_[track];
    if (!s) return -100;
    if (ended_[track]) return 1;
    const int32_t rc = read_growing(buf, SSUB_ERR_BUF_SMALL, f, [&](uint8_t* p, uint32_t n) {
      int32_t size = 0;
      uint64_t start = 0, end = 0;
      const int32_t r = ssubs_get_frm(s, p, static_cast<int32_t>(n), &size, &start, &end);
      f.size = size > 0 ? static_cast<uint32_t>(size) : 0;
      f.pts = static_cast<int64_t>(start);
      f.next_pts = static_cast<int64_t>(end);
      return r;
    });
    // With a cue of 20 bytes, this call returns 0 and the next one returns 1; with size 0 it
    // returns 1 at once.
    if (rc == SSUB_END) {  // the last cue may come with the end
      ended_[track] = true;
      return f.size > 0 ? 0 : 1;
    }
    return rc;
  }
  int32_t seek(int track, int64_t time) override {
    if (!streams_[track]) return -100;
    // Without this, next would keep returning 1 after a seek back from the end.
    ended_[track] = false;
    return ssubs_seek(streams_[track], &time);
  }

 private:
  void* file_;
  int64_t duration_;
  std::vector<void*> streams_;
  std::vector<bool> ended_;
  std::vector<FrameBuffer> buffers_;
};

std::unique_ptr<Reader> open(const zen_host_io* io) {
  zen_sub_file_info info{};
  int32_t err = 0;
  void* file = ssub_create(io, nullptr, &info, &err);
  if (!file) return nullptr;
  return std::make_unique<Subtitle>(file, info);
}

const Registrar kReg{{"subtitle", {"srt", "smi", "sami", "ssa", "ass", "ttml", "sub"}, &open}};

}  // namespace
}  // namespace bench
