// SSA/ASS, TTML, MicroDVD, MPSub and SubViewer cues and frames.
#include <gtest/gtest.h>

#include "tests/subtitle/sub_util.h"

namespace zen::test {
namespace {

// Cue times count units of 100 ns, so "0:00:01.50" is expected as 15'000'000.
constexpr uint64_t kSec = 10'000'000;

struct Want {
  uint64_t start, end;
  std::string text;
};

// The ASSERT macros return from this helper alone, so after a null handle or a wrong cue count the
// calling test still runs its next lines. The filtered list from shown() is compared with the
// wanted cues, while the size check at the end takes the unfiltered frames.
void expect_shown(SubFile& f, const std::vector<Want>& want, const std::string& what) {
  ASSERT_NE(f.handle, nullptr) << what;
  const auto got = shown(f.frames());
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].start, want[i].start) << what << " cue " << i;
    EXPECT_EQ(got[i].end, want[i].end) << what << " cue " << i;
    EXPECT_EQ(got[i].text, want[i].text) << what << " cue " << i;
  }
  // A caller sizes its buffer from max_frame_size, so the fillers between cues have to fit it as
  // well.
  for (const Frame& fr : f.frames()) EXPECT_LE(fr.text.size(), f.stream_info().max_frame_size) << what;
}

// The format line names ten fields. Once the two times are read, six commas remain before Text, as
// in "Default,,0,0,0,,Hello". The string ends with a newline so that event lines can be appended
// directly.
const std::string kSsaHead = "[Script Info]\nScriptType: v4.00+\n\n[Events]\nFormat: Layer, Start, End, Style, Name, "
                             "MarginL, MarginR, MarginV, Effect, Text\n";

TEST(Ssa, DialogueLines) {
  // Text begins after the sixth comma that follows the end time, and a comma inside braces does
  // not count: "Default,{x,y},0,0,0,,One" has six outside them. With fewer, as in "Default,x",
  // nothing is cut off. The overlap case lists the later cue first in the file, yet the cues are
  // expected in order of start time.
  struct Case {
    const char* what;
    std::string events;
    std::vector<Want> cues;
  } cases[] = {
      {"overrides and line breaks", "Dialogue: 0,0:00:01.50,0:00:03.00,Default,,0,0,0,,{\\i1}Hello{\\i0}\\Nworld\n",
       {{15'000'000, 3 * kSec, "Hello\r\nworld"}}},
      {"commas in the text, and in braces before it",
       "Dialogue: 0,0:00:01.00,0:00:02.00,Default,{x,y},0,0,0,,One, two, three\r\n",
       {{kSec, 2 * kSec, "One, two, three"}}},
      {"comments and broken lines pass", "Comment: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,hidden\n"
                                         "Dialogue: 0,0:00:0x.00,0:00:02.00,Default,,0,0,0,,bad time\n"
                                         "Dialogue: 0,0:00:04.00,0:00:05.00,Default,,0,0,0,,shown\\nhere\n",
       {{4 * kSec, 5 * kSec, "shown\r\nhere"}}},
      {"a one-digit fraction is tenths", "Dialogue: 0,0:00:01.5,0:00:02.25,Default,,0,0,0,,x\n",
       {{15'000'000, 22'500'000, "x"}}},
      {"overlapping cues keep their own ends",
       "Dialogue: 0,0:00:03.00,0:00:09.00,D,,0,0,0,,long\nDialogue: 0,0:00:01.00,0:00:04.00,D,,0,0,0,,early\n",
       {{kSec, 4 * kSec, "early"}, {3 * kSec, 9 * kSec, "long"}}},
      {"fewer than six commas keep the whole text", "Dialogue: 0,0:00:01.00,0:00:02.00,Default,x\n",
       {{kSec, 2 * kSec, "Default,x"}}},
  };
  for (const Case& c : cases) {
    SubFile f(kSsaHead + c.events);
    EXPECT_EQ(f.info.format, MT_SUB_SSA) << c.what;
    expect_shown(f, c.cues, c.what);
  }
  // The empty cue before the first runs from 0 to its start.
  SubFile f(kSsaHead + "Dialogue: 0,0:00:02.00,0:00:03.00,D,,0,0,0,,x\n");
  const auto all = f.frames();
  ASSERT_EQ(all.size(), 2u);
  // The filler of this format holds a line break and not zero bytes, so its size is 2.
  EXPECT_EQ(all[0].text, "\r\n");
  EXPECT_EQ(all[0].end, 2 * kSec);
  EXPECT_EQ(all[1].rc, SSUB_END);  // the last cue comes with the end code
  // This name is not reached through the file handle, so it is state outside the file object and
  // has to be back at 0 once the last cue is read.
  EXPECT_EQ(prev_text_len, 0u);

  SubFile none("[Script Info]\nTitle: no events\n");
  // A handle comes back together with an error code, so neither one alone tells a caller how the
  // open went.
  EXPECT_NE(none.handle, nullptr);
  EXPECT_EQ(none.err, SSUB_ERR_FORMAT);  // no cue after 0
}

