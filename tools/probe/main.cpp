// zendra-probe: takes media files apart with libzendra and prints what it finds.
#include <openssl/evp.h>

#include "zendra/detect.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "family.h"
#include "file_host.h"
#include "output.h"

namespace probe {

// The list is built on the first call, so code that runs before main in another source file can
// already add to it. Pointers to its elements, as open_source keeps, hold only while nobody adds
// or removes a family.
std::vector<Family>& families() {
  static std::vector<Family> list;
  return list;
}

namespace {

// What the command line asked for. An empty family means choose one, empty files means the bundled
// samples, and seek_target counts 100 ns units, not seconds.
struct Options {
  bool json = false;
  bool frames = false;
  bool hash = false;
  bool count = false;
  bool index = false;
  bool seek = false;
  int64_t seek_target = 0;
  std::string family;
  std::vector<std::string> files;
};

// The caller picks the stream: stdout when help was asked for, stderr after a bad argument, so
// that JSON read from a pipe is not mixed with this text.
void usage(FILE* out) {
  std::fprintf(out,
               "usage: zendra-probe [options] [FILE...]\n"
               "  With no FILE, probes the bundled sample files.\n"
               "  --json          JSON Lines instead of a readable summary\n"
               "  --frames        list every frame of every track\n"
               "  --hash          add the MD5 of each frame's bytes (with --frames or --count)\n"
               "  --seek SECONDS  seek every track, then list the frames from there\n"
               "  --count         read every frame; print per track frames, bytes (and MD5), and the time taken\n"
               "  --index         print each track's key-frame index table\n"
               "  --family NAME   use this family instead of choosing one\n"
               "  --list-families print the families this probe knows\n");
}

// A running MD5 over any number of updates, closed by a single hex call. hex finalises the
// context, which is not set up again, so nothing may be added or asked for afterwards. Copying is
// disabled because two objects would free the same context.
class Md5 {
 public:
  Md5() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_md5(), nullptr); }
  ~Md5() { EVP_MD_CTX_free(ctx_); }
  Md5(const Md5&) = delete;
  Md5& operator=(const Md5&) = delete;
  void update(const std::vector<uint8_t>& d) { EVP_DigestUpdate(ctx_, d.data(), d.size()); }
  std::string hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx_, digest, &len);
    std::string s;
    // Two hex digits and the terminating zero; the 16 digest bytes become 32 characters.
    char b[3];
    for (unsigned i = 0; i < len; ++i) {
      std::snprintf(b, sizeof b, "%02x", digest[i]);
      s += b;
    }
    return s;
  }

 private:
  EVP_MD_CTX* ctx_;
};

std::string md5_of(const std::vector<uint8_t>& d) {
  Md5 m;
  m.update(d);
  return m.hex();
}

// Gives the extension in the form the families list theirs in: "Clip.MP4" becomes "mp4", and a
// path without an extension gives an empty string.
std::string lower_extension(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
  // The parameter is unsigned char because tolower is undefined for the negative values a plain
  // char can hold.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext;
}

// Picks the family as a host would: the one the library's detection names
// first, then every family's create in turn.
std::unique_ptr<Source> open_source(const FileHost& host, const Options& opt, std::string& family_name) {
  auto& all = families();
  std::vector<const Family*> order;
  // A family asked for by name is the only candidate: if it refuses the file, nothing else is
  // tried.
  if (!opt.family.empty()) {
    for (const Family& f : all)
      if (f.name == opt.family) order.push_back(&f);
  } else {
    zen_family_guess guess{};
    // Detection only sets who goes first. With families A, B and C and a guess of B, the order
    // becomes B, A, C; a failed detection or an unknown name leaves list order.
    if (szfam_detect(host.io(), host.path().c_str(), &guess) == SZFAM_OK) {
      const char* name = szfam_name(guess.family);
      for (const Family& f : all)
        if (name && f.name == name) order.push_back(&f);
    }
    // The search by address keeps the family already put in front from being tried twice.
    for (const Family& f : all)
      if (std::find(order.begin(), order.end(), &f) == order.end()) order.push_back(&f);
  }
  for (const Family* f : order) {
    int32_t err = 0;
    // The first family to return a source wins, and family_name is written only then. The error
    // code is dropped, since a refusal just leads to the next candidate.
    if (auto src = f->open(host.io(), &err)) {
      family_name = f->name;
      return src;
    }
  }
  return nullptr;
}

// True when the file carries a tag record with at least one field or picture.
bool has_tags(const Container& c) {
  return c.tags && (!tag_fields(*c.tags).empty() || c.tags->picture_count > 0);
}

