/*
 * Takes a subtitle file from its first bytes to timed frames. open_file probes the start of the
 * file, detects encoding and format, and has build_index fill the cue tables, which finish_stream
 * sorts and measures. Each stream is then opened on its own with open_stream, after which
 * next_frame delivers the cue at s.current and moves on, while seek changes that position. Cues
 * hold only offsets and lengths, so their text is read from the host again for each frame.
 */
#include "subtitle/reader.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "common/host_io.h"
#include "subtitle/detect.h"
#include "subtitle/encoding.h"
#include "zendra/media_types.h"

namespace zen::sub {

namespace {

// The first bytes of the file through a handle of its own.
std::vector<uint8_t> read_probe(File& f, bool& opened) {
  std::vector<uint8_t> head(SSUB_PROBE_BYTES);
  void* h = f.io.open ? f.io.open(&f.io, ZEN_OPEN_MAIN) : nullptr;
  opened = h != nullptr;
  if (!h) return {};
  // A short file, or a host without a read function, gives a shorter or empty probe and still
  // counts as opened.
  const size_t got = f.io.read ? read_full(f.io, h, head.data(), head.size()) : 0;
  if (f.io.close) f.io.close(h);
  head.resize(got);
  return head;
}

// The most bytes a cue of this length becomes in a frame.
uint32_t frame_bound(const Format& fmt, uint32_t encoding, uint32_t length) {
  // The product is formed in 64 bits and capped, so a long cue cannot wrap to a small bound.
  const uint64_t text = is_utf16(encoding) ? utf16_to_utf8_bound(length) : length;
  return static_cast<uint32_t>(std::min<uint64_t>(text * fmt.growth, UINT32_MAX - 1));
}

// The sort is stable, so cues with equal starts keep their file order. The maximum begins at the
// size of the empty text because a cue of length 0 delivers that text. open_stream later sizes the
// read buffer from this maximum.
void finish_stream(Stream& s, const Format& fmt, uint32_t encoding) {
  if (s.needs_sort)
    std::stable_sort(s.cues.begin(), s.cues.end(), [](const Cue& a, const Cue& b) { return a.start < b.start; });
  uint32_t max = static_cast<uint32_t>(fmt.empty_text.size());
  for (const Cue& c : s.cues) max = std::max(max, frame_bound(fmt, encoding, c.length));
  s.max_frame = max;
}

}  // namespace

int32_t build_index(File& f, const float* frame_rate) {
  const Format* fmt = find_format(f.format);
  if (!fmt) return SSUB_ERR_FORMAT;
  // Rebuilding destroys the Stream objects, so it is refused before anything changes while one of
  // them is open. After a rebuild, earlier Stream pointers are dead.
  for (uint32_t i = 0; i < f.stream_count; ++i)
    if (f.streams[i]->handle) return SSUB_ERR_HANDLE;  // a stream of the old tables is open
  free_streams(f);
  f.class_count = 0;
  f.head = HeadSpan{};
  int32_t rc = SSUB_ERR_FORMAT;
  try {
    rc = fmt->build(f, frame_rate);
  } catch (const std::bad_alloc&) {
    rc = SSUB_ERR_NOMEM;
  }
  // A builder may fail after adding streams, so the partial tables are dropped. Its own code is
  // replaced by the format error.
  if (rc < 0) {
    free_streams(f);
    return SSUB_ERR_FORMAT;
  }
  for (uint32_t i = 0; i < f.stream_count; ++i) finish_stream(*f.streams[i], *fmt, f.encoding);
  return SSUB_OK;
}

int32_t open_file(File& f, const zen_host_io* io, const float* frame_rate, zen_sub_file_info& info) {
  f.self = &f;
  f.io = *io;
  bool opened = false;
  const std::vector<uint8_t> head = read_probe(f, opened);
  if (!opened) return SSUB_ERR_OPEN;
  f.encoding = detect_encoding(head);
  f.format = detect_format(head, f.encoding);
  if (build_index(f, frame_rate) < 0) return SSUB_ERR_FORMAT;
  // SAMI and TTML files may have no streams at all; for other formats that means the file was not
  // usable.
  if (f.stream_count == 0 && f.format != MT_SUB_SAMI && f.format != MT_SUB_TTML) return SSUB_ERR_FORMAT;
  info.format = f.format;
  // UTF-16 text is converted on delivery, so it is reported as UTF-8.
  info.encoding = f.encoding == ZEN_TEXT_8BIT ? ZEN_TEXT_8BIT : ZEN_TEXT_UTF8;
  info.stream_count = f.stream_count;
  int64_t duration = 0;
  for (uint32_t i = 0; i < f.stream_count && !f.streams[i]->cues.empty(); ++i)
    duration = std::max(duration, f.streams[i]->cues.back().start);
  info.duration = static_cast<uint64_t>(duration);
  if (f.stream_count == 0) return SSUB_OK;
  // The duration is a cue's start, not its end, so a file with streams needs a cue starting after
  // 0 to be accepted.
  return duration < 1 ? SSUB_ERR_FORMAT : SSUB_OK;
}

void close_file(File& f) { free_streams(f); }

void stream_info(const Stream& s, zen_sub_stream_info& info) {
  info = zen_sub_stream_info{};
  info.max_frame_size = s.max_frame;
  info.duration = s.cues.empty() ? 0 : static_cast<uint64_t>(s.cues.back().start);
  info.language = SSUB_LANG_UNDEFINED;
  const File& f = *s.file;
  for (uint32_t i = 0; i < f.class_count; ++i)
    if (f.classes[i].id == s.class_id) {
      info.language = f.classes[i].language;
      break;
    }
}

namespace {

// Position -1 stands for the gap before the first cue. With a first start of 5000, the first frame
// is empty and runs from 0 to 5000; with a first start of 0 there is no gap.
void rewind(Stream& s) { s.current = !s.cues.empty() && s.cues.front().start > 0 ? -1 : 0; }

}  // namespace

int32_t open_stream(Stream& s) {
  // Opening again drops the earlier handle and buffer and starts over from the beginning.
  close_stream(s);
  const zen_host_io& io = *s.io;
  void* h = io.open ? io.open(&io, ZEN_OPEN_MAIN) : nullptr;
  if (!h) return SSUB_ERR_OPEN;
  if (buf_init(s.text, &io, h, s.max_frame, s.file->encoding) != SSUB_OK) {
    if (io.close) io.close(h);
    return SSUB_ERR_NOMEM;
  }
  // The handle is stored only once the buffer exists, since a non-null handle is what marks the
  // stream as open for next_frame and build_index.
  s.handle = h;
  rewind(s);
  return SSUB_OK;
}

void close_stream(Stream& s) {
  if (s.handle && s.io->close) s.io->close(s.handle);
  s.handle = nullptr;
  buf_deinit(s.text);
  s.work.clear();
  s.work.shrink_to_fit();
}

int32_t next_frame(Stream& s, const Format& fmt, uint8_t* buf, int32_t capacity, int32_t* size, uint64_t* start,
                   uint64_t* end) {
  if (!s.handle) return SSUB_ERR_HANDLE;
  const int32_t n = static_cast<int32_t>(s.cues.size());
  if (s.current >= n || (s.current < 0 && n == 0)) {
    if (size) *size = 0;
    if (buf && capacity > 0) std::memset(buf, 0, static_cast<size_t>(capacity));
    return SSUB_END;
  }
  int64_t t0 = 0, t1 = 0;
  s.work.clear();
  if (s.current < 0) {  // nothing shows before the first cue
    t1 = s.cues.front().start;
  } else {
    const Cue& cue = s.cues[static_cast<size_t>(s.current)];
    t0 = cue.start;
    // Formats without end times show a cue until the next one starts. The last cue has no
    // successor and gets its own start as its end.
    t1 = fmt.end_time == EndTime::kOwn ? static_cast<int64_t>(cue.end)
         : s.current + 1 < n          ? s.cues[static_cast<size_t>(s.current) + 1].start
                                      : cue.start;
    if (cue.length == 0) {
      s.work = fmt.empty_text;
    } else {
      const uint32_t got = buf_read_at(s.text, cue.offset, cue.length);
      std::string_view text(reinterpret_cast<const char*>(s.text.data), got);
      std::string converted;
      if (is_utf16(s.file->encoding)) {
        utf16_to_utf8(Bytes(s.text.data, got), s.file->encoding == ZEN_TEXT_UTF16BE, converted);
        // The view points into converted, which therefore has to outlive the transform below.
        text = converted;
      }
      if (fmt.transform) {
        fmt.transform(text, s.work);
      } else {
        s.work.assign(text);
      }
    }
  }
  const size_t need = s.work.size();
  if (size) *size = static_cast<int32_t>(need);
  // The position has not moved yet, so a caller can learn the size from this failure, for instance
  // with a null buffer, and ask again for the same cue.
  if (!buf || capacity < 0 || static_cast<size_t>(capacity) < need) return SSUB_ERR_BUF_SMALL;
  std::memcpy(buf, s.work.data(), need);
  std::memset(buf + need, 0, static_cast<size_t>(capacity) - need);
  if (start) *start = static_cast<uint64_t>(t0);
  if (end) *end = static_cast<uint64_t>(t1);
  // With three cues, position 2 is the last. Where last_with_end is set, its frame comes together
  // with SSUB_END; otherwise the end is reported by the following call, with size 0.
  const bool last = s.current == n - 1;
  ++s.current;
  return last && fmt.last_with_end ? SSUB_END : SSUB_OK;
}

int32_t seek(Stream& s, int64_t* time) {
  // Time 0 goes through rewind so that the gap before the first cue is delivered again.
  if (*time == 0) {
    rewind(s);
    return SSUB_OK;
  }
  if (s.cues.empty()) {
    s.current = 0;
    return SSUB_OK;
  }
  const int64_t t = *time;
  auto it = std::lower_bound(s.cues.begin(), s.cues.end(), t, [](const Cue& c, int64_t v) { return c.start < v; });
  // Without an exact match the cue before is taken. With starts 1000, 3000 and 5000, a time of
  // 4000 gives 3000, 9000 gives 5000, and 500 stays at 1000. The caller's time is then set to the
  // start found.
  if (it == s.cues.end() || it->start != t) it = it == s.cues.begin() ? it : it - 1;
  s.current = static_cast<int32_t>(it - s.cues.begin());
  *time = it->start;
  return SSUB_OK;
}

int32_t ttml_head(File& f, uint8_t* out, uint32_t* size) {
  const HeadSpan& h = f.head;
  if (!h.present) return SSUB_ERR_FORMAT;
  if (out) std::memset(out, 0, SSUB_HEAD_BYTES);
  // The head without its smpte:data part: at most two spans.
  uint64_t a_len = h.length, b_at = 0, b_len = 0;
  // A head at 100 of length 50 with data at 120 of length 10 leaves 20 bytes from 100 and 20 from
  // 130. Data running past the head is clipped, which leaves the second span empty.
  if (h.has_data && h.data_offset >= h.offset && h.data_offset - h.offset <= h.length) {
    a_len = h.data_offset - h.offset;
    const uint64_t data_end = std::min(h.data_offset + h.data_length, h.offset + h.length);
    b_at = data_end;
    b_len = h.offset + h.length - data_end;
  }
  const uint64_t raw = a_len + b_len;
  // UTF-16 may shrink when converted, so twice the bytes are let through here and the converted
  // size is checked again at the end.
  const uint64_t limit = is_utf16(f.encoding) ? uint64_t{SSUB_HEAD_BYTES} * 2 : SSUB_HEAD_BYTES;
  if (raw >= limit) {
    if (size) *size = static_cast<uint32_t>(std::min<uint64_t>(raw, UINT32_MAX));
    return SSUB_ERR_BUF_SMALL;
  }
  void* handle = f.io.open ? f.io.open(&f.io, ZEN_OPEN_MAIN) : nullptr;
  if (!handle) return SSUB_ERR_OPEN;
  zen_sub_text_buf b{};
  std::string text;
  if (buf_init(b, &f.io, handle, static_cast<uint32_t>(raw), f.encoding) == SSUB_OK) {
    std::string bytes;
    uint32_t got = buf_read_at(b, h.offset, static_cast<uint32_t>(a_len));
    // The first span is copied out before the second read reuses the buffer.
    bytes.append(reinterpret_cast<const char*>(b.data), got);
    if (b_len > 0) {
      got = buf_read_at(b, b_at, static_cast<uint32_t>(b_len));
      bytes.append(reinterpret_cast<const char*>(b.data), got);
    }
    if (is_utf16(f.encoding)) {
      utf16_to_utf8(Bytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
                    f.encoding == ZEN_TEXT_UTF16BE, text);
    } else {
      text = std::move(bytes);
    }
  }
  buf_deinit(b);
  if (f.io.close) f.io.close(handle);
  if (size) *size = static_cast<uint32_t>(text.size());
  // A text of exactly SSUB_HEAD_BYTES is refused too, so at least one of the zeros written at the
  // start remains after it.
  if (text.size() >= SSUB_HEAD_BYTES) return SSUB_ERR_BUF_SMALL;
  if (out) std::memcpy(out, text.data(), text.size());
  return SSUB_OK;
}

}  // namespace zen::sub
