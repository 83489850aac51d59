#pragma once

// A clipboard for tests of screens that paste: it answers with a text, with nothing, or never
// (another program that holds the clipboard and hangs), and counts the reads.

#include <functional>
#include <optional>
#include <string>

#include "ui/toolkit/tree/tree_host.h"

namespace lumitrove::app::testing {

class ScriptedClipboard final : public ui::PlatformServices {
 public:
  enum class Answer { kText, kNothing, kNever };

  void AnswerWith(std::string text) {
    answer_ = Answer::kText;
    text_ = std::move(text);
  }
  void AnswerNothing() { answer_ = Answer::kNothing; }
  void NeverAnswer() { answer_ = Answer::kNever; }
  int reads() const { return reads_; }

  void SetClipboardText(const std::string& text) override { text_ = text; }
  void GetClipboardText(std::function<void(std::optional<std::string>)> done) override;
  void SetTextInputActive(bool) override {}
  void SetTextInputCaret(const ui::Rect&) override {}

 private:
  Answer answer_ = Answer::kNothing;
  std::string text_;
  int reads_ = 0;
};

}  // namespace lumitrove::app::testing
