/*
 * Builds QCP files in memory, or loads reference files from disk, then runs the sqcpfd calls on
 * them through a MemHost and compares what comes back. A QcpSpec goes through build, which lays
 * fmt, vrat, any extra bytes and data under a RIFF header. Qcp then owns the bytes and the handle,
 * and its create has to succeed before frames can be read. read_all collects deliveries up to the
 * end code, and split cuts them back into packets with the size tables that were used to write
 * them. Times count 100 ns units, 200000 to a packet.
 */
#include "zendra/qcp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "audio/qcp/qcp_reader.h"
#include "tests/support/mem_host.h"

namespace zen {
namespace {

using test::MemHost;

// Little-endian: the low n bytes of x, least significant first. Higher bytes are dropped, so
// 0xFFFFFFFF still fits a 4-byte field.
void le(std::vector<uint8_t>& v, uint64_t x, int n) {
  for (int i = 0; i < n; ++i) v.push_back(uint8_t(x >> (8 * i)));
}

// A size of -1 writes the payload's real length. Any other value is written as given, so a test
// can make the header disagree with the bytes behind it. No padding byte follows an odd payload.
std::vector<uint8_t> chunk(const char* id, const std::vector<uint8_t>& payload, int64_t size = -1) {
  std::vector<uint8_t> c(id, id + 4);
  le(c, size < 0 ? payload.size() : uint64_t(size), 4);
  c.insert(c.end(), payload.begin(), payload.end());
  return c;
}

const uint8_t kQcelpGuid[16] = {0x41, 0x6D, 0x7F, 0x5E, 0x15, 0xB1, 0xD0, 0x11,
                                0xBA, 0x91, 0x00, 0x80, 0x5F, 0xB4, 0xB9, 0x7E};
const uint8_t kEvrcGuid[16] = {0x8D, 0xD4, 0x89, 0xE6, 0x76, 0x90, 0xB5, 0x46,
                               0x91, 0xEF, 0x73, 0x6A, 0x51, 0x00, 0xCE, 0xB4};

std::vector<uint8_t> fmt_payload(const uint8_t* guid) {
  std::vector<uint8_t> p = {1, 0};
  p.insert(p.end(), guid, guid + 16);
  // Zeros from offset 18, the end of the GUID, up to 100, where the numeric fields begin.
  p.resize(100);
  le(p, 14000, 2);
  // The largest QCELP packet: the rate byte and 34 data bytes. EVRC files built here carry the
  // same value.
  le(p, 35, 2);
  // 160 samples at 8000 Hz last 20 ms, which is the 200000 units per packet in the expected times.
  le(p, 160, 2);
  le(p, 8000, 2);
  le(p, 16, 2);
  le(p, 4, 4);
  p.resize(150);
  return p;
}

// Data bytes by rate, without the rate byte itself. There are entries for rates 0 to 4 only, so a
// rate has to be checked before it is used as an index.
const uint8_t kQcelp[] = {0, 3, 7, 16, 34};
// Rate 2 has no data here: such a packet is its rate byte alone.
const uint8_t kEvrc[] = {0, 2, 0, 10, 22};

// Packets of the given rates; data byte j of packet i is (i * 5 + j) & 0xFF.
std::vector<uint8_t> packets(const std::vector<uint8_t>& rates, const uint8_t* sizes) {
  std::vector<uint8_t> d;
  for (size_t i = 0; i < rates.size(); ++i) {
    d.push_back(rates[i]);
    // A rate of 5 or more gets no data, so a test can plant a bad rate byte without an index past
    // the table. The first data byte, i * 5, repeats only after 256 packets, enough to tell
    // neighbours apart.
    for (uint32_t j = 0; j < (rates[i] < 5 ? sizes[rates[i]] : 0u); ++j) d.push_back(uint8_t(i * 5 + j));
  }
  return d;
}

// The defaults describe a file that create accepts: 120 QCELP packets of rate 4, 2.4 seconds. A
// test overrides just the fields it is about.
struct QcpSpec {
  const uint8_t* guid = kQcelpGuid;
  std::vector<uint8_t> rates = std::vector<uint8_t>(120, 4);
  // -1 stands for the real number of packets. The field is 64 bits wide so that a claimed count of
  // 0xFFFFFFFF stays distinct from -1.
  int64_t vrat_count = -1;
  std::vector<uint8_t> extra;       // chunks between vrat and data
  int64_t data_size = -1;
  const char* riff = "RIFF";
  const char* form = "QLCM";
};

std::vector<uint8_t> build(const QcpSpec& s) {
  // Compares addresses, not bytes: only kEvrcGuid itself selects the EVRC sizes, and an unknown
  // GUID gets QCELP packets.
  const uint8_t* sizes = s.guid == kEvrcGuid ? kEvrc : kQcelp;
  const auto data = packets(s.rates, sizes);
  std::vector<uint8_t> vrat;
  le(vrat, 1, 4);
  le(vrat, s.vrat_count < 0 ? s.rates.size() : uint64_t(s.vrat_count), 4);
  std::vector<uint8_t> body(s.form, s.form + 4);
  for (const auto& c : {chunk("fmt ", fmt_payload(s.guid)), chunk("vrat", vrat), s.extra, chunk("data", data, s.data_size)})
    body.insert(body.end(), c.begin(), c.end());
  std::vector<uint8_t> f(s.riff, s.riff + 4);
  // The RIFF size counts the form type and the chunks, but not the 8 bytes in front of them.
  le(f, body.size(), 4);
  f.insert(f.end(), body.begin(), body.end());
  return f;
}

// Keeps the host alive for as long as the handle that reads through it. The destructor deletes the
// handle, so a test must not delete it as well, nor copy this object.
struct Qcp {
  MemHost host;
  zen_qcp_info info{};
  // A start value that no test expects, so a failing create that leaves err unset is noticed.
  int32_t err = 12345;
  void* h = nullptr;
  explicit Qcp(std::vector<uint8_t> bytes) : host(std::move(bytes)) {}
  void* create() {
    h = sqcpfd_create(host.io(), nullptr, &info, &err);
    return h;
  }
  // Looks inside the handle at fields the C interface does not show. Valid only after create
  // returned a handle.
  qcp::Reader& reader() { return *static_cast<qcp::Reader*>(h); }
  ~Qcp() {
    sqcpfd_delete(h);
    // Runs after failed creates too, where h is null, so each test also checks that no host file
    // was left open.
    EXPECT_EQ(host.open_handles(), 0);
  }
};

struct Call {
  std::vector<uint8_t> data;
  int64_t pts, end;
};

std::vector<Call> read_all(void* h, int32_t buf_size) {
  std::vector<Call> out;
  std::vector<uint8_t> buf(static_cast<size_t>(buf_size));
  // The bound ends the loop even if the reader never reports its end.
  for (int guard = 0; guard < 1'000'000; ++guard) {
    int32_t size = -1;
    int64_t pts = -1, end = -1;
    const int32_t rc = sqcpfd_get_frm(h, buf.data(), buf_size, &size, &pts, &end);
    if (rc != 0) {
      // Any other code is a test failure. That includes a buffer too small for the next packet, so
      // buf_size must hold the largest one.
      EXPECT_EQ(rc, SQCPFD_END);
      break;
    }
    EXPECT_GT(size, 0);
    out.push_back({std::vector<uint8_t>(buf.begin(), buf.begin() + size), pts, end});
  }
  return out;
}

// The packets of delivered bytes, cut by their rate bytes.
std::vector<std::vector<uint8_t>> split(const std::vector<uint8_t>& bytes, const uint8_t* sizes) {
  std::vector<std::vector<uint8_t>> out;
  for (size_t i = 0; i < bytes.size();) {
    const size_t n = 1 + (bytes[i] < 5 ? sizes[bytes[i]] : 0);
    // Clipped at the end of the bytes: a packet delivered only in part comes out short and is
    // caught by the size comparison or its MD5.
    out.emplace_back(bytes.begin() + i, bytes.begin() + std::min(bytes.size(), i + n));
    i += n;
  }
  return out;
}

// --- Script-built files ------------------------------------------------

struct Expected {
  uint32_t rate, size;
  std::string md5;
};

std::vector<Expected> read_expected(const std::string& path) {
  std::vector<Expected> out;
  test::for_each_row(path, [&](std::istringstream& s) {
    uint32_t n;
    Expected e;
    // Each row is number, rate, size and MD5; the number is read only to get past it. The size
    // includes the rate byte.
    s >> n >> e.rate >> e.size >> e.md5;
    out.push_back(e);
  });
  return out;
}

struct RealFile {
  const char* name;
  uint32_t codec;
  // Whether the file brings its own offsets table; without one, create builds it.
  bool has_offs;
};

class QcpRealFiles : public ::testing::TestWithParam<RealFile> {};

TEST_P(QcpRealFiles, PacketsMatchTheScriptAndFfprobe) {
  const RealFile& f = GetParam();
  const std::string path = test::data_path(std::string("qcp/") + f.name);
  const auto expected = read_expected(path + ".frames.ref");
  const auto ref = test::read_ref(path + ".ref");
  // Both lists are indexed by the same n below, so they must be of equal length.
  ASSERT_EQ(ref.size(), expected.size());
  Qcp q(test::read_file(path));
  ASSERT_NE(q.create(), nullptr) << q.err;
  EXPECT_EQ(q.info.codec, f.codec);
  EXPECT_EQ(q.info.format_seen, 1);
  EXPECT_EQ(q.info.offsets_present, 1);
  EXPECT_EQ(q.info.sampling_rate, 8000);
  EXPECT_EQ(q.info.packet_count, expected.size());
  EXPECT_EQ(q.info.duration, int64_t(expected.size()) * 200000);
  const uint8_t* sizes = f.codec == zen::fourcc("evrc") ? kEvrc : kQcelp;
  for (int r = 0; r < 5; ++r) EXPECT_EQ(q.info.packet_data_size[r], sizes[r]);

  // The offsets table, read or built: the start of every 50th packet.
  uint64_t at = 0;
  std::vector<uint32_t> every50;
  for (size_t i = 0; i < expected.size(); ++i) {
    at += expected[i].size;
    // Positions count from the first packet. Packet 0 gets no entry, and neither does the end of
    // the data: 120 packets give the starts of packets 50 and 100.
    if ((i + 1) % 50 == 0 && i + 1 < expected.size()) every50.push_back(uint32_t(at));
  }
  if (!f.has_offs) every50.resize(std::min<size_t>(every50.size(), expected.size() * 20 / 1000));
  EXPECT_EQ(q.reader().offsets, every50);

  // A buffer of 100 bytes takes several packets at a time.
  const auto calls = read_all(q.h, 100);
  // Runs on across calls, so a packet lost or repeated between two deliveries shifts all later
  // comparisons.
  size_t n = 0;
  for (const Call& c : calls) {
    EXPECT_EQ(c.pts, ref[n].pts);
    const auto got = split(c.data, sizes);
    for (const auto& p : got) {
      ASSERT_LT(n, expected.size());
      EXPECT_EQ(p.size(), expected[n].size) << n;
      EXPECT_EQ(test::md5_hex(p), expected[n].md5) << n;
      // ffprobe's packets leave out the rate byte.
      EXPECT_EQ(test::md5_hex(std::span<const uint8_t>(p).subspan(1)), ref[n].md5) << n;
      ++n;
    }
    // n has passed the call's last packet by now, so the end time is the start of the packet that
    // follows.
    EXPECT_EQ(c.end, int64_t(n) * 200000);
  }
  EXPECT_EQ(n, expected.size());
}

INSTANTIATE_TEST_SUITE_P(Files, QcpRealFiles,
                         ::testing::Values(RealFile{"qcelp_offs.qcp", zen::fourcc("sqcp"), true},
                                           RealFile{"qcelp_built.qcp", zen::fourcc("sqcp"), false},
                                           RealFile{"evrc.qcp", zen::fourcc("evrc"), false},
                                           RealFile{"short.qcp", zen::fourcc("sqcp"), false}),
                         [](const auto& info) {
                           // Test names may not contain a dot, so "evrc.qcp" becomes "evrc".
                           std::string n = info.param.name;
                           return n.substr(0, n.find('.'));
                         });

// --- Delivery and seeking -------------------------------------------------

TEST(QcpFrames, WholePacketsPerCall) {
  QcpSpec s;
  s.rates = std::vector<uint8_t>(10, 4);  // 35 bytes each
  Qcp q(build(s));
  ASSERT_NE(q.create(), nullptr);
  // Room for three packets and 17 bytes of a fourth, which must stay unused: 105 bytes come back,
  // not 122.
  std::vector<uint8_t> buf(35 * 3 + 17);
  int32_t size = 0;
  int64_t pts = -1, end = -1;
  ASSERT_EQ(sqcpfd_get_frm(q.h, buf.data(), int32_t(buf.size()), &size, &pts, &end), 0);
  EXPECT_EQ(size, 105);
  EXPECT_EQ(pts, 0);
  EXPECT_EQ(end, 600000);
  ASSERT_EQ(sqcpfd_get_frm(q.h, buf.data(), int32_t(buf.size()), &size, &pts, &end), 0);
  EXPECT_EQ(pts, 600000);
  EXPECT_EQ(buf[1], uint8_t(3 * 5));  // the 4th packet's first data byte
  // Too small for one packet: its size, nothing consumed.
  EXPECT_EQ(sqcpfd_get_frm(q.h, buf.data(), 34, &size, &pts, &end), SQCPFD_ERR_BUF_SMALL);
  EXPECT_EQ(size, 35);
  ASSERT_EQ(sqcpfd_get_frm(q.h, buf.data(), 35, &size, &pts, &end), 0);
  // Six packets were delivered before the refused call, and 6 * 200000 is this time, so the
  // refusal moved nothing.
  EXPECT_EQ(pts, 1'200'000);
  EXPECT_EQ(sqcpfd_get_frm(q.h, nullptr, 35, &size, &pts, &end), SQCPFD_ERR_HANDLE);
}

TEST(QcpFrames, RateTwoSizesByCodec) {
  for (const uint8_t* guid : {kQcelpGuid, kEvrcGuid}) {
    QcpSpec s;
    s.guid = guid;
    s.rates = {2, 2, 2};
    Qcp q(build(s));
    ASSERT_NE(q.create(), nullptr);
    const auto calls = read_all(q.h, 1000);
    ASSERT_EQ(calls.size(), 1u);
    // Three packets of 1 + 7 bytes for QCELP, three lone rate bytes for EVRC.
    EXPECT_EQ(calls[0].data.size(), guid == kQcelpGuid ? 24u : 3u);
  }
}

TEST(QcpFrames, SeekUsesTheOffsetsThenSteps) {
  // 3 minutes of mixed rates with a table built at create: 180 entries.
  QcpSpec s;
  s.rates.clear();
  // Gives rates 1 to 4 (1, 4, 3, 3, ...), never the refused 0. Packet sizes vary, so a position
  // cannot be had by multiplying the packet number.
  for (int i = 0; i < 9000; ++i) s.rates.push_back(uint8_t(1 + (i * 7 + i / 3) % 4));
  Qcp q(build(s));
  ASSERT_NE(q.create(), nullptr);
  // 9000 packets of 20 ms are 180 seconds, with one entry for every 50 packets.
  EXPECT_EQ(q.reader().offsets.size(), 180u);
  EXPECT_EQ(q.reader().step, 10u);
  struct Case {
    int64_t target, actual;
    uint32_t packet;
  };
  // The third target lies at 6172.8 packets, so the reader stops at packet 6173, and 6173 * 200000
  // is the time reported.
  const Case cases[] = {
      {5'000'000, 0, 0},                       // before the first entry: the first packet
      {23'000'000, 23'000'000, 115},           // entry 2, then 15 packets on
      {1'234'567'890, 1'234'600'000, 6173},    // stepping stops at or past the target
      {INT64_MAX, 1'800'000'000, 9000},        // the last entry used, then up to the duration
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    int64_t actual = -1;
    ASSERT_EQ(sqcpfd_seek(q.h, &c.target, &actual), 0);
    EXPECT_EQ(actual, c.actual);
    EXPECT_EQ(q.reader().next_packet, c.packet);
    uint8_t buf[64];
    int32_t size = 0;
    int64_t pts = -1, end = -1;
    const int32_t rc = sqcpfd_get_frm(q.h, buf, 35, &size, &pts, &end);
    // The position after the last packet is a valid place to seek to; only the read that follows
    // reports the end.
    if (c.packet == 9000) {
      EXPECT_EQ(rc, SQCPFD_END);
      continue;
    }
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(pts, actual);
    EXPECT_EQ(buf[0], s.rates[c.packet]);
    if (size > 1) {
      EXPECT_EQ(buf[1], uint8_t(c.packet * 5));
    }
  }
  // A negative target moves nothing and tells where the reader stands.
  const int64_t back = -1;
  int64_t actual = -1;
  const int64_t t = 23'000'000;
  ASSERT_EQ(sqcpfd_seek(q.h, &t, &actual), 0);
  ASSERT_EQ(sqcpfd_seek(q.h, &back, &actual), 0);
  EXPECT_EQ(actual, 23'000'000);
  // Everything from the start: thousands of packets.
  const int64_t zero = 0;
  ASSERT_EQ(sqcpfd_seek(q.h, &zero, &actual), 0);
  size_t count = 0;
  // 50 bytes hold one packet of 35 but not two, so deliveries end at many different packet
  // boundaries.
  for (const Call& c : read_all(q.h, 50)) count += split(c.data, kQcelp).size();
  EXPECT_EQ(count, 9000u);
}

TEST(QcpFrames, HeaderCaseAndPaddingAreAccepted) {
  for (const auto& [riff, form] : std::vector<std::pair<const char*, const char*>>{
           {"riff", "qlcm"}, {"RiFf", "QlCm"}, {"RIFF", "QLCM"}}) {
    QcpSpec s;
    s.riff = riff;
    s.form = form;
    s.extra = {0};  // a padding byte between chunks
    auto cnfg = chunk("CNFG", {0, 0});
    s.extra.insert(s.extra.end(), cnfg.begin(), cnfg.end());
    Qcp q(build(s));
    ASSERT_NE(q.create(), nullptr) << riff << " " << q.err;
    EXPECT_EQ(q.info.packet_count, 120u);
  }
}

// --- Bad input -----------------------------------------------------------

TEST(QcpBadInput, CreateFailsCleanly) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int32_t err;
  };
  // Builds the file at once, so variables an edit captures by reference may change afterwards.
  auto with = [](auto edit) {
    QcpSpec s;
    edit(s);
    return build(s);
  };
  std::vector<Case> cases;
  cases.push_back({"empty", {}, SQCPFD_ERR_NOT_QCP});
  cases.push_back({"not RIFF", with([](QcpSpec& s) { s.riff = "RIFX"; }), SQCPFD_ERR_NOT_QCP});
  cases.push_back({"not QLCM", with([](QcpSpec& s) { s.form = "WAVE"; }), SQCPFD_ERR_NOT_QCP});
  const uint8_t other_guid[16] = {1, 2, 3};
  cases.push_back({"unknown codec", with([&](QcpSpec& s) { s.guid = other_guid; }), SQCPFD_ERR_CODEC});
  // With no offs chunk the table has to be built from the rate bytes, so create itself meets the
  // bad one at packet 70.
  cases.push_back({"bad rate byte", with([](QcpSpec& s) { s.rates[70] = 5; }), SQCPFD_ERR_NOT_QCP});
  cases.push_back({"blank rate byte", with([](QcpSpec& s) { s.rates[3] = 0; }), SQCPFD_ERR_NOT_QCP});
  cases.push_back({"unknown chunk", with([](QcpSpec& s) { s.extra = chunk("junk", {1, 2}); }), SQCPFD_ERR_NOT_QCP});
  cases.push_back({"cnfg of 3 bytes", with([](QcpSpec& s) { s.extra = chunk("cnfg", {1, 2, 3}); }),
                   SQCPFD_ERR_NOT_QCP});
  std::vector<uint8_t> offs;
  le(offs, 10, 4);
  le(offs, 0xFFFFFFFF, 4);
  cases.push_back({"offs of 2^32-1 entries", with([&](QcpSpec& s) { s.extra = chunk("offs", offs); }),
                   SQCPFD_ERR_NOT_QCP});
  // The case above already holds its own bytes. This one has 12 bytes of payload under a claimed
  // size of 16, reaching 4 bytes into the data chunk.
  le(offs, 5, 4);
  cases.push_back({"offs size not adding up", with([&](QcpSpec& s) { s.extra = chunk("offs", offs, 16); }),
                   SQCPFD_ERR_NOT_QCP});
  cases.push_back({"data past the file", with([](QcpSpec& s) { s.data_size = 0x7FFFFFFF; }), SQCPFD_ERR_HOST});
  cases.push_back({"fmt cut short", with([](QcpSpec& s) { s.extra = chunk("fmt ", {1, 0, 2}); }),
                   SQCPFD_ERR_NOT_QCP});
  auto good = with([](QcpSpec&) {});
  cases.push_back({"header only", std::vector<uint8_t>(good.begin(), good.begin() + 12), SQCPFD_ERR_HOST});
  // The fmt payload starts at 20, so 40 of its 150 bytes are left.
  cases.push_back({"chunk cut in the fmt payload", std::vector<uint8_t>(good.begin(), good.begin() + 60),
                   SQCPFD_ERR_NOT_QCP});
  auto tiny = good;
  if (tiny.size() >= 8) std::fill(tiny.begin() + 4, tiny.begin() + 8, uint8_t{0});
  cases.push_back({"RIFF size below 5", tiny, SQCPFD_ERR_NOT_QCP});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Qcp q(c.bytes);
    EXPECT_EQ(q.create(), nullptr);
    EXPECT_EQ(q.err, c.err);
  }
  MemHost none;
  none.open_fail_after = 0;
  int32_t err = 0;
  // A null info is accepted, and the error still arrives through err.
  EXPECT_EQ(sqcpfd_create(none.io(), nullptr, nullptr, &err), nullptr);
  EXPECT_EQ(err, SQCPFD_ERR_HOST);
}

