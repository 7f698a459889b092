// SubRip and SAMI cue tables and frames.
#include <gtest/gtest.h>

#include "tests/subtitle/sub_util.h"

namespace zen::test {
namespace {

// Cue times count units of 100 ns, so 1 ms is 10'000 and the cue time 00:00:01.500 becomes
// 15'000'000.
constexpr uint64_t kSec = 10'000'000;

// The expected side of one frame. The return code in Frame has no counterpart here, so these
// tables do not check it.
struct Want {
  uint64_t start, end;
  std::string text;
};

// A wrong count ends only this helper, before the loop could index past the shorter list; the
// calling test goes on with its next line. `what` names the case, since a failure is reported from
// the same lines for all of them.
void expect_frames(const std::vector<Frame>& got, const std::vector<Want>& want, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].start, want[i].start) << what << " frame " << i;
    EXPECT_EQ(got[i].end, want[i].end) << what << " frame " << i;
    EXPECT_EQ(got[i].text, want[i].text) << what << " frame " << i;
  }
}

// The expected frames cover the time line without holes: a CR LF frame stands for each stretch
// without text, also before a first cue that starts after 0, and one of zero length closes the
// list. With Late at 5 to 8 s and Early at 4 to 6 s, the cues are sorted by start, Early is cut at
// 5 s where Late begins, and Late ends at 6 s, not 8. Digits after the comma are a plain count of
// milliseconds: "01,5" is 1 s and 5 ms, hence 10'050'000, not one and a half seconds.
TEST(SubRip, CueTablesWithGapsOverlapsAndOddText) {
  struct Case {
    const char* what;
    std::string file;
    std::vector<Want> frames;
  } cases[] = {
      {"gaps",
       "1\n00:00:01,000 --> 00:00:02,000\nOne\n\n2\n00:00:05,000 --> 00:00:06,000\nTwo\n\n",
       {{0, kSec, "\r\n"}, {kSec, 2 * kSec, "One\n"}, {2 * kSec, 5 * kSec, "\r\n"}, {5 * kSec, 6 * kSec, "Two\n"},
        {6 * kSec, 6 * kSec, "\r\n"}}},
      {"overlap, sorted",
       "1\n00:00:05,000 --> 00:00:08,000\nLate\n\n2\n00:00:04,000 --> 00:00:06,000\nEarly\n\n",
       {{0, 4 * kSec, "\r\n"}, {4 * kSec, 5 * kSec, "Early\n"}, {5 * kSec, 6 * kSec, "Late\n"},
        {6 * kSec, 6 * kSec, "\r\n"}}},
      {"points before the milliseconds, CR LF",
       "1\r\n00:00:01.500 --> 00:00:02.250\r\nDotted\r\n\r\n",
       {{0, 15'000'000, "\r\n"}, {15'000'000, 22'500'000, "Dotted\r\n"}, {22'500'000, 22'500'000, "\r\n"}}},
      {"milliseconds as written",
       "1\n00:00:01,5 --> 00:00:02,25\nshort\n\n",
       {{0, 10'050'000, "\r\n"}, {10'050'000, 20'250'000, "short\n"}, {20'250'000, 20'250'000, "\r\n"}}},
      {"a cue without text",
       "1\n00:00:00,000 --> 00:00:01,000\n\n2\n00:00:01,000 --> 00:00:02,000\nx\n\n",
       {{0, kSec, "\r\n"}, {kSec, 2 * kSec, "x\n"}, {2 * kSec, 2 * kSec, "\r\n"}}},
      {"a one-character first line (LF)",
       "1\n00:00:00,000 --> 00:00:01,000\nA\nB\n\n2\n00:00:01,000 --> 00:00:02,000\nZ\n\n",
       {{0, kSec, "A\nB\n"}, {kSec, 2 * kSec, "Z\n"}, {2 * kSec, 2 * kSec, "\r\n"}}},
      {"the last cue runs to the end of the file, longer than the one before",
       "1\n00:00:00,000 --> 00:00:01,000\nab\n\n2\n00:00:01,000 --> 00:00:03,000\nmuch longer last cue",
       {{0, kSec, "ab\n"}, {kSec, 3 * kSec, "much longer last cue"}, {3 * kSec, 3 * kSec, "\r\n"}}},
      {"cues without their numbers",
       "00:00:01,000 --> 00:00:02,000\nno number\n\n00:00:03,000 --> 00:00:04,000\nnone either\n",
       {{0, kSec, "\r\n"}, {kSec, 2 * kSec, "no number\n"}, {2 * kSec, 3 * kSec, "\r\n"},
        {3 * kSec, 4 * kSec, "none either\n"}, {4 * kSec, 4 * kSec, "\r\n"}}},
      {"a broken arrow skips the cue",
       "1\n00:00:01,000 -> 00:00:02,000\nlost\n\n2\n00:00:03,000 --> 00:00:04,000\nkept\n\n",
       {{0, 3 * kSec, "\r\n"}, {3 * kSec, 4 * kSec, "kept\n"}, {4 * kSec, 4 * kSec, "\r\n"}}},
  };
  for (const Case& c : cases) {
    SubFile f(c.file);
    // Must come before frames(), which passes the handle on. A failure ends the whole test, so the
    // cases after it do not run.
    ASSERT_NE(f.handle, nullptr) << c.what;
    expect_frames(f.frames(), c.frames, c.what);
    // The last frame is the empty one that starts where the last text ends, so its start is the
    // duration: 6 s in the first case.
    EXPECT_EQ(f.info.duration, c.frames.back().start) << c.what;
  }
}