void print_summary(const std::string& path, const std::string& family, const Container& c) {
  std::printf("%s\n  family: %s\n  duration: %s s\n  seekable: %s\n", path.c_str(), family.c_str(),
              seconds_text(c.duration).c_str(), c.seekable ? "yes" : "no");
  for (const Param& p : c.params) std::printf("  %s: %s\n", p.key.c_str(), p.value.c_str());
  for (size_t i = 0; i < c.tracks.size(); ++i) {
    const Track& t = c.tracks[i];
    std::printf("  track %zu: %s %s (%s, media type %u)", i, t.kind.c_str(),
                codec_tag_text(t.codec_tag, t.tag_is_fourcc).c_str(), media_type_name(t.media_type), t.media_type);
    for (const Param& p : t.params) std::printf(" %s=%s", p.key.c_str(), p.value.c_str());
    std::printf("\n");
  }
  if (has_tags(c)) {
    std::printf("  tags:\n");
    for (const auto& [k, v] : tag_fields(*c.tags)) std::printf("    %s: %s\n", k.c_str(), v.c_str());
    // The count comes from the record and may exceed the array, so the array's size bounds the
    // loop as well.
    for (uint32_t i = 0; i < c.tags->picture_count && i < ZEN_TAG_MAX_PICTURES; ++i)
      std::printf("    picture %u: type %u, %u bytes\n", i, c.tags->pictures[i].image_type, c.tags->pictures[i].size);
  }
}

// Prints one line for the container, then one per track in index order, then the tags if there are
// any. The later frame, count and index lines refer to tracks by the same index.
void print_json_header(const std::string& family, const Container& c) {
  JsonLine head("container");
  head.add("family", family).add("duration", c.duration).add("seekable", c.seekable ? 1 : 0);
  head.add("tracks", static_cast<int64_t>(c.tracks.size()));
  for (const Param& p : c.params) head.add(p);
  std::printf("%s\n", head.str().c_str());
  for (size_t i = 0; i < c.tracks.size(); ++i) {
    const Track& t = c.tracks[i];
    JsonLine line("track");
    line.add("track", static_cast<int64_t>(i)).add("kind", t.kind).add("media_type", t.media_type);
    line.add("codec_tag", codec_tag_text(t.codec_tag, t.tag_is_fourcc)).add("codec", media_type_name(t.media_type));
    for (const Param& p : t.params) line.add(p);
    std::printf("%s\n", line.str().c_str());
  }
  if (has_tags(c)) std::printf("%s\n", tags_json(*c.tags).c_str());
}

void print_frame(int track, const Frame& f, const Options& opt) {
  if (opt.json) {
    JsonLine line("frame");
    line.add("track", track).add("pts", f.pts).add("next_pts", f.next_pts).add("size", static_cast<int64_t>(f.data.size()));
    if (opt.hash) line.add("md5", md5_of(f.data));
    std::printf("%s\n", line.str().c_str());
  } else {
    // The string md5_of returns is a temporary that lives until printf has finished, so passing
    // its c_str() here is valid.
    std::printf("  frame track=%d pts=%lld next_pts=%lld size=%zu%s%s\n", track, static_cast<long long>(f.pts),
                static_cast<long long>(f.next_pts), f.data.size(), opt.hash ? " md5=" : "",
                opt.hash ? md5_of(f.data).c_str() : "");
  }
}

// Prints the frames of one track to its end; false on a read error.
bool list_frames(Source& src, int track, const Options& opt) {
  Frame f;
  for (;;) {
    // next_frame gives 0 with a frame, 1 at the end of the track and a negative code on failure.
    const int32_t rc = src.next_frame(track, f);
    if (rc == 1) return true;
    if (rc < 0) {
      std::fprintf(stderr, "zendra-probe: track %d: frame read failed with code %d\n", track, rc);
      return false;
    }
    print_frame(track, f, opt);
  }
}

