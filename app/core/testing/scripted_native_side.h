#pragma once

// The native side of the application's channels, answered by scripts, joined to the
// application's side through the real messenger, codec and channels. Everything runs in virtual
// time: deliveries and resumptions are queued on the test's scheduler, and time moves only when
// the test advances it.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/async/error_reporter.h"
#include "ui/async/errors.h"
#include "ui/async/future.h"
#include "ui/async/scheduler.h"
#include "ui/async/testing/outcome.h"
#include "ui/async/testing/scheduler_post.h"
#include "ui/async/testing/virtual_scheduler.h"
#include "ui/engine/method_channel.h"
#include "ui/engine/testing/messenger_pair.h"

namespace lumitrove::app::testing {

// Answers each call of a method later, when the test says so.
class HeldCalls {
 public:
  ui::testing::ScriptedChannel::Script script();
  std::size_t size() const { return responders_.size(); }
  const ui::Value& arguments(std::size_t i) const { return arguments_.at(i); }
  // Answers the i-th held call.
  void Succeed(std::size_t i, const ui::Value& result = {}) const;
  void Fail(std::size_t i, const std::string& code, const std::string& message) const;

 private:
  std::vector<ui::Value> arguments_;
  std::vector<ui::MethodResponder> responders_;
};

class ScriptedNativeSideTest : public ::testing::Test {
 protected:
  void TearDown() override;

  ui::BinaryMessenger& messenger() { return pair_.app(); }
  // The host's own messenger, for channels a test drives itself (event channels).
  ui::BinaryMessenger& host() { return pair_.host(); }
  // The host side of `channel`, made on first use; a method without a script is not handled.
  ui::testing::ScriptedChannel& Native(const std::string& channel);
  // The calls that reached `channel`, in order.
  const std::vector<ui::MethodCall>& CallsOn(const std::string& channel);

  // Runs every queued delivery and resumption without moving time.
  void Settle() { scheduler_.RunQueued(); }
  void Advance(ui::Duration duration) { scheduler_.Advance(duration); }
  // The outcome of `future` once the queued work has run: its value, or its error rethrown.
  template <typename T>
  T Resolve(const ui::Future<T>& future) {
    Settle();
    return ui::testing::OutcomeOf(future);
  }

  ui::testing::VirtualScheduler scheduler_;
  std::vector<std::exception_ptr> escaped_errors_;

 private:
  ui::ScopedScheduler use_scheduler_{scheduler_};
  ui::ScopedErrorReporter collect_errors_{
      [this](std::exception_ptr error) { escaped_errors_.push_back(std::move(error)); }};
  ui::testing::MessengerPair pair_{ui::testing::PostTo(scheduler_)};
  std::map<std::string, std::unique_ptr<ui::testing::ScriptedChannel>> channels_;
};

// The error a failed future holds, as its AppError code, or "" when it did not fail with one.
template <typename T>
std::string ErrorCodeOf(const ui::Future<T>& future) {
  try {
    if (std::exception_ptr error = ui::testing::ErrorOf(future)) std::rethrow_exception(error);
  } catch (const ui::AppError& e) {
    return e.code();
  } catch (...) {
  }
  return "";
}

}  // namespace lumitrove::app::testing
