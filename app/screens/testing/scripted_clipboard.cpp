#include "app/screens/testing/scripted_clipboard.h"

#include "ui/async/scheduler.h"

namespace lumitrove::app::testing {

void ScriptedClipboard::GetClipboardText(std::function<void(std::optional<std::string>)> done) {
  ++reads_;
  if (answer_ == Answer::kNever) return;
  std::optional<std::string> text =
      answer_ == Answer::kText ? std::optional<std::string>(text_) : std::nullopt;
  // Like the window system's clipboard: the answer comes on the main loop, never inside the call.
  ui::CurrentScheduler().Post([done = std::move(done), text = std::move(text)] { done(text); });
}

}  // namespace lumitrove::app::testing
