// Protection: the original format of an encrypted entry, encryption
// defaults, protection-system headers and the PIFF extended-type boxes.
#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <utility>

#include "common/checked.h"
#include "mp4/box_walk.h"
#include "mp4/boxes.h"

namespace zen::mp4 {
// Swaps the encv or enca tag of the track being built for the four-character code stored here, so
// that later codec checks see the real format. Once the tag names a real format, a further box of
// this kind no longer matches and is passed over, as is one with fewer than 4 bytes.
int32_t on_frma(const zen_host_io* io, void* h, const smp4fd_box* b, File* file) {
  HostHandle f(io, h);
  Track* t = building(file);
  if (t && (t->codec_tag == fourcc("encv") || t->codec_tag == fourcc("enca")) && b->payload >= 4) {
    Payload p;
    if (!p.read_head(f, *file, b, 4)) return -1;
    t->codec_tag = p.cursor().fcc();
    return 0;
  }
  return seek_end(f, b) ? 0 : -1;
}

namespace {

// Scheme bytes, IV size and key id.
bool read_enc_defaults(ByteCursor& c, Track& t) {
  Bytes scheme = c.bytes(3);
  const uint8_t iv_size = c.u8();
  Bytes kid = c.bytes(16);
  // One check covers all three reads and comes before the first store, so a short payload leaves
  // the track's earlier values whole.
  if (!c.ok()) return false;
  std::memcpy(t.enc_scheme.data(), scheme.data(), 3);
  t.iv_size = iv_size;
  std::memcpy(t.key_id.data(), kid.data(), 16);
  return true;
}
}  // namespace


int32_t on_tenc(const zen_host_io* io, void* h, const smp4fd_box* b, File* file) {
  Track* t = building(file);
  // The 20 bytes are those read_enc_defaults takes: 3 + 1 + 16. A smaller box, or one met with no
  // track being built, is ignored and still counts as success.
  if (!t || b->payload < 20) return 0;
  HostHandle f(io, h);
  Payload p;
  if (!p.read_head(f, *file, b, 20)) return -1;
  ByteCursor c = p.cursor();
  return read_enc_defaults(c, *t) ? 0 : -1;
}

// Appends {system id, data size in host order, data} to the protection list.
int32_t on_pssh(const zen_host_io* io, void* h, const smp4fd_box* b, File* file) {
  HostHandle f(io, h);
  Payload p;
  if (!p.read(f, *file, b->payload)) return -1;
  ByteCursor c = p.cursor();
  Bytes system = c.bytes(16);
  if (b->version >= 1) {  // key ids stand between the system id and the data
    const uint32_t kids = c.u32be();
    // Widened before multiplying: a count of 0x10000000 times 16 would wrap to 0 in 32 bits, and
    // the data size would then be read out of the key ids.
    c.skip(uint64_t{kids} * 16);
  }
  const uint32_t size = c.u32be();
  Bytes data = c.bytes(size);
  // Checked before the list is touched, so a truncated box leaves no partial record in it.
  if (!c.ok()) return -1;
  auto& list = file->prot_list_data;
  list.insert(list.end(), system.begin(), system.end());
  uint8_t sz[4];
  std::memcpy(sz, &size, 4);
  list.insert(list.end(), sz, sz + 4);
  list.insert(list.end(), data.begin(), data.end());
  file->prot_list_present = true;
  return 0;
}

namespace {
constexpr std::array<uint8_t, 16> kUuidPiffPssh = {0xd0, 0x8a, 0x4f, 0x18, 0x10, 0xf3, 0x4a, 0x82,
                                                   0xb6, 0xc8, 0x32, 0xd8, 0xab, 0xa1, 0x83, 0xd3};
constexpr std::array<uint8_t, 16> kUuidPiffTenc = {0x89, 0x74, 0xdb, 0xce, 0x7b, 0xe7, 0x4c, 0x51,
                                                   0x84, 0xf9, 0x71, 0x48, 0xf9, 0x88, 0x25, 0x54};
constexpr std::array<uint8_t, 16> kUuidSpherical = {0xff, 0xcc, 0x82, 0x63, 0xf8, 0x55, 0x4a, 0x93,
                                                    0x88, 0x14, 0x58, 0x7a, 0x02, 0x52, 0x1f, 0xdd};

bool is_uuid(const smp4fd_box* b, const std::array<uint8_t, 16>& u) {
  return std::memcmp(b->ext_type, u.data(), 16) == 0;
}

}  // namespace

int32_t on_uuid(const zen_host_io* io, void* h, const smp4fd_box* b, File* file) {
  HostHandle f(io, h);
  if (is_uuid(b, kUuidPiffPssh)) {
    Payload p;
    if (!p.read(f, *file, b->payload)) return -1;
    ByteCursor c = p.cursor();
    // The payload here still begins with 4 bytes of version and flags, while in on_pssh it begins
    // at the system id. The id itself is dropped.
    c.skip(4 + 16);
    const uint32_t size = c.u32be();
    Bytes data = c.bytes(size);
    if (!c.ok()) return -1;
    // Replaces what an earlier box stored, so the last one wins, whereas on_pssh appends.
    file->prot_header_data.assign(data.begin(), data.end());
    file->prot_header_present = true;
  } else if (is_uuid(b, kUuidPiffTenc)) {
    Track* t = building(file);
    // 4 bytes of version and flags, then the 20 that read_enc_defaults takes.
    if (t && b->payload >= 24) {
      Payload p;
      if (!p.read_head(f, *file, b, 24)) return -1;
      ByteCursor c = p.cursor();
      if (!c.skip(4) || !read_enc_defaults(c, *t)) return -1;
    }
  } else if (is_uuid(b, kUuidSpherical)) {
    file->vndtag.spherical = 1;
  }
  return 0;
}

// svmi: stereoscopic video; with the stereo brand an H.264 frame packing SEI

}  // namespace zen::mp4
