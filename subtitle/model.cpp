/*
 * Manages the life of a File's streams and gives the format builders their tools. A builder reads
 * the file through an IndexReader, makes streams with add_stream and fills them with add_cue;
 * free_streams closes and destroys them. The File owns the streams, and each stream points back at
 * the File and its io, so the File must stay at one address while streams exist. language_code
 * supplies the packed codes for class languages.
 */
#include "subtitle/model.h"

#include <new>

#include "common/handle.h"
#include "zendra/media_types.h"

namespace zen::sub {

Stream* add_stream(File& f, uint32_t class_id) {
  if (f.stream_count >= SSUB_MAX_STREAMS) return nullptr;
  Stream* s = zen::make_object<Stream>(ZEN_TAG_SUB_STREAM);
  if (!s) return nullptr;
  s->self = s;
  s->file = &f;
  s->io = &f.io;
  s->format = f.format;
  s->class_id = class_id;
  f.streams[f.stream_count++] = s;
  return s;
}

void free_streams(File& f) {
  // Going through every slot and clearing it leaves nothing for a second call to release.
  for (Stream*& s : f.streams) {
    if (!s) continue;
    if (s->handle && f.io.close) f.io.close(s->handle);
    buf_deinit(s->text);
    zen::destroy_object(s);
    s = nullptr;
  }
  f.stream_count = 0;
}

void add_cue(Stream& s, Cue cue) {
  if (cue.length > kMaxCueBytes) cue.length = kMaxCueBytes;
  cue.start = clamp_time(cue.start);
  cue.end = static_cast<uint64_t>(clamp_time(static_cast<int64_t>(cue.end)));
  // Growing here, inside the try, means push_back below has room and does not reallocate; running
  // out of memory loses this cue but keeps the earlier ones.
  if (s.cues.size() == s.cues.capacity()) {
    try {
      s.cues.reserve(s.cues.size() + kCueGrowth);
    } catch (const std::bad_alloc&) {
      return;
    }
  }
  if (!s.cues.empty() && cue.start < s.cues.back().start) s.needs_sort = true;
  s.cues.push_back(cue);
}

zen_sub_text_buf IndexReader::open_buffer(File& f) {
  zen_sub_text_buf b{};
  void* h = f.io.open ? f.io.open(&f.io, ZEN_OPEN_MAIN) : nullptr;
  if (!h) return b;
  // Until buf_init succeeds nothing else owns the handle, so a failure closes it here and returns
  // an empty buffer, whose null data sets ok_ to false.
  if (buf_init(b, &f.io, h, kIndexBufferBytes, f.encoding) != SSUB_OK) {
    if (f.io.close) f.io.close(h);
    b = zen_sub_text_buf{};
  }
  return b;
}

// Members are initialised in the order the class declares them, so reader_ gets a buffer that has
// already been set up.
IndexReader::IndexReader(File& f) : file_(f), buf_(open_buffer(f)), reader_(buf_), ok_(buf_.data != nullptr) {
  if (!ok_) return;
  // A byte order mark is no text.
  if (is_utf16(f.encoding)) {
    if (reader_.peek() == 0xFEFF) reader_.get();
  } else if (reader_.looking_at("\xEF\xBB\xBF")) {
    reader_.skip(3);
  }
}

IndexReader::~IndexReader() {
  // A failed open has already given its handle back in open_buffer.
  if (!ok_) return;
  if (file_.io.close) file_.io.close(buf_.handle);
  buf_deinit(buf_);
}

namespace {

// Two-letter and three-letter (bibliographic) language codes.
constexpr char kLanguages[][6] = {
    "aaaar", "ababk", "afafr", "sqalb", "amamh", "arara", "hyarm", "asasm", "aeave", "ayaym", "azaze", "babak",
    "eubaq", "bebel", "bnben", "bhbih", "bibis", "bsbos", "brbre", "bgbul", "mybur", "cacat", "chcha", "ceche",
    "zhchi", "cuchu", "cvchv", "kwcor", "cocos", "cscze", "dadan", "nldut", "dzdzo", "eneng", "eoepo", "etest",
    "fofao", "fjfij", "fifin", "frfre", "fyfry", "kageo", "deger", "gdgla", "gagle", "glglg", "gvglv", "elell",
    "gngrn", "guguj", "heheb", "hzher", "hihin", "hohmo", "huhun", "isice", "iuiku", "ieile", "iaina", "idind",
    "ikipk", "itita", "jvjav", "jajpn", "klkal", "knkan", "kskas", "kkkaz", "kmkhm", "kikik", "rwkin", "kykir",
    "kvkom", "kokor", "krkor", "kjkua", "kukur", "lolao", "lalat", "lvlav", "lnlin", "ltlit", "lbltz", "mkmac",
    "mhmah", "mlmal", "mimao", "mrmar", "msmay", "mgmlg", "mtmlt", "momol", "mnmon", "nanau", "nvnav", "nrnbl",
    "ndnde", "ngndo", "nenep", "nonor", "nnnno", "nbnob", "nynya", "ococi", "orori", "omorm", "odosd", "ososs",
    "papan", "faper", "pipli", "plpol", "ptpor", "pspus", "quque", "rmroh", "rorum", "rnrun", "rurus", "sgsag",
    "sasan", "srscc", "hrscr", "sisin", "skslo", "slslv", "sesme", "smsmo", "snsna", "sdsnd", "sosom", "stsot",
    "esspa", "scsrd", "ssssw", "susun", "swswa", "svswe", "tytah", "tatam", "tttat", "tetel", "tgtgk", "tltgl",
    "ththa", "botib", "titir", "toton", "tntsn", "tstso", "trtur", "tktuk", "twtwi", "uguig", "ukukr", "ururd",
    "uzuzb", "vivie", "vovol", "cywel", "wowol", "xhxho", "yiyid", "yoyor", "zazha", "zuzul"};
// Each row holds five letters and a terminator: two to look up, then three to return.
static_assert(sizeof(kLanguages) / sizeof(kLanguages[0]) == 166);

// The first letter lands in the lowest byte: "eng" becomes 0x676E65.
uint32_t pack(const char* three) {
  return uint32_t(uint8_t(three[0])) | uint32_t(uint8_t(three[1])) << 8 | uint32_t(uint8_t(three[2])) << 16;
}

}  // namespace

uint32_t language_code(uint32_t first, uint32_t second) {
  // Only ASCII capitals are folded: 'E' and 'N' find the row "eneng", whose letters from index 2
  // on are "eng".
  auto lower = [](uint32_t c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
  first = lower(first);
  second = lower(second);
  for (const auto& row : kLanguages)
    if (uint8_t(row[0]) == first && uint8_t(row[1]) == second) return pack(row + 2);
  return SSUB_LANG_UNDEFINED;
}

}  // namespace zen::sub
