// In-process benchmark of this library's readers, driven like a host through
// the families' C interfaces and a host I/O table over a file descriptor.
//
//   zen_bench FILE        the family picked by the extension
//   zen_bench --raw FILE  a raw read of the file in 1 MiB blocks
//
// Prints one line: open (create, every track's information and
// configuration, a stream per track), reading every frame of every track in
// time order, a seek to 10/50/90 % of the duration on every track followed by
// one frame of each, and the peak resident memory. Each measure is the median
// of ZEN_BENCH_RUNS runs (5).
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "bench/measure.h"
#include "bench/reader.h"

namespace bench {

std::vector<Family>& families() {
  static std::vector<Family> all;
  return all;
}

namespace {

// ---- Host I/O table over a file descriptor ---------------------------------
// The handle keeps its own position, so that a read is one pread() and tell,
// seek and skip make no system call at all.
struct Counters {
  uint64_t opens = 0, reads = 0, bytes = 0, seeks = 0;
};
Counters g_io;

struct FdHandle {
  int fd;
  int64_t pos;
  int64_t size;
};

void* fd_open(const zen_host_io* table, uint32_t) {
  if (!table || !table->path) return nullptr;
  const int fd = ::open(table->path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return nullptr;
  }
  ++g_io.opens;
  return new FdHandle{fd, 0, static_cast<int64_t>(st.st_size)};
}
int32_t fd_close(void* h) {
  auto* f = static_cast<FdHandle*>(h);
  ::close(f->fd);
  delete f;
  return 0;
}
int32_t fd_read(void* h, void* buf, uint32_t n) {
  auto* f = static_cast<FdHandle*>(h);
  ++g_io.reads;
  ssize_t got;
  do {
    got = ::pread(f->fd, buf, std::min<uint32_t>(n, INT32_MAX), f->pos);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) return got < 0 ? -1 : 0;
  f->pos += got;
  g_io.bytes += static_cast<uint64_t>(got);
  return static_cast<int32_t>(got);
}
int32_t fd_tell(void* h, int64_t* pos) {
  *pos = static_cast<FdHandle*>(h)->pos;
  return 0;
}
int32_t fd_seek(void* h, const int64_t* pos) {
  if (*pos < 0) return -1;
  ++g_io.seeks;
  static_cast<FdHandle*>(h)->pos = *pos;
  return 0;
}
int32_t fd_skip(void* h, const int64_t* delta) {
  auto* f = static_cast<FdHandle*>(h);
  if (f->pos + *delta < 0) return -1;
  ++g_io.seeks;
  f->pos += *delta;
  return 0;
}
int32_t fd_size(void* h, int64_t* size) {
  *size = static_cast<FdHandle*>(h)->size;
  return 0;
}

zen_host_io make_table(const char* path) {
  zen_host_io io{};
  io.open = &fd_open;
  io.close = &fd_close;
  io.read = &fd_read;
  io.tell = &fd_tell;
  io.seek = &fd_seek;
  io.skip = &fd_skip;
  io.get_size = &fd_size;
  io.path = path;
  return io;
}

const Family* family_for(const std::string& path) {
  const size_t dot = path.find_last_of('.');
  if (dot == std::string::npos) return nullptr;
  std::string ext = path.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const Family& f : families())
    for (const std::string& e : f.extensions)
      if (e == ext) return &f;
  return nullptr;
}

// Every frame of every track, the track whose next frame starts first going
// next, as a player interleaves them.
struct ReadResult {
  uint64_t frames = 0, bytes = 0;
  int32_t error = 0;
};
ReadResult read_all(Reader& r, FrameBuffer& buf, std::vector<uint32_t>* sizes = nullptr) {
  ReadResult out;
  const int n = r.tracks();
  std::vector<int64_t> next(n, INT64_MIN);
  std::vector<bool> done(n, false);
  for (;;) {
    int pick = -1;
    for (int t = 0; t < n; ++t)
      if (!done[t] && (pick < 0 || next[t] < next[pick])) pick = t;
    if (pick < 0) break;
    Frame f;
    const int32_t rc = r.next(pick, buf, f);
    if (rc != 0) {
      if (rc < 0 && !out.error) out.error = rc;
      done[pick] = true;
      continue;
    }
    ++out.frames;
    out.bytes += f.size;
    if (sizes) sizes->push_back(f.size);
    next[pick] = f.pts;
  }
  return out;
}

// The floor of any reader that makes one host read per frame: one pread()
// per frame of that frame's size, one after the other through the file,
// into the same buffer, with nothing parsed.
double frame_reads_s(const char* path, const std::vector<uint32_t>& sizes, FrameBuffer& buf) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  const double t0 = now_s();
  off_t pos = 0;
  for (const uint32_t n : sizes) {
    const ssize_t got = ::pread(fd, buf.data(), std::min(n, buf.capacity()), pos);
    if (got <= 0) break;
    pos += got;
  }
  const double t = now_s() - t0;
  ::close(fd);
  return t;
}

