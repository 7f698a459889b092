// Encrypted fragmented files ('cenc', AES-128-CTR) made by
// tests/data/mp4/make_cenc.py: every frame's encryption prefix against the
// reference list the script wrote from the key material, the encrypted
// payload, the clear sample after decrypting with the test key and the IV
// the reader reported, and seeks through the random access table.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "mp4_util.h"

namespace zen::test::mp4 {
namespace {

// Two hex digits make one byte, so "0a1" gives {0x0A}: an odd last digit is dropped, and an empty
// string gives an empty vector.
std::vector<uint8_t> from_hex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// The clear count differs between the two forms of a video sample when the length field is shorter
// than the 4-byte start code that replaces it. check_frame compares the reader's count with
// clear_start_code; protected_bytes is the same in both forms.
struct Subsample {
  uint32_t clear = 0, protected_bytes = 0, clear_start_code = 0;
};

// One row of the reference list. Both digests are over the stored, length-prefixed form, so
// check_frame converts a video payload back before hashing it.
struct RefSample {
  uint32_t track = 0;
  int64_t time = 0;
  bool key = false;
  std::vector<uint8_t> iv;
  bool has_subsamples = false;
  std::vector<Subsample> subsamples;
  uint32_t nal_units = 0;
  std::string md5_encrypted, md5_clear;
};

struct RefFile {
  std::vector<uint8_t> key, key_id, pssh_system, pssh_data;
  uint32_t iv_size = 0, length_size = 0;
  std::vector<RefSample> samples;
  std::vector<RefSample> of_track(uint32_t t) const {
    std::vector<RefSample> out;
    std::copy_if(samples.begin(), samples.end(), std::back_inserter(out), [&](const RefSample& s) { return s.track == t; });
    return out;
  }
};

// "# name: scheme cenc, key K, key id I, IV size 8, NAL length size 4",
// "# pssh SYSTEM DATA", then one row per sample.
RefFile read_cenc_ref(const std::string& path) {
  RefFile ref;
  std::ifstream in(path);
  std::string line;
  // Gives the text after the first occurrence of the tag, or an empty string when it is absent. A
  // missing key then turns up as a wrong size in SetUp, while a missing number makes std::stoul
  // throw.
  auto after = [](const std::string& l, const std::string& tag) {
    const size_t at = l.find(tag);
    return at == std::string::npos ? std::string() : l.substr(at + tag.size());
  };
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    if (line[0] == '#') {
      if (line.find("scheme cenc") != std::string::npos) {
        // The search takes the first ", key ", and ", key id " would match that tag too, so the
        // key has to come before the key id on the line. 32 digits are the 16 bytes of an AES-128
        // key.
        ref.key = from_hex(after(line, ", key ").substr(0, 32));
        ref.key_id = from_hex(after(line, "key id ").substr(0, 32));
        ref.iv_size = static_cast<uint32_t>(std::stoul(after(line, "IV size ")));
        ref.length_size = static_cast<uint32_t>(std::stoul(after(line, "NAL length size ")));
      } else if (line.rfind("# pssh ", 0) == 0) {
        std::istringstream f(line.substr(7));
        std::string system, data;
        f >> system >> data;
        ref.pssh_system = from_hex(system);
        ref.pssh_data = from_hex(data);
      }
      continue;
    }
    std::istringstream f(line);
    RefSample s;
    std::string iv, subs, units;
    int key = 0;
    // The stream splits at white space, so a column without a value must hold a placeholder; "-"
    // in subs or units stands for none.
    f >> s.track >> s.time >> key >> iv >> subs >> units >> s.md5_encrypted >> s.md5_clear;
    s.key = key != 0;
    s.iv = from_hex(iv);
    s.has_subsamples = subs != "-";
    if (s.has_subsamples) {
      std::istringstream list(subs);
      std::string item;
      while (std::getline(list, item, ',')) {
        Subsample sub;
        char c1 = 0, c2 = 0;
        std::istringstream(item) >> sub.clear >> c1 >> sub.protected_bytes >> c2 >> sub.clear_start_code;
        s.subsamples.push_back(sub);
      }
    }
    s.nal_units = units == "-" ? 0 : static_cast<uint32_t>(std::stoul(units));
    ref.samples.push_back(std::move(s));
  }
  return ref;
}

// AES-128-CTR with the 16-byte counter block of a CENC IV (an 8-byte IV is
// followed by a zero block counter), over the given ranges of data as one
// key stream.
void decrypt_ranges(std::vector<uint8_t>& data, const std::vector<std::pair<size_t, size_t>>& ranges,
                    const std::vector<uint8_t>& key, const std::vector<uint8_t>& iv) {
  uint8_t counter[16] = {};
  std::memcpy(counter, iv.data(), std::min<size_t>(iv.size(), 16));
  // The unique_ptr frees the context on the early returns inside the ASSERT macros as well. Those
  // macros return only from this function, so a caller goes on with data that may be partly
  // decrypted.
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  ASSERT_TRUE(ctx);
  ASSERT_EQ(EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_ctr(), nullptr, key.data(), counter), 1);
  // One context serves the whole list, so the counter and the unused rest of a block carry over
  // from range to range. Ranges of 5 and 20 bytes take key stream bytes 0 to 4 and 5 to 24; the
  // clear bytes between them take none. Starting anew for a range would give wrong plain text
  // after the first.
  for (const auto& [at, n] : ranges) {
    ASSERT_LE(at + n, data.size());
    int out = 0;
    if (n == 0) continue;
    ASSERT_EQ(EVP_DecryptUpdate(ctx.get(), data.data() + at, &out, data.data() + at, static_cast<int>(n)), 1);
    ASSERT_EQ(static_cast<size_t>(out), n);
  }
}

