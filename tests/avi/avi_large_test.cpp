// An AVI of more than 1 GB with an AVIX RIFF, laid out as ffmpeg writes
// one (OpenDML super index, a standard index per RIFF, idx1 for the first
// RIFF only). The file is virtual: its frames are generated on each read,
// so nothing of that size is kept in memory or on disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "tests/avi/avi_builder.h"
#include "tests/avi/avi_util.h"

namespace zen::avi::test {
namespace {

// Lays out a two-RIFF AVI of 1100 one-megabyte frames and runs the reader over it in each of three
// index modes. make_large works out the positions first, then appends the byte runs and frames in
// that same order to a VirtualFile, which answers reads from stored bytes or by generating frame
// content. VirtualHost offers that file to the reader through the zen_host_io callbacks. A frame
// carries its own number in its payload, so the test can tell which frame came back from a
// sequential read or after a seek.
constexpr uint32_t kFrameSize = 1u << 20;
// 1100 chunks of 8 + 1,048,576 bytes come to 1,153,442,400, above the 1 GiB the test asserts yet
// within the 32-bit offsets the indexes store.
constexpr uint32_t kFrames = 1100;
// A multiple of kKeyEvery (40 * 25), so the AVIX part opens on a key frame.
constexpr uint32_t kFirstRiffFrames = 1000;
constexpr uint32_t kKeyEvery = 25;

// A file made of explicit byte runs and generated video chunks.
class VirtualFile {
 public:
  void bytes(const Buf& b) { segs_.push_back({size_, static_cast<int64_t>(b.size()), b, -1}); size_ += static_cast<int64_t>(b.size()); }
  // The chunk header position of the frame.
  int64_t frame(uint32_t index) {
    const int64_t at = size_;
    // No content is stored: an index of 0 or more makes read() generate the chunk header and
    // payload.
    segs_.push_back({size_, 8 + int64_t{kFrameSize}, {}, static_cast<int64_t>(index)});
    size_ += 8 + kFrameSize;
    return at;
  }
  int64_t size() const { return size_; }
  void patch32(int64_t pos, uint32_t v) {
    for (Seg& s : segs_)
      if (s.index < 0 && pos >= s.start && pos + 4 <= s.start + s.len) set32(s.data, static_cast<size_t>(pos - s.start), v);
  }

  // Copies across segment borders. The count is short at the end of the file, and 0 for a negative
  // pos or one past the end.
  size_t read(int64_t pos, uint8_t* out, size_t n) const {
    size_t done = 0;
    // Appends start at size_, so segs_ is sorted and has no gaps. The search finds the first
    // segment starting after pos; the one before it holds pos.
    auto it = std::upper_bound(segs_.begin(), segs_.end(), pos, [](int64_t p, const Seg& s) { return p < s.start; });
    if (it == segs_.begin()) return 0;
    --it;
    while (done < n && it != segs_.end()) {
      const int64_t off = pos - it->start;
      if (off < 0 || off >= it->len) break;
      const size_t take = static_cast<size_t>(std::min<int64_t>(it->len - off, static_cast<int64_t>(n - done)));
      if (it->index < 0) {
        std::memcpy(out + done, it->data.data() + off, take);
      } else {
        fill_frame(static_cast<uint32_t>(it->index), off, out + done, take);
      }
      done += take;
      pos += static_cast<int64_t>(take);
      ++it;
    }
    return done;
  }

  // The chunk header, an MPEG-4 VOP header (intra every kKeyEvery frames),
  // then the frame number.
  static std::array<uint8_t, 13> frame_head(uint32_t index) {
    // The size is little-endian and leaves out these 8 header bytes. After the start code 00 00 01
    // B6, the top two bits give the coding type: 00 is intra, 01 (0x40) is predicted.
    return {'0', '0', 'd', 'c', kFrameSize & 0xFF, (kFrameSize >> 8) & 0xFF, (kFrameSize >> 16) & 0xFF, kFrameSize >> 24,
            0, 0, 1, 0xB6, static_cast<uint8_t>(index % kKeyEvery == 0 ? 0x00 : 0x40)};
  }