TEST(Ttml, ParagraphsAndTimes) {
  auto doc = [](const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tt xmlns=\"http://www.w3.org/ns/ttml\" xml:lang=\"en\">"
           "<body><div>" + body + "</div></body></tt>";
  };
  // The delivered text is the whole p element, tags and attributes included. A line feed becomes
  // CR LF, &nbsp; becomes a space, and dur is added to begin: 1.5 s plus 500 ms ends at 2 s. In a
  // time with three colons the last part is milliseconds.
  struct Case {
    const char* what;
    std::string body;
    std::vector<Want> cues;
  } cases[] = {
      {"colon times", "<p begin=\"00:00:01:000\" end=\"00:00:02:500\">Hi<br/>there</p>",
       {{kSec, 25'000'000, "<p begin=\"00:00:01:000\" end=\"00:00:02:500\">Hi<br/>there</p>"}}},
      {"fraction times, attributes on their own lines",
       "<p\n    begin=\"00:00:01.5\"\n    end=\"00:00:02.250\">x</p>",
       {{15'000'000, 22'500'000, "<p\r\nbegin=\"00:00:01.5\"\r\nend=\"00:00:02.250\">x</p>"}}},
      {"offset times and a duration", "<p begin=\"1.5s\" dur=\"500ms\">a&nbsp;b</p><p begin=\"3s\" end=\"4s\">c</p>",
       {{15'000'000, 2 * kSec, "<p begin=\"1.5s\" dur=\"500ms\">a b</p>"}, {3 * kSec, 4 * kSec, "<p begin=\"3s\" end=\"4s\">c</p>"}}},
      {"an unreadable begin is 0, a missing end is the begin", "<p begin=\"soon\" end=\"00:00:01.000\">u</p>"
                                                               "<p begin=\"00:00:02.000\">v</p>",
       {{0, kSec, "<p begin=\"soon\" end=\"00:00:01.000\">u</p>"}, {2 * kSec, 2 * kSec, "<p begin=\"00:00:02.000\">v</p>"}}},
  };
  for (const Case& c : cases) {
    SubFile f(doc(c.body));
    EXPECT_EQ(f.info.format, MT_SUB_TTML) << c.what;
    // The language code is packed with its first letter in the low byte: 0x65, 0x6E, 0x67 spell
    // "eng", derived from xml:lang "en".
    EXPECT_EQ(f.stream_info().language, 0x676E65u) << c.what;
    expect_shown(f, c.cues, c.what);
  }
}

TEST(Ttml, Utf16DocumentWithHead) {
  const std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-16\"?><tt xml:lang=\"de\"><head><x/></head><body>"
                          "<p begin=\"00:00:01.000\" end=\"00:00:02.000\">\xC3\xBC</p></body></tt>";
  std::u16string units;
  for (size_t i = 0; i < doc.size(); ++i) {
    // The cast matters where char is signed, since a negative value would never equal 0xC3. Both
    // bytes of the one non-ASCII character become the single unit U+00FC, and the extra increment
    // skips the second byte. Another such character in the document would need its own decoding
    // here.
    if (uint8_t(doc[i]) == 0xC3) {
      units.push_back(char16_t(0xFC));
      ++i;
    } else {
      units.push_back(char16_t(uint8_t(doc[i])));
    }
  }
  std::string bytes = "\xFE\xFF";
  // The mark FE FF announces big-endian units, so the high byte goes first. The braces build a
  // two-character string that keeps the zero bytes.
  for (char16_t u : units) bytes += std::string{char(u >> 8), char(u & 0xFF)};
  SubFile f(bytes);
  expect_shown(f, {{kSec, 2 * kSec, "<p begin=\"00:00:01.000\" end=\"00:00:02.000\">\xC3\xBC</p>"}}, "utf-16");
  EXPECT_EQ(f.stream_info().language, 0x726567u);  // ger
  uint8_t head[SSUB_HEAD_BYTES];
  uint32_t size = 0;
  ASSERT_EQ(ssub_get_head(f.handle, head, &size), SSUB_OK);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(head), size), "<head><x/></head>");
}

