// The legacy idx1 index: 16-byte entries {ckid, flags, offset, size},
// read through a buffered record reader.
#pragma once

#include <cstdint>
#include <vector>

#include "avi/strategy.h"

namespace zen::avi {

struct Idx1Entry {
  uint32_t ckid = 0;
  uint32_t flags = 0;
  uint32_t offset = 0;
  uint32_t size = 0;
};

// Reads the entries through a host file, 32 KiB at a time.
class RecordReader {
 public:
  static constexpr uint32_t kRecords = 32768 / kIdx1Entry;
  // restore: put the file back where it was after each read (a file shared
  // with frame delivery).
  void reset(HostFile* h, int64_t start, uint32_t count, bool restore) {
    h_ = h;
    start_ = start;
    count_ = count;
    restore_ = restore;
    first_ = loaded_ = 0;
    buf_.resize(size_t{kRecords} * kIdx1Entry);
  }
  uint32_t count() const { return count_; }
  // Entry n, from the block in memory when it holds it.
  bool get(uint32_t n, Idx1Entry& e) {
    if (n - first_ >= loaded_ && !load(n)) return false;  // (below first_ wraps around)
    const Bytes b(buf_.data() + size_t{n - first_} * kIdx1Entry, kIdx1Entry);
    e = {load_le32(b, 0), load_le32(b, 4), load_le32(b, 8), load_le32(b, 12)};
    return true;
  }

 private:
  // Reads the block that starts at entry n.
  bool load(uint32_t n);

  HostFile* h_ = nullptr;
  int64_t start_ = 0;
  uint32_t count_ = 0;
  bool restore_ = false;
  uint32_t first_ = 0, loaded_ = 0;
  std::vector<uint8_t> buf_;
};

// The duration of one chunk on a clock (0 for an empty audio chunk).
int64_t chunk_step(const FrameClock& c, uint32_t kind, uint32_t size);

// What both idx1 strategies share.
class Idx1Base {
 public:
  void setup(const File& f);
  int64_t chunk_pos(const Idx1Entry& e) const;
  static bool header_matches(HostFile& h, const Idx1Entry& e, int64_t pos, bool need_size_only);
  bool entry_is_key(Stream& s, const Idx1Entry& e, uint32_t n, int64_t t, int64_t last);
  int32_t dump_state(const zen_mblk* list, uint8_t* buf, uint32_t room, uint32_t* size);

  RecordReader reader_;
  bool absolute = false;
  int64_t first_movi_ = 0;
  int64_t idx1_pos_ = 0;
  uint32_t idx1_size_ = 0;
};

}  // namespace zen::avi