uint32_t host32(const std::vector<uint8_t>& b, size_t p) {
  uint32_t v = 0;
  std::memcpy(&v, b.data() + p, 4);
  return v;
}
uint16_t host16(const std::vector<uint8_t>& b, size_t p) {
  uint16_t v = 0;
  std::memcpy(&v, b.data() + p, 2);
  return v;
}

// Start-code units back to the length-prefixed form the file stores, by the
// NAL sizes the prefix listed. Empty when the payload does not match them.
std::vector<uint8_t> to_stored(const std::vector<uint8_t>& payload, const std::vector<uint32_t>& sizes,
                               uint32_t length_size) {
  std::vector<uint8_t> out;
  size_t p = 0;
  for (uint32_t n : sizes) {
    // The room for the unit and its start code are both checked before the unit is copied. With
    // sizes {2} and 4-byte lengths, 00 00 00 01 65 88 becomes 00 00 00 02 65 88.
    if (p + 4 + n > payload.size() || payload[p] != 0 || payload[p + 1] != 0 || payload[p + 2] != 0 ||
        payload[p + 3] != 1) {
      return {};
    }
    for (uint32_t k = length_size; k-- > 0;) out.push_back(static_cast<uint8_t>(n >> (8 * k)));
    out.insert(out.end(), payload.begin() + static_cast<long>(p) + 4, payload.begin() + static_cast<long>(p + 4 + n));
    p += 4 + n;
  }
  if (p != payload.size()) return {};
  return out;
}

// Closes the stream at the end of the scope, including the early return of a failed ASSERT. A copy
// would close the same handle twice.
struct Stream {
  void* s = nullptr;
  Stream(void* file, int32_t track) { s = smp4fds_open(file, track, nullptr); }
  ~Stream() { smp4fds_close(s); }
};

class CencFiles : public ::testing::TestWithParam<const char*> {
 protected:
  // A fatal failure here keeps the test body from running, so the tests use the key, the rows and
  // the open file without checking them again.
  void SetUp() override {
    path_ = data_path(std::string("mp4/") + GetParam());
    ref_ = read_cenc_ref(path_ + ".enc.ref");
    ASSERT_EQ(ref_.key.size(), 16u);
    ASSERT_EQ(ref_.key_id.size(), 16u);
    ASSERT_FALSE(ref_.samples.empty());
    file_ = std::make_unique<Opened>(read_file(path_));
    ASSERT_NE(file_->file, nullptr) << file_->err;
  }

