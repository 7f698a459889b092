// Builds small AVI files byte by byte for the tests: headers, streams,
// movi chunks, an idx1 (relative or absolute offsets) and, on request, an
// OpenDML super index per stream with one standard index each.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "common/cursor.h"

namespace zen::avi::test {

using Buf = std::vector<uint8_t>;

// Takes a wider type but keeps just the low 16 bits, low byte first, so callers can pass a 32-bit
// value without a cast.
inline void put16(Buf& b, uint32_t v) {
  b.push_back(v & 0xFF);
  b.push_back((v >> 8) & 0xFF);
}
inline void put32(Buf& b, uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}
// Low half first, as in the smaller writers: the value 1 becomes the byte 1 followed by seven zero
// bytes.
inline void put64(Buf& b, uint64_t v) {
  put32(b, static_cast<uint32_t>(v));
  put32(b, static_cast<uint32_t>(v >> 32));
}
// Reads exactly four bytes and does not stop at a NUL, so codes with zero bytes in them come out
// whole. The caller must supply four readable characters.
inline void putfcc(Buf& b, const char* s) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(s[i]));
}
// Overwrites four bytes in place and never grows the buffer, so at + 4 must not pass its end.
// build() uses it for sizes that are known only once the content is there.
inline void set32(Buf& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void set64(Buf& b, size_t at, uint64_t v) {
  set32(b, at, static_cast<uint32_t>(v));
  set32(b, at + 4, static_cast<uint32_t>(v >> 32));
}

// A chunk: id, size, payload, pad byte.
inline Buf chunk(const std::string& id, const Buf& payload) {
  Buf b;
  putfcc(b, id.c_str());
  // The size leaves out the header and the pad byte: a 5-byte payload stores 5 but takes 8 + 5 + 1
  // = 14 bytes.
  put32(b, static_cast<uint32_t>(payload.size()));
  b.insert(b.end(), payload.begin(), payload.end());
  if (payload.size() & 1) b.push_back(0);
  return b;
}
// The type counts as payload, so 10 bytes of children give a LIST size of 14.
inline Buf list(const std::string& type, const Buf& children) {
  Buf p;
  putfcc(p, type.c_str());
  p.insert(p.end(), children.begin(), children.end());
  return chunk("LIST", p);
}

inline Buf bitmap_info(int32_t w, int32_t h, const char* compression, const Buf& extra = {}) {
  Buf b;
  // The header size includes the extra bytes: 12 bytes of codec data give 52, not 40.
  put32(b, 40 + static_cast<uint32_t>(extra.size()));
  put32(b, static_cast<uint32_t>(w));
  put32(b, static_cast<uint32_t>(h));
  put16(b, 1);
  put16(b, 24);
  putfcc(b, compression);
  put32(b, 0);
  put32(b, 0);
  put32(b, 0);
  put32(b, 0);
  put32(b, 0);
  b.insert(b.end(), extra.begin(), extra.end());
  return b;
}

inline Buf wave_format(uint16_t tag, uint16_t channels, uint32_t rate, uint32_t avg_bytes, uint16_t align,
                       uint16_t bits, const Buf& extra = {}) {
  Buf b;
  put16(b, tag);
  put16(b, channels);
  put32(b, rate);
  put32(b, avg_bytes);
  put16(b, align);
  put16(b, bits);
  // The length of the extra bytes is always written, even when zero, so the fixed part is 18
  // bytes.
  put16(b, static_cast<uint16_t>(extra.size()));
  b.insert(b.end(), extra.begin(), extra.end());
  return b;
}

// These values go into the headers as given; nothing checks them against the chunks, so a test can
// make the two disagree. A second holds rate / scale units. An unset strd or strn leaves that
// chunk out, while an empty one still writes a chunk of size 0.
struct StreamSpec {
  std::string type = "vids";
  std::string handler = "XVID";
  uint32_t scale = 1, rate = 25, length = 0, sample_size = 0, suggested = 0;
  int16_t rect[4] = {0, 0, 0, 0};
  Buf strf;
  std::optional<Buf> strd;
  std::optional<std::string> strn;
};

// The key flag is only copied into the indexes and does not change the data. With odml on, the id
// must start with the stream number in digits, because build() parses its first two characters.
struct ChunkSpec {
  std::string id;  // "00dc" ...
  Buf data;
  bool key = true;
};

struct AviBuilder {
  uint32_t us_per_frame = 40000, total_frames = 0, width = 96, height = 64;
  std::string form = "AVI ";
  std::vector<StreamSpec> streams;
  std::vector<ChunkSpec> chunks;
  std::vector<std::pair<std::string, std::string>> info;
  bool idx1 = true;
  bool idx1_absolute = false;
  bool odml = false;
  bool odml_base_past_end = false;  // standard indexes with a base beyond the file
  uint32_t super_repeat = 1;        // super index entries, all naming the one standard index
  Buf extra_idx1;  // raw entries appended to the idx1
  bool idx1_before_movi = false;  // the idx1 ahead of the movi list (relative offsets only)

  // Positions of the chunks' headers in the last file built.
  std::vector<size_t> chunk_pos;

  // Lays the file out from front to back. Sizes and super indexes depend on what follows them, so
  // they are first written as zeros of the right length and filled in later, which keeps the
  // recorded positions valid.
  Buf build() {
    // hdrl
    Buf avih;
    for (uint32_t v : {us_per_frame, 0u, 0u, 0x10u, total_frames, 0u, static_cast<uint32_t>(streams.size()), 0u,
                       width, height, 0u, 0u, 0u, 0u})
      put32(avih, v);
    Buf hdrl = chunk("avih", avih);
    std::vector<size_t> indx_at;  // offsets of each indx payload inside hdrl
    for (const StreamSpec& s : streams) {
      Buf strh;
      putfcc(strh, s.type.c_str());
      putfcc(strh, s.handler.c_str());
      for (uint32_t v : {0u, 0u, 0u, s.scale, s.rate, 0u, s.length, s.suggested, 0xFFFFFFFFu, s.sample_size}) put32(strh, v);
      for (int16_t r : s.rect) put16(strh, static_cast<uint16_t>(r));
      Buf strl = chunk("strh", strh);
      Buf f = chunk("strf", s.strf);
      strl.insert(strl.end(), f.begin(), f.end());
      if (s.strd) {
        Buf d = chunk("strd", *s.strd);
        strl.insert(strl.end(), d.begin(), d.end());
      }
      if (s.strn) {
        Buf n = chunk("strn", Buf(s.strn->begin(), s.strn->end()));
        strl.insert(strl.end(), n.begin(), n.end());
      }
      size_t at_in_strl = 0;
      if (odml) {
        // Skips the id and size of the indx chunk, so the offset names its payload.
        at_in_strl = strl.size() + 8;
        // Reserves 24 bytes of header and 16 per entry. This must equal the size of the super
        // index built below, which is copied over it without moving anything.
        Buf x = chunk("indx", Buf(24 + 16 * size_t{super_repeat}, 0));
        strl.insert(strl.end(), x.begin(), x.end());
      }
      const size_t strl_at = hdrl.size() + 12;  // after LIST, size, type
      Buf l = list("strl", strl);
      if (odml) indx_at.push_back(strl_at + at_in_strl);
      hdrl.insert(hdrl.end(), l.begin(), l.end());
    }
    Buf file;
    putfcc(file, "RIFF");
    put32(file, 0);
    putfcc(file, form.c_str());
    // The file holds 12 bytes here and the LIST header adds 12, so offsets inside hdrl start at 24
    // in the file.
    const size_t hdrl_payload = file.size() + 12;
    Buf h = list("hdrl", hdrl);
    file.insert(file.end(), h.begin(), h.end());
    if (!info.empty()) {
      Buf in;
      for (auto& [id, text] : info) {
        // The text is stored without a terminating NUL.
        Buf c = chunk(id, Buf(text.begin(), text.end()));
        in.insert(in.end(), c.begin(), c.end());
      }
      Buf l = list("INFO", in);
      file.insert(file.end(), l.begin(), l.end());
    }
    // movi
    const size_t movi_hdr = file.size();
    putfcc(file, "LIST");
    put32(file, 0);
    putfcc(file, "movi");
    // Relative offsets count from the movi type, not from the first chunk, so the first chunk has
    // offset 4.
    const size_t movi_type = movi_hdr + 8;
    // Lets the same builder build more than once without keeping old positions.
    chunk_pos.clear();
    for (const ChunkSpec& c : chunks) {
      chunk_pos.push_back(file.size());
      Buf b = chunk(c.id, c.data);
      file.insert(file.end(), b.begin(), b.end());
    }
    if (odml) {
      for (size_t s = 0; s < streams.size(); ++s) {
        std::vector<size_t> mine;
        std::string id;
        for (size_t i = 0; i < chunks.size(); ++i)
          if (std::stoi(chunks[i].id.substr(0, 2)) == static_cast<int>(s)) {
            mine.push_back(i);
            id = chunks[i].id;
          }
        const size_t ix_at = file.size();
        Buf body;
        put16(body, 2);
        body.push_back(0);
        body.push_back(1);
        put32(body, static_cast<uint32_t>(mine.size()));
        // A stream without chunks still gets an index, with no entries and this default id.
        putfcc(body, (id.empty() ? std::string("00dc") : id).c_str());
        // A base past the end leaves the reader the movi data's start as the base.
        const size_t base = odml_base_past_end ? movi_type + 4 : movi_type;
        put64(body, odml_base_past_end ? 0xFFFFFFFF00000000ull : movi_type);
        put32(body, 0);
        for (size_t i : mine) {
          // Standard index entries point at the data, hence the 8 bytes past the chunk header. For
          // the first chunk that gives 12 from the movi type, or 8 from the movi data's start.
          put32(body, static_cast<uint32_t>(chunk_pos[i] + 8 - base));
          // The top bit marks a frame that is not a key frame; the size has the lower 31 bits.
          put32(body, static_cast<uint32_t>(chunks[i].data.size()) | (chunks[i].key ? 0 : 0x80000000u));
        }
        char name[5];
        std::snprintf(name, sizeof name, "ix%02d", static_cast<int>(s));
        Buf ix = chunk(name, body);
        file.insert(file.end(), ix.begin(), ix.end());
        // the super index
        const size_t p = hdrl_payload + indx_at[s];
        Buf sup;
        put16(sup, 4);
        sup.push_back(0);
        sup.push_back(0);
        put32(sup, super_repeat);
        putfcc(sup, (id.empty() ? std::string("00dc") : id).c_str());
        put32(sup, 0);
        put32(sup, 0);
        put32(sup, 0);
        for (uint32_t r = 0; r < super_repeat; ++r) {
          put64(sup, ix_at);
          // The size covers the whole index chunk with its header, matching ix_at, which points at
          // that header.
          put32(sup, static_cast<uint32_t>(ix.size()));
          put32(sup, static_cast<uint32_t>(mine.size()));
        }
        std::memcpy(file.data() + p, sup.data(), sup.size());
      }
    }
    // Set before the idx1 is added, so the list covers the chunks and the standard indexes but not
    // the idx1.
    set32(file, movi_hdr + 4, static_cast<uint32_t>(file.size() - movi_hdr - 8));
    if (idx1) {
      Buf e;
      for (size_t i = 0; i < chunks.size(); ++i) {
        putfcc(e, chunks[i].id.c_str());
        put32(e, chunks[i].key ? 0x10 : 0);
        // Unlike the standard index, the idx1 points at the chunk's header. Entries follow file
        // order across all streams.
        put32(e, static_cast<uint32_t>(idx1_absolute ? chunk_pos[i] : chunk_pos[i] - movi_type));
        put32(e, static_cast<uint32_t>(chunks[i].data.size()));
      }
      e.insert(e.end(), extra_idx1.begin(), extra_idx1.end());
      Buf c = chunk("idx1", e);
      if (idx1_before_movi) {
        // Relative offsets stay as they are; the chunks move on.
        file.insert(file.begin() + static_cast<std::ptrdiff_t>(movi_hdr), c.begin(), c.end());
        // Keeps chunk_pos true for the finished file, where each chunk now lies one idx1 chunk
        // later.
        for (size_t& p : chunk_pos) p += c.size();
      } else {
        file.insert(file.end(), c.begin(), c.end());
      }
    }
    // Comes last because it needs the final length, less the RIFF id and this field.
    set32(file, 4, static_cast<uint32_t>(file.size() - 8));
    return file;
  }
};

// Streams most tests use.
inline StreamSpec video_stream(const char* handler = "XVID", uint32_t frames = 0) {
  StreamSpec s;
  s.handler = handler;
  s.length = frames;
  // The size matches the default width and height of AviBuilder, and the handler doubles as the
  // compression code.
  s.strf = bitmap_info(96, 64, handler);
  return s;
}
inline StreamSpec mp3_stream(uint32_t frames = 0) {
  StreamSpec s;
  s.type = "auds";
  s.handler = "\x55\0\0\0";
  // Assigning the literal stops at its first NUL and leaves one character; resizing restores the
  // zero bytes that putfcc reads.
  s.handler.resize(4);
  // One unit is one MP3 frame of 1152 samples, about 26 ms at 44100 Hz.
  s.scale = 1152;
  s.rate = 44100;
  s.length = frames;
  s.strf = wave_format(0x55, 1, 44100, 4000, 1152, 0, Buf{1, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  return s;
}
inline StreamSpec pcm_stream() {
  StreamSpec s;
  s.type = "auds";
  s.handler.assign("\x01\0\0\0", 4);
  // 16000 / 2 gives 8000 units per second, each one 2-byte sample.
  s.scale = 2;
  s.rate = 16000;
  s.sample_size = 2;
  s.strf = wave_format(1, 1, 8000, 16000, 2, 16);
  return s;
}

// A video frame the MPEG-4 rule reads as a key frame (I-VOP) or not (P-VOP).
inline Buf mpeg4_frame(bool key, size_t n, uint8_t fill) {
  // The top two bits after the start code hold the frame type: 00 for I, 01 for P, which makes the
  // byte 0x40. A length below 5 still yields these five bytes.
  Buf b = {0, 0, 1, 0xB6, static_cast<uint8_t>(key ? 0x00 : 0x40)};
  b.resize(std::max<size_t>(n, 5), fill);
  return b;
}

}  // namespace zen::avi::test
