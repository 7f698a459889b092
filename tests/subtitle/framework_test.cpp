// The subtitle frame: encoding and format detection, file and stream entry
// points, seeking, the buffer rules of the frame call, the text reader.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/subtitle/sub_util.h"

namespace zen::test {
namespace {

// One second in units of 100 ns, so the cue at 00:00:05,000 starts at 50'000'000.
constexpr uint64_t kSec = 10'000'000;

// A zero high byte is put after each character, which is correct for ASCII input and nothing
// beyond it.
std::string utf16le(const std::string& ascii, bool bom = true) {
  std::string out = bom ? "\xFF\xFE" : "";
  for (char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

// The cues leave gaps from 0 to 1 s and from 2 s to 5 s, which gives the seek test empty spans to
// land in.
const std::string kTwoCues = "1\n00:00:01,000 --> 00:00:02,000\nOne\n\n2\n00:00:05,000 --> 00:00:06,000\nTwo\n\n";

TEST(SubtitleEncoding, ByteOrderMarksAndUtf8Check) {
  struct Case {
    // Some literals are split after a hex escape because the escape takes in each hex digit that
    // follows: "\xBF" joined to "abc" would be read as one escape.
    std::string bytes;
    uint32_t encoding;
  } cases[] = {
      {"\xEF\xBB\xBF" "abc", ZEN_TEXT_UTF8},
      {"\xFE\xFF\0a", ZEN_TEXT_UTF16BE},
      {"\xFF\xFE" "a\0", ZEN_TEXT_UTF16LE},
      {"plain ascii text, long enough to be checked", ZEN_TEXT_UTF8},
      {"single byte text: caf\xE9 au lait, cr\xE8me br\xFBl\xE9" "e", ZEN_TEXT_8BIT},
      {"four-byte characters: \xF0\x9F\x98\x80 \xF0\x9F\x8E\xAC and more text after", ZEN_TEXT_UTF8},
      {"a lead byte F5 is never UTF-8: \xF5\x80\x80\x80 padding padding", ZEN_TEXT_8BIT},
      {"", ZEN_TEXT_UTF8},
  };
  for (const Case& c : cases)
    EXPECT_EQ(findout_enctype(reinterpret_cast<const uint8_t*>(c.bytes.data()), int32_t(c.bytes.size())),
              c.encoding)
        << c.bytes;
  // A character cut by the end of the bytes is no fault; a bad continuation is.
  const std::string cut = "ok \xE6\x97";
  // E6 announces three bytes and the data stops after two, which still passes. In the next string
  // 0x41 stands where a continuation byte from 80 to BF must be, so the check returns 0.
  EXPECT_EQ(check_utf8(reinterpret_cast<const uint8_t*>(cut.data()), int32_t(cut.size())), 1);
  const std::string bad = "no \xE6\x41\x41";
  EXPECT_EQ(check_utf8(reinterpret_cast<const uint8_t*>(bad.data()), int32_t(bad.size())), 0);
}

TEST(SubtitleEncoding, WindowStartingInsideACharacterIsStillUtf8) {
  // Three-byte characters all through: a tenth of the window falls inside one.
  std::string text;
  while (text.size() < 4200) text += "\xE6\x97\xA5";
  const size_t len = 4096;
  // 4096 / 10 is 409, and 409 % 3 is 1, so that offset falls on the second byte of a character.
  // The assertion guards this premise if the length is changed.
  ASSERT_NE((len / 10) % 3, 0u);
  EXPECT_EQ(findout_enctype(reinterpret_cast<const uint8_t*>(text.data()), int32_t(len)), ZEN_TEXT_UTF8);
}

TEST(SubtitleEncoding, LongUtf8FileWithEmojiIsDeliveredAsUtf8) {
  std::string srt;
  for (int i = 0; srt.size() < 6000; ++i)
    srt += std::to_string(i + 1) + "\n00:00:" + (i < 10 ? "0" : "") + std::to_string(i) +
           ",000 --> 00:00:" + (i < 10 ? "0" : "") + std::to_string(i) + ",500\n\xF0\x9F\x98\x80 \xE6\x97\xA5 " +
           std::to_string(i) + "\n\n";
  SubFile f(srt);
  ASSERT_NE(f.handle, nullptr);
  EXPECT_EQ(f.info.encoding, ZEN_TEXT_UTF8);
  auto cues = shown(f.frames());
  ASSERT_FALSE(cues.empty());
  // Index 3 is the cue built with i = 3, numbered 4 in the file. The first cue starts at 0, so no
  // filler precedes it.
  EXPECT_EQ(cues[3].text, "\xF0\x9F\x98\x80 \xE6\x97\xA5 3\n");
}

TEST(SubtitleDetection, FirstMatchingPositionDecides) {
  // The arrow fills bytes 4093 to 4095 of a 4096-byte file, and a marker that late is expected not
  // to count. The SRT case with "<SAMI>" in its text shows the other rule: the arrow stands
  // earlier and wins.
  std::string late_arrow(4093, 'x');
  late_arrow += "-->";
  struct Case {
    std::string bytes;
    uint32_t format;
  } cases[] = {
      {"\xEF\xBB\xBF" + kTwoCues, MT_SUB_SRT},
      {utf16le(kTwoCues), MT_SUB_SRT},
      {"1\n00:00:01,000 --> 00:00:02,000\n<SAMI> text\n\n", MT_SUB_SRT},
      {"{10}{20}text\n", MT_SUB_MICRODVD},
      {"<SAMI><BODY><SYNC Start=1000><P>a\n</BODY></SAMI>", MT_SUB_SAMI},
      {"<?xml version=\"1.0\"?>\n<tt xml:lang=\"en\"><body><p begin=\"1s\" end=\"2s\">a</p></body></tt>", MT_SUB_TTML},
      {"[Script Info]\n[Events]\nDialogue: 0,0:00:01.00,0:00:02.00,D,,0,0,0,,a\n", MT_SUB_SSA},
      {"[INFORMATION]\n[END INFORMATION]\n00:00:01.00,00:00:02.00\na\n", MT_SUB_SUBVIEWER},
      {"FORMAT=TIME\n\n1 1\na\n", MT_SUB_MPSUB},
      {"WEBVTT\n\n00:01.000 --> 00:02.000\na\n", MT_SUB_UNKNOWN},
      {late_arrow, MT_SUB_UNKNOWN},
      {"not a subtitle at all", MT_SUB_UNKNOWN},
      {std::string(1, 'x'), MT_SUB_UNKNOWN},
  };
  for (const Case& c : cases) {
    SubFile f(c.bytes);
    if (c.format == MT_SUB_UNKNOWN) {
      // The label is cut to 40 characters because one input is 4096 bytes long.
      EXPECT_EQ(f.handle, nullptr) << c.bytes.substr(0, 40);
      EXPECT_EQ(f.err, SSUB_ERR_FORMAT) << c.bytes.substr(0, 40);
    } else {
      ASSERT_NE(f.handle, nullptr) << c.bytes.substr(0, 40);
      EXPECT_EQ(f.info.format, c.format) << c.bytes.substr(0, 40);
      // This is the encoding of the delivered text and not of the file: the UTF-16 case reports
      // UTF-8 too.
      EXPECT_EQ(f.info.encoding, ZEN_TEXT_UTF8);
      EXPECT_EQ(f.err, SSUB_OK);
    }
  }
}

TEST(SubtitleFile, CreateErrors) {
  int32_t err = 0;
  EXPECT_EQ(ssub_create(nullptr, nullptr, nullptr, &err), nullptr);
  EXPECT_EQ(err, SSUB_ERR_HANDLE);

  MemHost refusing(kTwoCues);
  // The value is the number of opens that succeed before one fails, so 0 refuses the first and 1
  // refuses the second.
  refusing.open_fail_after = 0;
  EXPECT_EQ(ssub_create(refusing.io(), nullptr, nullptr, &err), nullptr);
  EXPECT_EQ(err, SSUB_ERR_OPEN);

  // The probe opens, the index builder's open fails: no stream, -5, nothing left open.
  MemHost once(kTwoCues);
  once.open_fail_after = 1;
  EXPECT_EQ(ssub_create(once.io(), nullptr, nullptr, &err), nullptr);
  EXPECT_EQ(err, SSUB_ERR_FORMAT);
  EXPECT_EQ(once.open_handles(), 0);

  // Every cue at 0: the file opens, and says so with -5.
  SubFile zero("1\n00:00:00,000 --> 00:00:00,000\nx\n\n");
  EXPECT_NE(zero.handle, nullptr);
  EXPECT_EQ(zero.err, SSUB_ERR_FORMAT);

  // SAMI without any SYNC: no stream, no error.
  SubFile nosync("<SAMI><BODY><P>never timed</BODY></SAMI>");
  // A null handle comes with SSUB_OK here, while the file with its cue at 0 gives a handle with an
  // error. Callers have to look at both results.
  EXPECT_EQ(nosync.handle, nullptr);
  EXPECT_EQ(nosync.err, SSUB_OK);
}

TEST(SubtitleFile, HandlesAreChecked) {
  SubFile f(kTwoCues);
  ASSERT_NE(f.handle, nullptr);
  zen_sub_stream_info si{};
  // The memory is valid and starts with the tag of another kind of file, so a null check is not
  // enough to refuse it; the tag has to be compared.
  uint32_t foreign[16] = {ZEN_TAG_MKV_FILE};
  EXPECT_EQ(ssub_get_info(f.handle, 1, &si), SSUB_ERR_HANDLE);
  EXPECT_EQ(ssub_get_info(f.handle, -1, &si), SSUB_ERR_HANDLE);
  EXPECT_EQ(ssub_get_info(foreign, 0, &si), SSUB_ERR_HANDLE);
  EXPECT_EQ(ssub_get_info(nullptr, 0, &si), SSUB_ERR_HANDLE);
  EXPECT_EQ(ssubs_open(f.handle, 1), nullptr);
  EXPECT_EQ(ssubs_open(foreign, 0), nullptr);
  uint8_t buf[64];
  int32_t size = 0;
  uint64_t a = 0, b = 0;
  int64_t t = 0;
  EXPECT_EQ(ssubs_get_frm(nullptr, buf, 64, &size, &a, &b), SSUB_ERR_HANDLE);
  EXPECT_EQ(ssubs_get_frm(f.handle, buf, 64, &size, &a, &b), SSUB_ERR_HANDLE);  // a file, not a stream
  EXPECT_EQ(ssubs_seek(foreign, &t), SSUB_ERR_HANDLE);
  EXPECT_EQ(ssub_get_head(f.handle, buf, nullptr), SSUB_ERR_FORMAT);  // not TTML
  void* s = ssubs_open(f.handle, 0);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(sssa_get_frm(s, buf, 64, &size, &a, &b), SSUB_ERR_FORMAT);  // another format's frame function
  EXPECT_EQ(ssrts_get_frm(s, buf, 64, &size, &a, &b), SSUB_OK);
  ssubs_close(s);
  EXPECT_EQ(ssubs_get_frm(s, buf, 64, &size, &a, &b), SSUB_ERR_HANDLE);  // closed
  ssub_delete(nullptr);
  // The array lives on the stack, so the call must leave it alone; freeing it would break the
  // program.
  ssub_delete(foreign);
  ssubs_close(nullptr);
  // The subtitle file is still alive at this point, so it must not keep the host's file open
  // between calls.
  EXPECT_EQ(f.host().open_handles(), 0);
}

TEST(SubtitleFile, RebuildingTheIndexReplacesTheTables) {
  SubFile f("<SAMI><HEAD><STYLE><!--\n.ENCC { lang: en-US; }\n--></STYLE></HEAD><BODY>"
            "<SYNC Start=1000><P Class=ENCC>a\n<SYNC Start=2000><P Class=ENCC>b\n</BODY></SAMI>");
  ASSERT_NE(f.handle, nullptr);
  void* s = ssubs_open(f.handle, 0);
  EXPECT_EQ(ssmi_parse_build_idx(f.handle), SSUB_ERR_HANDLE);  // not while a stream is open
  ssubs_close(s);
  EXPECT_EQ(ssrt_parse_build_idx(f.handle), SSUB_ERR_FORMAT);  // another format's builder
  EXPECT_EQ(ssub_parse_build_idx(f.handle, nullptr), SSUB_OK);
  zen_sub_stream_info si{};
  EXPECT_EQ(ssub_get_info(f.handle, 0, &si), SSUB_OK);
  // One stream and two cues after the rebuild show that the new tables took the place of the old
  // ones; appending would give more.
  EXPECT_EQ(ssub_get_info(f.handle, 1, &si), SSUB_ERR_HANDLE);
  EXPECT_EQ(si.language, 0x676E65u);
  EXPECT_EQ(shown(f.frames()).size(), 2u);
  EXPECT_EQ(f.host().open_handles(), 0);
}

TEST(SubtitleStream, SeekSelectsTheCueShowingAtTheTime) {
  SubFile f(kTwoCues);  // cues: empty 0, One 1 s, empty 2 s, Two 5 s, empty 6 s
  void* s = ssubs_open(f.handle, 0);
  ASSERT_NE(s, nullptr);
  // A seek picks the last entry that starts at or before the target, fillers included: 3 s lands
  // on the filler at 2 s, and 100 s on the last entry at 6 s.
  struct Case {
    int64_t target, actual;
    const char* text;
  } cases[] = {
      {3 * kSec, 2 * kSec, "\r\n"}, {int64_t(5 * kSec), int64_t(5 * kSec), "Two\n"}, {1, 0, "\r\n"},
      {int64_t(kSec + 1), int64_t(kSec), "One\n"}, {100 * kSec, 6 * kSec, "\r\n"}, {0, 0, "\r\n"},
  };
  uint8_t buf[64];
  for (const Case& c : cases) {
    // The seek overwrites its argument with the start it chose, so the target is copied first.
    int64_t t = c.target;
    ASSERT_EQ(ssubs_seek(s, &t), SSUB_OK);
    EXPECT_EQ(t, c.actual) << c.target;
    int32_t size = 0;
    uint64_t a = 0, b = 0;
    // Codes above 0 pass as well, because the last entry is delivered with SSUB_END and not
    // SSUB_OK.
    ASSERT_GE(ssubs_get_frm(s, buf, sizeof buf, &size, &a, &b), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), size), c.text) << c.target;
    EXPECT_EQ(a, uint64_t(c.actual));
  }
  ssubs_close(s);
}

TEST(SubtitleStream, FirstCueAfterZeroStartsWithAnEmptyFrame) {
  SubFile f("<SAMI><BODY><SYNC Start=1500><P>late\n<SYNC Start=3000><P>&nbsp;\n</BODY></SAMI>");
  ASSERT_NE(f.handle, nullptr);
  auto frames = f.frames();
  ASSERT_EQ(frames.size(), 3u);
  // The leading filler has no bytes in this format, whereas in SRT it is a line break.
  EXPECT_EQ(frames[0].text, "");
  EXPECT_EQ(frames[0].start, 0u);
  EXPECT_EQ(frames[0].end, 15'000'000u);
  EXPECT_EQ(frames[1].text, "late");
  // Seeking before the first cue selects it; seeking to 0 brings the empty frame back.
  void* s = ssubs_open(f.handle, 0);
  // The target of 0.5 s moves forward to 1.5 s. In the SRT file above, a time before the first cue
  // selects the filler at 0 instead.
  int64_t t = 5'000'000;
  ssubs_seek(s, &t);
  EXPECT_EQ(t, 15'000'000);
  t = 0;
  ssubs_seek(s, &t);
  uint8_t buf[64];
  // The size starts at -1 so that the expected 0 has to be written by the call.
  int32_t size = -1;
  uint64_t a = 1, b = 0;
  EXPECT_EQ(ssubs_get_frm(s, buf, sizeof buf, &size, &a, &b), SSUB_OK);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(b, 15'000'000u);
  ssubs_close(s);
}

TEST(SubtitleStream, ShortBufferKeepsTheCueAndWritesNothing) {
  // SRT and SSA have separate frame functions, so the buffer rule is tried on both.
  for (const std::string& file : {kTwoCues, std::string("[Script Info]\n[Events]\n"
                                                        "Dialogue: 0,0:00:01.00,0:00:02.00,D,,0,0,0,,Hello there\n")}) {
    SubFile f(file);
    void* s = ssubs_open(f.handle, 0);
    ASSERT_NE(s, nullptr);
    uint8_t buf[64];
    int32_t size = 0;
    uint64_t a = 0, b = 0;
    ASSERT_EQ(ssubs_get_frm(s, buf, sizeof buf, &size, &a, &b), SSUB_OK);  // the empty cue at 0
    // A null buffer of size 0 works as a size query: the call fails but reports the bytes needed
    // and stays on the same cue.
    EXPECT_EQ(ssubs_get_frm(s, nullptr, 0, &size, &a, &b), SSUB_ERR_BUF_SMALL);
    const int32_t need = size;
    // A filler is 2 bytes long, so a larger size shows that the query reached the real cue.
    ASSERT_GT(need, 2);
    std::memset(buf, 0xAA, sizeof buf);
    // One byte too few is the tightest failing size. The 0xAA pattern must survive it, and the
    // same cue must then fit a buffer of exactly the reported size.
    EXPECT_EQ(ssubs_get_frm(s, buf, need - 1, &size, &a, &b), SSUB_ERR_BUF_SMALL);
    EXPECT_EQ(size, need);
    for (uint8_t c : buf) ASSERT_EQ(c, 0xAA);
    EXPECT_GE(ssubs_get_frm(s, buf, need, &size, &a, &b), 0);
    EXPECT_EQ(size, need);
    EXPECT_EQ(a, 10'000'000u);
    ssubs_close(s);
  }
}

TEST(SubtitleStream, Utf16TextIsConvertedAndFitsTheReportedSize) {
  // CJK grows from 2 to 3 bytes; a lone surrogate becomes U+FFFD; big-endian units are swapped.
  const std::u16string text = u"1\n00:00:01,000 --> 00:00:02,000\n\u65E5\u672C\u8A9E\xD800x\n\n";
  for (bool big : {false, true}) {
    std::string bytes = big ? "\xFE\xFF" : "\xFF\xFE";
    for (char16_t u : text) {
      const char hi = char(u >> 8), lo = char(u & 0xFF);
      bytes += big ? std::string{hi, lo} : std::string{lo, hi};
    }
    SubFile f(bytes);
    ASSERT_NE(f.handle, nullptr);
    EXPECT_EQ(f.info.encoding, ZEN_TEXT_UTF8);
    auto cues = shown(f.frames());
    ASSERT_EQ(cues.size(), 1u);
    EXPECT_EQ(cues[0].text, "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xEF\xBF\xBDx\n");
    // The cue is 12 bytes in UTF-16 but 14 in UTF-8: three characters of 3 bytes, 3 for U+FFFD,
    // then "x" and the line feed. The reported maximum therefore has to allow for the growth.
    EXPECT_GE(f.stream_info().max_frame_size, cues[0].text.size());
  }
}

TEST(SubtitleTextReader, OperationsAcrossTheWindow) {
  // Offsets used below: digits at 2 to 6, "tail" at 8 to 11, "3.25" at 13 to 16, "xyz" at 17 to
  // 19, sixty dots from 20, and '#' at 80. The steps depend on each other, since each starts where
  // the one before stopped.
  std::string data = "  12345 tail 3.25xyz";
  data += std::string(60, '.') + "#end";
  MemHost host(data);
  void* h = host.io()->open(host.io(), 0);
  zen_sub_text_buf b{};
  ASSERT_EQ(ssub_buf_init(host.io(), h, &b, 4, ZEN_TEXT_8BIT), SSUB_OK);
  EXPECT_EQ(b.capacity, 16u);  // at least 16
  EXPECT_EQ(ssub_buf_fread(&b, 16), 16);
  // The count includes the character found: two blanks and the '1'. Reading goes on behind it, so
  // the number is 2345 and not 12345.
  EXPECT_EQ(ssub_buf_skip_ch(&b, '1'), 3);
  EXPECT_EQ(read_num(&b), 2345u);
  // The result is the distance from the current offset 7, and the position does not move, as the
  // peek at the blank shows.
  EXPECT_EQ(ssub_buf_search(&b, '#'), 80 - 7);  // beyond the window; the buffer is kept
  uint8_t c = 0;
  EXPECT_EQ(ssub_buf_peek_ch(&b, &c), 0);
  EXPECT_EQ(c, ' ');
  EXPECT_EQ(ssub_buf_skip_ch_ex(&b, 't', 0, 0, 0), 2);    // " t"
  EXPECT_EQ(ssub_buf_skip_ch_ex(&b, '3', 'l', 0, 1), 0);  // gives up at the stop character
  // The reader was left on the stop character 'l' at offset 11, so '3' is two steps on. Unlike the
  // skip calls, this one stops in front of the match, and the number can still be read whole.
  EXPECT_EQ(ssub_buf_meet_ch(&b, '3'), 2);
  EXPECT_DOUBLE_EQ(read_num_f(&b), 3.25);
  EXPECT_EQ(ssub_buf_skip_str(&b, "xyz"), 3);
  EXPECT_EQ(ssub_buf_skip(&b, 60), 1);  // past the window: the file is repositioned
  EXPECT_EQ(ssub_buf_get_ch(&b, &c), 0);
  EXPECT_EQ(c, '#');
  EXPECT_EQ(b.offset, 81u);
  // A failed search uses up the rest of the data, so the next read reports the end with 1.
  EXPECT_EQ(ssub_buf_skip_ch(&b, '!'), -1);
  EXPECT_EQ(ssub_buf_get_ch(&b, &c), 1);
  // At the end of the data the result is 1 and not 0, so the value alone does not show that no
  // digits were read.
  EXPECT_EQ(read_num(&b), 1u);
  // Releasing the buffer does not close the host's file; whoever opened it closes it, after the
  // buffer is done with.
  ssub_buf_deinit(&b);
  host.io()->close(h);
}

}  // namespace
}  // namespace zen::test
