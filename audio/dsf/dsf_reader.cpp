/*
 * Reads DSF files: open requires a DSD chunk, then a fmt chunk, then looks for the first data
 * chunk, and finally tries the ID3v2 tag at the offset the DSD chunk gave. The read_ functions
 * fill r.info and the data bounds and are also called one at a time from the C interface. Playing
 * works on the host file's position: next_piece copies stored bytes unchanged from there, and seek
 * moves it to a block boundary. Sizes and times rest on values that read_fmt_chunk has checked.
 */
#include "audio/dsf/dsf_reader.h"

#include <algorithm>
#include <vector>

#include "audio/id3/id3v2.h"
#include "common/checked.h"
#include "common/chunk_walk.h"
#include "common/cursor.h"
#include "common/host_reader.h"
#include "common/time.h"

namespace zen::dsf {
namespace {

constexpr uint32_t kFmt = fourcc("fmt ");
constexpr uint32_t kData = fourcc("data");
constexpr uint32_t kDsd = fourcc("DSD ");
constexpr uint64_t kMaxId3Item = uint64_t{16} << 20;  // the largest ID3 frame held in memory

// ID3v2 bytes read through the host from a position on.
class HostSource final : public id3::V2Source {
 public:
  explicit HostSource(HostReader& r) : r_(r) {}
  // The span points into buf_ and holds only until the next take. It may be shorter than n at the
  // end of the file, and it is empty for a frame over the limit, which is skipped so that parsing
  // can go on behind it.
  std::span<const uint8_t> take(uint32_t n) override {
    const uint64_t have = std::min<uint64_t>(n, r_.left_in_file());
    if (have > kMaxId3Item) {
      r_.skip(have);
      return {};
    }
    buf_.resize(static_cast<size_t>(have));
    if (!r_.read(buf_.data(), buf_.size())) buf_.clear();
    return buf_;
  }
  void skip(uint64_t n) override { r_.skip(std::min(n, r_.left_in_file())); }
  // Steps back after the read, so the byte is still there for the next take; -1 means there was
  // none.
  int peek() override {
    uint8_t b = 0;
    const uint64_t pos = r_.pos();
    if (!r_.read(&b, 1)) return -1;
    r_.seek(pos);
    return b;
  }

