// Family detection: every bundled sample is given to its own family, files
// that no family reads are refused, and the host sees one handle and a
// bounded window read.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>

#include "tests/support/mem_host.h"
#include "zendra/detect.h"

namespace {

using zen::test::MemHost;

// The guess starts with nonzero values, so a refusal shows up as zeros only if szfam_detect writes
// them. Each call through here also checks that the host's handle was closed again, whatever the
// result.
zen_family_guess detect(MemHost& host, const char* name = nullptr, int32_t* rc_out = nullptr) {
  zen_family_guess g{123, 456};
  const int32_t rc = szfam_detect(host.io(), name, &g);
  if (rc_out) *rc_out = rc;
  EXPECT_EQ(host.open_handles(), 0);
  return g;
}

// szfam_name returns null for a value that is no family, and a std::string must not be built from
// null.
std::string family_name(const zen_family_guess& g) {
  const char* n = szfam_name(g.family);
  return n ? n : "none";
}

// The sample folders and the family whose reader each one's files are for.
const std::map<std::string, std::string> kFolderFamily = {
    {"amr", "amr"}, {"mp3", "mp3"}, {"aac", "aac"},   {"flac", "flac"}, {"ape", "ape"},
    {"qcp", "qcp"}, {"dsf", "dsf"}, {"dff", "dff"},   {"mp4", "mp4"},   {"mkv", "mkv"},
    {"avi", "avi"}, {"flv", "flv"}, {"asf", "asf"},   {"rm", "rm"},     {"subtitle", "subtitle"},
};

// Reference data, scripts and notes share the folders with the samples and are told apart by
// extension. The comparison is case-sensitive, and a file without an extension is not a sample.
bool is_sample(const std::filesystem::path& p) {
  static const char* kNotSamples[] = {".ref", ".sh", ".py", ".cfg", ".tags", ".md", ".json", ".txt", ".frames"};
  const std::string ext = p.extension().string();
  for (const char* e : kNotSamples)
    if (ext == e) return false;
  return !ext.empty();
}

TEST(FamilyDetection, EverySampleGoesToItsFamily) {
  int checked = 0;
  for (const auto& dir : std::filesystem::directory_iterator(zen::test::data_path(""))) {
    const auto it = kFolderFamily.find(dir.path().filename().string());
    // Folders missing from the map are passed over, so a new sample folder is tested only once it
    // has an entry there.
    if (!dir.is_directory() || it == kFolderFamily.end()) continue;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      if (!entry.is_regular_file() || !is_sample(entry.path())) continue;
      // The content alone must be enough. The second run, on a fresh host, shows that adding the
      // real path does not move the guess to another family.
      MemHost by_content(zen::test::read_file(entry.path().string()));
      const zen_family_guess g = detect(by_content);
      EXPECT_EQ(family_name(g), it->second) << entry.path();
      EXPECT_GT(g.confidence, 0u);
      MemHost with_name(zen::test::read_file(entry.path().string()));
      EXPECT_EQ(family_name(detect(with_name, entry.path().c_str())), it->second) << entry.path();
      ++checked;
    }
  }
  // Without this the test would pass on a data folder that holds no samples.
  EXPECT_GT(checked, 0);
}

TEST(FamilyDetection, RefusesWhatNoFamilyReads) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  // The RIFF entry contains zero bytes, so its length of 16 is given explicitly; a plain C string
  // would stop after the fifth byte.
  const Case cases[] = {
      {"empty", ""},
      {"prose", "This is a plain text file.\nIt has two lines of ordinary words in it.\n"},
      {"shell script", "#!/bin/sh\necho hello\nexit 0\n"},
      {"web vtt", "WEBVTT\n\n00:00.000 --> 00:01.000\nhello\n"},
      {"riff wave", std::string("RIFF\x24\0\0\0WAVEfmt ", 16)},
      {"lone ebml magic with another doc type", std::string("\x1A\x45\xDF\xA3\x88\x42\x82\x85xyzzy", 13)},
  };
  for (const Case& c : cases) {
    MemHost host(c.bytes);
    int32_t rc = 0;
    // The name suggests a family on purpose: an extension alone must not turn unreadable content
    // into a guess.
    const zen_family_guess g = detect(host, "file.mp4", &rc);
    EXPECT_EQ(rc, SZFAM_NONE) << c.what;
    EXPECT_EQ(g.family, 0u) << c.what;
    EXPECT_EQ(g.confidence, 0u) << c.what;
  }
}

TEST(FamilyDetection, RefusesRandomBytes) {
  // The fixed seed makes each run test the same bytes, so a failing round can be repeated. Sizes
  // go from 4096 to 4096 + 199 * 97 = 23399 bytes.
  std::mt19937 rng(1234);
  for (int round = 0; round < 200; ++round) {
    std::vector<uint8_t> bytes(4096 + round * 97);
    for (auto& b : bytes) b = uint8_t(rng());
    MemHost host(bytes);
    int32_t rc = 0;
    const zen_family_guess g = detect(host, nullptr, &rc);
    EXPECT_EQ(rc, SZFAM_NONE) << "round " << round << " guessed " << family_name(g);
  }
}