TEST(QcpBadInput, CountsBeyondTheDataStopAtTheData) {
  // vrat claims 2^32-1 packets: the table is built (the claim is no smaller
  // than the data) and delivery stops at the data's end.
  QcpSpec s;
  s.rates = std::vector<uint8_t>(60, 3);
  s.vrat_count = 0xFFFFFFFF;
  Qcp q(build(s));
  ASSERT_NE(q.create(), nullptr);
  // The count reported comes from the data, not from the claim in vrat.
  EXPECT_EQ(q.info.packet_count, 60u);
  size_t count = 0;
  for (const Call& c : read_all(q.h, 1000)) count += split(c.data, kQcelp).size();
  EXPECT_EQ(count, 60u);
}

TEST(QcpBadInput, OtherHandlesAreRefused) {
  // Just four bytes holding another reader's tag: a call has to refuse the handle on these before
  // it reads further.
  uint32_t other = ZEN_TAG_DSF;
  const int64_t t = 0;
  uint8_t buf[8];
  int32_t size = 0;
  zen_qcp_info info{};
  EXPECT_EQ(sqcpfd_get_frm(&other, buf, 8, &size, nullptr, nullptr), SQCPFD_ERR_HANDLE);
  EXPECT_EQ(sqcpfd_seek(&other, &t, nullptr), SQCPFD_ERR_HANDLE);
  EXPECT_EQ(sqcpfd_get_info(nullptr, &info), SQCPFD_ERR_HANDLE);
  EXPECT_EQ(sqcpfd_make_OFFS(&other), SQCPFD_ERR_HANDLE);
  // Delete returns no code; the check is that a foreign handle and a null one are left alone.
  sqcpfd_delete(&other);
  sqcpfd_delete(nullptr);
}

}  // namespace
}  // namespace zen
