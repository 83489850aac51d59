#pragma once

#include <functional>
#include <optional>
#include <string>

#include "ui/toolkit/painting/geometry.h"

namespace lumitrove::ui {

// What the window system offers the tree besides input: the clipboard and the input method.
class PlatformServices {
 public:
  virtual ~PlatformServices() = default;
  virtual void SetClipboardText(const std::string& text) = 0;
  // Answers once, on the main loop; nothing when the clipboard holds no text or failed.
  virtual void GetClipboardText(std::function<void(std::optional<std::string>)> done) = 0;
  // A text field gained or lost the keyboard; `caret` in window coordinates.
  virtual void SetTextInputActive(bool active) = 0;
  virtual void SetTextInputCaret(const Rect& caret) = 0;
};

// The text field that has the keyboard: what the input method commits goes to it.
class TextInputClient {
 public:
  virtual ~TextInputClient() = default;
  virtual void CommitText(const std::string& text) = 0;
  // Text being composed by the input method (empty when composition ends), with its cursor.
  virtual void SetPreedit(const std::string& text, int cursor_bytes) = 0;
};

}  // namespace lumitrove::ui