 private:
  struct Seg {
    int64_t start;
    int64_t len;
    Buf data;
    int64_t index;  // frame number, or -1 for explicit bytes
  };
  // Works from any offset in the chunk, so split reads give the same bytes as one long read. Bytes
  // 0-7 are the chunk header, 8-12 the VOP header, 13-16 the frame number, and the rest is 0xAA.
  // Without the chunk header the number sits at payload bytes 5-8, where frame_number() looks for
  // it.
  static void fill_frame(uint32_t index, int64_t off, uint8_t* out, size_t n) {
    uint8_t head[17];
    const auto h = frame_head(index);
    std::memcpy(head, h.data(), h.size());
    for (int k = 0; k < 4; ++k) head[13 + k] = static_cast<uint8_t>(index >> (8 * k));
    size_t i = 0;
    for (; i < n && off + static_cast<int64_t>(i) < static_cast<int64_t>(sizeof head); ++i) out[i] = head[off + i];
    if (i < n) std::memset(out + i, 0xAA, n - i);
  }
  std::vector<Seg> segs_;
  int64_t size_ = 0;
};

// Keeps a reference to the file, which must outlive it, and stores its own address in io_.host12,
// so it must stay in place while the table is in use.
class VirtualHost {
 public:
  explicit VirtualHost(const VirtualFile& f) : file_(f) {
    // Only open receives the table; the other callbacks get just the handle, which therefore
    // carries the host pointer along with its own read position.
    io_.open = [](const zen_host_io* t, uint32_t) -> void* { return new Handle{static_cast<VirtualHost*>(t->host12), 0}; };
    io_.close = [](void* h) -> int32_t {
      auto* x = static_cast<Handle*>(h);
      --x->host->open_;
      delete x;
      return 0;
    };
    io_.read = [](void* h, void* buf, uint32_t n) -> int32_t {
      auto* x = static_cast<Handle*>(h);
      const size_t got = x->host->file_.read(x->pos, static_cast<uint8_t*>(buf), n);
      // Moves by what was copied, not by n, so the position stops at the end of the file.
      x->pos += static_cast<int64_t>(got);
      return static_cast<int32_t>(got);
    };
    io_.tell = [](void* h, int64_t* p) -> int32_t {
      *p = static_cast<Handle*>(h)->pos;
      return 0;
    };
    io_.seek = [](void* h, const int64_t* p) -> int32_t {
      if (*p < 0) return -1;
      static_cast<Handle*>(h)->pos = *p;
      return 0;
    };
    io_.skip = [](void* h, const int64_t* d) -> int32_t {
      static_cast<Handle*>(h)->pos += *d;
      return 0;
    };
    io_.get_size = [](void* h, int64_t* s) -> int32_t {
      *s = static_cast<Handle*>(h)->host->file_.size();
      return 0;
    };
    io_.host12 = this;
  }
  const zen_host_io* io() const { return &io_; }

