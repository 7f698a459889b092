// The MP4 stream object: windowed readers over a track's sample tables and
// the cursor that walks the samples.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "common/checked.h"
#include "mp4/file.h"
#include "common/host_handle.h"

namespace zen::mp4 {

inline constexpr uint32_t kWindowBytes = 1024;
// The largest sample handed out. A sample that claims more, or more than the
// file holds from its offset on, is malformed.
inline constexpr uint32_t kMaxSampleBytes = 64u << 20;

// Small samples of a track that lie next to each other are read together,
// in one host read of at most this many bytes, and handed out from memory.
inline constexpr uint32_t kReadAheadBytes = 64u << 10;
// Samples above this size go straight into the host's buffer.
inline constexpr uint32_t kReadAheadSample = 8u << 10;

// One converted table entry: chunk offsets and sample sizes use `a`;
// time-to-sample entries {count a, delta b}; sample-to-chunk entries
// {first chunk a (0-based), samples per chunk b, description index c}.
struct Entry {
  uint64_t a = 0;
  uint32_t b = 0, c = 0;
};

// Reads one table strictly in order through a window of at most 1,024 bytes,
// over a host handle of its own.
class TableReader {
 public:
  bool open(const zen_host_io* io, const TableDesc& d);
  bool active() const { return file_.valid(); }
  uint32_t count() const { return d_.count; }
  uint32_t index() const { return next_; }
  // 0 with the next entry, 1 past the last entry, -1 on a read failure.
  int32_t next(Entry& e);
  // Makes entry i the next one read.
  bool seek(uint32_t i);
  // The entry k places after the next one, when the window holds it already
  // (nothing is read, nothing moves).
  bool peek(uint32_t k, Entry& e) const;
  void close() { file_.close(); }

 private:
  bool refill();
  Entry convert(uint32_t at) const;
  TableDesc d_{};
  uint32_t window_entries_ = 0;
  std::array<uint8_t, kWindowBytes> window_{};
  uint32_t have_ = 0;  // entries in the window
  uint32_t at_ = 0;    // next entry of the window
  uint32_t next_ = 0;  // table index of the next entry
  int64_t file_pos_ = -1;  // where the handle is, -1 unknown
  HostHandle file_;
};

struct StscEntry {
  uint32_t first_chunk = 0, per_chunk = 0, description = 0;
};

struct Cursor {
  int64_t time = 0;
  int64_t duration = 0;
  uint32_t stsc_consumed = 0;
  uint32_t chunk_left = 0;
  uint32_t run_left = 0;
  uint32_t sample = 0;
  uint32_t next_chunk = 0;
  int64_t offset = 0;
  uint32_t size = 0;
  StscEntry cur_stsc, next_stsc;
  uint64_t chunk_offset = 0;
  uint32_t description = 0;
  bool description_changed = false;
};

// Bytes of the file read ahead by the stream: samples of its own track that
// follow one another, so that each is then handed out without a host call.
class ReadAhead {
 public:
  // The n bytes at pos when they are held, else nullptr.
  const uint8_t* find(int64_t pos, uint32_t n) const {
    if (len_ == 0 || pos < start_) return nullptr;
    const uint64_t off = static_cast<uint64_t>(pos - start_);
    return off <= len_ && n <= len_ - off ? bytes_.get() + off : nullptr;
  }
  // The buffer of kReadAheadBytes (allocated on first use; nullptr when
  // memory runs out), emptied for a new fill.
  uint8_t* reserve();
  void hold(int64_t start, uint32_t len) { start_ = start, len_ = len; }

