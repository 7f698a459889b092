// The same measures as zen_bench, for libavformat: avformat_open_input over
// callback I/O of 4096-byte reads, an av_read_frame loop over the whole file,
// av_seek_frame to 10/50/90 % (backward, all streams) followed by one packet.
// Open is avformat_open_input alone (no avformat_find_stream_info, which
// would decode): the cheapest open libavformat offers.
//
//   av_bench FILE
extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include <cerrno>

#include "bench/measure.h"

namespace {

// The position is kept here because pread does not move the descriptor's own offset. Both
// callbacks get this structure as their opaque pointer.
struct Fd {
  int fd;
  int64_t pos;
  int64_t size;
};

// A short read is passed on as it is. End of file must be reported as AVERROR_EOF, not as 0 bytes.
int io_read(void* opaque, uint8_t* buf, int n) {
  auto* f = static_cast<Fd*>(opaque);
  ssize_t got;
  do {
    got = ::pread(f->fd, buf, static_cast<size_t>(n), f->pos);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return AVERROR(errno);
  if (got == 0) return AVERROR_EOF;
  f->pos += got;
  return static_cast<int>(got);
}
int64_t io_seek(void* opaque, int64_t offset, int whence) {
  auto* f = static_cast<Fd*>(opaque);
  // AVSEEK_FORCE is a flag that may be combined with whence, so it is masked off first.
  // AVSEEK_SIZE only asks for the size and leaves the position alone.
  switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE: return f->size;
    case SEEK_SET: f->pos = offset; break;
    case SEEK_CUR: f->pos += offset; break;
    case SEEK_END: f->pos = f->size + offset; break;
    default: return -1;
  }
  return f->pos;
}

// The I/O context holds the address of fd, so an Input must stay where it is once opened.
struct Input {
  Fd fd{};
  AVFormatContext* ctx = nullptr;
  AVIOContext* avio = nullptr;
  bool open(const char* path) {
    fd.fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd.fd < 0) return false;
    fd.size = ::lseek(fd.fd, 0, SEEK_END);
    constexpr int kBlock = 4096;
    auto* buf = static_cast<uint8_t*>(av_malloc(kBlock));
    avio = avio_alloc_context(buf, kBlock, 0, &fd, &io_read, nullptr, &io_seek);
    ctx = avformat_alloc_context();
    ctx->pb = avio;
    // Marks the I/O context as the caller's: avformat_close_input then leaves it for the
    // destructor to free.
    ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
    if (avformat_open_input(&ctx, nullptr, nullptr, nullptr) < 0) {
      // On failure avformat_open_input has already freed the context, so the destructor must not
      // close it again.
      ctx = nullptr;
      return false;
    }
    return true;
  }
  ~Input() {
    if (ctx) avformat_close_input(&ctx);
    if (avio) {
      // The buffer is freed through the context because libavformat may have replaced the one
      // allocated in open.
      av_freep(&avio->buffer);
      avio_context_free(&avio);
    }
    if (fd.fd >= 0) ::close(fd.fd);
  }
};

}  // namespace

int main(int argc, char** argv) {
  using namespace bench;
  if (argc != 2) {
    std::fprintf(stderr, "usage: av_bench FILE\n");
    return 2;
  }
  av_log_set_level(AV_LOG_QUIET);
  const char* path = argv[1];
  const int runs = runs_from_env();
  AVPacket* pkt = av_packet_alloc();
  // Resetting the peak before the base is read makes the VmHWM figure at the end cover the runs
  // below, not the start of the process.
  reset_peak_rss();
  const long rss_base = status_kb("VmRSS");

  std::vector<double> open_t, read_t, seek_t;
  uint64_t frames = 0, bytes = 0;
  int64_t duration = 0;
  {
    // Files without a stated duration (MP3, ADTS) get libavformat's estimate,
    // which needs the stream information; not part of any timed step.
    Input in;
    if (in.open(path) && (in.ctx->duration <= 0 || in.ctx->duration == AV_NOPTS_VALUE) &&
        avformat_find_stream_info(in.ctx, nullptr) >= 0)
      duration = in.ctx->duration;
  }
  for (int i = 0; i < runs; ++i) {
    Input in;
    const double t0 = now_s();
    const bool ok = in.open(path);
    const double t1 = now_s();
    if (!ok) {
      std::printf("who=av file=%s failed=open\n", base_name(path).c_str());
      return 1;
    }
    open_t.push_back(t1 - t0);
    // A duration stated by the file replaces the estimate made above.
    if (in.ctx->duration > 0 && in.ctx->duration != AV_NOPTS_VALUE) duration = in.ctx->duration;  // AV_TIME_BASE units
  }
  for (int i = 0; i < runs; ++i) {
    Input in;
    in.open(path);
    // Reset for each run, so the totals printed are those of one pass over the file. The open
    // stays outside the timer.
    frames = bytes = 0;
    const double t0 = now_s();
    while (av_read_frame(in.ctx, pkt) >= 0) {
      ++frames;
      bytes += static_cast<uint64_t>(pkt->size);
      av_packet_unref(pkt);
    }
    read_t.push_back(now_s() - t0);
  }
  for (int i = 0; i < runs; ++i) {
    Input in;
    in.open(path);
    const double t0 = now_s();
    for (int pct : {10, 50, 90}) {
      // Stream -1 means the target is in AV_TIME_BASE units: for a 60-second file the targets are
      // 6, 30 and 54 seconds. Dividing before multiplying keeps the intermediate value small.
      av_seek_frame(in.ctx, -1, duration / 100 * pct, AVSEEK_FLAG_BACKWARD);
      if (av_read_frame(in.ctx, pkt) >= 0) av_packet_unref(pkt);
    }
    // Three seeks are timed together, each with the packet read after it, so the figure kept is
    // the mean of one.
    seek_t.push_back((now_s() - t0) / 3);
  }
  av_packet_free(&pkt);

  const double rs = median(read_t);
  const int64_t size = file_size(path);
  Line line("av");
  line.add("file", base_name(path));
  line.add("size", static_cast<double>(size));
  line.add("duration_s", duration / 1e6);
  line.add("open_us", median(open_t) * 1e6);
  line.add("read_s", rs);
  line.add("mbps", size / 1e6 / rs);
  line.add("frames", static_cast<double>(frames));
  line.add("fps", frames / rs);
  line.add("frame_bytes", static_cast<double>(bytes));
  line.add("seek_us", median(seek_t) * 1e6);
  line.add("rss_peak_kb", static_cast<double>(status_kb("VmHWM")));
  line.add("rss_base_kb", static_cast<double>(rss_base));
  line.print();
  return 0;
}
