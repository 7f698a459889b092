/* A host as an integrator writes one, in plain C against the installed
 * package: it asks which family reads a file, then reads an AMR or MPEG audio
 * file frame by frame. Prints "family=<name> frames=<count>". */
#define _POSIX_C_SOURCE 200809L
/* Both macros must come before the first system header. This one makes off_t 64 bits wide, so
   ftello and fseeko can handle positions beyond 2 GiB on 32-bit systems. */
#define _FILE_OFFSET_BITS 64
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>

#include <zendra/amr.h>
#include <zendra/detect.h>
#include <zendra/mp3.h>

static void* host_open(const zen_host_io* t, uint32_t mode) {
  (void)mode;
  /* A file that cannot be opened gives NULL. */
  return fopen(t->path, "rb");
}
static int32_t host_close(void* h) { return fclose((FILE*)h); }
/* A short count is returned as it is, so the end of the file shows as fewer bytes than asked for,
   down to 0. */
static int32_t host_read(void* h, void* b, uint32_t n) { return (int32_t)fread(b, 1, n, (FILE*)h); }
static int32_t host_tell(void* h, int64_t* p) {
  *p = ftello((FILE*)h);
  return *p < 0 ? -1 : 0;
}
static int32_t host_seek(void* h, const int64_t* p) { return fseeko((FILE*)h, (off_t)*p, SEEK_SET); }
static int32_t host_skip(void* h, const int64_t* d) { return fseeko((FILE*)h, (off_t)*d, SEEK_CUR); }
static int32_t host_size(void* h, int64_t* s) {
  struct stat st;
  /* Asking the descriptor gives the size without moving the read position. */
  if (fstat(fileno((FILE*)h), &st) != 0) return -1;
  *s = st.st_size;
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: consumer FILE\n");
    return 2;
  }
  /* Members that are not assigned below stay zero. */
  zen_host_io io = {0};
  io.open = host_open;
  io.close = host_close;
  io.read = host_read;
  io.tell = host_tell;
  io.seek = host_seek;
  io.skip = host_skip;
  io.get_size = host_size;
  io.path = argv[1];

  zen_family_guess guess;
  if (szfam_detect(&io, argv[1], &guess) != SZFAM_OK) {
    fprintf(stderr, "no family reads %s\n", argv[1]);
    return 1;
  }
  long frames = 0;
  /* The buffer is reused for each frame, since only the count matters here. */
  static uint8_t buf[1 << 16];
  uint32_t size;
  int64_t pts, next;
  int32_t err = 0;
  if (guess.family == ZEN_TAG_AMR) {
    zen_amr_info info;
    void* r = samrfd_create(&io, NULL, &info, &err);
    if (!r) return 1;
    while (samrfd_get_frm(r, buf, sizeof buf, &size, &pts, &next) == 0) ++frames;
    samrfd_delete(r);
  } else if (guess.family == ZEN_TAG_MP3) {
    zen_mp3_info info;
    void* r = smp123fd_create(&io, NULL, &info, &err);
    if (!r) return 1;
    while (smp123fd_get_frm(r, buf, sizeof buf, &size, &pts, &next) == 0) ++frames;
    smp123fd_delete(r);
  }
  /* A detected family other than these two still exits with 0 and prints frames=0. */
  printf("family=%s frames=%ld\n", szfam_name(guess.family), frames);
  return 0;
}
