// Seek points of the stream audio readers: (time, file position) pairs kept
// during playback, one every 5 seconds, in chained blocks of 128.
#pragma once

#include <cstdint>
#include <optional>

namespace zen {

struct SeekPoint {
  int64_t time;
  int64_t pos;
};

class SeekPointList {
 public:
  static constexpr int kBlockPoints = 128;
  static constexpr int64_t kInterval = 50'000'000;  // 5 s

  struct Block {
    int64_t time[kBlockPoints];
    int64_t pos[kBlockPoints];
    Block* next;
    int32_t count;
  };
  using BlockAlloc = Block* (*)();

  // Not explicit, so that a reader object holding a list can be made with T{}.
  SeekPointList() : alloc_(&default_alloc) {}
  explicit SeekPointList(BlockAlloc alloc) : alloc_(alloc) {}
  ~SeekPointList() { clear(); }
  SeekPointList(const SeekPointList&) = delete;
  SeekPointList& operator=(const SeekPointList&) = delete;

  // Stores a point and moves the next point time on by 5 s. When a new block
  // cannot be allocated the point is dropped and the next time stays.
  bool add(int64_t time, int64_t pos);
  // During playback: adds a point when the list is being built and the
  // frame's time has reached the next point time.
  void note_frame(int64_t time, int64_t pos) {
    if (building_ && time >= next_time_) add(time, pos);
  }
  // The last point at or before target, if any.
  std::optional<SeekPoint> find(int64_t target) const;
  // The last point stored.
  std::optional<SeekPoint> last() const;

  void clear();
  bool empty() const { return first_ == nullptr || first_->count == 0; }
  int64_t next_time() const { return next_time_; }
  void set_next_time(int64_t t) { next_time_ = t; }
  bool building() const { return building_; }
  void set_building(bool b) { building_ = b; }
  int64_t size() const;

 private:
  static Block* default_alloc();

  BlockAlloc alloc_;
  Block* first_ = nullptr;
  Block* last_ = nullptr;
  int64_t next_time_ = 0;
  bool building_ = true;
};

}  // namespace zen
