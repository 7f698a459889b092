/*
 * Reads DSDIFF files: open checks the outer header, walks the top-level chunks and leaves the file
 * at the first sound byte. Each chunk id is folded to upper case and looked up in a table of
 * handlers, which fill r.info, the tags and the bounds of the sound data; the have_ flags tell
 * open whether enough was found. After that the host file's own position is the play position:
 * seek moves it, and next_block reads from it and turns interleaved bytes into one run per
 * channel. The same handlers serve parse_one, so they may run on a reader that is already playing.
 */
#include "audio/dff/dff_reader.h"

#include <algorithm>
#include <cstring>

#include "common/bits.h"
#include "common/cursor.h"
#include "common/host_reader.h"
#include "common/time.h"

namespace zen::dff {
namespace {

constexpr uint32_t kFrm8 = fourcc("FRM8");
constexpr uint32_t kDsd = fourcc("DSD ");
constexpr uint32_t kSnd = fourcc("SND ");
constexpr uint32_t kDiti = fourcc("DITI");
constexpr uint32_t kDiar = fourcc("DIAR");

// A size the host can't tell comes out as 0, the same as an empty file.
uint64_t host_size(Reader& r) {
  int64_t s = 0;
  return r.file.size(s) && s > 0 ? static_cast<uint64_t>(s) : 0;
}

using Handler = int32_t (*)(Reader&, HostReader&, const Chunk&, ByteCursor&);

// --- Properties ------------------------------------------------------------

// A field too short for its value changes nothing (the step may run on a
// live reader, whose format must stay whole).
int32_t prop_fs(Reader& r, HostReader&, const Chunk&, ByteCursor& c) {
  const uint32_t rate = c.u32be();
  if (c.ok()) {
    r.info.sample_rate = rate;
    r.have_rate = true;
  }
  return SDFFFD_OK;
}

int32_t prop_chnl(Reader& r, HostReader&, const Chunk&, ByteCursor& c) {
  const uint16_t channels = c.u16be();  // the channel ids follow; the layout comes from the count
  if (c.ok()) {
    r.info.channels = channels;
    r.have_channels = true;
  }
  return SDFFFD_OK;
}

int32_t prop_cmpr(Reader& r, HostReader&, const Chunk&, ByteCursor& c) {
  r.info.compression = c.fcc();
  return SDFFFD_OK;
}

int32_t prop_abss(Reader& r, HostReader&, const Chunk&, ByteCursor& c) {
  // The cursor moves with each read, so these lines must keep the order of the stored fields: two
  // bytes, one, one, then four.
  r.info.start_hours = c.u16be();
  r.info.start_minutes = c.u8();
  r.info.start_seconds = c.u8();
  r.info.start_samples = c.u32be();
  return SDFFFD_OK;
}

int32_t prop_lsco(Reader& r, HostReader&, const Chunk&, ByteCursor& c) {
  r.info.loudspeakers = c.u16be();
  return SDFFFD_OK;
}

// --- Edited master information ----------------------------------------------

int32_t text_into(Reader& r, int slot, ByteCursor& c) {
  const uint32_t count = c.u32be();
  // The stored count is only a claim: 100 with 10 bytes left yields those 10 bytes instead of a
  // failed read.
  const Bytes text = c.bytes(std::min<uint64_t>(count, c.remaining()));
  // The mark is set only once a text has been stored; open copies the tag record into info only
  // when it finds the mark.
  if (c.ok() && r.tags.set_text(slot, ZEN_TEXT_UTF8, text)) r.tags.mark();
  return SDFFFD_OK;
}
int32_t diin_title(Reader& r, HostReader&, const Chunk&, ByteCursor& c) { return text_into(r, ZEN_TAG_TITLE, c); }
int32_t diin_artist(Reader& r, HostReader&, const Chunk&, ByteCursor& c) { return text_into(r, ZEN_TAG_ARTIST, c); }

// Ties a chunk id to its handler. Lookups fold the id from the file but not the one in the table,
// so an id with lower-case letters here would never match.
struct Row {
  uint32_t id;
  Handler fn;
};

// Walks the sub-chunks of a chunk whose payload starts with `skip` bytes of
// its own; strict: the sub-chunks must fill the payload exactly.
int32_t walk_sub(Reader& r, HostReader& hr, const Chunk& parent, uint64_t skip, std::span<const Row> rows,
                 bool strict) {
  const uint64_t end = parent.payload + parent.payload_size;
  // Without this test the walk would begin behind its own end.
  if (parent.payload_size < skip) return strict ? SDFFFD_ERR_NOT_DFF : SDFFFD_OK;
  int32_t rc = SDFFFD_OK;
  const WalkResult w = walk_chunks(
      hr, parent.payload + skip, end, kDsdiffChunk,
      {.max_payload = kMaxChunkInMemory, .short_tail_ends = !strict, .cut_fails = strict},
      [&](const Chunk& c, ChunkBody& body) {
        const uint32_t id = fold_id(c.fcc);
        for (const Row& row : rows) {
          if (row.id != id) continue;
          ByteCursor p = body.cursor();
          // rc lives outside the lambda because the walk's result only says that a step failed;
          // the handler's own code would be lost.
          rc = row.fn(r, hr, c, p);
          return rc < 0 ? Step::kFail : Step::kNext;
        }
        return Step::kNext;
      });
  // The handler's code goes first, so a more exact error isn't replaced by NOT_DFF. A walk that
  // isn't strict keeps what it has read, even when the walk itself failed.
  if (rc < 0) return rc;
  if (strict && failed(w)) return SDFFFD_ERR_NOT_DFF;
  return SDFFFD_OK;
}

constexpr Row kPropRows[] = {
    {fourcc("FS  "), prop_fs}, {fourcc("CHNL"), prop_chnl}, {fourcc("CMPR"), prop_cmpr},
    {fourcc("ABSS"), prop_abss}, {fourcc("LSCO"), prop_lsco},
};
constexpr Row kDiinRows[] = {{kDiti, diin_title}, {kDiar, diin_artist}};

// --- Top-level chunks -------------------------------------------------------

int32_t on_fver(Reader& r, HostReader& hr, const Chunk& c, ByteCursor&) {
  // Handlers of top-level chunks get an empty cursor, so those that need the payload seek to it
  // and read it themselves. A version field that is too short or unreadable leaves the old value
  // and still counts as success.
  hr.seek(c.payload);
  uint8_t b[4];
  if (c.payload_size >= 4 && hr.read(b, 4)) r.info.format_version = load_be32(Bytes(b), 0);
  return SDFFFD_OK;
}

int32_t on_prop(Reader& r, HostReader& hr, const Chunk& c, ByteCursor&) {
  hr.seek(c.payload);
  uint8_t type[4];
  if (c.payload_size < 4 || !hr.read(type, 4)) return SDFFFD_ERR_NOT_DFF;
  // The little-endian load matches the byte order of fourcc, with the first character in the
  // lowest byte: "SND " is 0x20444E53.
  if (fold_id(load_le32(Bytes(type), 0)) != kSnd) return SDFFFD_OK;  // another kind of property
  // A chunk that is refused changes nothing (the step may run on a live reader).
  const zen_dff_info before = r.info;
  // The flags are saved along with info: a flag left set after info is rolled back would vouch for
  // a value that is no longer there.
  const bool had_rate = r.have_rate, had_channels = r.have_channels;
  // Skips the four type bytes just read; the property chunks follow them.
  int32_t rc = walk_sub(r, hr, c, 4, kPropRows, true);
  const zen_dff_info& in = r.info;
  // Range checks wait until the walk is over, since the properties may come in any order. A count
  // of 6 channels, for example, ends in ERR_FORMAT and the old info comes back. Later code divides
  // by rate and channels, so neither may be 0.
  if (rc >= 0 && r.have_channels && (in.channels < 1 || in.channels > 2)) rc = SDFFFD_ERR_FORMAT;
  if (rc >= 0 && r.have_rate && (in.sample_rate == 0 || in.sample_rate > SDFFFD_MAX_RATE)) rc = SDFFFD_ERR_FORMAT;
  if (rc < 0) {
    r.info = before;
    r.have_rate = had_rate;
    r.have_channels = had_channels;
  }
  return rc;
}

// The sound data: remembered, never read here. A chunk that claims more than
// the file holds plays what is there.
int32_t on_sound(Reader& r, HostReader&, const Chunk& c, ByteCursor&) {
  if (r.have_data) return SDFFFD_OK;  // the first sound data wins
  r.data_start = c.payload;
  r.data_end = c.payload + c.payload_size;
  r.have_data = true;
  return SDFFFD_OK;
}

int32_t on_diin(Reader& r, HostReader& hr, const Chunk& c, ByteCursor&) {
  return walk_sub(r, hr, c, 0, kDiinRows, false);
}

int32_t on_comt(Reader& r, HostReader& hr, const Chunk& c, ByteCursor&) {
  hr.seek(c.payload);
  uint8_t b[2];
  // Only the leading 16-bit comment count is kept; the comments themselves aren't read.
  if (c.payload_size >= 2 && hr.read(b, 2)) r.info.comments = load_be16(Bytes(b), 0);
  return SDFFFD_OK;
}

int32_t on_skip(Reader&, HostReader&, const Chunk&, ByteCursor&) { return SDFFFD_OK; }

constexpr Row kTopRows[] = {
    {fourcc("FVER"), on_fver}, {fourcc("PROP"), on_prop}, {kDsd, on_sound},
    {fourcc("DST "), on_sound}, {fourcc("DSTI"), on_skip}, {fourcc("DIIN"), on_diin},
    {fourcc("COMT"), on_comt}, {fourcc("MANF"), on_skip},
};

// Expects an id that is already folded, and gives null for a chunk without a handler, which
// callers pass over.
const Row* find_row(uint32_t id) {
  for (const Row& row : kTopRows)
    if (row.id == id) return &row;
  return nullptr;
}

}  // namespace

uint32_t fold_id(uint32_t fcc) {
  uint32_t out = 0;
  // Works byte by byte and puts each byte back in its place, so "dsd " becomes "DSD " while spaces
  // and digits stay as they are.
  for (int i = 0; i < 4; ++i) {
    uint8_t ch = uint8_t(fcc >> (8 * i));
    if (ch >= 'a' && ch <= 'z') ch = uint8_t(ch - 'a' + 'A');
    out |= uint32_t{ch} << (8 * i);
  }
  return out;
}

namespace {

// Sixteen bytes at a time (GNU vector extensions, which g++ and clang turn
// into SSE2 or NEON code).
using Bytes16 = uint8_t __attribute__((vector_size(16)));

// Swaps the halves of each byte, then pairs of bits, then neighbouring bits: 0x01 becomes 0x10,
// then 0x40, then 0x80.
Bytes16 reverse_bits16(Bytes16 x) {
  x = (x & 0xF0) >> 4 | (x & 0x0F) << 4;
  x = (x & 0xCC) >> 2 | (x & 0x33) << 2;
  return (x & 0xAA) >> 1 | (x & 0x55) << 1;
}

}  // namespace

void deinterleave(const uint8_t* in, uint8_t* out, uint32_t channels, uint32_t per_channel) {
  if (channels == 2) {  // the common case: sixteen sample bytes of each channel at a time
    uint8_t* left = out;
    uint8_t* right = out + per_channel;
    uint32_t i = 0;
    // Each round takes 32 input bytes and needs 16 more per channel. With per_channel 20 it runs
    // once, and the loop below handles bytes 16 to 19.
    for (; i + 16 <= per_channel; i += 16) {
      Bytes16 a, b;
      // memcpy lets the buffers have any alignment. The size_t cast keeps the doubled index from
      // wrapping in 32 bits.
      std::memcpy(&a, in + 2 * size_t{i}, 16);
      std::memcpy(&b, in + 2 * size_t{i} + 16, 16);
      // Indices 0 to 15 pick from a and 16 to 31 from b, so the even ones gather the first channel
      // and the odd ones below gather the second.
      const Bytes16 l = reverse_bits16(
          __builtin_shufflevector(a, b, 0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30));
      const Bytes16 r = reverse_bits16(
          __builtin_shufflevector(a, b, 1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31));
      std::memcpy(left + i, &l, 16);
      std::memcpy(right + i, &r, 16);
    }
    for (; i < per_channel; ++i) {
      left[i] = kBitReversed[in[2 * size_t{i}]];
      right[i] = kBitReversed[in[2 * size_t{i} + 1]];
    }
    return;
  }
  // Any other channel count, which for an opened reader means mono: there each byte is just
  // bit-reversed in place order.
  for (uint32_t c = 0; c < channels; ++c) {
    uint8_t* dst = out + size_t{c} * per_channel;
    for (uint32_t i = 0; i < per_channel; ++i) dst[i] = kBitReversed[in[size_t{i} * channels + c]];
  }
}

// Turns bytes into time units at one bit per sample: 2822400 Hz in stereo is 5644800 bits per
// second, so 705600 bytes make one second. Rate and channels must be nonzero, which open ensures.
int64_t time_of(const Reader& r, uint64_t pos) {
  const uint64_t bits_per_second = uint64_t{r.info.sample_rate} * r.info.channels;
  return muldiv(static_cast<int64_t>(pos), 8 * kUnitsPerSecond, static_cast<int64_t>(bits_per_second));
}

int32_t check_header(Reader& r, uint64_t pos) {
  HostReader hr(&r.io, r.file.handle());
  hr.seek(pos);
  Chunk c;
  uint8_t form[4];
  // The tests depend on their order: the header read leaves hr at the payload, where the form type
  // is read next. Nothing in r changes until all of them have passed.
  if (failed(read_chunk_header(hr, host_size(r), kDsdiffChunk, c)) || fold_id(c.fcc) != kFrm8 ||
      c.payload_size < 4 || !hr.read(form, 4) || fold_id(load_le32(Bytes(form), 0)) != kDsd)
    return SDFFFD_ERR_NOT_DFF;
  r.info.frm8_size = c.size;
  r.info.codec_tag = kCodecDsd;
  r.frm8_end = c.payload + c.payload_size;
  return SDFFFD_OK;
}

int32_t walk(Reader& r, uint64_t begin) {
  HostReader hr(&r.io, r.file.handle());
  int32_t rc = SDFFFD_OK;
  // With max_payload 0 the walk hands over chunk headers only, so large sound data isn't pulled
  // into memory.
  const WalkResult w = walk_chunks(hr, begin, r.frm8_end, kDsdiffChunk, {.max_payload = 0},
                                   [&](const Chunk& c, ChunkBody&) {
                                     const Row* row = find_row(fold_id(c.fcc));
                                     if (!row) return Step::kNext;
                                     ByteCursor none;
                                     rc = row->fn(r, hr, c, none);
                                     return rc < 0 ? Step::kFail : Step::kNext;
                                   });
  if (rc < 0) return rc;
  // A file cut short is still accepted; open decides afterwards whether the chunks seen so far are
  // enough.
  if (failed(w) && w != WalkResult::kTruncated) return SDFFFD_ERR_NOT_DFF;
  return SDFFFD_OK;
}

int32_t parse_one(Reader& r, uint64_t pos, uint32_t want_id) {
  HostReader hr(&r.io, r.file.handle());
  hr.seek(pos);
  Chunk c;
  if (failed(read_chunk_header(hr, host_size(r), kDsdiffChunk, c)) || fold_id(c.fcc) != want_id)
    return SDFFFD_ERR_NOT_DFF;
  const Row* row = find_row(want_id);
  ByteCursor none;
  const int32_t rc = row ? row->fn(r, hr, c, none) : SDFFFD_OK;
  // Moves to the end of the chunk even when the handler refused it, so a caller stepping through
  // the file gets past a bad chunk.
  r.file.seek(static_cast<int64_t>(c.end));
  return rc;
}

int32_t open(Reader& r, const zen_host_io* io, int64_t* duration_hint) {
  if (!io || !io->open) return SDFFFD_ERR_HOST;
  // The file is opened on the reader's own copy of the callbacks, which lives as long as the
  // reader.
  r.io = *io;
  if (!r.file.open(&r.io, ZEN_OPEN_MAIN)) return SDFFFD_ERR_HOST;
  // check_header must come first, because walk takes its end from frm8_end.
  if (const int32_t rc = check_header(r, 0); rc < 0) return rc;
  if (const int32_t rc = walk(r, kFrm8Header); rc < 0) return rc;
  zen_dff_info& in = r.info;
  if (!r.have_rate || !r.have_channels || !r.have_data) return SDFFFD_ERR_NOT_DFF;
  in.seekable = 1;
  // The size of work is also the block size: next_block reads at most this much at a time.
  r.work.resize(size_t{in.channels} * SDFFFD_BLOCK_PER_CHANNEL);
  const int64_t hint = duration_hint ? *duration_hint : 0;
  if (hint) {
    in.duration = hint;
  } else {
    // Seven million and 56 thousand bytes of stereo at 2822400 Hz give 10 seconds. The cap stays
    // just below the int64 limit, since converting a larger double would be undefined.
    const double seconds = double(r.data_end - r.data_start) * 8 / (double(in.channels) * in.sample_rate);
    in.duration = static_cast<int64_t>(std::min(seconds * double(kUnitsPerSecond), 9.2e18));
  }
  if (duration_hint) *duration_hint = in.duration;
  if (r.tags.marked()) in.tags = r.tags.record();
  // The header reads have moved the file, and next_block starts wherever it stands.
  if (!r.file.seek(static_cast<int64_t>(r.data_start))) return SDFFFD_ERR_NOT_DFF;
  return SDFFFD_OK;
}

// Also runs after an open that failed halfway. The info and the have_ flags stay set, so a new
// file needs a new Reader.
void close(Reader& r) {
  r.file.close();
  r.work.clear();
  r.tags.clear();
}

int32_t next_block(Reader& r, uint8_t* buf, uint32_t buf_size, int32_t* size, int64_t* pts, int64_t* next_pts) {
  if (size) *size = 0;
  if (!buf) return SDFFFD_END;
  const uint32_t channels = r.info.channels;
  int64_t p = 0;
  if (!r.file.tell(p)) return SDFFFD_ERR_HOST;
  uint64_t pos = static_cast<uint64_t>(std::max<int64_t>(p, 0));
  // Step functions share this file and may have left it outside the sound data, so the position is
  // pulled back to the nearer end.
  if (pos < r.data_start || pos > r.data_end) {
    pos = std::clamp(pos, r.data_start, r.data_end);
    if (!r.file.seek(static_cast<int64_t>(pos))) return SDFFFD_ERR_HOST;
  }
  const uint64_t want = std::min<uint64_t>(r.work.size(), r.data_end - pos);
  // Rounds down to whole frames: 9 bytes left in stereo give 4 per channel and 8 bytes out.
  const uint32_t per_channel = static_cast<uint32_t>(want / channels);
  const uint32_t out = per_channel * channels;
  if (buf_size < out) {
    // Reports the size needed and reads nothing, so a second call with a larger buffer gets the
    // same block.
    if (size) *size = static_cast<int32_t>(out);
    return SDFFFD_ERR_BUF_SMALL;
  }
  const size_t got = r.file.read_some(r.work.data(), static_cast<size_t>(want));
  // Counted again from what was really read. It can't exceed per_channel, so the output fits the
  // buffer tested above.
  const uint32_t have = static_cast<uint32_t>(got / channels);
  deinterleave(r.work.data(), buf, channels, have);
  int64_t after = 0;
  if (!r.file.tell(after)) return SDFFFD_ERR_HOST;
  if (size) *size = static_cast<int32_t>(have * channels);
  if (pts) *pts = time_of(r, pos);
  if (next_pts) *next_pts = time_of(r, static_cast<uint64_t>(std::max<int64_t>(after, 0)));
  // A short last block arrives together with END, so the caller must use *size before it stops.
  // When the data ends exactly on a full block, that block returns OK and the next call gives END
  // with size 0.
  return got < r.work.size() ? SDFFFD_END : SDFFFD_OK;
}

int32_t seek(Reader& r, int64_t target, int64_t* actual) {
  // Rounds down to a full second and treats negative targets as 0: 2.7 seconds becomes 2, which in
  // stereo at 2822400 Hz is byte offset 1411200.
  const uint64_t seconds = static_cast<uint64_t>(std::max<int64_t>(target, 0) / kUnitsPerSecond);
  const uint64_t channels = r.info.channels;
  // Whole seconds of data; the position stays on a sample frame.
  const unsigned __int128 bytes = static_cast<unsigned __int128>(channels) * r.info.sample_rate * seconds / 8;
  const uint64_t span = r.data_end - r.data_start;
  // The comparison is made in 128 bits, and the product is narrowed only once it is known to fit
  // within the sound data.
  uint64_t offset = bytes > span ? span : static_cast<uint64_t>(bytes);
  offset -= offset % channels;
  const uint64_t pos = r.data_start + offset;
  if (!r.file.seek(static_cast<int64_t>(pos))) return SDFFFD_ERR_HOST;
  if (actual) *actual = time_of(r, pos);
  return SDFFFD_OK;
}

}  // namespace zen::dff
