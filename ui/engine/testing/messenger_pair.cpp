/*
 * Gives tests control over when queued work runs and what a host channel answers. ManualLoop holds
 * posted work until RunOne or RunAll takes it, oldest first, while RunMainLoopUntil drives the
 * real GLib context. ScriptedChannel looks up each incoming call by method name, and Reply and
 * Fail are fixed answers stored through On.
 */
#include "ui/engine/testing/messenger_pair.h"

#include <glib.h>

#include <utility>

namespace lumitrove::ui::testing {

Post ManualLoop::Poster() {
  // The returned function points back at this loop, so it must not be called after the loop is
  // gone.
  return [this](std::function<void()> work) { queue_.push_back(std::move(work)); };
}

bool ManualLoop::RunOne() {
  if (queue_.empty()) return false;
  auto work = std::move(queue_.front());
  // Removed before it runs, so work that itself calls RunOne does not start the same item again.
  queue_.pop_front();
  work();
  return true;
}

int ManualLoop::RunAll() {
  int count = 0;
  while (RunOne()) ++count;
  return count;
}

ScriptedChannel::ScriptedChannel(BinaryMessenger& host, std::string name)
    : channel_(host, std::move(name)) {
  channel_.SetMethodCallHandler([this](const MethodCall& call, MethodResponder responder) {
    // Recorded before the lookup, so calls without a script show up in calls() too.
    calls_.push_back(call);
    auto it = scripts_.find(call.method);
    if (it == scripts_.end()) return responder.NotImplemented();
    it->second(call.arguments, std::move(responder));
  });
}

void ScriptedChannel::On(const std::string& method, Script script) {
  // Scripting a method again replaces its earlier script.
  scripts_[method] = std::move(script);
}

void ScriptedChannel::Reply(const std::string& method, Value result) {
  On(method, [result = std::move(result)](const Value&, MethodResponder responder) {
    responder.Success(result);
  });
}

void ScriptedChannel::Fail(const std::string& method, std::string code, std::string message,
                           Value details) {
  On(method, [error = MethodError{std::move(code), std::move(message), std::move(details)}](
                 const Value&, MethodResponder responder) {
    responder.Error(error.code, error.message, error.details);
  });
}

bool RunMainLoopUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  GMainContext* context = g_main_context_default();
  // GLib's monotonic clock counts microseconds, hence the factor 1000.
  const gint64 deadline = g_get_monotonic_time() + limit.count() * 1000;
  while (!done() && g_get_monotonic_time() < deadline) {
    // Wakes the blocking iteration at the latest at the deadline.
    bool fired = false;
    guint wake = g_timeout_add(
        static_cast<guint>((deadline - g_get_monotonic_time()) / 1000) + 1,
        [](gpointer flag) -> gboolean {
          *static_cast<bool*>(flag) = true;
          return G_SOURCE_REMOVE;
        },
        &fired);
    g_main_context_iteration(context, TRUE);
    // The timer writes to a local of this pass, so one left pending would later write to a dead
    // variable. One that fired has already removed itself.
    if (!fired) g_source_remove(wake);
  }
  return done();
}

}  // namespace lumitrove::ui::testing