// Reads each track to its end before starting the next, and goes on to the remaining tracks after
// an error. Returns false if any track stopped on a negative code.
bool count_frames(Source& src, const Container& c, const Options& opt) {
  const auto start = std::chrono::steady_clock::now();
  bool ok = true;
  for (int t = 0; t < static_cast<int>(c.tracks.size()); ++t) {
    // One digest per track, over the bytes of its frames joined together; where one frame ends and
    // the next begins does not affect it.
    Md5 md5;
    int64_t frames = 0, bytes = 0;
    Frame f;
    int32_t rc;
    while ((rc = src.next_frame(t, f)) == 0) {
      ++frames;
      bytes += static_cast<int64_t>(f.data.size());
      if (opt.hash) md5.update(f.data);
    }
    // The loop ends on any code but 0; only a negative one is a failure. The frames counted up to
    // that point are still printed, marked with the error.
    if (rc < 0) ok = false;
    const std::string digest = opt.hash ? md5.hex() : "";
    if (opt.json) {
      JsonLine line("count");
      line.add("track", t).add("frames", frames).add("bytes", bytes);
      if (opt.hash) line.add("md5", digest);
      if (rc < 0) line.add("error", rc);
      std::printf("%s\n", line.str().c_str());
    } else {
      std::printf("  track %d: %lld frames, %lld bytes%s%s%s\n", t, static_cast<long long>(frames),
                  static_cast<long long>(bytes), opt.hash ? ", md5 " : "", digest.c_str(),
                  rc < 0 ? " (stopped by an error)" : "");
    }
  }
  // The time covers hashing and the printing of the count lines as well as the reading.
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (opt.json)
    std::printf("{\"type\":\"time\",\"seconds\":%.6f}\n", secs);
  else
    std::printf("  read in %.3f s\n", secs);
  return ok;
}

void print_index(Source& src, const Container& c, const Options& opt) {
  for (int t = 0; t < static_cast<int>(c.tracks.size()); ++t) {
    std::vector<zen_idx_entry> entries;
    // A source without an index for this track returns false, and the track is left out of the
    // output.
    if (!src.index(t, entries)) continue;
    if (!opt.json) std::printf("  index track %d: %zu entries\n", t, entries.size());
    for (const zen_idx_entry& e : entries) {
      if (opt.json)
        std::printf("{\"type\":\"index\",\"track\":%d,\"number\":%u,\"time\":%lld}\n", t, e.number,
                    static_cast<long long>(e.time));
      else
        std::printf("    number=%u time=%lld\n", e.number, static_cast<long long>(e.time));
    }
  }
}

// Checks the file, opens it, then prints the header, index, counts and frames in that order, as
// far as the options ask. Returns 0, or 1 when the file could not be opened or a read failed.
int probe_file(const std::string& path, const Options& opt) {
  struct stat st{};
  if (stat(path.c_str(), &st) != 0) {
    std::fprintf(stderr, "zendra-probe: %s: %s\n", path.c_str(), std::strerror(errno));
    return 1;
  }
  // Tested before the fopen below, since opening a named pipe for reading would block until
  // something writes to it.
  if (!S_ISREG(st.st_mode)) {
    std::fprintf(stderr, "zendra-probe: %s: not a regular file\n", path.c_str());
    return 1;
  }
  // A trial open, so that a missing permission is reported with the system's reason and not as an
  // unrecognised format.
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    std::fclose(f);
  } else {
    std::fprintf(stderr, "zendra-probe: %s: cannot read: %s\n", path.c_str(), std::strerror(errno));
    return 1;
  }
  if (st.st_size == 0) {
    std::fprintf(stderr, "zendra-probe: %s: empty file\n", path.c_str());
    return 1;
  }
  // Declared before src and therefore destroyed after it: the I/O table and its path outlast the
  // reader that was opened on them.
  FileHost host(path);
  std::string family;
  // The span covers detection and the attempts of families that refused the file, not just the
  // successful open.
  const auto open_start = std::chrono::steady_clock::now();
  std::unique_ptr<Source> src = open_source(host, opt, family);
  const double open_secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - open_start).count();
  if (!src) {
    std::fprintf(stderr, "zendra-probe: %s: %s\n", path.c_str(),
                 opt.family.empty() ? "unrecognised format" : ("not readable as " + opt.family).c_str());
    return 1;
  }
  const Container& c = src->container();
  if (opt.json)
    print_json_header(family, c);
  else
    print_summary(path, family, c);
  if (opt.index) print_index(*src, c, opt);
  bool ok = true;
  if (opt.count) {
    // Opening: the family's create and every track's information.
    if (opt.json)
      std::printf("{\"type\":\"open_time\",\"seconds\":%.6f}\n", open_secs);
    else
      std::printf("  opened in %.6f s\n", open_secs);
    ok = count_frames(*src, c, opt) && ok;
  }
  // Assigning the new source destroys the old one, and c refers into the old one, so c must not be
  // used from here on.
  if (opt.count && (opt.frames || opt.seek)) {
    // The count read every frame: list them from a fresh reader.
    src = open_source(host, opt, family);
    if (!src) {
      std::fprintf(stderr, "zendra-probe: %s: could not be opened again\n", path.c_str());
      return 1;
    }
  }
  if (opt.frames || opt.seek) {
    // The container is taken from src again because src may have been replaced above.
    for (int t = 0; t < static_cast<int>(src->container().tracks.size()); ++t) {
      if (opt.seek) {
        int64_t actual = 0;
        const int32_t rc = src->seek(t, opt.seek_target, &actual);
        if (opt.json)
          std::printf("{\"type\":\"seek\",\"track\":%d,\"target\":%lld,\"actual\":%lld,\"result\":%d}\n", t,
                      static_cast<long long>(opt.seek_target), static_cast<long long>(actual), rc);
        else
          std::printf("  seek track=%d target=%lld actual=%lld result=%d\n", t,
                      static_cast<long long>(opt.seek_target), static_cast<long long>(actual), rc);
        // The failed seek has already been printed with its result; there is no position to list
        // from, so the next track follows.
        if (rc < 0) continue;
      }
      // The call stands before && ok so that it runs even after an earlier track failed; the other
      // way round would skip the remaining tracks.
      ok = list_frames(*src, t, opt) && ok;
    }
  }
  return ok ? 0 : 1;
}

