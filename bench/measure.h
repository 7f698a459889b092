// Timing, memory and output helpers shared by the benchmark programs
// (zen_bench for this library, av_bench for libavformat, and the raw read).
// Every program prints one line of key=value pairs per file; bench/table.py
// puts the lines side by side.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace bench {

inline double now_s() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Peak resident memory: the kernel's high-water mark, reset once the program
// has loaded and allocated its own buffers, so that the figure is what the
// reader under test adds on top of a process that already runs.
inline long status_kb(const char* key) {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long kb = -1;
  const size_t n = std::strlen(key);
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, key, n) == 0 && line[n] == ':') kb = std::strtol(line + n + 1, nullptr, 10);
  std::fclose(f);
  return kb;
}
inline void reset_peak_rss() {
  const int fd = ::open("/proc/self/clear_refs", O_WRONLY);
  if (fd >= 0) {
    [[maybe_unused]] const ssize_t w = ::write(fd, "5", 1);
    ::close(fd);
  }
}

inline int64_t file_size(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  const off_t end = ::lseek(fd, 0, SEEK_END);
  ::close(fd);
  return end;
}

// The raw read: the whole file through read() in 1 MiB blocks; seconds.
inline double raw_read_s(const char* path) {
  static std::vector<char> block(1 << 20);
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  const double t0 = now_s();
  while (::read(fd, block.data(), block.size()) > 0) {
  }
  const double t = now_s() - t0;
  ::close(fd);
  return t;
}

// Collects key=value pairs and prints them as one line.
class Line {
 public:
  explicit Line(const std::string& who) { add("who", who); }
  void add(const std::string& k, const std::string& v) { s_ += (s_.empty() ? "" : " ") + k + "=" + v; }
  void add(const std::string& k, double v) {
    char b[64];
    std::snprintf(b, sizeof b, "%.6g", v);
    add(k, std::string(b));
  }
  void print() const { std::printf("%s\n", s_.c_str()); }

 private:
  std::string s_;
};

inline std::string base_name(const std::string& p) {
  const size_t k = p.find_last_of('/');
  return k == std::string::npos ? p : p.substr(k + 1);
}

inline int runs_from_env() {
  const char* r = std::getenv("ZEN_BENCH_RUNS");
  const int n = r ? std::atoi(r) : 5;
  return n > 0 ? n : 5;
}

}  // namespace bench