// Reads by hand what SubFile::frames() hides: the three frames are the blank up to 1 s, the text
// from 1 to 2 s and the closing blank at 2 s.
TEST(SubRip, LastFrameComesWithTheEndCode) {
  SubFile f("1\n00:00:01,000 --> 00:00:02,000\nOne\n\n");
  void* s = ssubs_open(f.handle, 0);
  uint8_t buf[16];
  int32_t size = 0;
  uint64_t a = 0, b = 0;
  EXPECT_EQ(ssubs_get_frm(s, buf, 16, &size, &a, &b), SSUB_OK);
  EXPECT_EQ(ssubs_get_frm(s, buf, 16, &size, &a, &b), SSUB_OK);
  EXPECT_EQ(ssubs_get_frm(s, buf, 16, &size, &a, &b), SSUB_END);  // the final empty cue
  // The two bytes are the CR LF of the closing cue, so a reader that drops whatever comes with the
  // end code loses a frame.
  EXPECT_EQ(size, 2);
  // Once that frame is out, the end code comes with size 0. This size is how frames() tells a bare
  // end from an end that still carries a frame.
  EXPECT_EQ(ssubs_get_frm(s, buf, 16, &size, &a, &b), SSUB_END);
  EXPECT_EQ(size, 0);
  ssubs_close(s);
}