  // One delivered frame against its reference row: the prefix, the payload
  // in the stored form, and the clear sample after decryption.
  void check_frame(const std::vector<uint8_t>& frame, const RefSample& want, bool video) {
    const uint32_t iv_size = ref_.iv_size;
    // The prefix starts with four marker bytes, the last being the IV size, then the IV and the
    // 16-byte key id. With an 8-byte IV that makes 28 bytes, which must be there before the slices
    // below are taken.
    ASSERT_GE(frame.size(), 4u + iv_size + 16);
    EXPECT_EQ(std::vector<uint8_t>(frame.begin(), frame.begin() + 4),
              (std::vector<uint8_t>{0, 0, 1, static_cast<uint8_t>(iv_size)}));
    const std::vector<uint8_t> iv(frame.begin() + 4, frame.begin() + 4 + iv_size);
    EXPECT_EQ(iv, want.iv);
    EXPECT_EQ(std::vector<uint8_t>(frame.begin() + 4 + iv_size, frame.begin() + 20 + iv_size), ref_.key_id);
    size_t p = 20 + iv_size;
    if (!video) {
      std::vector<uint8_t> payload(frame.begin() + static_cast<long>(p), frame.end());
      EXPECT_EQ(md5_hex(payload), want.md5_encrypted);
      decrypt_ranges(payload, {{0, payload.size()}}, ref_.key, iv);
      EXPECT_EQ(md5_hex(payload), want.md5_clear);
      return;
    }
    ASSERT_GE(frame.size(), p + 4);
    const uint32_t n = host32(frame, p);
    p += 4;
    ASSERT_EQ(n, want.subsamples.size());
    // Each subsample takes 6 bytes, a 16-bit clear count and a 32-bit protected count; the last 4
    // bytes are the NAL count that follows the table.
    ASSERT_GE(frame.size(), p + 6 * size_t{n} + 4);
    std::vector<Subsample> got(n);
    for (uint32_t i = 0; i < n; ++i, p += 6) {
      got[i].clear = host16(frame, p);
      got[i].protected_bytes = host32(frame, p + 2);
      SCOPED_TRACE(i);
      EXPECT_EQ(got[i].clear, want.subsamples[i].clear_start_code);
      EXPECT_EQ(got[i].protected_bytes, want.subsamples[i].protected_bytes);
    }
    const uint32_t m = host32(frame, p);
    p += 4;
    ASSERT_EQ(m, want.nal_units);
    ASSERT_GE(frame.size(), p + 4 * size_t{m});
    std::vector<uint32_t> sizes(m);
    for (uint32_t i = 0; i < m; ++i, p += 4) sizes[i] = host32(frame, p);
    std::vector<uint8_t> payload(frame.begin() + static_cast<long>(p), frame.end());
    // The subsamples cover the start-code payload exactly.
    size_t covered = 0;
    // Subsamples {5, 11} and {7, 16} give the ranges (5, 11) and (23, 16) and cover 39 bytes.
    std::vector<std::pair<size_t, size_t>> ranges;
    for (const Subsample& s : got) {
      ranges.emplace_back(covered + s.clear, s.protected_bytes);
      covered += s.clear + s.protected_bytes;
    }
    EXPECT_EQ(covered, payload.size());
    // The stored form has to be built and hashed before decrypt_ranges, which overwrites the
    // payload in place.
    const auto stored = to_stored(payload, sizes, ref_.length_size);
    ASSERT_FALSE(stored.empty()) << "payload does not match its NAL size table";
    EXPECT_EQ(md5_hex(stored), want.md5_encrypted);
    decrypt_ranges(payload, ranges, ref_.key, iv);
    // This works only if the start codes lie in clear ranges: decrypting over one would make
    // to_stored return an empty vector and the digest differ.
    EXPECT_EQ(md5_hex(to_stored(payload, sizes, ref_.length_size)), want.md5_clear);
  }