 private:
  std::unique_ptr<uint8_t[]> bytes_;
  int64_t start_ = 0;
  uint32_t len_ = 0;
};

// One sample of a track fragment's run; zero where the run leaves a field out.
struct RunEntry {
  uint32_t duration = 0, size = 0, flags = 0, cto = 0;
};

// The encryption of one sample: its IV and its subsamples {clear, protected}.
struct SampleCrypto {
  std::array<uint8_t, 16> iv{};
  std::vector<std::pair<uint16_t, uint32_t>> subsamples;
};

// What the fragment walk learnt of the current fragment of the stream's
// track, and the cursor over its run.
struct Fragment {
  bool mdat_seen = false, tfhd_seen = false;
  uint32_t sequence = 0;
  int64_t moof_start = 0, moof_end = 0;
  // tfhd
  uint32_t track_id = UINT32_MAX;
  uint32_t tfhd_flags = 0;
  uint64_t base_offset = 0;
  uint32_t description = 0, def_duration = 0, def_size = 0, def_flags = 0;
  // trun
  uint32_t run_flags = 0;
  uint32_t run_count = 0;
  int32_t data_offset = 0;
  uint32_t first_flags = 0;
  std::vector<RunEntry> run;  // empty when the run carries no per-sample fields
  bool tfdt_seen = false;
  uint64_t tfdt = 0;  // base media decode time (track timescale)
  int64_t mdat_pos = 0, mdat_end = 0;
  // cursor
  uint64_t decode_time = 0;  // track timescale
  uint64_t duration = 0;
  uint32_t size = 0;
  uint32_t left = 0;   // samples left in the run
  uint32_t index = 0;  // of the current sample in the run
  int64_t next_pos = 0;
  bool need_sample = true;
  // encryption
  std::array<uint8_t, 3> scheme{};
  uint8_t iv_size = 0;
  std::array<uint8_t, 16> key_id{};
  std::vector<SampleCrypto> crypto;
};

}  // namespace zen::mp4

struct smp4f_stream {
  uint32_t tag = 0;
  smp4f_stream* self = nullptr;
  zen::mp4::Track track;  // the stream's own copy
  const smp4f_file* file = nullptr;
  zen::HostHandle data;
  int64_t data_pos = -1;  // position of the data handle, -1 unknown
  int64_t file_size = 0;  // as the walk saw it
  zen::mp4::Cursor cur;
  zen_host_io io{};
  zen::mp4::TableReader stsc, stco, stts, stsz;
  zen::mp4::ReadAhead ahead;
  std::vector<uint8_t> moof;  // the payload of the last moof walked, read in one piece
  int64_t moof_at = 0;        // its file position
  bool need_position = true;
  uint32_t seek_kind = 2;
  zen::mp4::Fragment frag;
  int64_t movie_part_end = 0;  // where the samples of the movie's own tables end (100 ns)
  int32_t (*get_frm)(void*, uint8_t*, uint32_t, uint32_t*, int64_t*, int64_t*) = nullptr;
  int32_t (*seek)(void*, int64_t*, int64_t*, int32_t) = nullptr;
};

