/*
 * Checks APEv2 items held in memory and reads text fields from a host file for the readers that
 * share these helpers. load_field works purely on bytes, while string_length and read_encoded_text
 * start at the file's current position. string_length puts that position back; read_encoded_text
 * moves it past the field it consumes. Both use bytes_left to limit what a length from outside can
 * make them allocate.
 */
#include "audio/ape/ape_text.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "audio/id3/id3v2.h"
#include "zendra/ape.h"

namespace zen::ape {
namespace {

// Two zero bytes rather than one, so that UTF-16 text ends in a full zero code unit as well.
constexpr uint32_t kTerminator = 2;

bool is_printable(uint8_t c) { return c >= 0x20 && c <= 0x7E; }

bool wide(uint32_t encoding) { return encoding == ZEN_TEXT_UTF16LE || encoding == ZEN_TEXT_UTF16BE; }

// The bytes the file still holds after its position.
uint64_t bytes_left(HostHandle& file) {
  int64_t pos = 0, size = 0;
  // A position or size the host can't tell counts as nothing left, so callers refuse or read
  // nothing.
  if (!file.tell(pos) || !file.size(size) || pos < 0 || size < pos) return 0;
  return static_cast<uint64_t>(size - pos);
}

}  // namespace

int32_t load_field(Bytes item, uint32_t& total) {
  if (item.size() < 8) return SAPEFD_ERR_HANDLE;
  const uint32_t value_size = load_le32(item, 0);
  const Bytes key_and_value = item.subspan(8);
  const auto nul = std::find(key_and_value.begin(), key_and_value.end(), uint8_t{0});
  if (nul == key_and_value.end()) return SAPEFD_ERR_READ;
  if (!std::all_of(key_and_value.begin(), nul, is_printable)) return SAPEFD_ERR_READ;
  const uint64_t key_len = static_cast<uint64_t>(nul - key_and_value.begin());
  // The 9 is the 8 header bytes plus the key's zero byte: key "Title" with a 5-byte value gives 5
  // + 5 + 9 = 19. The sum is 64-bit, so a value size near 2^32 can't wrap and pass the test below.
  const uint64_t size = uint64_t{value_size} + key_len + 9;
  if (size > item.size()) return SAPEFD_ERR_READ;
  total = static_cast<uint32_t>(size);
  return SAPEFD_OK;
}

int32_t string_length(HostHandle& file, int32_t max, uint32_t encoding) {
  if (max <= 0) return 0;
  int64_t start = 0;
  if (!file.tell(start)) return SAPEFD_ERR_HANDLE;
  const size_t want = static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(max), bytes_left(file)));
  std::vector<uint8_t> b(want);
  b.resize(file.read_some(b.data(), want));
  file.seek(start);
  if (wide(encoding)) {
    if (max < 2) return max;
    // Steps by whole code units, so in 41 00 00 42 the zeros at offsets 1 and 2 don't end the
    // string. For 48 00 69 00 00 00 the pair is found at i = 4 and the result is 6.
    for (size_t i = 0; i + 1 < b.size(); i += 2)
      if (b[i] == 0 && b[i + 1] == 0) return static_cast<int32_t>(i + 2);
    return max;
  }
  const auto nul = std::find(b.begin(), b.end(), uint8_t{0});
  if (nul != b.end()) return static_cast<int32_t>(nul - b.begin() + 1);
  return max;
}

int32_t read_encoded_text(HostHandle& file, uint32_t size, zen_text& out) {
  // Text that is already there wins: nothing is read and the file position stays put.
  if (out.data) return 0;
  if (size == 0 || size > bytes_left(file)) return SAPEFD_ERR_HANDLE;
  std::vector<uint8_t> field;
  try {
    field.resize(size);
  } catch (const std::bad_alloc&) {
    return SAPEFD_ERR_NOMEM;
  }
  if (!file.read(field.data(), field.size())) return SAPEFD_ERR_HANDLE;
  const id3::TextField text = id3::decode_text(field, true);
  auto* p = static_cast<uint8_t*>(std::malloc(text.text.size() + kTerminator));
  if (!p) return SAPEFD_ERR_NOMEM;
  if (!text.text.empty()) std::memcpy(p, text.text.data(), text.text.size());
  std::memset(p + text.text.size(), 0, kTerminator);
  // data is non-null even for empty text, so a later call sees the field as filled. The buffer now
  // belongs to the holder of `out`, who releases it with free.
  out = zen_text{text.encoding, static_cast<uint32_t>(text.text.size()), p, 0};
  return static_cast<int32_t>(std::min<uint32_t>(size, INT32_MAX));
}

}  // namespace zen::ape
