/*
 * Opens a QCP file, collects its chunks into the Reader, then delivers and seeks packets of
 * varying size. open checks the RIFF header, and parse_chunks passes each chunk to handle, whose
 * table picks the function that fills info, the data range or the offsets table. If the file
 * brings no table, build_offsets makes one by walking the packets. next_packets and seek share pos
 * and next_packet, which must move together, since times are packet numbers multiplied by a fixed
 * packet time.
 */
#include "audio/qcp/qcp_reader.h"

#include <algorithm>
#include <cstring>

#include "common/checked.h"
#include "common/chunk_walk.h"
#include "common/cursor.h"

namespace zen::qcp {
namespace {

constexpr uint32_t kMaxHeaderChunk = 1u << 16;  // fmt, vrat, cnfg, offs of up to 16k entries
constexpr uint32_t kMaxOffsChunk = 8u + 4u * (1u << 22);

constexpr Codec kCodecs[] = {
    {{0x41, 0x6D, 0x7F, 0x5E, 0x15, 0xB1, 0xD0, 0x11, 0xBA, 0x91, 0x00, 0x80, 0x5F, 0xB4, 0xB9, 0x7E},
     fourcc("sqcp"), &kQcelpSizes},
    {{0x42, 0x6D, 0x7F, 0x5E, 0x15, 0xB1, 0xD0, 0x11, 0xBA, 0x91, 0x00, 0x80, 0x5F, 0xB4, 0xB9, 0x7E},
     fourcc("sqcp"), &kQcelpSizes},
    {{0x8D, 0xD4, 0x89, 0xE6, 0x76, 0x90, 0xB5, 0x46, 0x91, 0xEF, 0x73, 0x6A, 0x51, 0x00, 0xCE, 0xB4},
     fourcc("evrc"), &kEvrcSizes},
};

// Offsets of the "fmt " fields from the start of its payload.
constexpr size_t kFmtRates = 100;
// From offset 100 on come five 16-bit fields and one 32-bit field: 100 + 10 + 4 = 114.
constexpr size_t kFmtMinSize = 114;

uint32_t fold_lower(uint32_t fcc) {
  uint32_t out = 0;
  for (int i = 0; i < 4; ++i) {
    uint8_t ch = uint8_t(fcc >> (8 * i));
    if (ch >= 'A' && ch <= 'Z') ch = uint8_t(ch - 'A' + 'a');
    out |= uint32_t{ch} << (8 * i);
  }
  return out;
}

// A size of UINT64_MAX becomes 0, so parse_chunks finds its start past the end and returns
// SQCPFD_ERR_HOST instead of walking without a bound.
uint64_t file_end(Reader& r) {
  const uint64_t s = r.in.file_size();
  return s == UINT64_MAX ? 0 : s;
}

using Handler = int32_t (*)(Reader&, const Chunk&, ChunkBody&);

int32_t on_fmt(Reader& r, const Chunk& c, ChunkBody& body) {
  ByteCursor p = body.cursor();
  if (!p.ok() || p.size() < kFmtMinSize) return SQCPFD_ERR_NOT_QCP;
  zen_qcp_info& in = r.info;
  in.major_version = p.u8();
  in.minor_version = p.u8();
  const Codec* codec = find_codec(p.bytes(16));
  if (!codec) return SQCPFD_ERR_CODEC;
  p.seek(kFmtRates);
  in.avg_bits_per_second = p.u16le();
  in.packet_size = p.u16le();
  in.block_size = p.u16le();
  in.sampling_rate = p.u16le();
  in.sample_size = p.u16le();
  in.rate_count = p.u32le();
  in.codec = codec->fourcc;
  std::copy(codec->sizes->begin(), codec->sizes->end(), in.packet_data_size);
  in.format_seen = 1;
  (void)c;
  return p.ok() ? SQCPFD_OK : SQCPFD_ERR_NOT_QCP;
}

int32_t on_vrat(Reader& r, const Chunk&, ChunkBody& body) {
  ByteCursor p = body.cursor();
  r.info.variable_rate = p.u32le();
  r.info.packet_count = p.u32le();
  return p.ok() ? SQCPFD_OK : SQCPFD_ERR_NOT_QCP;
}

int32_t on_offs(Reader& r, const Chunk& c, ChunkBody& body) {
  ByteCursor p = body.cursor();
  const uint32_t step = p.u32le();
  const uint32_t count = p.u32le();
  const auto bytes = checked_mul<uint64_t>(count, 4u);
  // The size must match exactly: 3 entries need 3 * 4 + 8 = 20 bytes. Checking before the resize
  // keeps a large count from allocating more than the payload fills, and leaves the old table
  // intact on failure.
  if (!p.ok() || !bytes || *bytes + 8 != c.size || !p.has(*bytes)) return SQCPFD_ERR_NOT_QCP;
  r.step = step;
  r.offsets.resize(count);
  for (uint32_t& e : r.offsets) e = p.u32le();
  r.info.offsets_present = 1;
  return SQCPFD_OK;
}

int32_t on_data(Reader& r, const Chunk& c, ChunkBody&) {
  if (c.cut) return SQCPFD_ERR_HOST;  // the payload cannot be passed over
  // The RIFF size leaves out the first 8 bytes of the file, so with a size of 1000 the data may
  // end at 1008 at most. check_header must have stored riff_size before this.
  if (c.payload + c.size > uint64_t{r.info.riff_size} + 8) return SQCPFD_ERR_NOT_QCP;
  r.data_start = c.payload;
  r.data_size = c.size;
  r.have_data = true;
  return SQCPFD_OK;
}

int32_t on_cnfg(Reader&, const Chunk& c, ChunkBody&) { return c.size == 2 ? SQCPFD_OK : SQCPFD_ERR_NOT_QCP; }

int32_t on_skip(Reader&, const Chunk&, ChunkBody&) { return SQCPFD_OK; }

struct Row {
  uint32_t id;
  Handler fn;
  uint32_t max_payload;
};
// A max_payload of 0 marks the chunks whose handlers read no payload. handle lets these through
// even when cut, so on_data can answer with its own code.
constexpr Row kChunks[] = {
    {fourcc("fmt "), on_fmt, kMaxHeaderChunk}, {fourcc("vrat"), on_vrat, kMaxHeaderChunk},
    {fourcc("offs"), on_offs, kMaxOffsChunk},  {fourcc("data"), on_data, 0},
    {fourcc("cnfg"), on_cnfg, 0},              {fourcc("labl"), on_skip, 0},
    {fourcc("text"), on_skip, 0},
};

const Row* find_row(uint32_t id) {
  for (const Row& row : kChunks)
    if (row.id == id) return &row;
  return nullptr;
}

int32_t handle(Reader& r, const Chunk& c, ChunkBody& body) {
  const Row* row = find_row(fold_lower(c.fcc));
  if (!row) return SQCPFD_ERR_NOT_QCP;
  if (c.cut && row->max_payload) return SQCPFD_ERR_NOT_QCP;  // a header chunk cut by the file's end
  return row->fn(r, c, body);
}

// The rate byte at pos, or -1.
int read_rate(Reader& r, uint64_t pos) {
  uint8_t b = 0;
  r.in.seek(pos);
  // A successful read leaves the reader just past the rate byte, and next_packets relies on that
  // to read the packet data without another seek.
  return r.in.read(&b, 1) ? b : -1;
}

}  // namespace

const Codec* find_codec(std::span<const uint8_t> guid) {
  if (guid.size() != 16) return nullptr;
  for (const Codec& c : kCodecs)
    if (std::memcmp(c.guid, guid.data(), 16) == 0) return &c;
  return nullptr;
}

int32_t check_header(Reader& r, uint64_t pos) {
  r.in.seek(pos);
  uint8_t h[kRiffHeader];
  if (!r.in.read(h, sizeof h)) return SQCPFD_ERR_NOT_QCP;
  const Bytes b(h);
  if (fold_lower(load_le32(b, 0)) != fourcc("riff") || fold_lower(load_le32(b, 8)) != fourcc("qlcm") ||
      load_le32(b, 4) < 5)
    return SQCPFD_ERR_NOT_QCP;
  r.info.riff_size = load_le32(b, 4);
  return SQCPFD_OK;
}

int32_t parse_chunks(Reader& r, uint64_t pos) {
  const uint64_t end = file_end(r);
  if (pos >= end) return SQCPFD_ERR_HOST;  // no chunk after the header
  int32_t rc = SQCPFD_OK;
  const WalkResult w = walk_chunks(r.in, pos, end, kQcpChunk, {.max_payload = kMaxOffsChunk},
                                   [&](const Chunk& c, ChunkBody& body) {
                                     rc = handle(r, c, body);
                                     return rc < 0 ? Step::kFail : Step::kNext;
                                   });
  // The handler's own code comes first, because the walk's result says only that it was stopped.
  if (rc < 0) return rc;
  if (failed(w)) return w == WalkResult::kIo ? SQCPFD_ERR_HOST : SQCPFD_ERR_NOT_QCP;
  return SQCPFD_OK;
}

int32_t parse_one(Reader& r, uint64_t pos, uint32_t want_id) {
  r.in.seek(pos);
  Chunk c;
  if (failed(read_chunk_header(r.in, file_end(r), kQcpChunk, c)) || fold_lower(c.fcc) != want_id)
    return SQCPFD_ERR_NOT_QCP;
  ChunkBody body(r.in, c, kMaxOffsChunk);
  const int32_t rc = handle(r, c, body);
  r.in.seek(c.end);
  return rc;
}

int32_t build_offsets(Reader& r) {
  r.offsets.clear();
  r.step = kBuiltStep;
  if (r.data_size == 0) return SQCPFD_OK;
  const zen_qcp_info& in = r.info;
  // A packet lasts 20 ms and an entry covers 50 of them, so 500 packets want 500 * 20 / 1000 = 10
  // entries. A count of 0, or one not below the number of data bytes, is no use here, and the data
  // size gives the estimate.
  const uint64_t wanted = (in.packet_count == 0 || in.packet_count >= r.data_size)
                              ? r.data_size / 100
                              : uint64_t{in.packet_count} * 20 / 1000;
  // Each entry stands for 50 packets of at least 2 bytes: no more than the data can hold.
  const uint64_t entries = std::min<uint64_t>(wanted, r.data_size / (2 * kPacketsPerEntry) + 1);
  r.offsets.reserve(static_cast<size_t>(entries));
  uint64_t offset = 0;
  uint32_t packets = 0;
  while (offset < r.data_size) {
    const int rate = read_rate(r, r.data_start + offset);
    if (rate < 1 || rate > 4) return SQCPFD_ERR_NOT_QCP;
    const uint32_t bytes = packet_bytes(in, static_cast<uint8_t>(rate));
    if (bytes > r.data_size - offset) break;  // a packet cut by the end of the data is not played
    offset += bytes;
    ++packets;
    // An entry holds the offset after its 50 packets, so entry 0 points at packet 50. Packets are
    // still counted once the table is full, which keeps packet_count independent of the estimate.
    if (packets % kPacketsPerEntry == 0 && r.offsets.size() < entries) r.offsets.push_back(static_cast<uint32_t>(offset));
  }
  r.info.packet_count = packets;
  r.info.offsets_present = 1;
  return SQCPFD_OK;
}

int32_t open(Reader& r, const zen_host_io* io, int64_t duration_hint) {
  if (!io || !io->open) return SQCPFD_ERR_HOST;
  r.io = *io;
  if (!r.file.open(&r.io, ZEN_OPEN_MAIN)) return SQCPFD_ERR_HOST;
  r.in.reset(&r.io, r.file.handle(), true);
  if (const int32_t rc = check_header(r, 0); rc < 0) return rc;
  if (const int32_t rc = parse_chunks(r, kRiffHeader); rc < 0) return rc;
  if (!r.info.format_seen || !r.have_data) return SQCPFD_ERR_NOT_QCP;
  // The scan needs the sizes from fmt and the data range, so it comes after the check above. It
  // also sets packet_count, which the duration below uses.
  if (!r.info.offsets_present)
    if (const int32_t rc = build_offsets(r); rc < 0) return rc;
  r.info.duration = duration_hint ? duration_hint : int64_t{r.info.packet_count} * SQCPFD_PACKET_TIME;
  r.pos = r.data_start;
  r.next_packet = 0;
  return SQCPFD_OK;
}

void close(Reader& r) {
  r.in.reset(nullptr, nullptr);
  r.file.close();
  r.offsets.clear();
}

int32_t next_packets(Reader& r, uint8_t* buf, int32_t buf_size, int32_t* size, int64_t* pts, int64_t* end) {
  if (!buf || buf_size < 0) return SQCPFD_ERR_HANDLE;
  const uint64_t data_end = r.data_start + r.data_size;
  uint32_t delivered = 0;
  bool read_failed = false;
  while (r.next_packet < r.info.packet_count && r.pos < data_end) {
    const int rate = read_rate(r, r.pos);
    if (rate < 0) {
      read_failed = true;
      break;
    }
    const uint32_t bytes = packet_bytes(r.info, static_cast<uint8_t>(rate));
    if (bytes > data_end - r.pos) {  // cut by the end of the data: nothing more to play
      r.pos = data_end;
      break;
    }
    // Only whole packets go out. With 35-byte packets and a 100-byte buffer, two fit, the third
    // finds 30 bytes left, and the next call starts with it. If not even the first fits, size gets
    // the bytes needed and the position stays, so the caller can retry with a larger buffer.
    if (bytes > static_cast<uint32_t>(buf_size) - delivered) {
      if (delivered == 0) {
        if (size) *size = static_cast<int32_t>(bytes);
        return SQCPFD_ERR_BUF_SMALL;
      }
      break;
    }
    buf[delivered] = static_cast<uint8_t>(rate);
    if (!r.in.read(buf + delivered + 1, bytes - 1)) {
      read_failed = true;
      break;
    }
    if (delivered == 0 && pts) *pts = int64_t{r.next_packet} * SQCPFD_PACKET_TIME;
    delivered += bytes;
    r.pos += bytes;
    ++r.next_packet;
  }
  if (size) *size = static_cast<int32_t>(delivered);
  // A read that fails after whole packets were delivered still returns SQCPFD_OK. pos stays at the
  // failed packet, so the next call meets it first.
  if (delivered) {
    if (end) *end = int64_t{r.next_packet} * SQCPFD_PACKET_TIME;
    return SQCPFD_OK;
  }
  return read_failed ? SQCPFD_ERR_HOST : SQCPFD_END;
}

int32_t seek(Reader& r, int64_t time, int64_t* actual) {
  // A negative time moves nothing and only reports the time of the next packet.
  if (time < 0) {
    if (actual) *actual = int64_t{r.next_packet} * SQCPFD_PACKET_TIME;
    return SQCPFD_OK;
  }
  const uint64_t entries = r.offsets.size();
  const int64_t step_time = int64_t{r.step} * 1'000'000;
  uint64_t entry = 0;
  // With a step of 10, an entry spans 10,000,000 time units. A time of 25,000,000 gives entry 2,
  // so offsets[1] is read and the packet number is 2 * 10 * 5 = 100. A time within the first step
  // goes to packet 0.
  if (entries > 0 && step_time > 0) entry = std::min<uint64_t>(static_cast<uint64_t>(time / step_time), entries - 1);
  uint64_t pos = r.data_start;
  uint64_t packet = 0;
  if (entry >= 1) {
    const uint64_t offset = r.offsets[entry - 1];
    packet = entry * r.step * kPacketsPerStepUnit;
    // The table may come from the file, so its offset and packet number are checked against the
    // data and the count. Returning here leaves the old position in place.
    if (offset >= r.data_size || packet > r.info.packet_count) return SQCPFD_ERR_HOST;
    pos += offset;
  }
  int64_t at = static_cast<int64_t>(packet) * SQCPFD_PACKET_TIME;
  if (entry >= 1) {
    const uint64_t data_end = r.data_start + r.data_size;
    // Walks packet by packet from the entry to the first packet that starts at or after the time,
    // so actual can be slightly later than asked.
    while (at < time && at < r.info.duration && packet < r.info.packet_count && pos < data_end) {
      const int rate = read_rate(r, pos);
      if (rate < 0) break;
      pos += packet_bytes(r.info, static_cast<uint8_t>(rate));
      ++packet;
      at += SQCPFD_PACKET_TIME;
    }
    // The last packet passed over may be longer than the data left.
    pos = std::min(pos, data_end);
  }
  r.pos = pos;
  r.next_packet = static_cast<uint32_t>(packet);
  if (actual) *actual = at;
  return SQCPFD_OK;
}

}  // namespace zen::qcp