int run_raw(const char* path, int runs) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) t.push_back(raw_read_s(path));
  const double s = median(t);
  const int64_t size = file_size(path);
  Line line("raw");
  line.add("file", base_name(path));
  line.add("size", static_cast<double>(size));
  line.add("read_s", s);
  line.add("mbps", size / 1e6 / s);
  line.print();
  return 0;
}

int run_family(const char* path, int runs) {
  const std::string name = base_name(path);
  const Family* fam = family_for(path);
  if (!fam) {
    std::printf("who=zen file=%s skipped=no-reader-for-this-extension\n", name.c_str());
    return 0;
  }
  const zen_host_io io = make_table(path);
  FrameBuffer buf;
  std::fill(buf.bytes.begin(), buf.bytes.end(), 0);  // resident before the peak is reset
  raw_read_s(path);                                   // so is the raw read's block
  reset_peak_rss();
  const long rss_base = status_kb("VmRSS");

  std::vector<double> open_t, read_t, seek_t;
  ReadResult last;
  Counters io_last;
  int64_t duration = 0;
  int tracks = 0;
  for (int i = 0; i < runs; ++i) {
    const double t0 = now_s();
    auto r = fam->open(&io);
    const double t1 = now_s();
    if (!r) {
      std::printf("who=zen file=%s family=%s failed=open\n", name.c_str(), fam->name.c_str());
      return 1;
    }
    open_t.push_back(t1 - t0);
    duration = r->duration();
    tracks = r->tracks();
  }
  // The raw read runs beside each read of the frames, so that the ratio
  // compares two figures taken under the same load.
  std::vector<double> raw_t;
  for (int i = 0; i < runs; ++i) {
    raw_t.push_back(raw_read_s(path));
    auto r = fam->open(&io);
    g_io = {};
    const double t0 = now_s();
    last = read_all(*r, buf);
    read_t.push_back(now_s() - t0);
    io_last = g_io;
  }
  for (int i = 0; i < runs; ++i) {
    auto r = fam->open(&io);
    const double t0 = now_s();
    for (int pct : {10, 50, 90}) {
      for (int t = 0; t < r->tracks(); ++t) {
        r->seek(t, duration / 100 * pct);
        Frame f;
        r->next(t, buf, f);
      }
    }
    seek_t.push_back((now_s() - t0) / 3);
  }

  // The memory figure is taken before the frame sizes are recorded for the
  // floor of one read per frame (their list is the benchmark's, not the reader's).
  const long rss_peak = status_kb("VmHWM");
  std::vector<uint32_t> sizes;
  {
    auto r = fam->open(&io);
    read_all(*r, buf, &sizes);
  }
  std::vector<double> floor_t;
  for (int i = 0; i < runs; ++i) floor_t.push_back(frame_reads_s(path, sizes, buf));

  const double rs = median(read_t);
  const int64_t size = file_size(path);
  Line line("zen");
  line.add("file", name);
  line.add("family", fam->name);
  line.add("size", static_cast<double>(size));
  line.add("tracks", tracks);
  line.add("duration_s", duration / 1e7);
  line.add("open_us", median(open_t) * 1e6);
  line.add("read_s", rs);
  line.add("mbps", size / 1e6 / rs);
  line.add("raw_mbps", size / 1e6 / median(raw_t));
  line.add("frame_reads_mbps", size / 1e6 / median(floor_t));
  line.add("frames", static_cast<double>(last.frames));
  line.add("fps", last.frames / rs);
  line.add("frame_bytes", static_cast<double>(last.bytes));
  line.add("seek_us", median(seek_t) * 1e6);
  line.add("rss_peak_kb", static_cast<double>(rss_peak));
  line.add("rss_base_kb", static_cast<double>(rss_base));
  line.add("host_reads", static_cast<double>(io_last.reads));
  line.add("host_seeks", static_cast<double>(io_last.seeks));
  line.add("host_bytes", static_cast<double>(io_last.bytes));
  if (last.error) line.add("read_error", last.error);
  line.print();
  return 0;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  const int runs = bench::runs_from_env();
  if (argc == 3 && std::string(argv[1]) == "--raw") return bench::run_raw(argv[2], runs);
  if (argc == 2 && std::string(argv[1]) == "--families") {
    for (const auto& f : bench::families()) std::printf("%s\n", f.name.c_str());
    return 0;
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: zen_bench FILE | --raw FILE | --families\n");
    return 2;
  }
  return bench::run_family(argv[1], runs);
}
