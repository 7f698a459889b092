// Opening subtitle text from memory and reading every cue of a stream.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/mem_host.h"
#include "zendra/media_types.h"
#include "zendra/subtitle.h"

namespace zen::test {

struct Frame {
  int32_t rc;
  std::string text;
  uint64_t start;
  uint64_t end;
};

class SubFile {
 public:
  explicit SubFile(const std::string& bytes, const float* frame_rate = nullptr) : host_(bytes) { open(frame_rate); }
  explicit SubFile(std::vector<uint8_t> bytes, const float* frame_rate = nullptr) : host_(std::move(bytes)) {
    open(frame_rate);
  }
  ~SubFile() { ssub_delete(handle); }
  SubFile(const SubFile&) = delete;
  SubFile& operator=(const SubFile&) = delete;

  MemHost& host() { return host_; }
  zen_sub_stream_info stream_info(int stream = 0) const {
    zen_sub_stream_info si{};
    ssub_get_info(handle, stream, &si);
    return si;
  }
  // Every frame of a stream, as a host reads them: a buffer of the largest
  // frame plus one, until the end code (a frame delivered with it is kept).
  std::vector<Frame> frames(int stream = 0) {
    std::vector<Frame> out;
    void* s = ssubs_open(handle, stream);
    if (!s) return out;
    const zen_sub_stream_info si = stream_info(stream);
    std::vector<uint8_t> buf(si.max_frame_size + 1);
    for (int i = 0; i < 1'000'000; ++i) {
      int32_t size = -1;
      uint64_t start = 0, end = 0;
      const int32_t rc = ssubs_get_frm(s, buf.data(), static_cast<int32_t>(buf.size()), &size, &start, &end);
      if (rc < 0) {
        out.push_back({rc, "", 0, 0});
        break;
      }
      if (rc == SSUB_END && size <= 0) break;
      out.push_back({rc, std::string(reinterpret_cast<const char*>(buf.data()), static_cast<size_t>(size)), start, end});
      if (rc == SSUB_END) break;
    }
    ssubs_close(s);
    return out;
  }

  void* handle = nullptr;
  zen_sub_file_info info{};
  int32_t err = 0;

 private:
  void open(const float* frame_rate) { handle = ssub_create(host_.io(), frame_rate, &info, &err); }
  MemHost host_;
};

// Frames that show something: not the CR LF of an empty cue, nor an empty frame.
inline std::vector<Frame> shown(const std::vector<Frame>& all) {
  std::vector<Frame> out;
  for (const Frame& f : all)
    if (!f.text.empty() && f.text != "\r\n") out.push_back(f);
  return out;
}

// Line breaks (CR LF, CR CR LF, LF) as LF, without a trailing one: the text as ffprobe shows it.
inline std::string plain(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r') {
      size_t j = i;
      while (j < s.size() && s[j] == '\r') ++j;
      if (j < s.size() && s[j] == '\n') continue;
    }
    out.push_back(s[i]);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

}  // namespace zen::test
