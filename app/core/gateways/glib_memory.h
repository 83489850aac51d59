#pragma once

#include <glib.h>

namespace lumitrove::app {

// std::unique_ptr deleters for what GLib allocates.
struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};
struct UriDeleter {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};

}  // namespace lumitrove::app
