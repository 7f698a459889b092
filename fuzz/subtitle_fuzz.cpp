// Drives the subtitle readers over arbitrary bytes: create, every stream's
// frames (sometimes with a short buffer or a size query first), seeks on a
// schedule, the TTML head, the text extraction helpers, delete.
#include <cstdint>
#include <vector>

#include "tests/support/mem_host.h"
#include "zendra/subtitle.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zen::test::MemHost host(std::vector<uint8_t>(data, data + size));
  if (size > 0) host.max_read = 1 + data[size - 1] % 32 * 131;  // short reads of varying size
  const float rate = size > 1 ? float(data[1] % 60) : 25.0f;   // 0 is replaced by the default
  zen_sub_file_info info{};
  int32_t err = 0;
  const int32_t n = size > 0 ? static_cast<int32_t>(size) : 0;
  findout_enctype(data, n);
  check_utf8(data, n);
  std::vector<uint8_t> out(2 * size + 1);
  int32_t out_len = 0;
  ssmi_parse_get_script(reinterpret_cast<const char*>(data), out.data(), n, &out_len);
  sttml_parse_get_script(reinterpret_cast<const char*>(data), out.data(), n, &out_len);

  void* h = ssub_create(host.io(), &rate, &info, &err);
  if (!h) return 0;
  uint8_t head[SSUB_HEAD_BYTES];
  uint32_t head_size = 0;
  ssub_get_head(h, head, &head_size);
  for (uint32_t st = 0; st < info.stream_count; ++st) {
    zen_sub_stream_info si{};
    if (ssub_get_info(h, static_cast<int32_t>(st), &si) != SSUB_OK) continue;
    void* s = ssubs_open(h, static_cast<int32_t>(st));
    if (!s) continue;
    std::vector<uint8_t> buf(si.max_frame_size + 1);
    int64_t last_start = 0;
    for (int i = 0; i < 20000; ++i) {
      int32_t got = 0;
      uint64_t start = 0, end = 0;
      if (i % 5 == 1) ssubs_get_frm(s, nullptr, 0, &got, &start, &end);
      const int32_t give = (i % 7 == 3) ? static_cast<int32_t>(buf.size() / 2) : static_cast<int32_t>(buf.size());
      const int32_t rc = ssubs_get_frm(s, buf.data(), give, &got, &start, &end);
      if (rc == SSUB_ERR_BUF_SMALL) {
        if (got < 0 || static_cast<uint32_t>(got) > si.max_frame_size) __builtin_trap();  // reported size too small
        continue;
      }
      if (rc < 0) break;
      if (static_cast<uint32_t>(got) > si.max_frame_size) __builtin_trap();
      if (rc == SSUB_END) break;
      last_start = static_cast<int64_t>(start);
      if (i % 97 == 50) {
        int64_t t = last_start / 2 + 1;
        ssubs_seek(s, &t);
      }
    }
    int64_t t = 0;
    ssubs_seek(s, &t);
    ssubs_get_info(s, &si);
    ssubs_close(s);
  }
  // The tables built again from the file give the same number of streams.
  if (size > 2 && data[2] % 4 == 0 && ssub_parse_build_idx(h, &rate) == SSUB_OK) {
    zen_sub_stream_info si{};
    const int32_t last = static_cast<int32_t>(info.stream_count) - 1;
    if (ssub_get_info(h, last, &si) != SSUB_OK || ssub_get_info(h, last + 1, &si) == SSUB_OK) __builtin_trap();
  }
  ssub_delete(h);
  return 0;
}