// An MP3 behind an ID3v2 tag longer than the window: the frames after the tag
// are read with one seek.
TEST(FamilyDetection, LooksPastALongId3v2Tag) {
  std::vector<uint8_t> file = {'I', 'D', '3', 3, 0, 0};
  const uint32_t tag = 20000;
  // The tag size is written as four groups of 7 bits, highest first: 20000 becomes 0, 1, 28, 32,
  // since 16384 + 28 * 128 + 32 = 20000.
  for (int shift = 21; shift >= 0; shift -= 7) file.push_back(uint8_t((tag >> shift) & 0x7F));
  // The size in the tag does not count its own 10-byte header, so the first frame starts at 20010.
  file.resize(10 + tag, 0);
  // MPEG-1 layer III, 128 kbit/s, 44.1 kHz: 417-byte frames.
  for (int i = 0; i < 5; ++i) {
    const uint8_t h[4] = {0xFF, 0xFB, 0x90, 0x64};
    file.insert(file.end(), h, h + 4);
    file.resize(file.size() + 413, 0x55);
  }
  MemHost host(file);
  const zen_family_guess g = detect(host);
  EXPECT_EQ(family_name(g), "mp3");
  ASSERT_EQ(host.seeks.size(), 1u);
  EXPECT_EQ(host.seeks[0], 10 + int64_t(tag));
}

TEST(FamilyDetection, TheNameOnlyRaisesAWeakGuess) {
  // Two chained ADTS headers: a possible AAC file, likelier with its name.
  std::vector<uint8_t> adts;
  for (int i = 0; i < 2; ++i) {
    // The frame length is spread over bytes 3 to 5: (0x80 & 3) << 11 | 0x02 << 3 | 0x1F >> 5 = 16.
    // That is these 7 bytes and 9 of filler, which puts the second header exactly where the first
    // one points.
    const uint8_t h[7] = {0xFF, 0xF1, 0x50, 0x80, 0x02, 0x1F, 0xFC};  // 16-byte frames
    adts.insert(adts.end(), h, h + 7);
    adts.resize(adts.size() + 9, 0x21);
  }
  // Filler that is no sync word, so the chain ends after two frames and the guess stays weak
  // enough for the name to count.
  adts.resize(adts.size() + 100, 0x21);
  MemHost plain(adts), named(adts), misnamed(adts);
  // The upper-case extension behind a folder path must still match, while a name of another family
  // neither raises nor lowers the confidence.
  const zen_family_guess a = detect(plain), b = detect(named, "/music/x.AAC"), c = detect(misnamed, "x.mkv");
  EXPECT_EQ(family_name(a), "aac");
  EXPECT_EQ(b.confidence, a.confidence + SZFAM_NAME_BONUS);
  EXPECT_EQ(c.confidence, a.confidence);
  // A sure guess stays with its content whatever the name says.
  MemHost amr(std::string("#!AMR\n\x3c", 7));
  EXPECT_EQ(family_name(detect(amr, "song.mp3")), "amr");
}

TEST(FamilyDetection, HostFailures) {
  zen_family_guess g{};
  EXPECT_EQ(szfam_detect(nullptr, nullptr, &g), SZFAM_ERR_ARG);
  MemHost ok(std::string("#!AMR\n"));
  EXPECT_EQ(szfam_detect(ok.io(), nullptr, nullptr), SZFAM_ERR_ARG);

  MemHost no_open(std::string("#!AMR\n"));
  // Makes the first open fail, so detection has no handle to read from or close.
  no_open.open_fail_after = 0;
  EXPECT_EQ(szfam_detect(no_open.io(), nullptr, &g), SZFAM_ERR_OPEN);
  EXPECT_EQ(g.family, 0u);

  MemHost bad_read(std::string("#!AMR\n"));
  // The open succeeds and the read fails, so the handle must be closed on the error path too.
  bad_read.read_error_at = 0;
  EXPECT_EQ(szfam_detect(bad_read.io(), nullptr, &g), SZFAM_ERR_READ);
  EXPECT_EQ(bad_read.open_handles(), 0);

  // Short reads are gathered into the window.
  std::vector<uint8_t> mkv_file = zen::test::read_file(zen::test::data_path("mkv/vp8_vorbis.webm"));
  MemHost trickle(mkv_file);
  // At three bytes per read no single read holds enough to recognise the file; the reader has to
  // go on until its window is full.
  trickle.max_read = 3;
  EXPECT_EQ(family_name(detect(trickle)), "mkv");
}

TEST(FamilyDetection, NamesEveryFamily) {
  EXPECT_STREQ(szfam_name(ZEN_TAG_MP4_FILE), "mp4");
  EXPECT_STREQ(szfam_name(ZEN_TAG_SUB_FILE), "subtitle");
  // A stream tag is not a file family, so it has no name, just like 0.
  EXPECT_EQ(szfam_name(ZEN_TAG_MP4_STREAM), nullptr);
  EXPECT_EQ(szfam_name(0), nullptr);
}

}  // namespace
