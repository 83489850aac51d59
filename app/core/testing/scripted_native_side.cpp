/*
 * Keeps native calls open until a test answers them by index, and creates scripted host channels
 * on first use.
 */
#include "app/core/testing/scripted_native_side.h"

namespace lumitrove::app::testing {

// The script captures this object, which must outlive the channel running it. Both vectors grow
// together, so index i names one call in each.
ui::testing::ScriptedChannel::Script HeldCalls::script() {
  return [this](const ui::Value& arguments, ui::MethodResponder responder) {
    arguments_.push_back(arguments);
    responders_.push_back(std::move(responder));
  };
}

void HeldCalls::Succeed(std::size_t i, const ui::Value& result) const {
  responders_.at(i).Success(result);
}

void HeldCalls::Fail(std::size_t i, const std::string& code, const std::string& message) const {
  responders_.at(i).Error(code, message);
}

void ScriptedNativeSideTest::TearDown() {
  // Queued work runs first, so that late errors are collected before the check.
  Settle();
  EXPECT_TRUE(escaped_errors_.empty()) << escaped_errors_.size() << " error(s) escaped";
}

ui::testing::ScriptedChannel& ScriptedNativeSideTest::Native(const std::string& channel) {
  auto& slot = channels_[channel];
  if (!slot) slot = std::make_unique<ui::testing::ScriptedChannel>(pair_.host(), channel);
  return *slot;
}

const std::vector<ui::MethodCall>& ScriptedNativeSideTest::CallsOn(const std::string& channel) {
  return Native(channel).calls();
}

}  // namespace lumitrove::app::testing
