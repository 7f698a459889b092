// The chunk walker and the WAVE/bitmap parsers on files made by ffmpeg
// (tests/data/common/make.sh), checked against what ffprobe says of their
// streams (chunk_files.ref).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/chunk_walk.h"
#include "common/wave_format.h"
#include "tests/support/mem_host.h"

namespace {

using zen::ByteCursor;
using zen::Chunk;
using zen::ChunkBody;
using zen::Guid;
using zen::Step;
using zen::WalkResult;

using Fields = std::map<std::string, std::string>;

// The ffprobe lines of one file, by stream index.
std::vector<Fields> reference(const std::string& file) {
  // If the file cannot be opened the result is empty, which expect_matches rejects.
  std::ifstream in(zen::test::data_path("common/chunk_files.ref"));
  std::vector<Fields> out;
  std::string line;
  while (std::getline(in, line)) {
    Fields f;
    std::stringstream ss(line);
    std::string kv;
    while (std::getline(ss, kv, '|')) {
      // A piece without an equals sign is ignored; the value runs from the first one, so it may
      // contain more.
      const size_t eq = kv.find('=');
      if (eq != std::string::npos) f[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    // Lines keep their file order because expect_matches pairs streams by position. Indexing a map
    // inserts a missing key as an empty string, so a line without a file name simply does not
    // match.
    if (f["file"] == file) out.push_back(f);
  }
  return out;
}

// Base 0 lets stoul take both decimal numbers and tags written with 0x. A missing key throws and
// so fails the test.
uint32_t num(const Fields& f, const char* key) { return static_cast<uint32_t>(std::stoul(f.at(key), nullptr, 0)); }

// What the walks found of one stream.
struct Stream {
  bool video = false;
  uint32_t tag = 0, rate = 0, channels = 0, bits = 0, width = 0, height = 0;
};

void expect_matches(const std::vector<Stream>& got, const std::vector<Fields>& ref, bool check_bits) {
  // Without this check, a missing reference and a walk that found nothing would agree with each
  // other.
  ASSERT_FALSE(ref.empty());
  ASSERT_EQ(got.size(), ref.size());
  for (size_t i = 0; i < ref.size(); ++i) {
    SCOPED_TRACE(i);
    const Fields& r = ref[i];
    EXPECT_EQ(got[i].video, r.at("codec_type") == "video");
    EXPECT_EQ(got[i].tag, num(r, "codec_tag"));
    if (got[i].video) {
      EXPECT_EQ(got[i].width, num(r, "width"));
      EXPECT_EQ(got[i].height, num(r, "height"));
    } else {
      EXPECT_EQ(got[i].rate, num(r, "sample_rate"));
      EXPECT_EQ(got[i].channels, num(r, "channels"));
      if (check_bits) {
        EXPECT_EQ(got[i].bits, num(r, "bits_per_sample"));
      }
    }
  }
}

// Member order matters: bytes is initialised before the host built from it, and the reader is
// attached once the handle is open. A copy would close the same handle twice.
struct File {
  std::vector<uint8_t> bytes;
  zen::test::MemHost host;
  void* h;
  zen::HostReader r;
  explicit File(const std::string& name)
      : bytes(zen::test::read_file(zen::test::data_path("common/" + name))), host(bytes) {
    h = host.io()->open(host.io(), 0);
    r.reset(host.io(), h, true);
  }
  ~File() { host.io()->close(h); }
};

Stream from_wave(ByteCursor c) {
  Stream s;
  const auto w = zen::parse_wave_format(c);
  // ASSERT_TRUE cannot be used in a function that returns a value, so the failure is recorded here
  // and a blank stream is returned, which also keeps the stream count right.
  EXPECT_TRUE(w);
  if (!w) return s;
  s.tag = w->codec_tag();
  s.rate = w->sample_rate;
  s.channels = w->channels;
  s.bits = w->bits_per_sample;
  return s;
}

Stream from_bitmap(ByteCursor c) {
  Stream s;
  s.video = true;
  const auto b = zen::parse_bitmap_info(c);
  EXPECT_TRUE(b);
  if (!b) return s;
  // In a video stream's bitmap header the compression field holds the codec's four-character tag,
  // which ffprobe reports as codec_tag.
  s.tag = b->compression;
  s.width = static_cast<uint32_t>(b->width);
  s.height = static_cast<uint32_t>(b->height);
  return s;
}

TEST(ChunkFiles, WaveFiles) {
  for (const char* name : {"pcm_stereo.wav", "pcm_51.wav"}) {
    SCOPED_TRACE(name);
    File f(name);
    ASSERT_GT(f.bytes.size(), 12u);
    std::vector<Stream> streams;
    std::vector<uint32_t> ids;
    // The RIFF chunk holds the form type, then the chunks.
    const auto rc = walk_chunks(f.r, 0, f.bytes.size(), zen::kRiffChunk, {}, [&](const Chunk& riff, ChunkBody&) {
      EXPECT_EQ(riff.fcc, zen::fourcc("RIFF"));
      EXPECT_FALSE(riff.cut);
      // The inner walk starts 4 bytes into the payload, past the form type. A result other than
      // kOk is turned into kFail, so an error inside also fails the outer walk.
      return walk_chunks(f.r, riff.payload + 4, riff.end, zen::kRiffChunk, {.max_payload = 1024},
                         [&](const Chunk& c, ChunkBody& body) {
                           ids.push_back(c.fcc);
                           // The cursor is requested for the format chunk alone, so a data chunk
                           // far above the 1024-byte limit is stepped over without its payload
                           // being requested.
                           if (c.fcc == zen::fourcc("fmt ")) streams.push_back(from_wave(body.cursor()));
                           return Step::kNext;
                         }) == WalkResult::kOk
                 ? Step::kNext
                 : Step::kFail;
    });
    EXPECT_EQ(rc, WalkResult::kOk);
    EXPECT_EQ(ids.front(), zen::fourcc("fmt "));
    EXPECT_EQ(ids.back(), zen::fourcc("data"));
    expect_matches(streams, reference(name), true);
  }
}

TEST(ChunkFiles, AviHeaderLists) {
  File f("mpeg4_mp3.avi");
  std::vector<Stream> streams;
  std::vector<uint32_t> top;
  // Carries state between callbacks: a strf chunk does not tell whether it holds a bitmap or a
  // wave format, so it is read according to the strh before it. This relies on the header
  // preceding the format in each stream's list.
  uint32_t list_type = 0;
  // The chunks of the header lists: a stream header says what its format is.
  const auto on_chunk = [&](const Chunk& c, ChunkBody& body) {
    if (c.fcc == zen::fourcc("strh")) {
      ByteCursor p = body.cursor();
      list_type = p.fcc();
    }
    if (c.fcc == zen::fourcc("strf"))
      streams.push_back(list_type == zen::fourcc("vids") ? from_bitmap(body.cursor()) : from_wave(body.cursor()));
    return Step::kNext;
  };
  // Walks a LIST's chunks, descending into the LISTs inside it.
  std::function<WalkResult(uint64_t, uint64_t)> walk_list = [&](uint64_t begin, uint64_t end) {
    return walk_chunks(f.r, begin, end, zen::kRiffChunk, {.max_payload = 64 * 1024}, [&](const Chunk& c, ChunkBody& body) {
      if (c.fcc != zen::fourcc("LIST")) return on_chunk(c, body);
      uint8_t type[4];
      // The list type is read straight from the reader, which moves its position. That does not
      // disturb the walk, since it continues from the chunk's end as given by the header.
      f.r.seek(c.payload);
      if (!f.r.read(type, 4)) return Step::kFail;
      // The movi list holds the media data, not headers, so it is not entered.
      if (zen::fourcc_chars(reinterpret_cast<const char*>(type)) == zen::fourcc("movi")) return Step::kNext;
      return walk_list(c.payload + 4, c.end) == WalkResult::kOk ? Step::kNext : Step::kFail;
    });
  };
  const auto rc = walk_chunks(f.r, 0, f.bytes.size(), zen::kRiffChunk, {}, [&](const Chunk& riff, ChunkBody&) {
    return walk_chunks(f.r, riff.payload + 4, riff.end, zen::kRiffChunk, {}, [&](const Chunk& c, ChunkBody&) {
             top.push_back(c.fcc);
             // A list needs more than the 4 bytes of its type to contain chunks; a shorter one is
             // recorded but not opened.
             if (c.fcc == zen::fourcc("LIST") && c.payload_size > 4) {
               uint8_t type[4];
               f.r.seek(c.payload);
               if (!f.r.read(type, 4)) return Step::kFail;
               if (zen::fourcc_chars(reinterpret_cast<const char*>(type)) == zen::fourcc("hdrl"))
                 return walk_list(c.payload + 4, c.end) == WalkResult::kOk ? Step::kNext : Step::kFail;
             }
             return Step::kNext;
           }) == WalkResult::kOk
               ? Step::kNext
               : Step::kFail;
  });
  EXPECT_EQ(rc, WalkResult::kOk);
  // Reaching the index after the movi list shows that the walk stepped over the media data by its
  // declared size.
  EXPECT_EQ(top.back(), zen::fourcc("idx1"));
  expect_matches(streams, reference("mpeg4_mp3.avi"), false);
}

TEST(ChunkFiles, AsfHeaderObjects) {
  constexpr Guid kHeader = Guid::parse("75B22630-668E-11CF-A6D9-00AA0062CE6C");
  constexpr Guid kData = Guid::parse("75B22636-668E-11CF-A6D9-00AA0062CE6C");
  constexpr Guid kStreamProperties = Guid::parse("B7DC0791-A9B7-11CF-8EE6-00C00C205365");
  constexpr Guid kAudioMedia = Guid::parse("F8699E40-5B4D-11CF-A8FD-00805F5C442B");
  constexpr Guid kVideoMedia = Guid::parse("BC19EFC0-5B4D-11CF-A8FD-00805F5C442B");
  File f("wmv2_wma.asf");
  std::vector<Guid> top;
  std::vector<Stream> streams;
  const auto rc = walk_chunks(f.r, 0, f.bytes.size(), zen::kAsfObject, {}, [&](const Chunk& o, ChunkBody&) {
    top.push_back(o.guid);
    // Other top-level objects, the data object among them, are noted and passed over.
    if (o.guid != kHeader) return Step::kNext;
    // The Header Object: a u32 object count and two reserved bytes, then its objects.
    return walk_chunks(f.r, o.payload + 6, o.end, zen::kAsfObject, {.max_payload = 64 * 1024},
                       [&](const Chunk& c, ChunkBody& body) {
                         if (c.guid != kStreamProperties) return Step::kNext;
                         ByteCursor p = body.cursor();
                         const Guid type = p.guid();
                         p.skip(16 + 8);  // error correction type, time offset
                         // This length comes before the data it describes, with three more fields
                         // in between, so it is kept until they have been skipped.
                         const uint32_t specific = p.u32le();
                         p.skip(4 + 2 + 4);  // error correction length, flags, reserved
                         // The sub-cursor confines the format parser to the declared bytes, so it
                         // cannot run into whatever follows them in the object.
                         ByteCursor data = p.sub(specific);
                         if (type == kAudioMedia) streams.push_back(from_wave(data));
                         // Video data begins with 11 bytes before the bitmap header: width,
                         // height, a flags byte and a 16-bit size. Parsing goes ahead only if they
                         // could be skipped.
                         if (type == kVideoMedia && data.skip(4 + 4 + 1 + 2)) streams.push_back(from_bitmap(data));
                         return p.ok() ? Step::kNext : Step::kFail;
                       }) == WalkResult::kOk
               ? Step::kNext
               : Step::kFail;
  });
  EXPECT_EQ(rc, WalkResult::kOk);
  ASSERT_GE(top.size(), 2u);
  EXPECT_EQ(top[0], kHeader);
  EXPECT_EQ(top[1], kData);
  expect_matches(streams, reference("wmv2_wma.asf"), false);
}

TEST(ChunkFiles, RealMediaChunks) {
  File f("rv10_ac3.rm");
  std::vector<uint32_t> ids;
  uint32_t width = 0, height = 0, video_tag = 0, properties = 0;
  const auto rc = walk_chunks(f.r, 0, f.bytes.size(), zen::kRealMediaChunk, {.max_payload = 64 * 1024},
                              [&](const Chunk& c, ChunkBody& body) {
                                ids.push_back(c.fcc);
                                if (c.fcc != zen::fourcc("MDPR")) return Step::kNext;
                                ++properties;
                                ByteCursor p = body.cursor();
                                // Two bytes for the stream number and seven 32-bit fields make 30
                                // bytes. The chunk's version belongs to its 10-byte header, so the
                                // payload starts after it.
                                p.skip(2 + 7 * 4);     // stream number, rates, sizes and times
                                // The length byte is read while the argument is evaluated, so the
                                // skip starts at the first character of the string.
                                p.skip(p.u8());        // stream name
                                p.skip(p.u8());        // MIME type
                                ByteCursor specific = p.sub(p.u32be());
                                // The first 4 bytes of the type-specific data precede the VIDO
                                // mark; the codec tag and the 16-bit dimensions follow it.
                                specific.skip(4);
                                if (specific.fcc() == zen::fourcc("VIDO")) {
                                  video_tag = specific.fcc();
                                  width = specific.u16be();
                                  height = specific.u16be();
                                }
                                // This checks the outer cursor. An audio stream's specific data is
                                // not parsed further, so having no VIDO mark is not an error.
                                return p.ok() ? Step::kNext : Step::kFail;
                              });
  EXPECT_EQ(rc, WalkResult::kOk);
  ASSERT_FALSE(ids.empty());
  EXPECT_EQ(ids.front(), zen::fourcc(".RMF"));
  EXPECT_NE(std::find(ids.begin(), ids.end(), zen::fourcc("DATA")), ids.end());
  const auto ref = reference("rv10_ac3.rm");
  // Both streams must have a properties chunk, but only the video fields are compared, against the
  // first reference line, so the video stream has to be listed first.
  EXPECT_EQ(properties, ref.size());
  ASSERT_FALSE(ref.empty());
  EXPECT_EQ(video_tag, num(ref[0], "codec_tag"));
  EXPECT_EQ(width, num(ref[0], "width"));
  EXPECT_EQ(height, num(ref[0], "height"));
}

}  // namespace
