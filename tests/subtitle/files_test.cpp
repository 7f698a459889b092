// Real files made by standard tools and by tests/data/subtitle/make.sh,
// against their reference cue lists; long files and bad input made here.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/subtitle/sub_util.h"

namespace zen::test {
namespace {

constexpr uint64_t kSec = 10'000'000;

// Times are in units of 100 ns, the unit the decoder reports, so a cue at 1 ms has start 10'000. A
// reference file lists the cues of every stream together, and the stream field tells them apart.
struct RefCue {
  int stream;
  uint64_t start, end;
  std::string text;
};

// Reads one cue per row as stream, start, end and text. The text is hex, which lets spaces and
// line breaks survive the whitespace-splitting of >>, and "-" stands for empty text.
std::vector<RefCue> read_cues(const std::string& path) {
  std::vector<RefCue> out;
  zen::test::for_each_row(path, [&](std::istringstream& fields) {
    RefCue c;
    std::string hex;
    fields >> c.stream >> c.start >> c.end >> hex;
    // Two hex digits make one byte, so "4869" becomes "Hi". The i + 1 bound drops a lone last
    // digit instead of reading past the string.
    if (hex != "-")
      for (size_t i = 0; i + 1 < hex.size(); i += 2) c.text.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
    out.push_back(c);
  });
  return out;
}

// One file and what opening it must report. A slack of 0 demands exact times.
struct Sample {
  const char* name;
  uint32_t format;
  uint32_t encoding;  // of the delivered text
  uint32_t streams;
  uint64_t slack;  // MicroDVD times are computed in 32-bit floats
};

class RealSubtitle : public ::testing::TestWithParam<Sample> {};

// Opens each sample once and compares it stream by stream with the .cues.ref file beside it. The
// ASSERT checks come before the code that depends on them, since a failed one leaves the test at
// once.
TEST_P(RealSubtitle, CuesMatchTheReference) {
  const Sample& p = GetParam();
  const std::string path = data_path(std::string("subtitle/") + p.name);
  const auto bytes = read_file(path);
  ASSERT_FALSE(bytes.empty()) << path;
  const auto ref = read_cues(path + ".cues.ref");
  ASSERT_FALSE(ref.empty());
  SubFile f(bytes);
  ASSERT_NE(f.handle, nullptr) << f.err;
  EXPECT_EQ(f.err, SSUB_OK);
  EXPECT_EQ(f.info.format, p.format);
  EXPECT_EQ(f.info.encoding, p.encoding);
  ASSERT_EQ(f.info.stream_count, p.streams);
  for (uint32_t s = 0; s < p.streams; ++s) {
    // Keeps this stream's reference cues in file order, which is the order the decoder must
    // deliver them in.
    std::vector<RefCue> want;
    for (const RefCue& c : ref)
      if (c.stream == int(s)) want.push_back(c);
    const auto all = f.frames(int(s));
    // The stream also carries empty frames that clear the screen between cues. shown leaves them
    // out, while the size and order checks further down use the full list.
    const auto got = shown(all);
    // Must be an ASSERT, because the loop below indexes want with positions from got.
    ASSERT_EQ(got.size(), want.size()) << p.name << " stream " << s;
    for (size_t i = 0; i < got.size(); ++i) {
      // A double holds integers up to 2^53 exactly, so nothing is lost at these magnitudes. The
      // slack of 1000 used for norate.sub is 0.1 ms.
      EXPECT_NEAR(double(got[i].start), double(want[i].start), double(p.slack)) << p.name << " cue " << i;
      EXPECT_NEAR(double(got[i].end), double(want[i].end), double(p.slack)) << p.name << " cue " << i;
      EXPECT_EQ(plain(got[i].text), plain(want[i].text)) << p.name << " cue " << i;
    }
    // Every frame fits the size the stream reports, and times never go back.
    const zen_sub_stream_info si = f.stream_info(int(s));
    for (size_t i = 0; i < all.size(); ++i) {
      EXPECT_LE(all[i].text.size(), si.max_frame_size) << p.name;
      if (i > 0) {
        EXPECT_GE(all[i].start, all[i - 1].start) << p.name;
      }
    }
    // Duration is where the last frame starts, not where it ends, and 0 for a stream without
    // frames.
    EXPECT_EQ(si.duration, all.empty() ? 0 : all.back().start);
  }
  // Checked while f is still alive, so the host's handles must already be closed by now, not
  // merely when f is destroyed.
  EXPECT_EQ(f.host().open_handles(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Files, RealSubtitle,
    ::testing::Values(Sample{"utf8.srt", MT_SUB_SRT, ZEN_TEXT_UTF8, 1, 0},
                      Sample{"utf8_bom.srt", MT_SUB_SRT, ZEN_TEXT_UTF8, 1, 0},
                      Sample{"emoji.srt", MT_SUB_SRT, ZEN_TEXT_UTF8, 1, 0},
                      Sample{"utf16le.srt", MT_SUB_SRT, ZEN_TEXT_UTF8, 1, 0},
                      Sample{"utf16be.srt", MT_SUB_SRT, ZEN_TEXT_UTF8, 1, 0},
                      Sample{"latin1.srt", MT_SUB_SRT, ZEN_TEXT_8BIT, 1, 0},
                      Sample{"ffmpeg.ass", MT_SUB_SSA, ZEN_TEXT_UTF8, 1, 0},
                      Sample{"hand.ssa", MT_SUB_SSA, ZEN_TEXT_UTF8, 1, 0},
                      Sample{"two_lang.smi", MT_SUB_SAMI, ZEN_TEXT_UTF8, 2, 0},
                      Sample{"rate25.sub", MT_SUB_MICRODVD, ZEN_TEXT_UTF8, 1, 0},
                      Sample{"norate.sub", MT_SUB_MICRODVD, ZEN_TEXT_UTF8, 1, 1000},
                      Sample{"mpsub.sub", MT_SUB_MPSUB, ZEN_TEXT_UTF8, 1, 0},
                      Sample{"subviewer.sub", MT_SUB_SUBVIEWER, ZEN_TEXT_UTF8, 1, 0},
                      Sample{"ffmpeg.ttml", MT_SUB_TTML, ZEN_TEXT_UTF8, 1, 0},
                      Sample{"hand.ttml", MT_SUB_TTML, ZEN_TEXT_UTF8, 1, 0}),
    [](const auto& info) {
      // GoogleTest accepts letters, digits and underscores in parameter names, so "utf8.srt"
      // becomes "utf8_srt". Two samples whose names differ just in punctuation would collide.
      std::string n = info.param.name;
      for (char& c : n)
        if (!isalnum(uint8_t(c))) c = '_';
      return n;
    });

// UTF-8 bytes as UTF-16 with a byte order mark.
std::vector<uint8_t> to_utf16(const std::vector<uint8_t>& in, bool big) {
  std::vector<uint8_t> out = big ? std::vector<uint8_t>{0xFE, 0xFF} : std::vector<uint8_t>{0xFF, 0xFE};
  // Appends one 16-bit unit in the chosen byte order: 0x20AC goes out as 20 AC when big, AC 20
  // when little. The uint8_t casts cut off the higher bits.
  auto unit = [&](uint32_t u) {
    out.push_back(uint8_t(big ? u >> 8 : u));
    out.push_back(uint8_t(big ? u : u >> 8));
  };
  // Skips a UTF-8 byte order mark in the input, otherwise the output would carry a second mark
  // after its own.
  size_t i = (in.size() >= 3 && in[0] == 0xEF && in[1] == 0xBB && in[2] == 0xBF) ? 3 : 0;
  while (i < in.size()) {
    const uint8_t b = in[i];
    // n is the number of continuation bytes announced by the lead byte. The input has to be valid
    // UTF-8, since a stray continuation byte would be taken for a two-byte lead.
    const int n = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
    // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for n of 1, 2 or 3.
    // ASCII is taken whole, because 0x3F would turn 'A' (0x41) into 0x01.
    uint32_t cp = n == 0 ? b : b & (0x3F >> n);
    // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC. The bound
    // on i + k stops at a sequence cut off by the end of the input.
    for (int k = 1; k <= n && i + k < in.size(); ++k) cp = cp << 6 | (in[i + k] & 0x3F);
    i += 1 + n;
    // Code points above 0xFFFF need a surrogate pair. U+1F600 leaves 0xF600, whose upper bits 0x3D
    // give D83D and whose lower ten bits 0x200 give DE00.
    if (cp >= 0x10000) {
      unit(0xD800 + ((cp - 0x10000) >> 10));
      unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      unit(cp);
    }
  }
  return out;
}

TEST(RealSubtitleExtras, Utf16CopiesDeliverTheSameCues) {
  // The list leaves out the samples that are already UTF-16 and the Latin-1 one, because to_utf16
  // reads its input as UTF-8.
  for (const char* name : {"utf8.srt", "utf8_bom.srt", "emoji.srt", "ffmpeg.ass", "hand.ssa", "two_lang.smi",
                           "rate25.sub", "norate.sub", "mpsub.sub", "subviewer.sub", "ffmpeg.ttml", "hand.ttml"}) {
    const auto bytes = read_file(data_path(std::string("subtitle/") + name));
    SubFile utf8(bytes);
    ASSERT_NE(utf8.handle, nullptr) << name;
    for (bool big : {false, true}) {
      SubFile utf16(to_utf16(bytes, big));
      ASSERT_NE(utf16.handle, nullptr) << name;
      EXPECT_EQ(utf16.info.format, utf8.info.format) << name;
      ASSERT_EQ(utf16.info.stream_count, utf8.info.stream_count) << name;
      for (uint32_t st = 0; st < utf8.info.stream_count; ++st) {
        const auto a = utf8.frames(int(st)), b = utf16.frames(int(st));
        ASSERT_EQ(a.size(), b.size()) << name;
        for (size_t i = 0; i < a.size(); ++i) {
          // Text and times must be identical here, without plain or slack, even for norate.sub:
          // both copies go through the same time arithmetic.
          EXPECT_EQ(a[i].text, b[i].text) << name << " frame " << i;
          EXPECT_EQ(a[i].start, b[i].start) << name << " frame " << i;
          EXPECT_EQ(a[i].end, b[i].end) << name << " frame " << i;
        }
        EXPECT_EQ(utf8.stream_info(int(st)).language, utf16.stream_info(int(st)).language) << name;
      }
    }
  }
}

TEST(RealSubtitleExtras, LanguagesAndTtmlHead) {
  SubFile sami(read_file(data_path("subtitle/two_lang.smi")));
  // A language is three letters packed with the first in the lowest byte: 'e' 0x65, 'n' 0x6E, 'g'
  // 0x67.
  EXPECT_EQ(sami.stream_info(0).language, 0x676E65u);  // "eng"
  EXPECT_EQ(sami.stream_info(1).language, 0x726F6Bu);  // "kor"

  SubFile ttml(read_file(data_path("subtitle/hand.ttml")));
  EXPECT_EQ(ttml.stream_info(0).language, 0x676E65u);
  uint8_t head[SSUB_HEAD_BYTES];
  uint32_t size = 0;
  ASSERT_EQ(ssub_get_head(ttml.handle, head, &size), SSUB_OK);
  const std::string h(reinterpret_cast<char*>(head), size);
  // rfind with position 0 can match at the very start alone, which makes it a prefix test.
  EXPECT_EQ(h.rfind("<head>", 0), 0u) << h;
  EXPECT_EQ(h.substr(h.size() - 7), "</head>");
  // The embedded smpte:data is dropped from the head, while the smpte:information element around
  // it stays, now empty.
  EXPECT_EQ(h.find("smpte:data"), std::string::npos) << h;
  EXPECT_NE(h.find("<smpte:information></smpte:information>"), std::string::npos) << h;
  // A zero byte follows the head and is not counted in size.
  EXPECT_EQ(head[size], 0);

  SubFile ff(read_file(data_path("subtitle/ffmpeg.ttml")));
  EXPECT_EQ(ff.stream_info(0).language, SSUB_LANG_UNDEFINED);  // xml:lang=""
  ASSERT_EQ(ssub_get_head(ff.handle, head, &size), SSUB_OK);
  EXPECT_NE(std::string(reinterpret_cast<char*>(head), size).find("tts:fontFamily=\"Arial\""), std::string::npos);
}

// Formats milliseconds as hh:mm:ss, the separator and three digits: 3'723'004 with ',' gives
// "01:02:03,004". The casts match %llu, as uint64_t may be a different type of the same width.
std::string clock(uint64_t ms, char sep) {
  char b[32];
  std::snprintf(b, sizeof b, "%02llu:%02llu:%02llu%c%03llu", (unsigned long long)(ms / 3'600'000),
                (unsigned long long)(ms / 60'000 % 60), (unsigned long long)(ms / 1000 % 60), sep,
                (unsigned long long)(ms % 1000));
  return b;
}

// A feature film's worth of SubRip cues: two hours, 5000 cues with gaps.
std::string long_srt(int n, bool crlf) {
  std::string s;
  const char* nl = crlf ? "\r\n" : "\n";
  for (int i = 0; i < n; ++i) {
    // A cue lasts 1000 to 1240 ms of its 1440 ms slot, so at least 200 ms stay empty before the
    // next one. The first starts at 100 ms, not 0. The empty frames counted in the test below
    // depend on both gaps.
    const uint64_t start = uint64_t(i) * 1440 + 100, end = start + 1000 + (i % 7) * 40;
    // SubRip numbers cues from 1, while the text carries i from 0. Every third cue gets a second
    // line, and the final nl is the blank line that ends the cue.
    s += std::to_string(i + 1) + nl + clock(start, ',') + " --> " + clock(end, ',') + nl + "Cue number " +
         std::to_string(i) + nl + (i % 3 == 0 ? "second line" + std::string(nl) : "") + nl;
  }
  return s;
}

TEST(LongSubtitleFiles, FeatureLengthSubRip) {
  for (bool crlf : {false, true}) {
    SubFile f(long_srt(5000, crlf));
    ASSERT_NE(f.handle, nullptr);
    const auto all = f.frames();
    const auto cues = shown(all);
    ASSERT_EQ(cues.size(), 5000u);
    ASSERT_EQ(all.size(), 10001u);  // an empty cue before each and one after the last
    for (int i : {0, 2047, 2048, 4095, 4999}) {
      // Milliseconds times 10'000 gives 100 ns units.
      EXPECT_EQ(cues[i].start, (uint64_t(i) * 1440 + 100) * 10'000);
      EXPECT_EQ(cues[i].end, (uint64_t(i) * 1440 + 1100 + (i % 7) * 40) * 10'000);
      EXPECT_EQ(plain(cues[i].text), "Cue number " + std::to_string(i) + (i % 3 == 0 ? "\nsecond line" : ""));
    }
    // Seeking to a time delivers the cue showing then.
    void* s = ssubs_open(f.handle, 0);
    std::vector<uint8_t> buf(f.stream_info().max_frame_size + 1);
    for (int i : {1, 1999, 3333, 4998}) {
      // Cue i starts at i * 1440 + 100 ms and lasts at least a second, so 600 ms into its slot is
      // inside it. For i = 1 that is 2040 ms, within 1540 to 2580.
      int64_t t = int64_t((uint64_t(i) * 1440 + 600) * 10'000);
      ASSERT_EQ(ssubs_seek(s, &t), SSUB_OK);
      int32_t size = 0;
      uint64_t a = 0, b = 0;
      ASSERT_GE(ssubs_get_frm(s, buf.data(), int32_t(buf.size()), &size, &a, &b), 0);
      // "Cue number " has 11 characters. The cut removes the second line that cues 3333 and 4998
      // carry.
      EXPECT_EQ(plain(std::string(reinterpret_cast<char*>(buf.data()), size)).substr(0, 11 + std::to_string(i).size()),
                "Cue number " + std::to_string(i));
    }
    ssubs_close(s);
  }
}

TEST(LongSubtitleFiles, ThousandsOfSamiSyncsInTwoClasses) {
  std::string s = "<SAMI><HEAD><STYLE><!--\n.ENCC { lang: en-US; }\n.FRCC { lang: fr-FR; }\n--></STYLE></HEAD><BODY>\n";
  for (int i = 0; i < 3000; ++i) {
    // Both classes use the same start times in separate SYNC blocks, so each block has to reach
    // its own stream without ending or clearing the cue of the other.
    s += "<SYNC Start=" + std::to_string(1000 + i * 2000) + "><P Class=ENCC>en " + std::to_string(i) + "\n";
    s += "<SYNC Start=" + std::to_string(1000 + i * 2000) + "><P Class=FRCC>fr " + std::to_string(i) + "\n";
  }
  s += "</BODY></SAMI>\n";
  SubFile f(s);
  ASSERT_NE(f.handle, nullptr);
  ASSERT_EQ(f.info.stream_count, 2u);
  for (int st : {0, 1}) {
    const auto cues = shown(f.frames(st));
    ASSERT_EQ(cues.size(), 3000u);
    for (int i : {0, 2048, 2999}) {
      // The raw text is compared: the newline that ends each source line must not appear in the
      // cue.
      EXPECT_EQ(cues[i].text, std::string(st ? "fr " : "en ") + std::to_string(i));
      EXPECT_EQ(cues[i].start, uint64_t(1000 + i * 2000) * 10'000);
    }
  }
  EXPECT_EQ(f.stream_info(1).language, 0x657266u);  // "fre"
}

TEST(BadSubtitleInput, TinyAndUnterminatedFiles) {
  // None of these is recognised as a subtitle format. Opening must fail with a null handle and
  // still leave no host handle open.
  for (const std::string& bytes : {std::string("x"), std::string("{"), std::string("<"), std::string("\xFF\xFE"),
                                   std::string("\xFF\xFE<"), std::string(4096, 'a')}) {
    SubFile f(bytes);
    EXPECT_EQ(f.handle, nullptr);
    EXPECT_EQ(f.host().open_handles(), 0);
  }
  // 4096 bytes without a line break: the timing line never ends, so no cue.
  SubFile srt("00:00:01,000 --> 00:00:02,000 " + std::string(4066, 'x'));
  EXPECT_EQ(srt.info.format, MT_SUB_SRT);
  EXPECT_TRUE(shown(srt.frames()).empty());
  // A MicroDVD line running to the end of the file is one cue.
  SubFile mdvd("{25}{50}" + std::string(4088, 'y'));
  ASSERT_NE(mdvd.handle, nullptr);
  const auto cues = shown(mdvd.frames());
  ASSERT_EQ(cues.size(), 1u);
  EXPECT_EQ(cues[0].text.size(), 4088u);
  // Unterminated SAMI tags and comments: the cues before them survive.
  SubFile sami("<SAMI><BODY><SYNC Start=1000><P Class=ENCC>Hello<br\n<SYNC Start=2000><P Class=ENCC>next<!-- open");
  ASSERT_NE(sami.handle, nullptr);
  const auto s = shown(sami.frames());
  ASSERT_EQ(s.size(), 2u);
  // The br tag lacks its '>', yet it still gives a line break and does not swallow the SYNC that
  // follows.
  EXPECT_EQ(s[0].text, "Hello\r\n");
  EXPECT_EQ(s[1].text, "next");
  // A SYNC cut by the end of the file: its cue (earlier, so sorted first) shows nothing.
  SubFile sync_open("<SAMI><BODY><SYNC Start=1000><P>a<SYNC Start=20");
  ASSERT_NE(sync_open.handle, nullptr);
  const auto cut = sync_open.frames();
  ASSERT_EQ(cut.size(), 3u);
  // The digits before the end of the file count as they stand: Start=20 is 20 ms, or 200'000
  // units, ahead of the cue at 1000 ms.
  EXPECT_EQ(cut[1].start, 200'000u);
  EXPECT_EQ(cut[1].text, "");
  EXPECT_EQ(cut[2].text, "a");
}

TEST(BadSubtitleInput, HundredThousandCuesInReverseOrder) {
  std::string s;
  // Counts down from 99'999, so the file begins with {1000000}{1000005} and ends with {10}{15}.
  // Each cue spans 5 frames, followed by a gap of 5.
  for (int i = 100'000; i-- > 0;) s += "{" + std::to_string(i * 10 + 10) + "}{" + std::to_string(i * 10 + 15) + "}c\n";
  // MicroDVD counts in frames and this file names no rate, so the caller passes one.
  const float fps = 25;
  SubFile f(s, &fps);
  ASSERT_NE(f.handle, nullptr);
  const auto all = f.frames();
  ASSERT_GT(all.size(), 100'000u);
  // ASSERT stops at the first pair out of order instead of printing up to a failure per frame.
  for (size_t i = 1; i < all.size(); ++i) ASSERT_GE(all[i].start, all[i - 1].start);
  EXPECT_EQ(f.info.duration, all.back().start);
}

TEST(BadSubtitleInput, ImpossibleClockTimes) {
  // Minutes and seconds above 59 are taken at face value: 99:99:99,999 is 362'439'999 ms.
  // Two-digit fractions are hundredths, so .99 adds 990 ms. The 99ull keeps the sum in 64 bits,
  // which the multiplication by 10'000 needs.
  struct Case {
    std::string file;
    uint64_t start;
  } cases[] = {
      {"1\n99:99:99,999 --> 99:99:99,999\nx\n\n", (99ull * 3'600'000 + 99 * 60'000 + 99 * 1000 + 999) * 10'000},
      {"[Script Info]\n[Events]\nDialogue: 0,99:99:99.99,99:99:99.99,D,,0,0,0,,x\n",
       (99ull * 3'600'000 + 99 * 60'000 + 99 * 1000 + 990) * 10'000},
      {"<?xml?><tt><body><p begin=\"99:99:99.999\" end=\"99:99:99.999\">x</p></body></tt>",
       (99ull * 3'600'000 + 99 * 60'000 + 99 * 1000 + 999) * 10'000},
      {"[INFORMATION]\n99:99:99.99,99:99:99.99\nx\n", (99ull * 3'600'000 + 99 * 60'000 + 99 * 1000 + 990) * 10'000},
  };
  for (const Case& c : cases) {
    SubFile f(c.file);
    ASSERT_NE(f.handle, nullptr) << c.file;
    const auto cues = shown(f.frames());
    // Start and end are equal in these files, and the cue must still be delivered.
    ASSERT_EQ(cues.size(), 1u) << c.file;
    EXPECT_EQ(cues[0].start, c.start) << c.file;
  }
}

TEST(BadSubtitleInput, TtmlHeadLongerThanTheOutput) {
  std::string ttml = "<?xml version=\"1.0\"?>\n<tt xml:lang=\"fr\"><head><styling>";
  while (ttml.size() < 6000) ttml += "<style xml:id=\"s\" tts:color=\"white\"/>\n";
  ttml += "</styling></head><body><div><p begin=\"00:00:01.000\" end=\"00:00:02.000\">x</p></div></body></tt>";
  SubFile f(ttml);
  ASSERT_NE(f.handle, nullptr);
  uint8_t head[SSUB_HEAD_BYTES];
  uint32_t size = 0;
  EXPECT_EQ(ssub_get_head(f.handle, head, &size), SSUB_ERR_BUF_SMALL);
  // Even when the buffer is too small, size reports the length of the head, so a caller can tell
  // how much is needed.
  EXPECT_GT(size, uint32_t{SSUB_HEAD_BYTES});
  // The failed head request leaves the handle usable: cues and language still come through.
  EXPECT_EQ(shown(f.frames()).size(), 1u);
  EXPECT_EQ(f.stream_info().language, 0x657266u);
}

}  // namespace
}  // namespace zen::test
