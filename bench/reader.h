// What the in-process benchmark needs from a reader family: one adapter per
// family (families/<name>.cpp) drives the family's C interface the way a host
// does and registers itself; a family whose folder is absent is not built.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zendra/zendra.h"

namespace bench {

// The frame buffer a host hands to every frame call: it grows when a reader
// reports a larger frame and is never shrunk.
struct FrameBuffer {
  explicit FrameBuffer(size_t size = 1 << 20) : bytes(size) {}
  std::vector<uint8_t> bytes;
  uint8_t* data() { return bytes.data(); }
  uint32_t capacity() const { return static_cast<uint32_t>(bytes.size()); }
  void grow(uint32_t size) {
    if (size > bytes.size()) bytes.resize(size);
  }
};

struct Frame {
  uint32_t size = 0;
  int64_t pts = 0;
  int64_t next_pts = 0;
};

// A file opened the way a player opens it: created, every track's
// information and configuration asked for, a stream opened per track.
class Reader {
 public:
  virtual ~Reader() = default;
  virtual int tracks() const = 0;
  virtual int64_t duration() const = 0;
  // 0 with a frame, 1 at the end, a negative code on failure.
  virtual int32_t next(int track, FrameBuffer& buf, Frame& out) = 0;
  // Seeks one track to a time (100 ns) at or before it.
  virtual int32_t seek(int track, int64_t time) = 0;
};

struct Family {
  std::string name;
  std::vector<std::string> extensions;  // lower case, without the dot
  std::unique_ptr<Reader> (*open)(const zen_host_io* io);
};

std::vector<Family>& families();

struct Registrar {
  explicit Registrar(Family f) { families().push_back(std::move(f)); }
};

// Calls get_frm with the buffer; when the reader reports a larger frame
// (its too-small code), grows the buffer to the reported size and calls once more.
template <typename Call>
int32_t read_growing(FrameBuffer& buf, int32_t too_small, Frame& out, Call call) {
  int32_t rc = call(buf.data(), buf.capacity());
  if (rc == too_small && out.size > buf.capacity()) {
    buf.grow(out.size);
    rc = call(buf.data(), buf.capacity());
  }
  return rc;
}

}  // namespace bench

namespace bench {

// get_frm of the readers whose buffer and frame sizes are signed, with the
// unsigned sizes of the other single-stream readers.
template <auto GetFrm>
int32_t signed_sizes(void* h, uint8_t* p, uint32_t n, uint32_t* size, int64_t* pts, int64_t* next_pts) {
  int32_t s = 0;
  const int32_t rc = GetFrm(h, p, std::min<uint32_t>(n, INT32_MAX), &s, pts, next_pts);
  *size = s > 0 ? static_cast<uint32_t>(s) : 0;
  return rc;
}

// The single-stream audio readers share one shape: create, get_frm, seek,
// delete. Api supplies the family's functions and codes.
template <typename Api>
class SingleStream final : public Reader {
 public:
  SingleStream(void* h, int64_t duration) : h_(h), duration_(duration) {}
  ~SingleStream() override { Api::close(h_); }
  int tracks() const override { return 1; }
  int64_t duration() const override { return duration_; }
  int32_t next(int, FrameBuffer& buf, Frame& f) override {
    for (;;) {
      const int32_t rc = read_growing(buf, Api::kTooSmall, f, [&](uint8_t* p, uint32_t n) {
        return Api::get_frm(h_, p, n, &f.size, &f.pts, &f.next_pts);
      });
      if (rc != Api::kSkipped) return rc;  // the reader skipped an oversized frame: go on
    }
  }
  int32_t seek(int, int64_t time) override {
    int64_t actual = 0;
    return Api::seek(h_, &time, &actual);
  }

 private:
  void* h_;
  int64_t duration_;
};

// Asks for a configuration the way a player does: its size, then its bytes.
template <typename Size, typename Get>
void ask_config(Get get) {
  Size size = 0;
  get(nullptr, &size);
  if (size <= 0) return;
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  get(bytes.data(), &size);
}

// The multi-track containers share one shape: a file created with its
// information, every track's configuration and information asked for, a
// stream opened per track, frames and seeks per stream. Api supplies the
// family's functions, codes and information record.
template <typename Api>
class MultiStream final : public Reader {
 public:
  MultiStream(void* file, const typename Api::Info& info) : file_(file), duration_(Api::duration(info)) {
    for (int32_t t = 0; t < Api::tracks(info); ++t) {
      Api::describe(file_, t, info);
      streams_.push_back(Api::open_stream(file_, t));
    }
  }
  ~MultiStream() override {
    for (void* s : streams_)
      if (s) Api::close_stream(s);
    Api::close(file_);
  }
  int tracks() const override { return static_cast<int>(streams_.size()); }
  int64_t duration() const override { return duration_; }
  int32_t next(int track, FrameBuffer& buf, Frame& f) override {
    void* s = streams_[track];
    if (!s) return -100;
    for (;;) {
      const int32_t rc = read_growing(buf, Api::kTooSmall, f,
                                      [&](uint8_t* p, uint32_t n) { return Api::get_frm(s, p, n, f); });
      if (!Api::passed_over(rc, f)) return rc;  // an empty frame carries nothing: the next one
    }
  }
  int32_t seek(int track, int64_t time) override { return streams_[track] ? Api::seek(streams_[track], time) : -100; }

  static std::unique_ptr<Reader> open(const zen_host_io* io) {
    typename Api::Info info{};
    void* file = Api::create(io, info);
    if (!file) return nullptr;
    return std::make_unique<MultiStream>(file, info);
  }

 private:
  void* file_;
  int64_t duration_;
  std::vector<void*> streams_;
};

}  // namespace bench
