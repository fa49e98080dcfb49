#pragma once
#include <cstddef>

namespace vl {

// One file of the page, embedded at build time (sorted by path).
struct WebFile {
  const char* path;  // relative to web/, "/"-separated
  const unsigned char* data;
  std::size_t size;
};

extern const WebFile kWebFiles[];  // terminated by a null path
extern const std::size_t kWebFileCount;

}  // namespace vl
