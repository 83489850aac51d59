#pragma once

// Test doubles for code that talks on channels: an application side joined to a host side in
// one process through the real C boundary, codec and channels, scripted host channels, and a
// hand-driven loop for tests that want to see each queued delivery.

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ui/engine/app_messenger.h"
#include "ui/engine/host_messenger.h"
#include "ui/engine/main_loop.h"
#include "ui/engine/method_channel.h"

namespace lumitrove::ui::testing {

// Work queued by the engine, run only when the test says so. Work still queued when the loop
// goes is dropped, and with it the answers it owed: run it first (RunAll) where that matters.
class ManualLoop {
 public:
  Post Poster();
  // Runs queued work, including work queued meanwhile, until none is left; the count run.
  int RunAll();
  // Runs the oldest queued item; false when none was queued.
  bool RunOne();
  size_t pending() const { return queue_.size(); }

 private:
  std::deque<std::function<void()>> queue_;
};

// The host's and the application's messengers of one process. Deliveries are queued through
// `post` (the GLib main loop unless a test gives its own).
class MessengerPair {
 public:
  explicit MessengerPair(Post post = PostToMainLoop)
      : host_(std::move(post)), app_(*host_.app_host()) {}

  HostMessenger& host() { return host_; }
  BinaryMessenger& app() { return app_; }
  const LumitroveAppHost& app_host() const { return *host_.app_host(); }

 private:
  HostMessenger host_;
  AppMessenger app_;
};

// A host channel that answers each method as the test scripted it and records every call.
// Methods without a script answer NotImplemented.
class ScriptedChannel {
 public:
  using Script = std::function<void(const Value& arguments, MethodResponder responder)>;

  ScriptedChannel(BinaryMessenger& host, std::string name);

  void On(const std::string& method, Script script);
  void Reply(const std::string& method, Value result);
  void Fail(const std::string& method, std::string code, std::string message, Value details = {});

  const std::vector<MethodCall>& calls() const { return calls_; }

 private:
  MethodChannel channel_;
  std::map<std::string, Script> scripts_;
  std::vector<MethodCall> calls_;
};

// Runs the GLib default main context until `done` holds or `limit` has passed, so a test that
// waits for something that never comes still ends; returns the final `done()`.
bool RunMainLoopUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace lumitrove::ui::testing
