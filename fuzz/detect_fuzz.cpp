// Drives the family detection over arbitrary bytes, with and without a name,
// through short reads: it must return, close its handle, and name only a
// family it knows.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "tests/support/mem_host.h"
#include "zendra/detect.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zen::test::MemHost host(std::vector<uint8_t>(data, data + size));
  if (size > 0) host.max_read = 1 + data[size - 1] % 16 * 511;
  static const char* kNames[] = {nullptr, "a.mp3", "b.MKV", "c", "/x/y.z/", ".aac"};
  zen_family_guess g{};
  const int32_t rc = szfam_detect(host.io(), kNames[size % 6], &g);
  if (host.open_handles() != 0) std::abort();
  if (rc == SZFAM_OK && (!szfam_name(g.family) || g.confidence == 0 || g.confidence > 100)) std::abort();
  if (rc != SZFAM_OK && (g.family != 0 || g.confidence != 0)) std::abort();
  return 0;
}