  std::string path_;
  RefFile ref_;
  std::unique_ptr<Opened> file_;
};

TEST_P(CencFiles, ProtectionBoxesReachTheHost) {
  const smp4_info& info = file_->info;
  ASSERT_EQ(info.track_count, 2u);
  EXPECT_EQ(info.codec_tag[0], 0x31637661u);  // avc1, from frma
  EXPECT_EQ(info.codec_tag[1], 255u);         // AAC, as for a clear mp4a entry
  ASSERT_NE(info.prot_list, nullptr);
  std::vector<uint8_t> want = ref_.pssh_system;
  const uint32_t n = static_cast<uint32_t>(ref_.pssh_data.size());
  uint8_t size_bytes[4];
  std::memcpy(size_bytes, &n, 4);
  want.insert(want.end(), size_bytes, size_bytes + 4);
  want.insert(want.end(), ref_.pssh_data.begin(), ref_.pssh_data.end());
  ASSERT_EQ(info.prot_list->total_size, want.size());
  EXPECT_EQ(std::vector<uint8_t>(info.prot_list->data, info.prot_list->data + want.size()), want);
}

TEST_P(CencFiles, EveryFrameCarriesItsPrefixAndDecryptsToTheClearSample) {
  for (uint32_t track : {0u, 1u}) {
    SCOPED_TRACE(track);
    const auto want = ref_.of_track(track);
    Stream st(file_->file, static_cast<int32_t>(track));
    ASSERT_NE(st.s, nullptr);
    int32_t rc = 0;
    const auto frames = read_all(st.s, &rc);
    EXPECT_EQ(rc, SMP4_END);
    ASSERT_EQ(frames.size(), want.size());
    for (size_t i = 0; i < frames.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(frames[i].pts, want[i].time);
      if (i + 1 < frames.size()) {
        EXPECT_EQ(frames[i].next_pts, want[i + 1].time);
      }
      check_frame(frames[i].data, want[i], track == 0);
      // A fatal failure in check_frame leaves only that function, so the loop has to stop here
      // itself; one bad frame then does not bring a report for each later one.
      if (HasFatalFailure()) return;
    }
  }
}

TEST_P(CencFiles, BufferOneByteShortKeepsTheEncryptedFrame) {
  for (uint32_t track : {0u, 1u}) {
    SCOPED_TRACE(track);
    Stream st(file_->file, static_cast<int32_t>(track));
    ASSERT_NE(st.s, nullptr);
    uint32_t size = 0;
    int64_t pts = -1, next = -1;
    // Asking without a buffer gives the size and leaves the frame in place. The call one byte
    // short must leave it in place too, which the third call shows by delivering the track's first
    // sample.
    ASSERT_EQ(smp4fds_get_frm(st.s, nullptr, 0, &size, &pts, &next), 0);
    std::vector<uint8_t> buf(size);
    EXPECT_EQ(smp4fds_get_frm(st.s, buf.data(), size - 1, &size, &pts, &next), SMP4FDS_ERR_BUF_SMALL);
    ASSERT_EQ(smp4fds_get_frm(st.s, buf.data(), static_cast<uint32_t>(buf.size()), &size, &pts, &next), 0);
    ASSERT_EQ(size, buf.size());
    check_frame(buf, ref_.of_track(track).front(), track == 0);
  }
}