// The bundled sample files: every file under the samples folder whose
// extension a family claims.
std::vector<std::string> bundled_samples() {
  std::vector<std::string> out;
  std::error_code ec;
  // With the error code passed in, a folder that cannot be opened gives an empty walk and not an
  // exception.
  for (const auto& e : std::filesystem::recursive_directory_iterator(ZEN_SAMPLES_DIR, ec)) {
    if (!e.is_regular_file()) continue;
    const std::string ext = lower_extension(e.path().string());
    for (const Family& f : families())
      if (std::find(f.extensions.begin(), f.extensions.end(), ext) != f.extensions.end()) {
        out.push_back(e.path().string());
        // One claim is enough; without the break, a file whose extension two families share would
        // be listed twice.
        break;
      }
  }
  // Directory order is unspecified, so sorting keeps the output comparable between runs.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace
}  // namespace probe

// Exit status: 0 when all went well, 1 when a file failed, 2 for a bad command line.
int main(int argc, char** argv) {
  using namespace probe;
  Options opt;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--json") {
      opt.json = true;
    } else if (a == "--frames") {
      opt.frames = true;
    } else if (a == "--hash") {
      opt.hash = true;
    } else if (a == "--count") {
      opt.count = true;
    } else if (a == "--index") {
      opt.index = true;
    } else if (a == "--seek" || a == "--family") {
      if (i + 1 >= argc) {
        usage(stderr);
        return 2;
      }
      const std::string v = argv[++i];
      if (a == "--family") {
        opt.family = v;
        continue;
      }
      char* end = nullptr;
      // strtod sets errno on a range error but does not clear it, so an older value would look
      // like a failure.
      errno = 0;
      const double secs = std::strtod(v.c_str(), &end);
      // Refuses empty text, trailing characters as in "12x", and numbers out of range. The range
      // is written as a negated test so that NaN, for which every comparison is false, is refused
      // too. The upper limit gives at most 1e16 units, well within int64_t.
      if (errno || end == v.c_str() || *end || !(secs >= 0 && secs <= 1e9)) {
        usage(stderr);
        return 2;
      }
      opt.seek = true;
      opt.seek_target = std::llround(secs * 1e7);  // 0.043 s is 430000 units, not 429999
    } else if (a == "--list-families") {
      // Acts as soon as it is reached, so arguments after it are not looked at.
      for (const Family& f : families()) std::printf("%s\n", f.name.c_str());
      return 0;
    } else if (a == "-h" || a == "--help") {
      usage(stdout);
      // A lone "-" is one character long and so counts as a file name, not as an option.
      return 0;
    } else if (a.size() > 1 && a[0] == '-') {
      usage(stderr);
      return 2;
    } else {
      opt.files.push_back(a);
    }
  }
  // Checked once before any file is opened; otherwise a mistyped name would be reported as a
  // failure of every file.
  if (!opt.family.empty() &&
      std::none_of(families().begin(), families().end(), [&](const Family& f) { return f.name == opt.family; })) {
    std::fprintf(stderr, "zendra-probe: unknown family %s\n", opt.family.c_str());
    usage(stderr);
    return 2;
  }
  if (opt.files.empty()) opt.files = bundled_samples();
  int status = 0;
  // max keeps the worst result, so a good file after a bad one does not reset the status.
  for (const std::string& f : opt.files) status = std::max(status, probe_file(f, opt));
  return status;
}
