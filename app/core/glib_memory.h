#pragma once

#include <glib.h>

namespace lumitrove::app {

// Frees with g_free what GLib allocated, as a std::unique_ptr deleter.
struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};

}  // namespace lumitrove::app
