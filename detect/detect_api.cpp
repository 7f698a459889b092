// C entry points of the family detection: argument checks, the host reads
// of the window, and the guess.
#include <array>
#include <cstring>
#include <vector>

#include "common/host_handle.h"
#include "detect/detect.h"

namespace {

// Reads until n bytes arrived or the host reports the end; -1 on a failed
// first read.
int64_t read_up_to(const zen_host_io* io, void* h, uint8_t* buf, uint32_t n) {
  uint32_t got = 0;
  while (got < n) {
    const int32_t r = io->read(h, buf + got, n - got);
    if (r <= 0 || uint32_t(r) > n - got) {
      if (got == 0 && r < 0) return -1;
      break;
    }
    got += uint32_t(r);
  }
  return got;
}

int32_t detect(const zen_host_io* io, const char* name, zen_family_guess* guess) {
  zen::HostHandle file;  // closed on every path out
  if (!file.open(io, ZEN_OPEN_MAIN)) return SZFAM_ERR_OPEN;
  std::array<uint8_t, SZFAM_PREFIX_BYTES> head{};
  std::array<uint8_t, SZFAM_PREFIX_BYTES> body{};
  const int64_t n = read_up_to(io, file.handle(), head.data(), SZFAM_PREFIX_BYTES);
  if (n < 0) return SZFAM_ERR_READ;
  if (n == 0) return SZFAM_NONE;

  zen::detect::Window w;
  w.head = zen::Bytes(head.data(), size_t(n));
  w.body = w.head;
  int64_t size = -1;
  if (io->get_size && io->get_size(file.handle(), &size) != 0) size = -1;
  w.file_size = size;

  // Audio files may start with an ID3v2 tag: their own header follows it.
  const uint64_t tag = zen::detect::id3v2_length(w.head);
  if (tag > 0 && (size < 0 || tag < uint64_t(size))) {
    w.after_id3 = true;
    if (tag < uint64_t(n)) {
      w.body = w.head.subspan(size_t(tag));
    } else if (io->seek) {
      const int64_t pos = int64_t(tag);
      const int64_t m = io->seek(file.handle(), &pos) == 0 ? read_up_to(io, file.handle(), body.data(), SZFAM_PREFIX_BYTES) : 0;
      w.body = zen::Bytes(body.data(), size_t(m > 0 ? m : 0));
    }
  }
  const std::string_view file_name = name ? std::string_view(name) : std::string_view{};
  *guess = zen::detect::guess(w, file_name);
  if (guess->family) return SZFAM_OK;

  // MPEG audio and ADTS readers find their first frame after junk: look
  // further for a run of frames, once the quick checks found nothing.
  if (!io->seek || (size >= 0 && size <= int64_t(SZFAM_PREFIX_BYTES))) return SZFAM_NONE;
  const int64_t start = w.after_id3 ? int64_t(tag) : 0;
  std::vector<uint8_t> deep(zen::detect::junk_window());
  const int64_t m = io->seek(file.handle(), &start) == 0 ? read_up_to(io, file.handle(), deep.data(), uint32_t(deep.size())) : 0;
  if (m <= 0) return SZFAM_NONE;
  w.body = zen::Bytes(deep.data(), size_t(m));
  w.deep = true;
  *guess = zen::detect::guess(w, file_name);
  return guess->family ? SZFAM_OK : SZFAM_NONE;
}

}  // namespace

extern "C" {

ZEN_API int32_t szfam_detect(const zen_host_io* io, const char* name, zen_family_guess* guess) {
  if (guess) *guess = zen_family_guess{0, 0};
  if (!io || !guess || !io->open || !io->read || !io->close) return SZFAM_ERR_ARG;
  try {
    return detect(io, name, guess);
  } catch (...) {  // out of memory for the second look
    *guess = zen_family_guess{0, 0};
    return SZFAM_NONE;
  }
}

ZEN_API const char* szfam_name(uint32_t family) {
  if (family == 0) return nullptr;
  for (const zen::detect::Family& f : zen::detect::families())
    if (f.family == family) return f.name;
  return nullptr;
}

}  // extern "C"
