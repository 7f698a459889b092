// Reads over the host I/O table that every reader needs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zendra/zendra.h"

namespace zen {

// Reads until n bytes are in dst or the host has nothing more: a host may
// deliver fewer bytes than asked before its end (a pipe, a network source),
// so a short read is followed by further reads until one returns 0 or less.
// Returns the number of bytes stored (never more than n). A host that reads
// whole requests sees one call per request of up to 1 GiB.
size_t read_full(const zen_host_io& io, void* handle, void* dst, size_t n);

}  // namespace zen