TEST(Ttml, UnclosedHeadEndsWhereTheBodyBegins) {
  SubFile f("<?xml version=\"1.0\"?><tt><head><styling><style/>\n<body><div>"
            "<p begin=\"00:00:01.000\" end=\"00:00:02.000\">x</p></div></body></tt>");
  expect_shown(f, {{kSec, 2 * kSec, "<p begin=\"00:00:01.000\" end=\"00:00:02.000\">x</p>"}}, "unclosed head");
  uint8_t head[SSUB_HEAD_BYTES];
  uint32_t size = 0;
  ASSERT_EQ(ssub_get_head(f.handle, head, &size), SSUB_OK);
  // The head is cut right before "<body", so the line feed ahead of it still belongs to the head.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(head), size), "<head><styling><style/>\n");
}

TEST(Ttml, ScriptExtraction) {
  struct Case {
    std::string in, out;
    // 0 means the closing p tag was found, also when written "</P >". 1 means another closing tag
    // such as "</div>" ended the text, and that tag is left out; "</span>" does not end it.
    int32_t rc;
  } cases[] = {
      {"<p>a\n      b</p>\n<p>next</p>", "<p>a\r\n  b</p>", 0},
      {"<p>x</P >tail", "<p>x</P >", 0},
      {"<p>open</div>", "<p>open", 1},
      {"<p>t <span>s</span>&nbsp;</body>", "<p>t <span>s</span> ", 1},
  };
  for (const Case& c : cases) {
    // A lone line feed grows to two bytes, so the output can reach twice the input.
    std::vector<uint8_t> dst(c.in.size() * 2);
    int32_t n = -1;
    EXPECT_EQ(sttml_parse_get_script(c.in.data(), dst.data(), int32_t(c.in.size()), &n), c.rc) << c.in;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(dst.data()), n), c.out) << c.in;
  }
}

TEST(MicroDvd, FrameRatesAndCodes) {
  const float pal = 25.0f;
  SubFile host_rate("{25}{50}{y:i}Hello|{C:$0000FF}World\n{75}{100}||\n", &pal);
  expect_shown(host_rate, {{kSec, 2 * kSec, "Hello\r\nWorld"}, {3 * kSec, 4 * kSec, "\r\n\r\n"}}, "host rate");
  // A first line {1}{1}rate sets the rate for the lines after it.
  SubFile file_rate("{1}{1}50\n{50}{100}one second\n", &pal);
  expect_shown(file_rate, {{kSec, 2 * kSec, "one second"}}, "file rate");
  SubFile bad_line("{10}{x}skipped\n{ 25 }{ 50 }kept\n", &pal);
  expect_shown(bad_line, {{kSec, 2 * kSec, "kept"}}, "blanks in braces");
}

TEST(MpSub, WaitsCountFromThePreviousEnd) {
  // The last cue, without a blank line after it, is longer than the one before.
  SubFile f("TITLE=x\nFORMAT=TIME\n\n1 2\nfirst\n\n0.5 1\nsecond\nline\n\n0 0.25\nthird and longest of all");
  expect_shown(f, {{kSec, 3 * kSec, "first\n"}, {35'000'000, 45'000'000, "second\nline\n"},
                   {45'000'000, 47'500'000, "third and longest of all"}},
               "mpsub");
}

TEST(SubViewer, LineBreaksAndLineEnds) {
  SubFile crlf("[INFORMATION]\r\n[END INFORMATION]\r\n00:00:01.00,00:00:02.00\r\nFirst[br]Second\r\n\r\n");
  expect_shown(crlf, {{kSec, 2 * kSec, "First\r\nSecond"}}, "CR LF");
  // The break tag is matched in either case, and the last cue is closed by the end of the file
  // without a blank line.
  SubFile lf("[INFORMATION]\n[END INFORMATION]\n00:00:01.00,00:00:02.00\none[BR]two\n\n00:00:03.00,00:00:04.00\nthree\n");
  expect_shown(lf, {{kSec, 2 * kSec, "one\r\ntwo"}, {3 * kSec, 4 * kSec, "three"}}, "LF");
}

}  // namespace
}  // namespace zen::test
