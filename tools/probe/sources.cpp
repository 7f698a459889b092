// The two shapes of reader behind the probe's adapters: single-track audio
// readers and container readers with a stream per track.
#include <vector>

#include "family.h"

namespace probe {
namespace {

// The buffer is one byte longer than the frame, so that a frame of size 0
// is still read into a buffer (a NULL buffer is a size query).
void fit(Frame& out, uint32_t size) { out.data.resize(size_t{size} + 1); }

// Owns the reader and destroys it with itself. There is just one reading position, so a seek
// applies to the next frame read whatever track number was passed.
class SingleTrackSource final : public Source {
 public:
  SingleTrackSource(void* reader, const SingleTrackCalls& calls, Container c)
      : reader_(reader), calls_(calls), c_(std::move(c)) {}
  ~SingleTrackSource() override { calls_.destroy(reader_); }
  const Container& container() const override { return c_; }

  int32_t next_frame(int track, Frame& out) override {
    // Any other track counts as already at its end, not as an error.
    if (track != 0) return 1;
    for (;;) {
      uint32_t size = 0;
      // The call without a buffer only asks for the size; the second call fetches the bytes.
      int32_t rc = calls_.get_frm(reader_, nullptr, 0, &size, &out.pts, &out.next_pts);
      if (rc != 0) return rc;
      fit(out, size);
      rc = calls_.get_frm(reader_, out.data.data(), size, &size, &out.pts, &out.next_pts);
      out.data.resize(rc == 0 ? size : 0);
      // A frame refused with the passed_over code is skipped and the next one tried; 0 means the
      // reader has no such code.
      if (rc == 0 || calls_.passed_over == 0 || rc != calls_.passed_over) return rc;
    }
  }
  int32_t seek(int, int64_t target, int64_t* actual) override { return calls_.seek(reader_, &target, actual); }

 private:
  void* reader_;
  SingleTrackCalls calls_;
  Container c_;
};

// Owns the file and the streams opened from it. Each stream keeps its own handle, so tracks are
// read independently.
class MultiTrackSource final : public Source {
 public:
  MultiTrackSource(void* file, const MultiTrackCalls& calls, Container c)
      : file_(file), calls_(calls), c_(std::move(c)), streams_(c_.tracks.size(), nullptr) {}
  ~MultiTrackSource() override {
    // Streams go first, while the file they were opened from still exists.
    for (void* s : streams_)
      if (s) calls_.close_stream(s);
    calls_.destroy(file_);
  }
  const Container& container() const override { return c_; }

  int32_t next_frame(int track, Frame& out) override {
    void* s = stream(track);
    // Negative, so callers treat it as a failure and not as the end of the track.
    if (!s) return -2;
    uint32_t size = 0;
    int32_t rc = calls_.frame_size(s, &size, &out.pts, &out.next_pts);
    if (rc != 0) return rc;
    fit(out, size);
    rc = calls_.read_frame(s, out.data.data(), size, &size, &out.pts, &out.next_pts);
    out.data.resize(rc == 0 ? size : 0);
    return rc;
  }
  int32_t seek(int track, int64_t target, int64_t* actual) override {
    void* s = stream(track);
    if (!s) return -2;
    return calls_.seek(s, target, actual);
  }
  bool index(int track, std::vector<zen_idx_entry>& out) override {
    return calls_.index && calls_.index(file_, track, out);
  }

 private:
  void* stream(int track) {
    if (track < 0 || static_cast<size_t>(track) >= streams_.size()) return nullptr;
    // Opened on first use, so unread tracks cost nothing; a failed open stays null and is tried
    // again on the next call.
    if (!streams_[track]) streams_[track] = calls_.open_stream(file_, track);
    return streams_[track];
  }

  void* file_;
  MultiTrackCalls calls_;
  // Must stay declared before streams_, whose size is taken from c_ during construction.
  Container c_;
  std::vector<void*> streams_;
};

}  // namespace

std::unique_ptr<Source> single_track_source(void* reader, const SingleTrackCalls& calls, Container c) {
  return std::make_unique<SingleTrackSource>(reader, calls, std::move(c));
}

std::unique_ptr<Source> multi_track_source(void* file, const MultiTrackCalls& calls, Container c) {
  return std::make_unique<MultiTrackSource>(file, calls, std::move(c));
}

}  // namespace probe
