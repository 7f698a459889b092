// The APEv2 item check and the text helpers that read ID3v2-style text
// fields at a host file position (used by the APE and DSF readers).
#pragma once

#include <cstdint>

#include "common/cursor.h"
#include "common/host_handle.h"
#include "zendra/zendra.h"

namespace zen::ape {

// One APEv2 item {u32 value size, u32 flags, key, 0, value}: SAPEFD_OK with
// its total size, -1 when fewer than 8 bytes are left, -3 when the key is
// not printable ASCII up to a zero byte or the value does not fit.
int32_t load_field(Bytes item, uint32_t& total);

// The length of the zero-terminated string at the file's position, its
// terminator included and at most max; the position is left unchanged.
int32_t string_length(HostHandle& file, int32_t max, uint32_t encoding);

// Reads a text field of `size` bytes (encoding byte, then text) into `out`
// (a malloc'd buffer, two zero bytes appended and not counted).
int32_t read_encoded_text(HostHandle& file, uint32_t size, zen_text& out);

// The host file of an object that the text helpers accept (an APE or a DSF
// reader), or nullptr.
HostHandle* text_object_file(void* object);

}  // namespace zen::ape
