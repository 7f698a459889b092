// The box handlers of the walk, by section, and what they share: the
// bounded payload of a box and the track record under construction.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/cursor.h"
#include "common/host_reader.h"
#include "mp4/file.h"
#include "common/host_handle.h"

namespace zen::mp4 {

// The payload of a box (or its first bytes), read into memory and parsed
// with the bounded cursor, through the common payload step.
class Payload {
 public:
  // Reads n bytes from the handle's position; false when they are not all
  // in the file or memory runs out.
  bool read(HostHandle& f, const File& file, int64_t n);
  // Reads the first min(n, bytes left in the box) bytes from the handle's
  // position, which lies in the box's payload.
  bool read_head(HostHandle& f, const File& file, const smp4fd_box* b, int64_t n);
  ByteCursor cursor() const { return p_.cursor(); }
  Bytes bytes() const { return p_.bytes(); }

 private:
  zen::Payload p_;
};

inline Track* building(File* f) { return f ? f->building.get() : nullptr; }
inline bool seek_end(HostHandle& f, const smp4fd_box* b) { return f.seek(b->end); }
// Bytes of the box from the handle's position to its end; -1 when the
// position cannot be told.
int64_t left_in_box(HostHandle& f, const smp4fd_box* b);
// A file time in 100 ns, saturating.
int64_t to_time(uint64_t value, uint64_t timescale);

#define ZEN_MP4_HANDLER(name) int32_t name(const zen_host_io* io, void* h, const smp4fd_box* b, File* file)

// Sample entries and their configuration boxes.
ZEN_MP4_HANDLER(on_video_entry);
ZEN_MP4_HANDLER(on_audio_entry);
ZEN_MP4_HANDLER(on_whole_config);
ZEN_MP4_HANDLER(on_avcc);
ZEN_MP4_HANDLER(on_hvcc);
ZEN_MP4_HANDLER(on_smhc);
ZEN_MP4_HANDLER(on_esds);
ZEN_MP4_HANDLER(on_wfex);
ZEN_MP4_HANDLER(on_evrc);
ZEN_MP4_HANDLER(on_tx3g);
ZEN_MP4_HANDLER(on_dops);
ZEN_MP4_HANDLER(on_dfla);
ZEN_MP4_HANDLER(on_full_config);
// Protection.
ZEN_MP4_HANDLER(on_frma);
ZEN_MP4_HANDLER(on_tenc);
ZEN_MP4_HANDLER(on_pssh);
ZEN_MP4_HANDLER(on_uuid);
// Movie and track boxes.
ZEN_MP4_HANDLER(on_ftyp);
ZEN_MP4_HANDLER(on_moov);
ZEN_MP4_HANDLER(on_mvhd);
ZEN_MP4_HANDLER(on_tkhd);
ZEN_MP4_HANDLER(on_mdhd);
ZEN_MP4_HANDLER(on_hdlr);
ZEN_MP4_HANDLER(on_trak);
ZEN_MP4_HANDLER(on_stbl);
ZEN_MP4_HANDLER(on_stsd);
ZEN_MP4_HANDLER(on_table);
ZEN_MP4_HANDLER(on_stss);
ZEN_MP4_HANDLER(on_mdat);
ZEN_MP4_HANDLER(on_svmi);
ZEN_MP4_HANDLER(on_udta);
ZEN_MP4_HANDLER(on_meta);
// Fragments.
ZEN_MP4_HANDLER(on_mvex);
ZEN_MP4_HANDLER(on_mehd);
ZEN_MP4_HANDLER(on_moof);
ZEN_MP4_HANDLER(on_mfra);
ZEN_MP4_HANDLER(on_trex);
ZEN_MP4_HANDLER(on_sidx);
ZEN_MP4_HANDLER(on_tfra);

#undef ZEN_MP4_HANDLER

}  // namespace zen::mp4
