// The getters of the file and stream objects: codec configuration, the
// DivX DRM header, and the snapshots of their parse state.
#include <algorithm>
#include <cstring>

#include "avi/strategy.h"

namespace zen::avi {
namespace {

// Appends fixed-size values to a byte buffer the caller sized.
struct Writer {
  // The next byte to write. Nothing here checks the room left, so the full size must be checked
  // before the first put.
  uint8_t* p;
  template <class T>
  void put(const T& v) {
    std::memcpy(p, &v, sizeof v);
    p += sizeof v;
  }
  void bytes(const void* src, size_t n) {
    // An empty vector may hand over a null pointer, which memcpy must not get even for 0 bytes.
    if (n) std::memcpy(p, src, n);
    p += n;
  }
};

}  // namespace

// Hands out what follows the fixed part of the format: a 20-byte audio format gives 2 bytes. Other
// kinds, or formats no longer than the fixed part, give size 0. *size is output alone, so buf must
// already have room for the size a call without buf reports.
int32_t get_format(const Stream& s, uint8_t* buf, uint32_t* size) {
  size_t skip = 0;
  if (s.kind == SAVID_KIND_VIDEO) skip = 40;
  else if (s.kind == SAVID_KIND_AUDIO) skip = 18;
  const size_t n = (skip && s.has_format && s.format.size() > skip) ? s.format.size() - skip : 0;
  *size = static_cast<uint32_t>(n);
  if (buf && n) std::memcpy(buf, s.format.data() + skip, n);
  return 0;
}

// Takes the first video stream with DRM data; having none is no error but size 0.
int32_t get_strd(const File& f, uint8_t* buf, uint32_t* size) {
  for (int i = 0; i < f.stream_count; ++i) {
    const Stream& s = *f.streams[static_cast<size_t>(i)];
    if (s.kind != SAVID_KIND_VIDEO || !s.has_drm) continue;
    // The first 8 bytes of the DRM data are not part of the header handed out.
    const uint32_t n = s.drm_data.size() > 8 ? static_cast<uint32_t>(s.drm_data.size() - 8) : 0;
    *size = n;
    if (buf && n) std::memcpy(buf, s.drm_data.data() + 8, n);
    return 0;
  }
  *size = 0;
  return 0;
}

int32_t file_dump(const File& f, uint8_t* buf, uint32_t* size, int32_t buf_size) {
  // Each movi range adds two 8-byte positions, so two ranges need 824 bytes. The 792 must match
  // the puts below: a field added there has to be counted here.
  const uint64_t need = 792 + 16 * uint64_t{f.movi.size()};
  *size = static_cast<uint32_t>(std::min<uint64_t>(need, UINT32_MAX));
  if (!buf) return 0;
  if (buf_size < 0 || static_cast<uint64_t>(buf_size) < need) return SAVID_ERR_BUF_SMALL;
  Writer w{buf};
  w.bytes(&f.tag, 4);
  w.put(f.info);
  w.put(f.avih);
  w.put(f.stream_count);
  w.put(f.video_count);
  w.put(f.audio_count);
  w.put(f.drm_count);
  w.put(f.idx1_pos);
  w.put(f.idx1_size);
  w.put(f.idx1_count);
  w.put(uint32_t{f.all_odml});
  w.put(static_cast<uint32_t>(f.movi.size()));
  for (const MoviRange& r : f.movi) {
    w.put(r.start);
    w.put(r.end);
  }
  w.put(f.last_movi_end);
  w.put(uint32_t{f.idx1_absolute});
  return 0;
}

int32_t stream_dump(Stream& s, uint8_t* buf, uint32_t* size, int32_t buf_size) {
  Strategy& st = *s.strategy;
  const uint64_t fixed = 260 + uint64_t{s.format.size()} + s.drm_data.size();
  // What the caller's buffer leaves for the strategy's part: 1000 bytes with a fixed part of 300
  // leave 700.
  const uint32_t room = buf_size > 0 && static_cast<uint64_t>(buf_size) > fixed ? static_cast<uint32_t>(buf_size - fixed) : 0;
  uint32_t own = 0;
  // Called without a buffer to learn the size of the strategy's part.
  if (st.dump(nullptr, 0, &own) < 0) {
    *size = 0;
    return SAVIDS_ERR_NO_INDEX;
  }
  const uint64_t need = fixed + own;
  *size = static_cast<uint32_t>(std::min<uint64_t>(need, UINT32_MAX));
  if (!buf) return 0;
  if (buf_size < 0 || static_cast<uint64_t>(buf_size) < need) return SAVIDS_ERR_BUF_SMALL;
  Writer w{buf};
  w.bytes(&s.tag, 4);
  w.put(s.clock);
  w.put(s.highest_end);
  w.put(s.strh);
  w.put(s.indx_pos);
  w.put(s.indx_size);
  w.put(static_cast<uint32_t>(s.format.size()));
  w.bytes(s.format.data(), s.format.size());
  w.put(static_cast<uint32_t>(s.drm_data.size()));
  w.bytes(s.drm_data.data(), s.drm_data.size());
  w.put(s.index);
  w.put(s.start_frames);
  w.put(s.kind);
  // Writes the whole id array whatever the count, which keeps this part's size constant.
  for (uint32_t id : s.ids.ids) w.put(id);
  w.put(s.ids.count);
  w.put(uint32_t{0});
  // Zeroed and always written in full, so the layout is the same for every kind and unused bytes
  // are 0.
  uint8_t record[64] = {};
  if (s.kind == SAVID_KIND_AUDIO) std::memcpy(record, &s.aud, sizeof s.aud);
  else if (s.kind == SAVID_KIND_VIDEO) std::memcpy(record, &s.vid, sizeof s.vid);
  else if (s.kind == SAVID_KIND_DRM) std::memcpy(record, &s.drm, sizeof s.drm);
  w.bytes(record, sizeof record);
  w.put(s.duration);
  w.put(s.frame_rate);
  w.put(st.largest_chunk);
  w.put(static_cast<uint32_t>(st.current_range));
  w.put(st.stop_pos);
  w.put(st.cached_duration);
  w.put(static_cast<uint32_t>(st.kind));
  // The strategy's part goes last, right after the fixed fields.
  return st.dump(w.p, room, &own);
}

// Raises the file's duration to the longest among open streams with a strategy; it never lowers
// it.
void refresh_duration(File& f) {
  for (int i = 0; i < f.stream_count; ++i) {
    Stream& s = *f.streams[static_cast<size_t>(i)];
    if (s.open && s.strategy) f.info.duration = std::max(f.info.duration, s.strategy->duration());
  }
}

}  // namespace zen::avi
