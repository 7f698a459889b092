// ID3v2.2, 2.3 and 2.4 tags: a walk over the frames of one tag that fills a
// tag record from the text, number, genre and picture frames. Readers that
// carry ID3v2 tags (MPEG audio, FLAC, DSF, MP4) share this walk; where their
// handling differs, the difference is a field of V2Rules. The bytes come from
// a V2Source, so the walk reads a file through a reader's buffered layer or a
// payload already in memory alike.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "audio/id3/id3v2_header.h"
#include "common/tags.h"

namespace zen::id3 {

// Where the walk takes its bytes from.
class V2Source {
 public:
  virtual ~V2Source() = default;
  // The next n bytes, consumed; fewer when the data ends first, none when
  // they cannot be held in memory (the source then moves past them). The bytes
  // stay valid until the next call (or, for a memory source, as long as the
  // payload does).
  virtual std::span<const uint8_t> take(uint32_t n) = 0;
  virtual void skip(uint64_t n) = 0;
  // The next byte without consuming it; -1 at the end of the data.
  virtual int peek() = 0;
};

// A payload in memory.
class MemorySource final : public V2Source {
 public:
  explicit MemorySource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  std::span<const uint8_t> take(uint32_t n) override;
  void skip(uint64_t n) override;
  int peek() override { return pos_ < bytes_.size() ? bytes_[pos_] : -1; }
  size_t position() const { return pos_; }

 private:
  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
};

struct V2Rules {
  bool padding_ends_tag;          // a zero byte where a frame id should start ends the tag
  bool read_author;               // TEXT / TXT fill the author slot
  bool numbers_only_when_absent;  // numbers are set only while they hold 0xFFFFFFFF (first wins)
  bool bom_sets_encoding;         // a UTF-16 byte order mark decides between 701 and 702
  uint8_t genre_paren_at;         // offset of the "(" of a numbered genre in the frame
  uint32_t genre_terminator;      // zero bytes appended to a genre name from the list
  bool borrow_pictures;           // pictures point into the source's bytes instead of a copy
  bool encoded_description;       // a picture description ends with its encoding's terminator
};

// The MPEG audio reader's handling, which the other readers' copies follow
// except where their own rules say otherwise.
inline constexpr V2Rules kMp3V2{true, true, false, true, 1, 2, false, true};
// The DSF reader's copy: zero bytes are read as empty frames to the tag's end.
inline constexpr V2Rules kDsfV2{false, true, false, true, 1, 2, false, true};
// The copy for ID3 tags inside MP4 boxes: no author, the first number wins,
// a byte order mark does not change the code, a numbered genre starts the
// frame, pictures point into the kept payload, descriptions end at one zero byte.
inline constexpr V2Rules kMp4V2{true, false, true, false, 0, 1, true, false};

enum class V2Result { kOk, kNotId3, kBadVersion };

// Reads one tag from its first byte ("ID3"). kBadVersion when the major
// version is not 2, 3 or 4, after 4 bytes were consumed; otherwise the whole
// tag is consumed (as far as the data goes).
V2Result parse_v2(V2Source& src, TagRecord& tags, const V2Rules& rules);

// Frame bodies, exposed for readers that meet single frames.
enum class FrameKind : uint8_t { kText, kGenre, kYear, kTrack, kDisc, kCompilation, kPicture };
void apply_frame(FrameKind kind, int slot, uint8_t major, std::span<const uint8_t> body, TagRecord& tags,
                 const V2Rules& rules);

// The text encoding code of an ID3v2 encoding byte: 0..3 give 700..703,
// anything else 700.
uint32_t encoding_code(uint8_t byte);

// A text field (encoding byte, then the text) as it is stored: its encoding
// code and the text without its byte order mark. A UTF-16 mark (FF FE or
// FE FF) is dropped and, when `bom_sets_encoding`, decides the code; a UTF-8
// mark EF BB BF is dropped. An empty field gives code 700 and no text.
struct TextField {
  uint32_t encoding;
  std::span<const uint8_t> text;
};
TextField decode_text(std::span<const uint8_t> field, bool bom_sets_encoding);

}  // namespace zen::id3
