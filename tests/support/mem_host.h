// An in-memory host I/O table for tests and fuzzers, with fault injection:
// failing opens, short reads, read errors from a position on, failing seeks.
#pragma once

#include <cstdint>
#include <functional>
#include <sstream>
#include <span>
#include <string>
#include <vector>

#include "zendra/zendra.h"

namespace zen::test {

class MemHost {
 public:
  MemHost() : MemHost(std::vector<uint8_t>{}) {}
  explicit MemHost(std::vector<uint8_t> data);
  explicit MemHost(std::span<const uint8_t> data) : MemHost(std::vector<uint8_t>(data.begin(), data.end())) {}
  explicit MemHost(const std::string& data) : MemHost(std::vector<uint8_t>(data.begin(), data.end())) {}
  MemHost(const MemHost&) = delete;
  MemHost& operator=(const MemHost&) = delete;

  // The table to hand to a create call; valid while this host lives.
  const zen_host_io* io() const { return &table_; }
  const std::vector<uint8_t>& data() const { return data_; }

  // Faults.
  int open_fail_after = -1;       // opens that succeed before every further open fails (-1: never)
  uint32_t max_read = UINT32_MAX;  // largest count one read delivers (short reads)
  int64_t read_error_at = -1;     // reads at or after this position return -1 (-1: never)
  int read_fail_after = -1;       // reads that succeed before every further read fails (-1: never)
  bool seek_fails = false;        // seek and skip return -1 and do not move
  bool get_size_fails = false;

  // What the library did.
  int opens = 0;
  int closes = 0;
  int reads = 0;
  std::vector<int64_t> seeks;  // every seek target
  std::vector<uint32_t> open_modes;
  int open_handles() const { return opens - closes; }

 private:
  struct Handle {
    MemHost* host;
    int64_t pos;
  };
  static MemHost* self(const zen_host_io* t);
  static void* do_open(const zen_host_io* t, uint32_t mode);
  static int32_t do_close(void* h);
  static int32_t do_read(void* h, void* buf, uint32_t n);
  static int32_t do_tell(void* h, int64_t* pos);
  static int32_t do_seek(void* h, const int64_t* pos);
  static int32_t do_skip(void* h, const int64_t* delta);
  static int32_t do_size(void* h, int64_t* size);

  std::vector<uint8_t> data_;
  zen_host_io table_{};
};

// Bytes of a file in the source tree (tests/data/...); empty when missing.
std::vector<uint8_t> read_file(const std::string& path);
// The path of a file under tests/data.
std::string data_path(const std::string& relative);

// Calls `row` with each line of a text table that is neither empty nor a
// comment (#), as a stream of its whitespace-separated fields.
void for_each_row(const std::string& path, const std::function<void(std::istringstream&)>& row);

// A time ffprobe did not report.
inline constexpr int64_t kRefNoTime = INT64_MIN;

// One packet of a reference list made by ffprobe (tests/tools/ffprobe_ref.py).
struct RefPacket {
  int stream;
  int64_t pts;  // 100 ns, truncated
  int64_t dts;
  int64_t duration;
  uint32_t size;
  bool key;
  std::string md5;
};
std::vector<RefPacket> read_ref(const std::string& path, int stream = -1);

std::string md5_hex(std::span<const uint8_t> bytes);

}  // namespace zen::test
