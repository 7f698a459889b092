// FLAC reader: the object behind a sflacfd_ handle and its steps.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "common/fal.h"
#include "common/tags.h"
#include "zendra/flac.h"

namespace zen::flac {

inline constexpr const fal::FalPolicy& kFal = fal::kFlac;
inline constexpr uint32_t kOpenHint = 4096;
inline constexpr uint32_t kRingSlack = 13;     // the ring holds a whole frame and this much more

// Frame headers met while a candidate frame waited for a confirming header.
// When the candidate is rejected, the next candidates in the same stretch are
// confirmed from here instead of by looking at the same bytes again, so a
// search over a stretch with no confirmed frame stays linear in its length.
// Positions are file positions; every offset in [cursor, to) has been looked
// at, and candidates must come in increasing order.
class HeaderIndex {
 public:
  // Frame kinds: sample rate code, channel count, sample size code.
  static constexpr size_t kKinds = 16 * 8 * 8;
  static constexpr size_t kMaxHits = size_t{1} << 20;

  bool covers(int64_t pos) const { return valid_ && pos >= cursor_ && pos < to_; }
  void reset(int64_t pos);
  void drop() { valid_ = false; }
  int64_t checked_to() const { return to_; }
  void checked_to(int64_t pos) {
    if (valid_ && pos > to_) to_ = pos;
  }
  // The first header of `kind` after pos that the index holds.
  std::optional<int64_t> next_of(size_t kind, int64_t pos);
  void add(size_t kind, int64_t pos);

 private:
  struct Hit {
    int64_t pos;
    int32_t next;  // the next hit of the same kind, or -1
  };
  bool valid_ = false;
  int64_t cursor_ = 0, to_ = 0;
  std::vector<Hit> hits_;
  std::array<int32_t, kKinds> first_{}, last_{};
};

struct Reader {
  uint32_t tag;
  zen_fal fal;
  zen_flac_info info;
  int64_t first_frame_pos;
  TagRecord tags;
  std::unique_ptr<uint8_t[]> config;  // SFLACFD_CONFIG_SIZE bytes once STREAMINFO was read
  bool have_streaminfo;
  HeaderIndex index;
};

// The file size, or -1 when the host cannot tell it.
int64_t file_size(Reader& r);

int32_t check_flac(zen_fal& f);
int32_t open(Reader& r, const zen_host_io* io, int64_t duration_hint);
void close(Reader& r);

// The next frame: its size (up to the next header of the same stream, or the
// end of the file) and its number.
int32_t find_frame(Reader& r, uint32_t* frame_size, uint64_t* frame_number);
// A piece of the maximum frame size at the read position, numbered 0.
int32_t find_piece(Reader& r, uint32_t* frame_size, uint64_t* frame_number);
int32_t find_prev_frame(Reader& r, uint64_t* frame_number);

int32_t next_frame(Reader& r, uint8_t* buf, uint32_t buf_size, uint32_t* size, int64_t* pts, int64_t* next_pts);
int32_t seek(Reader& r, int64_t target, int64_t* actual);

// The time at which frame n starts.
int64_t frame_time(const Reader& r, uint64_t n);

}  // namespace zen::flac
