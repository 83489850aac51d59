#pragma once

// The host's side of the messenger, and the C functions of LumitroveAppHost that the
// application's side calls. Every delivery, in both directions, is queued through `post`.

#include <functional>
#include <memory>
#include <string>

#include "ui/engine/app_entry.h"
#include "ui/engine/binary_messenger.h"
#include "ui/engine/main_loop.h"

namespace lumitrove::ui {

class HostMessenger final : public BinaryMessenger {
 public:
  explicit HostMessenger(Post post = PostToMainLoop);
  // Closes the messenger. The application may hold the struct until the process ends, so the
  // state behind it stays.
  ~HostMessenger() override;
  HostMessenger(const HostMessenger&) = delete;
  HostMessenger& operator=(const HostMessenger&) = delete;

  // Host side: messages to the application, and the host's handlers of the application's
  // messages.
  void Send(const std::string& channel, Bytes message, BinaryReply reply) override;
  void SetHandler(const std::string& channel, BinaryHandler handler) override;

  // What the application is given at its entry; valid until the process ends.
  const LumitroveAppHost* app_host() const;
  // The container and asset directory that app_host() names.
  void SetAppSurface(struct _GtkWidget* container, std::string asset_dir);
  // Runs (queued) the first time the application reports its first frame.
  void SetFirstFrameCallback(std::function<void()> callback);

  // Ends the application's side for good: from now on its messages find no handler, no message
  // of the host reaches it and the first-frame callback no longer runs; the answers still owed
  // to its own messages are delivered. The host's handlers are dropped, and the messenger stays
  // usable, so channels made on it can still be released.
  void Close();

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace lumitrove::ui