TEST(Sami, ClassesTimesAndText) {
  SubFile f(
      "<SAMI><HEAD><STYLE TYPE=\"text/css\"><!--\n"
      "P { font-size: 20.5pt; margin-left: 8pt; }\n"
      ".ENCC { Name: English; lang: en-US; }\n"
      ".KRCC { Name: Korean; lang: ko-KR; }\n"
      ".XXCC { Name: Other; lang: qq-QQ; }\n"
      "--></STYLE></HEAD><BODY>\n"
      "<SYNC Start=1000><P Class=ENCC>Hello<br>World\n"
      "<SYNC Start=1000><P Class=ENCC>again&NBSP;now\n"
      "<SYNC Start=2000><P ID=speaker>no class, no cue\n"
      "<SYNC Start=3000><P Class=XXCC>other <!-- hidden --> text&nbsp\n"
      "<SYNC Start=4000><P Class=KRCC>\xEC\x95\x88\xEB\x85\x95\n"
      "</BODY></SAMI>");
  ASSERT_NE(f.handle, nullptr);
  // Streams are numbered by first use in the body, not by the style sheet: XXCC is stream 1
  // although KRCC is declared before it. The paragraph that has only an ID adds no stream.
  ASSERT_EQ(f.info.stream_count, 3u);
  // The three letters are packed with the first in the lowest byte: 0x65 is e, 0x6E is n, 0x67 is
  // g.
  EXPECT_EQ(f.stream_info(0).language, 0x676E65u);            // eng
  EXPECT_EQ(f.stream_info(1).language, SSUB_LANG_UNDEFINED);  // qq is in no table
  EXPECT_EQ(f.stream_info(2).language, 0x726F6Bu);            // kor
  // ENCC: one class id from the last four letters; the second cue at the same time is 10 ms later.
  expect_frames(f.frames(0),
                {{0, kSec, ""}, {kSec, kSec + 100'000, "Hello\r\nWorld"}, {kSec + 100'000, kSec + 100'000, "again now"}},
                "ENCC");
  // The two spaces are those on either side of the removed comment; the last one is the &nbsp,
  // accepted without its semicolon. End equals start because no later cue in this stream ends it.
  expect_frames(f.frames(1), {{0, 3 * kSec, ""}, {3 * kSec, 3 * kSec, "other  text "}}, "XXCC");
  expect_frames(f.frames(2), {{0, 4 * kSec, ""}, {4 * kSec, 4 * kSec, "\xEC\x95\x88\xEB\x85\x95"}}, "KRCC");
}

TEST(Sami, ParagraphsWithoutClassAndSyncsWithoutParagraph) {
  // Start values are milliseconds: 500 becomes 5'000'000.
  SubFile f(
      "<SAMI><BODY>\n<SYNC Start=500><P>plain\n<SYNC Start=900>\n<SYNC Start=1200><P Class=ABC>classed\n"
      "<SYNC Start=2000>\n</BODY></SAMI>");
  ASSERT_EQ(f.info.stream_count, 2u);
  // Paragraphs without a class and SYNCs without a paragraph share a stream;
  // a SYNC left waiting at the end goes to the stream used last.
  expect_frames(f.frames(0), {{0, 5'000'000, ""}, {5'000'000, 9'000'000, "plain"}, {9'000'000, 9'000'000, ""}},
                "no class");
  // The SYNC at 2000 has no paragraph, yet it ends "classed" at 20'000'000 because ABC was the
  // stream used last. The one at 900 went to stream 0 in the same way.
  expect_frames(f.frames(1), {{0, 12'000'000, ""}, {12'000'000, 20'000'000, "classed"}, {20'000'000, 20'000'000, ""}},
                "ABC");
}

TEST(Sami, FrameSizeCoversTheWholeBlock) {
  // The first paragraph's text comes after its tag: the size must cover all of it.
  const std::string long_text(700, 'w');
  SubFile f("<SAMI><BODY><SYNC Start=1000><P Class=ENCC>" + long_text + "\n<SYNC Start=2000><P Class=ENCC>x\n"
            "<SYNC Start=3000><P Class=ENCC>" + long_text + long_text + "</BODY></SAMI>");
  ASSERT_NE(f.handle, nullptr);
  // Drops the empty frame from 0 to 1 s, which leaves the three cues of 700, 1 and 1400
  // characters.
  const auto cues = shown(f.frames());
  ASSERT_EQ(cues.size(), 3u);
  EXPECT_EQ(cues[0].text, long_text);
  EXPECT_EQ(cues[2].text, long_text + long_text);
  // The largest cue is 2 * 700 bytes. frames() sizes its buffer from this field, so the texts
  // compared above depend on it too.
  EXPECT_GE(f.stream_info().max_frame_size, 1400u);
}

// Extraction stops at the next SYNC or at the closing BODY tag, and only the latter gives return
// code 1. Line ends in the source are dropped at the end of the text, while a BR becomes CR LF.
TEST(Sami, ScriptExtraction) {
  struct Case {
    std::string in, out;
    int32_t rc;
  } cases[] = {
      {"<P Class=A>one<BR>two\r\n<SYNC Start=9>", "one\r\ntwo", 0},
      {"<p>a<br/>b</p>", "a\r\nb", 0},  // a self-closing break leaves nothing behind
      {"x&nbsp;y&nbspz", "x y z", 0},
      {"t<!-- c -->u</BODY>", "tu", 1},
      {"<font color=red>r</font>", "r", 0},
  };
  for (const Case& c : cases) {
    // Room for the input length is enough for these cases, since each replacement is shorter than
    // its markup: the 4 bytes of <BR> become 2, the 6 of &nbsp; become 1.
    std::vector<uint8_t> dst(c.in.size());
    // If the call left n alone, -1 would make the string constructor below throw instead of
    // passing for an empty text.
    int32_t n = -1;
    EXPECT_EQ(ssmi_parse_get_script(c.in.data(), dst.data(), int32_t(c.in.size()), &n), c.rc) << c.in;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(dst.data()), n), c.out) << c.in;
  }
}

}  // namespace
}  // namespace zen::test