 private:
  struct Handle {
    VirtualHost* host;
    int64_t pos;
  };
  const VirtualFile& file_;
  zen_host_io io_{};
  int open_ = 0;
};

// Makes only the 12 bytes ahead of a list's content. make_large passes size 0 and patches it at
// offset 4 of the header once the list's end is known.
Buf list_header(const char* type, uint32_t size) {
  Buf b;
  putfcc(b, "LIST");
  put32(b, size);
  putfcc(b, type);
  return b;
}

// Standard index of frames [first, last) whose headers sit at pos[].
Buf std_index(const std::vector<int64_t>& pos, uint32_t first, uint32_t last) {
  Buf body;
  // Two 32-bit words per entry, then sub-type 0 and type 1, an index of chunks.
  put16(body, 2);
  body.push_back(0);
  body.push_back(1);
  put32(body, last - first);
  putfcc(body, "00dc");
  put64(body, 0);  // base 0: offsets are file positions
  put32(body, 0);
  for (uint32_t i = first; i < last; ++i) {
    // Points at the payload, past the 8-byte chunk header. The top bit of the size marks a frame
    // that is not a key frame: frame 25 stores 0x00100000, frame 26 0x80100000.
    put32(body, static_cast<uint32_t>(pos[i] + 8));
    put32(body, kFrameSize | (i % kKeyEvery == 0 ? 0 : 0x80000000u));
  }
  return chunk("ix00", body);
}

VirtualFile make_large() {
  VirtualFile v;
  // Headers, with room for a two-entry super index.
  Buf avih;
  for (uint32_t x : {40000u, 0u, 0u, 0x10u, kFrames, 0u, 1u, kFrameSize, 64u, 48u, 0u, 0u, 0u, 0u}) put32(avih, x);
  Buf strh;
  putfcc(strh, "vids");
  putfcc(strh, "XVID");
  // Scale 1 and rate 25 give 40 ms a frame, the 400,000 units of 100 ns that the test expects.
  for (uint32_t x : {0u, 0u, 0u, 1u, 25u, 0u, kFrames, kFrameSize, 0u, 0u}) put32(strh, x);
  for (int i = 0; i < 4; ++i) put16(strh, 0);
  Buf strl = chunk("strh", strh);
  Buf strf = chunk("strf", bitmap_info(64, 48, "XVID"));
  strl.insert(strl.end(), strf.begin(), strf.end());
  const size_t indx_in_strl = strl.size() + 8;
  // Zeros hold the place of 24 header bytes and two 16-byte entries, the same 56 bytes that super
  // has when it is copied in.
  Buf indx = chunk("indx", Buf(24 + 2 * 16, 0));
  strl.insert(strl.end(), indx.begin(), indx.end());
  Buf hdrl = chunk("avih", avih);
  const size_t strl_in_hdrl = hdrl.size() + 12;
  Buf l = list("strl", strl);
  hdrl.insert(hdrl.end(), l.begin(), l.end());
  Buf head;
  putfcc(head, "RIFF");
  put32(head, 0);
  putfcc(head, "AVI ");
  // Adds up the nesting: the RIFF header, the 12-byte hdrl list header, the strl content within
  // hdrl, and the indx payload within strl.
  const size_t indx_pos = head.size() + 12 + strl_in_hdrl + indx_in_strl;
  Buf h = list("hdrl", hdrl);
  head.insert(head.end(), h.begin(), h.end());
  const size_t movi1 = head.size();
  Buf mh = list_header("movi", 0);
  head.insert(head.end(), mh.begin(), mh.end());
  std::vector<int64_t> pos(kFrames);
  // RIFF 1: the header bytes are patched once every position is known.
  Buf super;
  put16(super, 4);
  super.push_back(0);
  super.push_back(0);
  put32(super, 2);
  putfcc(super, "00dc");
  for (int i = 0; i < 3; ++i) put32(super, 0);
  // The frames of RIFF 1 start right after the header bytes.
  int64_t at = static_cast<int64_t>(head.size());
  for (uint32_t i = 0; i < kFirstRiffFrames; ++i, at += 8 + kFrameSize) pos[i] = at;
  const Buf ix1 = std_index(pos, 0, kFirstRiffFrames);
  const int64_t ix1_at = at;
  at += static_cast<int64_t>(ix1.size());
  // The ix00 chunk counts as part of the movi list; idx1 comes after it.
  const int64_t movi1_end = at;
  Buf idx1;
  for (uint32_t i = 0; i < kFirstRiffFrames; ++i) {
    putfcc(idx1, "00dc");
    put32(idx1, i % kKeyEvery == 0 ? 0x10 : 0);
    // Counted from the movi tag at movi1 + 8 and aimed at the chunk header, not the payload, so
    // frame 0 gets 4.
    put32(idx1, static_cast<uint32_t>(pos[i] - static_cast<int64_t>(movi1 + 8)));
    put32(idx1, kFrameSize);
  }
  const Buf idx1_chunk = chunk("idx1", idx1);
  at += static_cast<int64_t>(idx1_chunk.size());
  const int64_t riff1_end = at;
  Buf riff2;
  putfcc(riff2, "RIFF");
  put32(riff2, 0);
  putfcc(riff2, "AVIX");
  Buf mh2 = list_header("movi", 0);
  riff2.insert(riff2.end(), mh2.begin(), mh2.end());
  at += static_cast<int64_t>(riff2.size());
  const int64_t movi2_payload = at;
  for (uint32_t i = kFirstRiffFrames; i < kFrames; ++i, at += 8 + kFrameSize) pos[i] = at;
  const Buf ix2 = std_index(pos, kFirstRiffFrames, kFrames);
  const int64_t ix2_at = at;
  at += static_cast<int64_t>(ix2.size());
  const int64_t end = at;

  // An entry holds the index chunk's file position, its size and the number of frames it covers.
  put64(super, static_cast<uint64_t>(ix1_at));
  put32(super, static_cast<uint32_t>(ix1.size()));
  put32(super, kFirstRiffFrames);
  put64(super, static_cast<uint64_t>(ix2_at));
  put32(super, static_cast<uint32_t>(ix2.size()));
  put32(super, kFrames - kFirstRiffFrames);
  std::memcpy(head.data() + indx_pos, super.data(), super.size());
  set32(head, 4, static_cast<uint32_t>(riff1_end - 8));
  set32(head, movi1 + 4, static_cast<uint32_t>(movi1_end - static_cast<int64_t>(movi1) - 8));
  set32(riff2, 4, static_cast<uint32_t>(end - riff1_end - 8));
  // Offset 16 is the size field of the movi list; the 4 adds the movi tag, which lies before
  // movi2_payload.
  set32(riff2, 16, static_cast<uint32_t>(end - movi2_payload + 4));

  // The appends must follow the order in which at was advanced, or the indexes would point at the
  // wrong bytes.
  v.bytes(head);
  for (uint32_t i = 0; i < kFirstRiffFrames; ++i) v.frame(i);
  v.bytes(ix1);
  v.bytes(idx1_chunk);
  v.bytes(riff2);
  for (uint32_t i = kFirstRiffFrames; i < kFrames; ++i) v.frame(i);
  v.bytes(ix2);
  return v;
}

// A head too short to hold the number gives UINT32_MAX, which matches no frame index.
uint32_t frame_number(const Got& g) {
  return g.head.size() >= 9 ? uint32_t{g.head[5]} | uint32_t{g.head[6]} << 8 | uint32_t{g.head[7]} << 16 |
                                  uint32_t{g.head[8]} << 24
                            : UINT32_MAX;
}

TEST(AviLarge, AvixFileOverOneGigabytePlaysAndSeeksInEveryMode) {
  const VirtualFile file = make_large();
  ASSERT_GT(file.size(), int64_t{1} << 30);
  VirtualHost host(file);
  for (uint32_t mode : {SAVID_MODE_FULL_INDEX, SAVID_MODE_SEEK_INDEX, SAVID_MODE_NO_INDEX}) {
    AviFile a(host.io(), mode);
    ASSERT_NE(a.f, nullptr) << "mode " << mode << " err " << a.err;
    EXPECT_EQ(a.info.duration, int64_t{kFrames} * 400'000);
    EXPECT_EQ(a.info.seekable, 3u);  // every stream has an OpenDML index
    ASSERT_GE(a.info.region_count, 3);
    EXPECT_EQ(a.info.regions[0].kind, ZEN_REGION_MEDIA);
    EXPECT_EQ(a.info.regions[1].kind, ZEN_REGION_MEDIA);  // the AVIX movi list
    void* s = savids_open(a.f, 0, nullptr);
    ASSERT_NE(s, nullptr);
    int32_t rc = 0;
    // The limit leaves room for the call that returns SAVIDS_END and for surplus frames to show
    // up. Hashing is off to spare an MD5 over 1 GB in each mode.
    const auto all = read_all(s, kFrames + 10, &rc, false);
    EXPECT_EQ(rc, SAVIDS_END);
    ASSERT_EQ(all.size(), kFrames) << "mode " << mode;
    for (uint32_t i = 0; i < kFrames; ++i) {
      ASSERT_EQ(all[i].size, kFrameSize);
      ASSERT_EQ(frame_number(all[i]), i) << "mode " << mode;
      ASSERT_EQ(all[i].pts, int64_t{i} * 400'000);
    }
    // A seek into the AVIX part lands on its key frame.
    int64_t t = 1082 * 400'000LL + 1, actual = -1;
    // The target is one unit past the start of frame 1082. 1082 / 25 is 43 whole intervals, so the
    // key frame is 43 * 25 = 1075.
    ASSERT_EQ(savids_seek(s, &t, &actual, SAVIDS_SEEK_AT_OR_BEFORE), 0) << "mode " << mode;
    EXPECT_EQ(actual, 1075 * 400'000LL);
    const auto next = read_all(s, 2);
    ASSERT_EQ(next.size(), 2u);
    EXPECT_EQ(frame_number(next[0]), 1075u);
    EXPECT_EQ(frame_number(next[1]), 1076u);
    EXPECT_EQ(next[0].pts, actual);
    savids_close(s);
    if (mode == SAVID_MODE_FULL_INDEX) {
      uint32_t bytes = 0, count = 0;
      // The first call has no buffer and asks for the byte size and entry count; the second fills
      // the table. 1100 / 25 gives 44 entries.
      ASSERT_EQ(savid_get_idx_table(a.f, 0, nullptr, 0, &bytes, &count), 0);
      ASSERT_EQ(count, kFrames / kKeyEvery);
      std::vector<zen_idx_entry> table(count);
      ASSERT_EQ(savid_get_idx_table(a.f, 0, reinterpret_cast<uint8_t*>(table.data()), bytes, &bytes, &count), 0);
      for (uint32_t k = 0; k < count; ++k) {
        EXPECT_EQ(table[k].number, k * kKeyEvery);
        EXPECT_EQ(table[k].time, int64_t{k} * kKeyEvery * 400'000);
      }
      int64_t interval = 0;
      ASSERT_EQ(savid_get_keyfrm_avg_interval(a.f, 0, &interval), 0);
      // 25 frames of 400,000 units make 10,000,000, or one second; the tolerance is one frame.
      EXPECT_NEAR(static_cast<double>(interval), 10'000'000.0, 400'000.0);
    }
  }
}

}  // namespace
}  // namespace zen::avi::test