 private:
  HostReader& r_;
  std::vector<uint8_t> buf_;
};

uint64_t host_size(Reader& r) {
  int64_t s = 0;
  return r.file.size(s) && s > 0 ? static_cast<uint64_t>(s) : 0;
}

// One chunk header at pos and its payload (at most `max` bytes of it).
struct ChunkAt {
  Chunk c;
  Payload p;
};
// Uses a reader of its own, so a caller in the middle of a chunk walk keeps its own. The payload
// may come out shorter than max, and callers must test its size.
WalkResult read_at(Reader& r, uint64_t pos, uint64_t max, ChunkAt& out) {
  HostReader hr(&r.io, r.file.handle());
  hr.seek(pos);
  const WalkResult rc = read_chunk_header(hr, host_size(r), kDsfChunk, out.c);
  if (failed(rc)) return rc;
  return read_payload(hr, std::min(out.c.payload_size, max), {}, out.p);
}

}  // namespace

int64_t time_of(const Reader& r, uint64_t pos) {
  const uint64_t bits_per_second = uint64_t{r.info.sampling_frequency} * r.info.channels;
  return muldiv(static_cast<int64_t>(pos), 8 * kUnitsPerSecond, static_cast<int64_t>(bits_per_second));
}

int32_t read_dsd_chunk(Reader& r, uint64_t pos) {
  ChunkAt ch;
  if (failed(read_at(r, pos, kDsdPayload, ch)) || ch.c.fcc != kDsd || ch.p.size() < kDsdPayload)
    return SDSFFD_ERR_NOT_DSF;
  ByteCursor c = ch.p.cursor();
  // The two values are stored in this order. The second is where read_id3v2 later looks for the
  // tag.
  r.info.file_size = c.u64le();
  r.info.metadata_offset = c.u64le();
  return SDSFFD_OK;
}

int32_t read_fmt_chunk(Reader& r, uint64_t pos) {
  ChunkAt ch;
  if (failed(read_at(r, pos, kFmtPayload, ch)) || ch.c.fcc != kFmt || ch.p.size() < kFmtPayload)
    return SDSFFD_ERR_NOT_DSF;
  ByteCursor c = ch.p.cursor();
  zen_dsf_info& in = r.info;
  in.fmt_id = kFmt;
  in.fmt_size = ch.c.size;
  in.format_version = c.u32le();
  in.format_id = c.u32le();
  in.channel_type = c.u32le();
  in.channels = c.u32le();
  in.sampling_frequency = c.u32le();
  in.bits_per_sample = c.u32le();
  in.sample_count = c.u64le();
  const uint32_t block_per_channel = c.u32le();
  // These limits also protect later divisions: seek divides by r.block, and the times by rate and
  // channels.
  if (in.channels < 1 || in.channels > 2 || in.sampling_frequency == 0 ||
      in.sampling_frequency > SDSFFD_MAX_RATE || in.bits_per_sample != 1 || block_per_channel == 0)
    return SDSFFD_ERR_FORMAT;
  // One block of every channel together: 4096 bytes per channel in stereo make 8192.
  r.block = uint64_t{block_per_channel} * in.channels;
  // Nonzero once a valid fmt chunk has been read; next_piece refuses to run while it is 0.
  in.bytes_per_unit = double(in.sampling_frequency) / 8 * in.channels / double(kUnitsPerSecond);
  // Integer division drops the part second: 7000000 samples at 2822400 Hz count as 2 seconds.
  const uint64_t seconds = in.sample_count / in.sampling_frequency;
  in.duration = sat_mul_u(kUnitsPerSecond, seconds);
  return SDSFFD_OK;
}

int32_t read_data_chunk(Reader& r, uint64_t pos) {
  HostReader hr(&r.io, r.file.handle());
  hr.seek(pos);
  Chunk c;
  if (failed(read_chunk_header(hr, host_size(r), kDsfChunk, c)) || c.fcc != kData) return SDSFFD_ERR_NOT_DSF;
  // A data chunk that claims more than the file holds plays what is there.
  r.data_start = c.payload;
  r.data_end = c.payload + c.payload_size;
  r.info.data_size = c.payload_size;
  return SDSFFD_OK;
}

int32_t read_id3v2(Reader& r) {
  const uint64_t at = r.info.metadata_offset;
  // An offset of 0 means that the file has no tag.
  if (at == 0 || at >= host_size(r)) return SDSFFD_ERR_FORMAT;
  int64_t saved = 0;
  const bool have_pos = r.file.tell(saved);
  HostReader hr(&r.io, r.file.handle(), true);  // many small frame headers: read ahead
  hr.seek(at);
  HostSource src(hr);
  const bool read = id3::parse_v2(src, r.tags, id3::kDsfV2) == id3::V2Result::kOk;
  // The tag lies away from the sound data, so the old position comes back whether or not the parse
  // worked; otherwise playing would go on from inside the tag.
  if (have_pos) r.file.seek(saved);
  return read ? SDSFFD_ID3_READ : SDSFFD_ERR_FORMAT;
}

int32_t open(Reader& r, const zen_host_io* io) {
  if (!io || !io->open) return SDSFFD_ERR_HOST;
  r.io = *io;
  if (!r.file.open(&r.io, ZEN_OPEN_MAIN)) return SDSFFD_ERR_HOST;
  r.info.codec_tag = kCodecDsd;
  // The chunks in their order: "DSD ", "fmt ", then the first "data".
  HostReader hr(&r.io, r.file.handle());
  int index = 0;
  // Starts as an error, so a file in which the walk meets no chunk at all is refused.
  int32_t rc = SDSFFD_ERR_NOT_DSF;
  const WalkResult walk = walk_chunks(hr, 0, host_size(r), kDsfChunk, {}, [&](const Chunk& c, ChunkBody&) {
    // The first two chunks are fixed by place, and their read functions check the ids. From the
    // third on, anything but data is skipped.
    switch (index++) {
      case 0: rc = read_dsd_chunk(r, c.start); break;
      case 1: rc = read_fmt_chunk(r, c.start); break;
      default:
        if (c.fcc != kData) return Step::kNext;
        rc = read_data_chunk(r, c.start);
        return rc < 0 ? Step::kFail : Step::kStop;
    }
    return rc < 0 ? Step::kFail : Step::kNext;
  });
  if (rc < 0) return rc;
  if (walk != WalkResult::kStopped) return SDSFFD_ERR_NOT_DSF;  // no data chunk
  // The result is dropped on purpose: a missing or broken tag doesn't keep the file from playing.
  read_id3v2(r);
  r.info.tags = r.tags.record();
  r.info.flag = 1;
  if (!r.file.seek(static_cast<int64_t>(r.data_start))) return SDSFFD_ERR_NOT_DSF;
  return SDSFFD_OK;
}

void close(Reader& r) {
  r.file.close();
  r.tags.clear();
}

int32_t next_piece(Reader& r, uint8_t* buf, int32_t buf_size, int32_t* size, int64_t* pts, int64_t* next_pts) {
  if (!buf || buf_size <= 0 || r.info.bytes_per_unit == 0) return SDSFFD_ERR_HANDLE;
  int64_t p = 0;
  if (!r.file.tell(p)) return SDSFFD_ERR_HOST;
  uint64_t pos = static_cast<uint64_t>(std::max<int64_t>(p, 0));
  if (pos < r.data_start || pos > r.data_end) {
    // Moved outside the data by a caller of the text helpers: back inside.
    pos = std::clamp(pos, r.data_start, r.data_end);
    if (!r.file.seek(static_cast<int64_t>(pos))) return SDSFFD_ERR_HOST;
  }
  // The caller's buffer sets the size of a piece, and the bytes go straight into it in their
  // stored layout.
  const size_t want = static_cast<size_t>(std::min<uint64_t>(uint64_t(buf_size), r.data_end - pos));
  const size_t got = r.file.read_some(buf, want);
  int64_t after = 0;
  if (!r.file.tell(after)) return SDSFFD_ERR_HOST;
  if (size) *size = static_cast<int32_t>(got);
  if (pts) *pts = time_of(r, pos);
  if (next_pts) *next_pts = time_of(r, static_cast<uint64_t>(std::max<int64_t>(after, 0)));
  // END comes with the last bytes and not after them, so *size must be used even then.
  return (pos + got >= r.data_end || got < static_cast<size_t>(buf_size)) ? SDSFFD_END : SDSFFD_OK;
}

int32_t seek(Reader& r, int64_t target, int64_t* actual) {
  // A target past the duration leaves the position where it was.
  if (target > r.info.duration) return SDSFFD_END;
  target = std::max<int64_t>(target, 0);
  const uint64_t bits_per_second = uint64_t{r.info.sampling_frequency} * r.info.channels;
  const uint64_t b = static_cast<uint64_t>(muldiv(target, static_cast<int64_t>(bits_per_second), 8 * kUnitsPerSecond));
  // Channels are stored block after block, so playing can only restart on a block boundary, and
  // the nearest one is taken. With r.block 8192, b = 20000 goes down to 16384 (3616 over), while
  // 21000 goes up to 24576 (4616 over, more than half).
  uint64_t offset = b / r.block * r.block;
  if (b - offset > r.block / 2) offset += r.block;
  const uint64_t pos = std::min(r.data_start + offset, r.data_end);
  if (!r.file.seek(static_cast<int64_t>(pos))) return SDSFFD_ERR_HOST;
  if (actual) *actual = time_of(r, pos);
  return SDSFFD_OK;
}

}  // namespace zen::dsf