namespace zen::mp4 {
using Stream = ::smp4f_stream;

int32_t init(Stream& s);
void deinit(Stream& s);
int32_t start(Stream& s);
int32_t sample_offset(Stream& s);
int32_t sample_next(Stream& s);
int32_t sample_data(Stream& s, uint8_t* buf, uint32_t buf_size, uint32_t* size, int64_t* pts, int64_t* next_pts);
int32_t sample_key_data(Stream& s, uint8_t* out, uint32_t nal_length_size);
int32_t h264_frm_read(HostHandle& f, uint8_t* buf, uint32_t sample_size, uint32_t buf_size, uint32_t nal_length_size,
                      uint32_t* out_size);
int32_t seek_core(Stream& s, uint32_t sample);
int32_t seek_keyfrm(Stream& s, int32_t mode);
int32_t seek_stss(Stream& s, int64_t* target, std::span<const uint32_t> sync);
int32_t seek_nostss(Stream& s, int64_t* target);
int32_t get_frm_mp4(Stream& s, uint8_t* buf, uint32_t buf_size, uint32_t* size, int64_t* pts, int64_t* next_pts);
int32_t seek_mp4(Stream& s, int64_t* target, int64_t* actual, int32_t mode);
// Opens a stream on a track of a plain file; nullptr with the code in *err.
// What tells a movie-table stream from a fragmented one at open: its frame
// and seek functions and the step that positions it at its first sample.
struct StreamKind {
  int32_t (*get_frm)(void*, uint8_t*, uint32_t, uint32_t*, int64_t*, int64_t*);
  int32_t (*seek)(void*, int64_t*, int64_t*, int32_t);
  bool (*start)(Stream&);
};
// Opens a stream of either kind on a track of the file.
Stream* open_stream(const File& f, int32_t track, int32_t* err, const StreamKind& kind);
Stream* open_mp4(const File& f, int32_t track, int32_t* err);
void close(Stream* s);
// The key-frame table of the stream's track.
int32_t idx_table(Stream& s, std::vector<zen_idx_entry>& out);
// Video tracks with a sync-sample table have a key-frame table.
bool has_key_table(const Track& t);
// The key-frame table by the size-query protocol; bytes is not NULL. Stream
// codes (SMP4FDS_*).
int32_t index_table(Stream& s, zen_idx_entry* entries, int32_t buf_size, int32_t* bytes, uint32_t* count);
// The same for a track of the file, through a stream of its own; track is a
// valid track number.
int32_t file_index_table(File& f, int32_t track, zen_idx_entry* entries, int32_t buf_size, int32_t* bytes,
                         uint32_t* count);

// Fragmented tracks.
Stream* open_piff(const File& f, int32_t track, int32_t* err);
int32_t start_piff(Stream& s);
int32_t get_moof(Stream& s);
int32_t get_moof_for_seek(Stream& s, const std::vector<TfraEntry>& table, uint32_t table_track, size_t i);
int32_t get_sample(Stream& s);
int32_t get_frm_piff(Stream& s, uint8_t* buf, uint32_t buf_size, uint32_t* size, int64_t* pts, int64_t* next_pts);
int32_t seek_piff(Stream& s, int64_t* target, int64_t* actual, int32_t mode);
int32_t seek_tfra(Stream& s, int64_t* target);
int32_t seek_sidx(Stream& s, int64_t* target);
int32_t h264_frm_read_piff(HostHandle& f, uint8_t* buf, uint32_t sample_size, uint32_t buf_size,
                           uint32_t nal_length_size, uint32_t* out_size, uint32_t* nal_count);
// One fragment box read by the walk (the payload after the header the walk
// read: version and flags of full boxes are in b); 0 or a negative code.
int32_t parse_fragment_box(Stream& s, const smp4fd_box& b, Bytes payload);
// Movies that go on in fragments: the end of the movie's own samples, and
// the switch to the fragments after them.
bool movie_part_duration(Stream& s, int64_t& end);
bool enter_fragments(Stream& s);
// The track's duration from its fragments (100 ns), for files that state none.
int64_t fragments_duration(Stream& s);

// The `size` bytes of the sample at pos from the stream's read-ahead
// buffer. When the buffer does not hold them, the sample is read into it
// together with up to `more` samples that follow it in the file (the size of
// the k-th by size_of(s, k); UINT32_MAX ends the run), as many as fit in the
// buffer and end at or before `limit`, in one host read of the data handle.
// nullptr when the sample is larger than the buffer or the read fails.
const uint8_t* held_sample(Stream& s, int64_t pos, uint32_t size, uint32_t more, int64_t limit,
                           uint32_t (*size_of)(const Stream&, uint32_t));
// A length-prefixed sample in memory in start-code form: 0 with its size in
// *out (written to buf when buf is given and holds it), -4 with the size when
// buf is too small (nothing written), -3 with a size of 0 when the units are
// malformed.
int32_t annexb_from_memory(Bytes in, uint32_t nal_length_size, uint8_t* buf, uint32_t buf_size, uint32_t* out);

// The largest start-code form of `size` bytes of length-prefixed units.
uint64_t annexb_bound(uint32_t size, uint32_t nal_length_size);
// Reads the length-prefixed sample at pos (where the data handle stands)
// into buf, which holds annexb_bound bytes, and converts it there: *out the
// frame's size. false when the read falls short or the units are malformed
// (nothing delivered; the handle is back at pos).
bool read_in_place(Stream& s, int64_t pos, uint8_t* buf, uint32_t size, uint32_t nal_length_size, uint32_t* out);

// Time cursor helpers shared by the seek strategies.
bool time_to_sample(Stream& s, int64_t target, uint32_t& sample);
bool sample_to_time(Stream& s, uint32_t sample);
bool sample_time(Stream& s, uint32_t sample, int64_t& time);

}  // namespace zen::mp4
