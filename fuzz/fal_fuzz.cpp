// Drives the four copies of the file access layer with operations decoded
// from the input: the first part of the input is the file, the rest a
// program of peeks, reads, skips and positionings.
#include <cstdint>
#include <vector>

#include "zendra/fal.h"
#include "tests/support/fal_copies.h"
#include "tests/support/mem_host.h"


// Runs one access-layer object through a byte-coded program. Four leading bytes set the file
// length, the copy under test, the create hint and the host's read limit; each following triple is
// an opcode and a 16-bit big-endian argument, and a leftover byte or two is ignored. Results
// aren't compared, so only a crash, a hang or a sanitizer report shows a failure.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const size_t file_len = (static_cast<size_t>(data[0]) << 8 | data[1]) * 16 % 40000;
  const zen::test::FalOps& c = zen::test::kFalOps[data[2] % 4];
  const uint32_t hint = data[3] * 1024u;
  std::vector<uint8_t> file(file_len);
  // The shifted term makes neighbouring 256-byte blocks differ: byte 0 is 0, byte 256 is 1.
  for (size_t i = 0; i < file_len; ++i) file[i] = static_cast<uint8_t>(i * 31 + (i >> 8));
  zen::test::MemHost host(std::move(file));
  host.max_read = 1 + data[3] * 37u;
  zen_fal fal;
  if (c.create(&fal, host.io(), hint) < 0) return 0;
  // Larger than 65535, the highest argument, so a read of any decoded length fits.
  std::vector<uint8_t> buf(70000);
  for (size_t i = 4; i + 2 < size; i += 3) {
    const int32_t arg = static_cast<int32_t>(data[i + 1] << 8 | data[i + 2]);
    int64_t pos = 0;
    switch (data[i] % 10) {
      case 0: c.peek1(&fal, arg % 9000 - 10); break;
      case 1: c.peek4(&fal, static_cast<uint32_t>(arg)); break;
      case 2: c.read1(&fal); break;
      case 3: c.read4(&fal); break;
      case 4: c.read(&fal, buf.data(), arg); break;
      // Spans -1000 to 64535, so skips go backwards and past the end too.
      case 5: c.skip(&fal, arg - 1000); break;
      case 6: c.getpos(&fal, &pos); break;
      case 7: pos = arg * 3; c.setpos(&fal, &pos); break;
      case 8:
        // The lowest set bit among the first three picks the call: 6 has bit 1 set, so it
        // repositions to 30.
        if (arg & 1) {
          saacf_fal_peek(&fal, buf.data(), static_cast<uint32_t>(arg));
        } else if (arg & 2) {
          pos = arg * 5;
          saacf_fal_setpos_wo_align(&fal, &pos);
        } else if (arg & 4) {
          samrf_fal_check_str(&fal, buf.data(), arg % 20000);
        } else {
          sflacf_fal_getsize(&fal, &pos);
          saacf_fal_getsize(&fal, &pos);
        }
        break;
      case 9:
        if (arg & 1) sflacf_fal_bytes_peek(&fal);
        else sflacf_fal_resize_buf(&fal, static_cast<uint32_t>(arg) * 4);
        break;
    }
  }
  c.del(&fal);
  return 0;
}
