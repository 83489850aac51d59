#pragma once

// The engine the host embeds: the host's messenger and the application library it loads.

#include <functional>

#include "ui/engine/binary_messenger.h"
#include "ui/engine/host_messenger.h"
#include "ui/engine/project.h"

struct _GtkWidget;

namespace lumitrove::ui {

class Engine {
 public:
  explicit Engine(Project project) : project_(std::move(project)) {}

  const Project& project() const { return project_; }
  // The host's side: the host's channels are made on it.
  BinaryMessenger& messenger() { return messenger_; }

  // Loads the application library and starts it inside `container`; `on_first_frame` runs,
  // queued, once the application reports its first frame. False when the library cannot be
  // loaded, lacks the entry or refuses to start. The library is never unloaded: it may have
  // registered types and sources with GLib that outlive any engine.
  bool Run(struct _GtkWidget* container, std::function<void()> on_first_frame);

  // Ends the application's side of the messenger (HostMessenger::Close); the messenger itself
  // lives as long as the engine.
  void Close() { messenger_.Close(); }

 private:
  Project project_;
  HostMessenger messenger_;
};

}  // namespace lumitrove::ui
