// Index strategies: how an open stream finds its chunks and its key
// frames. Every strategy fills the same slots, so frame delivery and
// seeking are written once over them; a slot a strategy lacks answers
// kEmptySlot.
#pragma once

#include <cstdint>
#include <memory>

#include "avi/keypoints.h"
#include "avi/model.h"

namespace zen::avi {

enum class StrategyKind : uint32_t { kIdx1 = 0, kOdml = 1, kScan = 2, kSeekOnly = 3 };

inline constexpr int32_t kEmptySlot = -100;

class Strategy {
 public:
  explicit Strategy(StrategyKind kind) : kind(kind) {}
  virtual ~Strategy() = default;
  Strategy(const Strategy&) = delete;
  Strategy& operator=(const Strategy&) = delete;

  // Rewinds to the first frame; 0 or a negative code.
  virtual int32_t init(Stream& s) = 0;
  // Locates the next chunk of the stream: on success s.pending holds its
  // header and the stream's file stands at its payload.
  virtual int32_t next(Stream& s) = 0;
  // The key frame at or before target: the stream's file and the strategy
  // are positioned so that next returns it; *t receives its time.
  virtual int32_t seek_key(Stream& s, int64_t target, int64_t* t) = 0;
  virtual int32_t seek_forward(Stream&, int64_t, int64_t*) { return kEmptySlot; }
  virtual int32_t seek_backward(Stream&, int64_t, int64_t*) { return kEmptySlot; }
  virtual int64_t duration() { return 0; }

  // Where delivery stands, so that a seek that fails leaves it there.
  struct Mark {
    int64_t a = 0;
    int64_t b = 0;
    FrameClock clock;
    int range = -1;
  };
  virtual Mark mark() const = 0;
  virtual void restore(Stream& s, const Mark& m) = 0;
  // The strategy's own dump; the size needed is returned through *size.
  virtual int32_t dump(uint8_t* buf, uint32_t room, uint32_t* size) {
    *size = 0;
    (void)buf;
    (void)room;
    return -1;
  }

  // Base state.
  int current_range = -1;  // movi range being read, -1 = none yet
  HostFile own;            // the strategy's own handle (index readers)
  int64_t first_movi = 0;
  int64_t last_movi_end = 0;
  uint32_t largest_chunk = 0;
  int64_t cached_duration = 0;
  int64_t stream_duration = 0;
  StrategyKind kind;
  int64_t stop_pos = 0;  // scanning stops there when positive
  bool stepping = false;
  bool key_found = false;  // set by next: the chunk it located is a key frame
};

// Advances a clock by one chunk; an empty audio chunk carries no audio and
// leaves the clock where it is.
inline void advance_chunk(FrameClock& c, uint32_t kind, uint32_t size, int64_t* pts = nullptr, int64_t* end = nullptr) {
  if (kind == SAVID_KIND_AUDIO && size == 0) {
    if (pts) *pts = c.next;
    if (end) *end = c.next;
    return;
  }
  c.update(1, size, pts, end);
}

// Moves to the next movi range when pos has reached the end of the current
// one: 1 when pos has reached the stop position or the end of the last range,
// -4 when the seek fails, else 0 (pos may have moved to the next range).
int32_t validate_fpos(Stream& s, Strategy& st, int64_t& pos);

// The scan of the movi data from the stream file's position for the next
// chunk of the stream; with own_clock the strategy is the scanning one and
// its clock, key flag and key points are kept. 0 or -1 (end or failure).
int32_t scan_next(Stream& s, Strategy& st, bool own_clock);

// The scanning strategy (no index), the fallback of every other one.
std::unique_ptr<Strategy> make_scan(Stream& s);
// The idx1 strategies; nullptr when the file's idx1 cannot serve.
std::unique_ptr<Strategy> make_idx1(Stream& s);
std::unique_ptr<Strategy> make_idx1_seek_only(Stream& s);
// The OpenDML strategies; nullptr when the super index cannot serve.
std::unique_ptr<Strategy> make_odml(Stream& s);
std::unique_ptr<Strategy> make_odml_seek_only(Stream& s);


}  // namespace zen::avi
