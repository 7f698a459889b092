/*
 * Builds a C-style table of I/O callbacks that reads one local file through stdio. The path
 * travels inside the table, and each open yields a fresh FILE that comes back to the other
 * callbacks as their opaque handle, so handles share no position.
 */
#include "file_host.h"

#include <cstdio>

namespace probe {
namespace {

FILE* as_file(void* h) { return static_cast<FILE*>(h); }

void* host_open(const zen_host_io* table, uint32_t /*mode*/) {
  if (!table || !table->path) return nullptr;
  return std::fopen(table->path, "rb");
}
int32_t host_close(void* h) { return std::fclose(as_file(h)); }
int32_t host_read(void* h, void* buf, uint32_t n) {
  const size_t got = std::fread(buf, 1, n, as_file(h));
  // Bytes read before an error are still returned as a count; 0 means end of file.
  return got > 0 ? static_cast<int32_t>(got) : (std::ferror(as_file(h)) ? -1 : 0);
}
int32_t host_tell(void* h, int64_t* pos) {
  const off_t p = ftello(as_file(h));
  if (p < 0) return -1;
  *pos = p;
  return 0;
}
int32_t host_seek(void* h, const int64_t* pos) { return fseeko(as_file(h), *pos, SEEK_SET) == 0 ? 0 : -1; }
int32_t host_skip(void* h, const int64_t* delta) { return fseeko(as_file(h), *delta, SEEK_CUR) == 0 ? 0 : -1; }
int32_t host_size(void* h, int64_t* size) {
  FILE* f = as_file(h);
  const off_t here = ftello(f);
  if (here < 0 || fseeko(f, 0, SEEK_END) != 0) return -1;
  const off_t end = ftello(f);
  // Measuring moved the position to the end, so it is put back.
  fseeko(f, here, SEEK_SET);
  if (end < 0) return -1;
  *size = end;
  return 0;
}

}  // namespace

FileHost::FileHost(std::string path) : path_(std::move(path)) {
  table_.open = &host_open;
  table_.close = &host_close;
  table_.read = &host_read;
  table_.tell = &host_tell;
  table_.seek = &host_seek;
  table_.skip = &host_skip;
  table_.get_size = &host_size;
  table_.query = nullptr;
  // Borrowed from path_, which must not change while the table is in use.
  table_.path = path_.c_str();
}

}  // namespace probe
