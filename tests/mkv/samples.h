// What the Matroska real-file tests share: ffprobe's side lists and the
// frame form ffprobe hashes.
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace zen {
namespace {

// AVC/HEVC frames come with start codes; ffprobe hashes them with 4-byte
// lengths. Start codes cannot occur inside a NAL unit, so they mark the units.
inline std::vector<uint8_t> to_length_prefixed(const std::vector<uint8_t>& in) {
  std::vector<size_t> starts;
  for (size_t i = 0; i + 4 <= in.size(); ++i) {
    if (in[i] == 0 && in[i + 1] == 0 && in[i + 2] == 0 && in[i + 3] == 1) starts.push_back(i);
  }
  std::vector<uint8_t> out;
  for (size_t k = 0; k < starts.size(); ++k) {
    const size_t begin = starts[k] + 4, end = k + 1 < starts.size() ? starts[k + 1] : in.size();
    const uint32_t len = static_cast<uint32_t>(end - begin);
    out.insert(out.end(), {uint8_t(len >> 24), uint8_t(len >> 16), uint8_t(len >> 8), uint8_t(len)});
    out.insert(out.end(), in.begin() + begin, in.begin() + end);
  }
  return out;
}

// What the .ref lists leave out (ffprobe_aux.py): per stream the codec
// configuration ffprobe reports, and per packet the file position of the
// block it came from.
struct Aux {
  std::map<int, std::vector<uint8_t>> extradata;
  std::map<int, std::vector<int64_t>> block_pos;
};

inline Aux read_aux(const std::string& path) {
  Aux a;
  std::ifstream in(path);
  std::string kind;
  int stream = 0;
  while (in >> kind >> stream) {
    if (kind == "x") {
      std::string hex;
      in >> hex;
      auto& out = a.extradata[stream];
      for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    } else {
      int64_t pos = 0;
      in >> pos;
      a.block_pos[stream].push_back(pos);
    }
  }
  return a;
}

}  // namespace
}  // namespace zen
