#include "common/cursor.h"

#include <cstring>

namespace zen {

bool ByteCursor::copy_to(void* dst, size_t n) {
  Bytes b = bytes(n);
  if (b.size() != n) return false;
  if (n) std::memcpy(dst, b.data(), n);
  return true;
}

}  // namespace zen
