#pragma once

// The one door between the desktop host and the application library `lumitrove-app.so`.
//
// The host's engine loads the library and calls its entry `lumitrove_app_start` once, on the
// GLib main loop, with a LumitroveAppHost that stays valid until the process ends. Only this C
// struct crosses: no C++ object, exception or allocator. The host and the application each link
// their own copy of ui/engine; GTK and GLib are shared system libraries.
//
// Every function of the struct is called on the main loop thread and returns at once; whatever
// it causes (a handler run, a reply, the first-frame notice) happens later on the main loop,
// never inside the call.

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define LUMITROVE_APP_API_VERSION 1u
#define LUMITROVE_APP_ENTRY_SYMBOL "lumitrove_app_start"

struct _GtkWidget;

// One message the host sent to the application, awaiting the application's answer.
typedef struct LumitroveResponse LumitroveResponse;

// Receives the answer to a message the application sent: `data` is NULL when the host has no
// handler for the channel (or it dropped the message), else the answer's bytes (size may be 0).
typedef void (*LumitroveReplyFn)(void* reply_data, const uint8_t* data, size_t size);

// The application's handler of one channel: a message from the host, answered exactly once
// through `respond`.
typedef void (*LumitroveMessageFn)(void* handler_data, const uint8_t* data, size_t size,
                                   LumitroveResponse* response);

typedef struct LumitroveAppHost {
  // LUMITROVE_APP_API_VERSION of the host; an application that does not know it refuses to
  // start.
  uint32_t api_version;
  // A GtkContainer of the host's view; the application adds its drawing area to it.
  struct _GtkWidget* container;
  // The directory of the application's assets (images, fonts), without a trailing "/".
  const char* asset_dir;

  // Passed back as the first argument of every function below.
  void* messenger;
  // Sends `data` on `channel` to the host. `reply` (may be NULL) is called exactly once.
  void (*send)(void* messenger, const char* channel, const uint8_t* data, size_t size,
               LumitroveReplyFn reply, void* reply_data);
  // Sets the application's handler of `channel`; NULL removes it. `destroy` (may be NULL) is
  // called with `handler_data` when the handler is replaced or removed.
  void (*set_handler)(void* messenger, const char* channel, LumitroveMessageFn handler,
                      void* handler_data, void (*destroy)(void* handler_data));
  // Answers one message from the host, exactly once; `data` NULL means "not handled".
  void (*respond)(void* messenger, LumitroveResponse* response, const uint8_t* data, size_t size);
  // Called once, when the application's first tree has been laid out and painted; the host
  // shows its window then. Later calls do nothing.
  void (*first_frame)(void* messenger);
} LumitroveAppHost;

// The entry: 0 when the application has started, any other value when it cannot run with this
// host (the host then shows that the interface could not be loaded).
typedef int (*LumitroveAppStartFn)(const LumitroveAppHost* host);
int lumitrove_app_start(const LumitroveAppHost* host);

#ifdef __cplusplus
}
#endif
