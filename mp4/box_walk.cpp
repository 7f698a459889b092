#include "mp4/box_walk.h"

#include <algorithm>
#include <array>
#include <new>
#include <utility>
#include <vector>

#include "common/checked.h"
#include "mp4/boxes.h"

namespace zen::mp4 {
namespace {

constexpr uint32_t kMaxUnknownBoxes = 8192;

// One box the walk knows: whether it is a full box (the walk reads version
// and flags), whether the walk skips what its handler leaves unread, and its
// place in the container list (1-based; 0 when the box is not a container).
// A container's end goes on the stack when the walk enters it.
struct Row {
  const char* name;
  uint32_t full, skip_rest;
  smp4fd_handler_fn fn;
  uint32_t container = 0;
};

constexpr Row kRows[] = {
    // sample entries
    {"wma ", 0, 0, on_audio_entry}, {"ac-3", 0, 0, on_audio_entry}, {"ec-3", 0, 0, on_audio_entry},
    {"mp4a", 0, 0, on_audio_entry}, {"enca", 0, 0, on_audio_entry, 9}, {"sawb", 0, 0, on_audio_entry},
    {"sqcp", 0, 0, on_audio_entry}, {"samr", 0, 0, on_audio_entry},
    {"j420", 0, 0, on_video_entry}, {"vc-1", 0, 0, on_video_entry}, {"avc1", 0, 0, on_video_entry},
    {"hvc1", 0, 0, on_video_entry}, {"hev1", 0, 0, on_video_entry}, {"H263", 0, 0, on_video_entry},
    {"h263", 0, 0, on_video_entry}, {"s263", 0, 0, on_video_entry}, {"mp4v", 0, 0, on_video_entry},
    {"encv", 0, 0, on_video_entry, 8}, {"divx", 0, 0, on_video_entry},
    // sample entries of current tools
    {"avc3", 0, 0, on_video_entry}, {"vp09", 0, 0, on_video_entry}, {"Opus", 0, 0, on_audio_entry},
    {"fLaC", 0, 0, on_audio_entry}, {"alac", 0, 0, on_audio_entry}, {"sowt", 0, 0, on_audio_entry},
    {"twos", 0, 0, on_audio_entry}, {"lpcm", 0, 0, on_audio_entry}, {"ipcm", 0, 0, on_audio_entry},
    {"in24", 0, 0, on_audio_entry}, {"in32", 0, 0, on_audio_entry}, {"fl32", 0, 0, on_audio_entry},
    {"fl64", 0, 0, on_audio_entry},
    // configuration boxes
    {"dvc1", 0, 1, on_whole_config}, {"dac3", 0, 0, on_whole_config}, {"dec3", 0, 0, on_whole_config},
    {"avcC", 0, 1, on_avcc}, {"hvcC", 0, 1, on_hvcc}, {"smhC", 0, 1, on_smhc},
    {"esds", 1, 1, on_esds}, {"wfex", 0, 1, on_wfex}, {"evrc", 0, 1, on_evrc}, {"sevc", 0, 1, on_evrc},
    {"tx3g", 1, 0, on_tx3g}, {"dOps", 0, 1, on_dops}, {"dfLa", 1, 1, on_dfla}, {"vpcC", 1, 1, on_full_config},
    {"pcmC", 1, 1, on_full_config},
    // protection
    {"frma", 0, 0, on_frma}, {"tenc", 1, 1, on_tenc}, {"pssh", 1, 0, on_pssh}, {"uuid", 0, 1, on_uuid},
    {"sinf", 0, 0, nullptr, 5}, {"schi", 0, 0, nullptr, 10}, {"ipro", 1, 0, nullptr},
    // movie and track boxes
    {"ftyp", 0, 1, on_ftyp}, {"moov", 0, 0, on_moov, 1}, {"mvhd", 1, 1, on_mvhd}, {"trak", 0, 0, on_trak, 2},
    {"tkhd", 1, 1, on_tkhd}, {"mdia", 0, 0, nullptr, 3}, {"mdhd", 1, 1, on_mdhd}, {"hdlr", 1, 1, on_hdlr},
    {"minf", 0, 0, nullptr, 4}, {"dinf", 0, 0, nullptr}, {"stbl", 0, 0, on_stbl, 7}, {"stsd", 1, 0, on_stsd},
    {"stts", 1, 1, on_table}, {"stsc", 1, 1, on_table}, {"stco", 1, 1, on_table}, {"co64", 1, 1, on_table},
    {"stsz", 1, 1, on_table}, {"stss", 1, 1, on_stss}, {"svmi", 1, 1, on_svmi}, {"mdat", 0, 1, on_mdat},
    {"udta", 0, 1, on_udta}, {"meta", 0, 1, on_meta},
    // fragments
    {"mvex", 0, 0, on_mvex}, {"mehd", 1, 1, on_mehd}, {"trex", 1, 1, on_trex}, {"moof", 0, 0, on_moof},
    {"traf", 0, 0, nullptr}, {"mfra", 0, 0, on_mfra, 6}, {"tfra", 1, 0, on_tfra}, {"sidx", 1, 1, on_sidx},
};

constexpr auto make_table() {
  std::array<smp4fd_handler, std::size(kRows)> t{};
  for (size_t i = 0; i < t.size(); ++i) t[i] = {fourcc_chars(kRows[i].name), kRows[i].full, kRows[i].skip_rest, kRows[i].fn};
  std::sort(t.begin(), t.end(), [](const smp4fd_handler& a, const smp4fd_handler& b) { return a.fourcc < b.fourcc; });
  return t;
}

constexpr size_t count_containers() {
  size_t n = 0;
  for (const Row& r : kRows) n += r.container ? 1 : 0;
  return n;
}

constexpr auto make_containers() {
  std::array<uint32_t, count_containers()> list{};
  for (const Row& r : kRows)
    if (r.container) list[r.container - 1] = fourcc_chars(r.name);
  return list;
}

constexpr auto kTable = make_table();
static_assert(kTable.size() == 84);
constexpr auto kContainers = make_containers();
static_assert(kContainers.size() == 10);

const smp4fd_handler* find_handler(std::span<const smp4fd_handler> table, uint32_t type) {
  const auto it = std::lower_bound(table.begin(), table.end(), type,
                                    [](const smp4fd_handler& e, uint32_t t) { return e.fourcc < t; });
  return it != table.end() && it->fourcc == type ? &*it : nullptr;
}

}  // namespace

std::span<const smp4fd_handler> handler_table() { return kTable; }
std::span<const uint32_t> container_list() { return kContainers; }

bool Payload::read(HostHandle& f, const File& file, int64_t n) {
  if (n < 0 || n > UINT32_MAX) return false;
  HostReader r(f.io(), f.handle());
  if (!r.sync_from_handle()) return false;
  return read_payload(r, static_cast<uint64_t>(n), {.end = static_cast<uint64_t>(file.file_size)}, p_) ==
         WalkResult::kOk;
}

bool Payload::read_head(HostHandle& f, const File& file, const smp4fd_box* b, int64_t n) {
  int64_t pos = 0;
  if (!f.tell(pos)) return false;
  return read(f, file, std::max<int64_t>(std::min<int64_t>(n, b->end - pos), 0));
}

int64_t left_in_box(HostHandle& f, const smp4fd_box* b) {
  int64_t pos = 0;
  if (!f.tell(pos)) return -1;
  return b->end - pos;
}

int64_t to_time(uint64_t value, uint64_t timescale) {
  const uint64_t t = conv_time(value, timescale);
  return t > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(t);
}

int32_t walk(std::span<const smp4fd_handler> table, std::span<const uint32_t> containers, const zen_host_io* io,
             void* handle, File& file) {
  HostHandle f(io, handle);
  int64_t fsize = 0;
  if (!f.size(fsize)) return 1;
  file.file_size = fsize;
  std::vector<int64_t> stack;  // ends of the containers the walk is inside
  uint32_t unknown = 0;
  int64_t pos = 0;
  if (!f.seek(0)) return 1;
  while (pos < fsize - 8) {
    if (!f.tell(pos)) return 0;
    while (!stack.empty() && stack.back() <= pos) stack.pop_back();
    smp4fd_box box{};
    box.start = pos;
    uint32_t size32 = 0;
    if (!f.be32(size32)) return 1;
    if (!file.fragmented && file.moov_seen && !file.mdat_seen) {
      file.media_start = pos;
      file.media_size = fsize - pos;
    }
    if (!f.fcc(box.type)) return 1;
    box.header_len = 8;
    if (size32 == 0) {
      box.size = fsize - pos;
    } else if (size32 == 1) {
      uint64_t size64 = 0;
      if (!f.be64(size64)) return 1;
      if (size64 > static_cast<uint64_t>(INT64_MAX - pos)) return 1;
      box.size = static_cast<int64_t>(size64);
      box.header_len = 16;
    } else {
      box.size = size32;
    }
    // A box smaller than its own header cannot be stepped over.
    if (box.size < box.header_len) return 1;
    box.end = pos + box.size;
    if (!stack.empty() && box.end > fsize) {
      if (!f.seek(stack.back())) return 1;
      if (!f.tell(pos)) return 0;
      continue;
    }
    // A box inside a container ends where the container ends at the latest.
    if (!stack.empty() && box.end > stack.back()) {
      box.end = stack.back();
      box.size = box.end - pos;
    }
    if (std::find(containers.begin(), containers.end(), box.type) != containers.end()) stack.push_back(box.end);
    const smp4fd_handler* entry = find_handler(table, box.type);
    if (!entry) {
      if (unknown > kMaxUnknownBoxes) return 1;
      if (!f.seek(box.end)) return 1;
      ++unknown;
    } else if (box.size < box.header_len + (box.type == fourcc("uuid") ? 16 : 0) + (entry->full_box ? 4 : 0)) {
      // Too short for its own header fields: there is nothing to read in it.
      if (!f.seek(box.end)) return 1;
    } else {
      if (box.type == fourcc("uuid")) {
        if (!f.read(box.ext_type, 16)) return 1;
        box.header_len += 16;
      }
      if (entry->full_box) {
        uint32_t vf = 0;
        if (!f.be32(vf)) return 1;
        box.version = static_cast<uint8_t>(vf >> 24);
        box.flags = vf & 0xFFFFFFu;
        box.header_len += 4;
      }
      if (box.size < box.header_len) return 1;
      box.payload = box.size - box.header_len;
      if (entry->handler) {
        int32_t rc = -1;
        try {
          rc = entry->handler(io, handle, &box, &file);
        } catch (const std::bad_alloc&) {
          rc = -1;
        }
        if (rc != 0) return 1;
      }
      int64_t now = 0;
      if (!f.tell(now)) return 0;
      // The walk goes on inside the box only where its children are walked,
      // and never from beyond its end, unless the handler dropped the rest of
      // an enclosing box (which never steps back).
      int64_t next = now;
      if ((now < box.end && entry->skip_rest) || now > box.end) next = box.end;
      if (file.skip_to > 0) next = std::max(next, std::exchange(file.skip_to, 0));
      if (next != now && !f.seek(next)) return 1;
      if (!f.tell(now)) return 0;
      if (file.moov_seen && file.moov_end <= now && file.building) commit(file);
    }
    if (!f.tell(pos)) return 0;
  }
  if (pos <= fsize) return 1;
  if (file.moov_seen) return pos < file.moov_end ? -3 : 1;
  return 0;
}

}  // namespace zen::mp4