TEST_P(CencFiles, SeeksLandOnKeyFramesThatDecrypt) {
  // The random access table points at the moofs of this file (their
  // positions moved when the encryption boxes went in).
  const int64_t duration = file_->info.duration;
  for (uint32_t track : {0u, 1u}) {
    SCOPED_TRACE(track);
    const auto want = ref_.of_track(track);
    Stream st(file_->file, static_cast<int32_t>(track));
    ASSERT_NE(st.s, nullptr);
    // Starts at the last tick of the file and goes back by a fifth of the duration, so the targets
    // are spread from late to early.
    for (int64_t target = duration - 1; target > 0; target -= duration / 5) {
      SCOPED_TRACE(target);
      int64_t t = target, actual = -1;
      ASSERT_EQ(smp4fds_seek(st.s, &t, &actual, SMP4_SEEK_BEFORE), 0);
      EXPECT_LE(actual, target);
      int32_t rc = 0;
      auto frames = read_all(st.s, &rc, 1);
      ASSERT_EQ(frames.size(), 1u);
      EXPECT_EQ(frames[0].pts, actual);
      auto at = std::find_if(want.begin(), want.end(), [&](const RefSample& s) { return s.time == actual; });
      ASSERT_NE(at, want.end());
      EXPECT_TRUE(at->key);
      if (track == 0) {
        // No later key frame starts at or before the target.
        auto later = std::find_if(at + 1, want.end(), [](const RefSample& s) { return s.key; });
        if (later != want.end()) {
          EXPECT_GT(later->time, target);
        }
      } else {
        EXPECT_GT(frames[0].next_pts, target);  // the audio frame holding the target
      }
      check_frame(frames[0].data, *at, track == 0);
    }
  }
}

TEST_P(CencFiles, CutAndDamagedCopiesReadSafely) {
  // Copies cut short at many points and copies whose senc subsample counts
  // and IV sizes are set to extremes: every track reads to an end or an
  // error, never more frames than the whole file has.
  const auto whole = read_file(path_);
  std::vector<std::vector<uint8_t>> copies;
  for (size_t cut = 64; cut < whole.size(); cut += 509) copies.emplace_back(whole.begin(), whole.begin() + static_cast<long>(cut));
  const uint8_t senc[] = {'s', 'e', 'n', 'c'}, tenc[] = {'t', 'e', 'n', 'c'};
  // The search finds the four type letters, so p is 4 bytes into the box: version and flags are at
  // p + 4, the sample count at p + 8, the first IV at p + 12. With an 8-byte IV the first
  // subsample count is at p + 20 and p + 21.
  for (auto at = whole.begin(); (at = std::search(at, whole.end(), senc, senc + 4)) != whole.end(); ++at) {
    const size_t p = static_cast<size_t>(at - whole.begin());
    auto copy = whole;
    copy[p + 8] = copy[p + 9] = copy[p + 10] = copy[p + 11] = 0xFF;  // sample count
    copies.push_back(copy);
    copy = whole;
    if (p + 8 + 4 + ref_.iv_size + 2 <= copy.size()) {
      copy[p + 8 + 4 + ref_.iv_size] = copy[p + 8 + 4 + ref_.iv_size + 1] = 0xFF;  // first subsample count
    }
    copies.push_back(std::move(copy));
  }
  for (auto at = whole.begin(); (at = std::search(at, whole.end(), tenc, tenc + 4)) != whole.end(); ++at) {
    for (uint8_t iv_size : {0, 4, 255}) {
      auto copy = whole;
      // From the type letters, 4 bytes of version and flags and 3 more bytes lead to the
      // per-sample IV size at offset 11.
      copy[static_cast<size_t>(at - whole.begin()) + 11] = iv_size;
      copies.push_back(std::move(copy));
    }
  }
  for (size_t i = 0; i < copies.size(); ++i) {
    SCOPED_TRACE(i);
    Opened o(copies[i]);
    if (!o.file) continue;
    for (uint32_t track = 0; track < o.info.track_count; ++track) {
      Stream st(o.file, static_cast<int32_t>(track));
      if (!st.s) continue;
      // The cap stops a reader that would otherwise go on without end, and since it exceeds the
      // track's own row count, such a reader still fails the comparison.
      const auto frames = read_all(st.s, nullptr, ref_.samples.size() + 1);
      EXPECT_LE(frames.size(), ref_.of_track(track).size());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Mp4, CencFiles, ::testing::Values("cenc_iv8.mp4", "cenc_iv16.mp4"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                           std::string name = p.param;
                           return name.substr(0, name.find('.'));
                         });

}  // namespace
}  // namespace zen::test::mp4
