// A host I/O table over a local file, written as a host would write it: every
// open is an independent handle with its own position.
#pragma once

#include <string>

#include "zendra/zendra.h"

namespace probe {

class FileHost {
 public:
  explicit FileHost(std::string path);
  const zen_host_io* io() const { return &table_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  zen_host_io table_{};
};

}  // namespace probe
