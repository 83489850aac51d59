#pragma once

// Editable and selectable text: a controller of the text and selection, the editor that takes
// input-method text, keys and pointer selection, the decorated field screens use, and
// read-only selectable text.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ui/toolkit/input/gestures.h"
#include "ui/toolkit/text/text.h"
#include "ui/toolkit/text/text_widget.h"
#include "ui/toolkit/tree/listenable.h"
#include "ui/toolkit/tree/platform_services.h"

namespace lumitrove::ui {

// A selection as byte offsets into the UTF-8 text; base == extent is a caret.
struct TextSelection {
  int base = 0;
  int extent = 0;
  int Start() const { return std::min(base, extent); }
  int end() const { return std::max(base, extent); }
  bool collapsed() const { return base == extent; }
  friend bool operator==(const TextSelection&, const TextSelection&) = default;
};

class TextEditingController final : public ChangeNotifier {
 public:
  explicit TextEditingController(std::string text = {})
      : text_(std::move(text)),
        selection_{static_cast<int>(text_.size()), static_cast<int>(text_.size())} {}
  const std::string& text() const { return text_; }
  // Replaces the text; the caret goes to its end.
  void set_text(std::string text);
  const TextSelection& selection() const { return selection_; }
  void set_selection(TextSelection selection);
  void Set(std::string text, TextSelection selection);
  void Clear() { set_text({}); }

 private:
  std::string text_{};
  TextSelection selection_{};
};

// Byte offsets of the neighbouring user-perceived character boundaries.
int NextCharacterBoundary(const std::string& text, int offset);
int PreviousCharacterBoundary(const std::string& text, int offset);

class RenderEditable;

struct EditableText {
  TextEditingController* controller = nullptr;
  FocusNode* focus_node = nullptr;
  TextStyle style{};
  Color cursor_color = Color(0xFF087F75);
  Color selection_color = Color(0x66087F75);
  // 1 for a single line; unset grows without limit.
  std::optional<int> max_lines = 1;
  int min_lines = 1;
  // The most bytes of UTF-8 the text may hold: typed, pasted or composed text beyond it is cut
  // off between user-perceived characters. Unset: no limit.
  std::optional<int> max_length{};
  bool read_only = false;
  bool enabled = true;
  bool autofocus = false;
  TextAlign align = TextAlign::kStart;
  std::function<void(const std::string&)> on_changed{};
  std::function<void(const std::string&)> on_submitted{};
  Key key{};
  using StateType = class EditableTextState;
};

class EditableTextState final : public State<EditableText>, public TextInputClient {
 public:
  void InitState() override;
  void DidUpdateWidget(const EditableText& old) override;
  void Dispose() override;
  WidgetRef Build(BuildContext& context) override;

  void CommitText(const std::string& text) override;
  void SetPreedit(const std::string& text, int cursor_bytes) override;

  TextEditingController& controller() {
    return widget().controller ? *widget().controller : own_controller_;
  }
  FocusNode& focus() { return widget().focus_node ? *widget().focus_node : own_focus_; }
  const std::string& preedit() const { return preedit_; }

 private:
  bool HandleKey(const KeyEvent& event);
  void Replace(TextSelection range, const std::string& with);
  void MoveCaret(int to, bool extend);
  void FocusChanged();
  int OffsetAt(Offset global) const;
  void Listen();
  void Unlisten();

  TextEditingController own_controller_{};
  FocusNode own_focus_{};
  TextEditingController* listened_controller_ = nullptr;
  FocusNode* listened_focus_ = nullptr;
  uint64_t controller_listener_ = 0, focus_listener_ = 0;
  std::string preedit_{};
  int preedit_cursor_ = 0;
  int drag_anchor_ = 0;
};

struct InputDecoration {
  std::string label{};
  std::string hint{};
  // A line (up to three) of explanation under the field.
  std::string helper{};
  // Shown in place of the helper, in the error colour (up to four lines).
  std::string error{};
  std::optional<IconData> prefix_icon{};
  friend bool operator==(const InputDecoration&, const InputDecoration&) = default;
};

// A filled, rounded input box from the theme around an editor, with a floating label, hint,
// helper or error line and an optional leading icon.
struct TextField {
  TextEditingController* controller = nullptr;
  FocusNode* focus_node = nullptr;
  InputDecoration decoration{};
  TextStyle style{};
  std::optional<int> max_lines = 1;
  int min_lines = 1;
  // As EditableText's: the most bytes the text may hold.
  std::optional<int> max_length{};
  bool read_only = false;
  bool enabled = true;
  bool autofocus = false;
  std::function<void(const std::string&)> on_changed{};
  std::function<void(const std::string&)> on_submitted{};
  Key key{};
  using StateType = class TextFieldState;
};

class TextFieldState final : public State<TextField> {
 public:
  void InitState() override { Listen(); }
  void DidUpdateWidget(const TextField&) override {
    if (listened_focus_ != &focus() || listened_controller_ != &controller()) {
      Unlisten();
      Listen();
    }
  }
  void Dispose() override { Unlisten(); }
  WidgetRef Build(BuildContext& context) override;
  FocusNode& focus() { return widget().focus_node ? *widget().focus_node : own_focus_; }
  TextEditingController& controller() {
    return widget().controller ? *widget().controller : own_controller_;
  }

 private:
  // Rebuilt on focus and text changes, so the label floats and the border follows.
  void Listen() {
    listened_focus_ = &focus();
    listened_controller_ = &controller();
    focus_listener_ = listened_focus_->AddListener([this] { SetState(); });
    text_listener_ = listened_controller_->AddListener([this] { SetState(); });
  }
  void Unlisten() {
    listened_focus_->RemoveListener(focus_listener_);
    listened_controller_->RemoveListener(text_listener_);
  }
  TextEditingController own_controller_{};
  FocusNode own_focus_{};
  FocusNode* listened_focus_ = nullptr;
  TextEditingController* listened_controller_ = nullptr;
  uint64_t focus_listener_ = 0, text_listener_ = 0;
};

// Plain text that can be selected with the pointer or the keyboard and copied.
struct SelectableText {
  std::string text{};
  TextStyle style{};
  Key key{};
  using StateType = class SelectableTextState;
};

class SelectableTextState final : public State<SelectableText> {
 public:
  void InitState() override { controller_.Set(widget().text, {0, 0}); }
  void DidUpdateWidget(const SelectableText& old) override {
    if (old.text != widget().text) controller_.Set(widget().text, {0, 0});
  }
  WidgetRef Build(BuildContext& context) override;
  TextEditingController& controller() { return controller_; }

 private:
  TextEditingController controller_{};
};

}  // namespace lumitrove::ui
