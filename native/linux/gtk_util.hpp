#pragma once
// Ownership of strings GLib hands over.
#include <memory>

#include <glib.h>

namespace vl::gtk {

struct GFree {
  void operator()(void* p) const { g_free(p); }
};
using GStr = std::unique_ptr<char, GFree>;

}  // namespace vl::gtk
